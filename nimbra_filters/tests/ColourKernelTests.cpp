// The colour, keying, keyer, ramp and liquify kernels on the CPU against
// their double-precision references.
#include <gtest/gtest.h>

#include "ColourCases.h"
#include "RegionCheck.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"

using namespace nodetest;
using namespace blurref;
using namespace colourcases;

TEST(ColourKernels, MatchTheirReferencesOnTheCPU) {
    for (const KernelCase& k : allColourKernelCases()) {
        NimbraFilterCPU node(compileKernel(k.text));
        k.setup(node);
        CPUGraph<ControllerCPU> graph(node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, k.sources());
        EXPECT_TRUE(matches(graph.run(worldOf(caseDomain())), k.expected(caseDomain()), k.tolerance)) << k.label;
        if (k.ownRegions) {
            EXPECT_TRUE(regionsAgree([&](const BoundingRegion& roi) { return graph.run(roi); }, worldOf(caseDomain()), casePart(),
                                     float(k.tolerance)))
                << k.label;
        }
    }
}

// The mip stage halves the picture: its output covers half the input.
TEST(ColourKernels, AlphaMipHalvesOnTheCPU) {
    const D4 bounds{0, 0, 23, 13};
    NimbraFilterCPU node(compileKernel(Embedded::KravoAlphaMip));
    param<float4>(node, "bounds").setValue(f4(bounds));
    CPUGraph<ControllerCPU> graph(node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, {matte});
    const IntegerRect half(0, 0, 11, 6);
    const RegionImage out = graph.run(worldOf(half));
    EXPECT_TRUE(matches(out, colourref::alphaMip(planeOf(caseDomain(), matte), bounds, half), 2e-5));
    EXPECT_EQ(out.rect.width(), 11u);
}

// High-dynamic-range colours put the keyer's light/dark index far outside
// its table; it is held to the table's ends and every value stays finite.
TEST(ColourKernels, KeyerHoldsTheLightDarkIndexInItsTable) {
    auto front = [](int x, int, int c) { return c == 3 ? 1.0f : (x % 2 ? 40.0f : 0.001f) * (1.0f + 0.1f * float(c)); };
    auto reference = [](int x, int y, int c) { return c == 3 ? 1.0f : (x % 2 ? 0.01f : 30.0f) * (1.0f + 0.05f * float(c + y % 3)); };
    colourref::KeyerSettings s;
    s.noise = 0.2, s.shadow = 0.3, s.highLight = 0.1;
    NimbraFilterCPU node(compileKernel(Embedded::KravoKeyer));
    const char* names[] = {"cMin", "cRange", "colorCurve", "noise", "aRange", "edgeSoftness", "shadow", "highLight", "Keyer_Spill",
                           "Keyer_Sensitivity"};
    const double values[] = {s.cMin, s.cRange, s.colorCurve, s.noise, s.aRange, s.edgeSoftness, s.shadow, s.highLight, s.spill, s.sensitivity};
    for (int i = 0; i < 10; ++i) param<float>(node, names[i]).setValue(float(values[i]));
    CPUGraph<ControllerCPU> graph(node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, {front, reference});
    const RegionImage out = graph.run(worldOf(caseDomain()));
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 23; ++x)
            for (unsigned c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(out.at(x, y, c))) << x << "," << y;
    EXPECT_TRUE(matches(out, colourref::keyer(planeOf(caseDomain(), front), planeOf(caseDomain(), reference), s), 2e-3));
}

// The ramp's dither depends only on the pixel and the settings: two runs
// agree, and it moves t by at most 3.47 scatter scales.
TEST(ColourKernels, RampDitherIsRepeatableAndBounded) {
    NimbraFilterCPU node(compileKernel(Embedded::Ramp));
    param<float2>(node, "startPoint").setValue(float2(0.0f, 0.0f));
    param<float2>(node, "endPoint").setValue(float2(23.0f, 0.0f));
    param<float>(node, "scatter").setValue(100.0f);
    CPUGraph<ControllerCPU> graph(node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, {matte});
    const RegionImage a = graph.run(worldOf(caseDomain())), b = graph.run(worldOf(caseDomain()));
    const double s = 0.001 * std::pow(100.0, 1 / 1.4);
    int moved = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 23; ++x) {
            EXPECT_EQ(a.at(x, y, 0), b.at(x, y, 0));
            const double t = (x + 0.5) / 23.0;
            EXPECT_LE(std::fabs(a.at(x, y, 0) - t), 3.47 * s + 1e-5) << x << "," << y;
            moved += a.at(x, y, 0) != float(t);
        }
    EXPECT_GT(moved, 100);
}
