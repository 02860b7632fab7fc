// Lab maths against LittleCMS (D65 white, Lab divided by 100), and the CPU
// Lab nodes.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>

#include "FilterTestSupport.h"
#include "RegionCheck.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "lumetra/filters/LabConversion.h"
#include "lumetra/filters/LabNodesCPU.h"

using namespace QEL;
using namespace filtertest;

namespace {

// Covers the Lab conversions from the inside out: single colours against LittleCMS and known
// values, then the batch forms, then the CPU nodes run in a graph. The later tests take the
// single-colour functions as their expected values, so they show agreement only, and absolute
// correctness rests on the LittleCMS comparison. The node tests feed the graph and work out the
// expected pixels from the same colour pattern, so a pixel converted wrongly or put in the wrong
// place shows up as a mismatch.
const cmsCIEXYZ kD65 = {0.95047, 1.0, 1.08883};

float4 referenceLab(const float4& xyz) {
    cmsCIEXYZ in = {xyz.x, xyz.y, xyz.z};
    cmsCIELab lab;
    // The white point is passed explicitly because LittleCMS takes D50 when it gets null.
    cmsXYZ2Lab(&kD65, &lab, &in);
    return float4(float(lab.L / 100), float(lab.a / 100), float(lab.b / 100), xyz.w);
}

float4 referenceXYZ(const float4& lab) {
    cmsCIELab in = {lab.x * 100.0, lab.y * 100.0, lab.z * 100.0};
    cmsCIEXYZ xyz;
    cmsLab2XYZ(&kD65, &xyz, &in);
    return float4(float(xyz.X), float(xyz.Y), float(xyz.Z), lab.w);
}

} // namespace

TEST(LabMaths, AgreesWithLittleCMS) {
    double worstLab = 0, worstXYZ = 0;
    // The step is 1/16, exact in binary, so each loop lands on 1.0 precisely and gives 17 values
    // per channel. A step such as 0.1 would build up rounding error and could miss the end.
    for (float r = 0.0f; r <= 1.0f; r += 0.0625f)
        for (float g = 0.0f; g <= 1.0f; g += 0.0625f)
            for (float b = 0.0f; b <= 1.0f; b += 0.0625f) {
                const float4 xyz = RGBToXYZ(float4(r, g, b, 0.5f));
                const float4 lab = XYZToLAB(xyz), ref = referenceLab(xyz);
                worstLab = std::max({worstLab, double(std::fabs(lab.x - ref.x)), double(std::fabs(lab.y - ref.y)),
                                     double(std::fabs(lab.z - ref.z))});
                EXPECT_EQ(lab.w, 0.5f);
                // Both inverses start from the same lab, not from ref, so worstXYZ measures the
                // way back alone without the forward error.
                const float4 back = LABToXYZ(lab), refBack = referenceXYZ(lab);
                worstXYZ = std::max({worstXYZ, double(std::fabs(back.x - refBack.x)),
                                     double(std::fabs(back.y - refBack.y)), double(std::fabs(back.z - refBack.z))});
                const float4 rgb = XYZToRGB(back);
                ASSERT_NEAR(rgb.x, r, 1e-3f);
                ASSERT_NEAR(rgb.y, g, 1e-3f);
                ASSERT_NEAR(rgb.z, b, 1e-3f);
            }
    // On the divided scale 1e-4 is 0.01 in ordinary Lab units.
    EXPECT_LT(worstLab, 1e-4);
    EXPECT_LT(worstXYZ, 1e-4);
}

TEST(LabMaths, KnownValuesAndSigns) {
    const float4 white = RGBToXYZ(float4(1, 1, 1, 0.25f));
    EXPECT_NEAR(white.x, 0.9505f, 1e-3f);
    EXPECT_NEAR(white.y, 1.0f, 1e-3f);
    EXPECT_NEAR(white.z, 1.089f, 1e-3f);
    EXPECT_EQ(white.w, 0.25f);
    const float4 lab = XYZToLAB(white);
    EXPECT_NEAR(lab.x, 1.0f, 1e-3f);
    EXPECT_NEAR(lab.y, 0.0f, 1e-3f);
    EXPECT_NEAR(lab.z, 0.0f, 1e-3f);
    // Values below zero must mirror those above: red -0.5 gives the negated X of red 0.5, and the
    // negated XYZ leads back to red -0.5.
    const float4 plus = RGBToXYZ(float4(0.5f, 0, 0, 1)), minus = RGBToXYZ(float4(-0.5f, 0, 0, 1));
    EXPECT_FLOAT_EQ(plus.x, -minus.x);
    const float4 back = XYZToRGB(float4(-plus.x, -plus.y, -plus.z, 1));
    EXPECT_NEAR(back.x, -0.5f, 1e-3f);
    // Green has a negative a, blue a negative b.
    EXPECT_LT(XYZToLAB(RGBToXYZ(float4(0, 1, 0, 1))).y, -0.5f);
    EXPECT_LT(XYZToLAB(RGBToXYZ(float4(0, 0, 1, 1))).z, -0.5f);
}

