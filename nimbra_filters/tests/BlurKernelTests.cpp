// The single-direction blur kernels on the CPU against their references,
// and the host's copy of the Gaussian support.
#include <gtest/gtest.h>

#include "FilterCases.h"
#include "RegionCheck.h"
#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"

using namespace nodetest;
using namespace blurref;

TEST(BlurKernels, MatchTheirReferencesOnTheCPU) {
    // The shared case table supplies the kernel text, parameter setup, input sources, reference
    // and tolerance, so covering another kernel variant means adding a case there and leaving this
    // loop alone.
    for (const KernelCase& k : allKernelCases()) {
        NimbraFilterCPU node(compileKernel(k.text));
        k.setup(node);
        CPUGraph<ControllerCPU> graph(node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, k.sources());
        // The tolerance grows with the reference value: matches accepts a difference up to
        // tolerance * (1 + |expected|), so it acts as an absolute bound near 0 and as a relative
        // one for large values.
        EXPECT_TRUE(matches(graph.run(worldOf(caseDomain())), k.expected(caseDomain()), k.tolerance)) << k.label;
        if (k.ownRegions) {
            EXPECT_TRUE(regionsAgree([&](const BoundingRegion& roi) { return graph.run(roi); }, worldOf(caseDomain()), casePart(),
                                     float(k.tolerance)))
                << k.label;
        }
    }
}

// Outside the boundary no tap is counted: the weight sum is 0 there and the
// result is transparent black, never 0/0.
TEST(BlurKernels, NoWeightNoDivision) {
    // The rectangle is read as x0, y0, x1, y1, so only columns and rows 4 to 7 have their centres
    // inside it.
    const float4 inner(4.0f, 4.0f, 8.0f, 8.0f);
    for (const char* text : {Embedded::SingleChannelBlur, Embedded::SingleBoxBlur}) {
        NimbraFilterCPU node(compileKernel(text));
        param<bool>(node, "repeatEdgePixels").setValue(true);
        param<float4>(node, "boundary").setValue(inner);
        // Comparing pointers is enough because text was copied from this same list. The branch is
        // needed because the channel blur takes one radius per channel as a float4 and the box
        // blur takes a single float.
        if (text == Embedded::SingleChannelBlur)
            param<float4>(node, "radius").setValue(float4(3.0f));
        else
            param<float>(node, "radius").setValue(3.0f);
        // Direction 1 moves the taps along y only. Columns 0 and 20 therefore stay outside columns
        // 4 to 7 for each tap, even at row 6, which lies within the boundary's rows.
        param<int>(node, "direction").setValue(1);
        CPUGraph<ControllerCPU> graph(node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, {matte});
        const RegionImage out = graph.run(worldOf(caseDomain()));
        for (int x : {0, 20})
            for (int y : {0, 6, 12})
                for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(out.at(x, y, c), 0.0f) << x << "," << y << " " << c;
    }
}

TEST(BlurSupport, GaussianSupportFollowsTheKernel) {
    struct Row {
        float radius;
        int support;
        float sigma;
    };
    // radius 0: the lower clamp; 100: the upper clamp (support 49); 0.9
    // gives sigma just under 0.8 and still two taps
    const Row table[] = {{0.0f, 2, 0.01f}, {0.9f, 2, 0.0f}, {2.0f, 4, 0.0f}, {10.0f, 12, 0.0f}, {43.5f, 42, 0.0f}, {100.0f, 49, 19.20755f}};
    // Radius 2 gives sigma 0.765 + 0.608 = 1.373, and 2.5 * 1.373 = 3.43 rounds up to support 4.
    // Radius 43.5 gives 2.5 * 16.794 = 41.99, just under the step to 43.
    for (const Row& row : table) {
        int support = 0;
        float sigma = 0.0f;
        gaussianBlurSupport(row.radius, support, sigma);
        const double expected = std::clamp(0.5412309984495576 * std::sqrt(double(row.radius)) + 0.30401179571822373 * row.radius,
                                           0.01, 19.20755);
        EXPECT_NEAR(sigma, expected, 1e-5) << row.radius;
        // A sigma of 0 in the table means there is no exact value to compare; only the two clamped
        // rows demand equality.
        if (row.sigma != 0.0f) {
            EXPECT_EQ(sigma, row.sigma) << row.radius;
        }
        EXPECT_EQ(support, row.support) << row.radius;
        EXPECT_EQ(support, std::max(2, int(std::ceil(2.5 * expected)))) << row.radius;
    }
    int support = 0;
    float sigma = 0.0f;
    gaussianBlurSupport(0.9f, support, sigma);
    EXPECT_LT(sigma, 0.8f);
}

TEST(BlurSupport, FastAndChannelSupports) {
    float s = 0.0f;
    fastBlurSupport(0.0f, s);
    EXPECT_EQ(s, 0.0f);
    fastBlurSupport(100.0f, s);
    // Radius 100 maps to about 37.8, which is capped at 19, and the support is three times that:
    // 57.
    EXPECT_EQ(s, 57.0f);
    fastBlurSupport(1.0f, s);
    EXPECT_NEAR(s, 3.0f * (0.660132f + 0.247394f), 1e-6f);
    channelBlurSupport(float4(0.0f), s);
    EXPECT_EQ(s, 2.0f);
    channelBlurSupport(float4(0.0f, 0.0f, 9.0f, 4.0f), s);
    // The widest channel decides: radius 9 gives sigma 4.36 against 2.30 for radius 4, so the
    // result is about 10.9. It is a float that has not been rounded up to whole taps.
    EXPECT_NEAR(s, 2.5f * (0.541231f * 3.0f + 0.304012f * 9.0f), 1e-5f);
}

// A zoom over an empty boundary (an empty input) has no extent to scale the
// centre by: its dependents stay numbers, never 0 / 0.
TEST(BlurKernels, ZoomOverAnEmptyBoundary) {
    struct Probe : NimbraFilterCPU {
        using NimbraFilterCPU::NimbraFilterCPU;
        float2 ifv() {
            // The dependents must be brought up to date before they are read, since the parameters
            // are set after construction.
            validateDependents();
            for (const auto& p : dependents_)
                if (p->name() == "ifv") return dynamic_cast<const Dravel::Parameter<float2>&>(*p).value();
            throw std::runtime_error("no ifv");
        }
    };
    Probe node(compileKernel(Embedded::RadialBlurZoom));
    param<float>(node, "amount").setValue(200.0f);
    param<float4>(node, "boundary").setValue(float4(0.0f));
    const float2 ifv = node.ifv();
    EXPECT_FALSE(std::isnan(ifv.x) || std::isnan(ifv.y));
    CPUGraph<ControllerCPU> graph(node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, {matte});
    for (float v : graph.run(worldOf(caseDomain())).pixels) EXPECT_FALSE(std::isnan(v));
}