TEST(LabMaths, BatchFormsMatchTheSingleColourForms) {
    std::vector<float> rgb, lab(64 * 4), back(64 * 4);
    // Red climbs from 0 to 1, green falls from 1 to 0.2125 and blue cycles through seven levels,
    // so swapped channels or a wrong stride give different numbers.
    for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {i / 63.0f, 1.0f - i / 80.0f, (i % 7) / 6.0f, 0.5f});
    RGBToLABPixels(rgb.data(), lab.data(), 64);
    LABToRGBPixels(lab.data(), back.data(), 64);
    for (int i = 0; i < 64; ++i) {
        const float4 c(rgb[4 * i], rgb[4 * i + 1], rgb[4 * i + 2], 0.5f);
        const float4 l = XYZToLAB(RGBToXYZ(c));
        EXPECT_NEAR(lab[4 * i], l.x, 1e-6f);
        EXPECT_NEAR(lab[4 * i + 1], l.y, 1e-6f);
        EXPECT_NEAR(lab[4 * i + 2], l.z, 1e-6f);
        EXPECT_NEAR(back[4 * i], c.x, 1e-3f);
        EXPECT_EQ(back[4 * i + 3], 0.5f);
    }
}

namespace {
// The remainder keeps the sign of x, so x = -9 gives red -9/16 = -0.5625: domains left of zero
// also feed negative colours.
float4 colours(int x, int y) {
    return float4((x % 17) / 16.0f, (y % 13) / 12.0f, ((x + y) % 11) / 10.0f, 1.0f);
}
} // namespace

// The output used to go through the clamping writer (negative a and b
// became 0) and to sit at the origin whatever the input's offset.
TEST(LabNodes, KeepNegativeValuesAndTheOffset) {
    for (auto format : {ImageCPU::PIXEL_FORMAT_RGBA32F, ImageCPU::PIXEL_FORMAT_RGBA8}) {
        RGBToLABCPU node;
        EXPECT_EQ(node.name(), "QEL::RGBToLABCPU");
        const IntegerRect domain(-9, 4, 35, 21);
        CPUGraph<ControllerCPU> graph(node, domain, colours, format);
        const FloatImage out = graph.run(regionOf(domain));
        ASSERT_EQ(out.rect.x(), -9);
        ASSERT_EQ(out.rect.y(), 4);
        EXPECT_EQ(graph.result()->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA32F);
        bool negative = false;
        for (int y = 4; y < 25; ++y)
            for (int x = -9; x < 26; ++x) {
                float4 c = colours(x, y);
                // The node sees colours already rounded to 8 bits: red 3/16 falls at 47.8 of 255
                // and can't be stored exactly. Reading one pixel back in the same format gives the
                // expected value the same rounding.
                if (format == ImageCPU::PIXEL_FORMAT_RGBA8) c = readPixel(*makeImage(IntegerRect(x, y, 1, 1), colours, format), x, y);
                const float4 lab = XYZToLAB(RGBToXYZ(c));
                ASSERT_NEAR(out.at(x, y, 0), lab.x, 1e-6f);
                ASSERT_NEAR(out.at(x, y, 1), lab.y, 1e-6f);
                ASSERT_NEAR(out.at(x, y, 2), lab.z, 1e-6f);
                negative = negative || lab.y < 0.0f || lab.z < 0.0f;
            }
        // Without a negative a or b in the pattern, a clamping output would pass unnoticed.
        EXPECT_TRUE(negative);
        EXPECT_TRUE(nodetest::regionsAgree([&](const BoundingRegion& r) { return graph.run(r); }, regionOf(domain),
                                           BoundingRegion(0.0f, 10.0f, 13.0f, 17.0f)));
    }
}

TEST(LabNodes, RoundTripThroughBothNodes) {
    RGBToLABCPU toLab;
    const IntegerRect domain(0, 0, 24, 24);
    CPUGraph<ControllerCPU> first(toLab, domain, colours);
    first.run(regionOf(domain));
    // A copy of the first result, captured by value in the lambda below, so the second graph's
    // source keeps it alive.
    boost::shared_ptr<ImageCPU> lab(new ImageCPU(*first.result()));
    LABToRGBCPU toRGB;
    EXPECT_EQ(toRGB.name(), "QEL::LABToRGBCPU");
    CPUGraph<ControllerCPU> second(toRGB, domain, [lab](int x, int y) { return readPixel(*lab, x, y); });
    const FloatImage out = second.run(regionOf(domain));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            for (unsigned c = 0; c < 4; ++c) ASSERT_NEAR(out.at(x, y, c), colours(x, y)[c], 1e-3f);
}

// Row slices over the worker pool: every row converted, for heights below,
// at and above the thread count.
TEST(LabNodes, RowSlicesCoverEveryRow) {
    // 37 is prime, so no split into 2 to 36 slices comes out even and the leftover rows must still
    // be converted.
    for (unsigned height : {1u, 3u, 8u, 37u, 200u}) {
        RGBToLABCPU node;
        const IntegerRect domain(2, 1, 19, height);
        CPUGraph<ThreadPoolControllerCPU> graph(node, domain, colours);
        const FloatImage out = graph.run(regionOf(domain));
        for (int y = 1; y < int(height) + 1; ++y)
            for (int x = 2; x < 21; ++x) ASSERT_NEAR(out.at(x, y, 0), XYZToLAB(RGBToXYZ(colours(x, y))).x, 1e-6f) << y;
    }
}
