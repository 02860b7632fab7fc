// The bilateral compounds ("MRVN Bilateral") and the brute-force bilateral
// kernel, with both libraries started on a headless context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "GPUTestSupport.h"
#include "RegionCheck.h"
#include "dravel/NodeLibrarian.h"
#include "lumetra/filters/BilateralFilterCPU.h"
#include "lumetra/filters/FastBilateralFilterGPU.h"
#include "lumetra/tests/LibraryTestSupport.h"
#include "nimbra_filters/Library.h"
#include "nimbra_filters/filters/CompoundBilateral.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "tansic/Library.h"

using namespace QEL;
using namespace nodetest;

namespace {

// Starts the libraries for each test and stops them after it, so that create() can look nodes up
// by client ID. Nodes made in a test are locals and are gone before TearDown runs.
class Bilateral : public libtest::LibraryHost {
protected:
    void SetUp() override {
        // The base has to go first, because its context_ is handed to Lumetra below.
        LibraryHost::SetUp();
        Tansic::Library::initialize();
        Lumetra::Library::initialize(context_.get(), VideoMemory::Configuration());
        NimbraFilters::Library::initialize();
    }
    void TearDown() override {
        // Shutdown runs in the reverse order, with the base last. The checks let it pass over a
        // library that is not running, for instance when SetUp stopped halfway, and the loop
        // repeats until Tansic reports that it is down, however many starts there were.
        if (NimbraFilters::Library::isInitialized()) NimbraFilters::Library::terminate();
        while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
        LibraryHost::TearDown();
    }
    std::unique_ptr<Dravel::Node> create(const char* clientID, Dravel::NodeTargetType target) {
        // The librarian's raw pointer is owned by the caller from here on.
        return std::unique_ptr<Dravel::Node>(Dravel::NodeLibrarian::Instance().createNodeByClientID(clientID, target));
    }
};

// A step from 0.25 to 0.7 at x = 20 under a ripple of at most 0.1 either way, so all values lie
// between 0.15 and 0.8. A bilateral filter should smooth the ripple and keep the step.
float pictureValue(int x, int y) {
    return (x < 20 ? 0.25f : 0.7f) + 0.1f * std::sin(x * 0.4f + y * 0.3f);
}

// Green and blue are 0.9 times red, so the channels can be told apart: at (0, 0) the sine is 0,
// giving red 0.25 and green 0.225. Colour is not multiplied by alpha, which makes this a picture
// with straight alpha.
PixelFunction picture(float alpha = 1.0f) {
    return [alpha](int x, int y, int c) { return c == 3 ? alpha : pictureValue(x, y) * (c == 0 ? 1.0f : 0.9f); };
}

template <class T>
Dravel::Parameter<T>& parameterOf(Dravel::Node& node, const char* name) {
    return param<T>(node, name);
}

} // namespace

TEST_F(Bilateral, FactoryGivesBothVariantsWithMatchingRanges) {
    auto gpu = create("MRVN Bilateral", Dravel::GPU_TARGET);
    auto cpu = create("MRVN Bilateral", Dravel::CPU_TARGET);
    ASSERT_NE(dynamic_cast<CompoundBilateralGPU*>(gpu.get()), nullptr);
    ASSERT_NE(dynamic_cast<CompoundBilateralCPU*>(cpu.get()), nullptr);
    // Both compounds report a general node name, not the client ID they were created by.
    EXPECT_EQ(gpu->name(), "ImageFilterGPU");
    EXPECT_EQ(cpu->name(), "ImageFilter");
    FastBilateralFilterCPUNode fast;
    // Both variants go through the same checks, which is what keeps their ranges equal.
    for (Dravel::Node* node : {gpu.get(), cpu.get()}) {
        // The cast to an interval parameter gives access to the limits, and it fails if the
        // compound publishes a parameter without any.
        auto* s = dynamic_cast<Dravel::IntervalParameter<float2>*>(node->parameter("spatialSigma"));
        auto* r = dynamic_cast<Dravel::IntervalParameter<float>*>(node->parameter("rangeSigma"));
        ASSERT_TRUE(s && r);
        EXPECT_EQ(s->value(), float2(10.0f, 10.0f));
        EXPECT_EQ(r->value(), 0.15f);
        // The published ranges, wider than the inner nodes' (the compound clamps).
        EXPECT_EQ(s->minimum(), float2(1.0f, 1.0f));
        EXPECT_EQ(s->maximum(), float2(200.0f, 200.0f));
        EXPECT_EQ(r->minimum(), 0.02f);
        EXPECT_EQ(r->maximum(), 2.0f);
        EXPECT_FALSE(parameterOf<bool>(*node, "colorize").value());
    }
    // And the brute-force kernel takes the whole spatial range too.
    auto kernel = create("MRVN QEL Simple Bilateral", Dravel::GPU_TARGET);
    ASSERT_NE(kernel, nullptr);
    auto* ks = dynamic_cast<Dravel::IntervalParameter<float2>*>(kernel->parameter("spatialSigma"));
    ASSERT_NE(ks, nullptr);
    // 100 is the largest spatial sigma of the grid node, so the kernel that stands in for it must
    // accept at least as much.
    EXPECT_GE(ks->maximum().x, 100.0f);
    const BoundingRect needed =
        dynamic_cast<ImageFilter*>(cpu.get())->needed(BoundingRegion(0, 0, 4, 4), "InputImage", {}).boundingRect();
    // With the default sigma of 10 the margin is 4.5 x 10 = 45 pixels on each side, and the region
    // starts at 0.
    EXPECT_EQ(needed.minimum(), float2(-45.0f, -45.0f));
}

// Values beyond an inner node's range reach it clamped to that range, and
// the margin follows the sigma the grid node runs with.
TEST_F(Bilateral, CompoundClampsWhatItHandsToInnerNodes) {
    FastBilateralFilterCPUNode fastCPU;
    FastBilateralFilterGPU fastGPU;
    auto brute = create("MRVN QEL Simple Bilateral", Dravel::GPU_TARGET);
    ASSERT_NE(brute, nullptr);
    struct Row {
        float2 spatial;
        float range;
    };
    // The parameter set is used here without a compound around it, so copyTo and outset are tested
    // by themselves.
    BilateralParameters outer;
    // The rows reach the top of the published ranges, their bottom and a middle point. x and y
    // differ so that each has to be clamped by itself: a node with a spatial maximum of 100 gets x
    // = 100 from the first row's 200 and keeps y = 50.
    for (Row row : {Row{float2(200.0f, 50.0f), 2.0f}, Row{float2(1.0f, 150.0f), 0.02f}, Row{float2(30.0f, 40.0f), 0.5f}}) {
        outer.spatialSigma->setValue(row.spatial);
        outer.rangeSigma->setValue(row.range);
        for (Dravel::Node* inner : {static_cast<Dravel::Node*>(&fastCPU), static_cast<Dravel::Node*>(&fastGPU), brute.get()}) {
            outer.copyTo(inner);
            auto& s = dynamic_cast<Dravel::IntervalParameter<float2>&>(*inner->parameter("spatialSigma"));
            auto& r = dynamic_cast<Dravel::IntervalParameter<float>&>(*inner->parameter("rangeSigma"));
            // The expected value comes from the limits of the inner node at hand, so the test
            // still holds when a node's range is changed.
            const float2 expected(std::clamp(row.spatial.x, s.minimum().x, s.maximum().x),
                                  std::clamp(row.spatial.y, s.minimum().y, s.maximum().y));
            EXPECT_EQ(s.value(), expected) << inner->name();
            EXPECT_EQ(r.value(), std::clamp(row.range, r.minimum(), r.maximum())) << inner->name();
            EXPECT_LE(s.value().x, s.maximum().x);
            EXPECT_LE(r.value(), r.maximum());
        }
    }
    // 200 runs as the grid node's 100: a margin of ceil(4.5 x 100)
    outer.spatialSigma->setValue(float2(200.0f, 200.0f));
    // outset takes the inner node as an argument because the margin depends on that node's limits.
    // Taken from the unclamped 200 it would be 900, more than the node reads.
    EXPECT_EQ(outer.outset(BoundingRegion(0, 0, 4, 4), fastCPU).boundingRect().minimum(), float2(-450.0f, -450.0f));
}

// The CPU compound used to create premultiply, unpremultiply and brute-force
// nodes that were never connected.
TEST_F(Bilateral, CPUCompoundRunsTheFastNodeOnly) {
    auto compound = create("MRVN Bilateral", Dravel::CPU_TARGET);
    auto* node = dynamic_cast<ImageFilter*>(compound.get());
    parameterOf<float2>(*node, "spatialSigma").setValue(float2(3.0f, 3.0f));
    parameterOf<float>(*node, "rangeSigma").setValue(0.1f);
    FastBilateralFilterCPUNode fast;
    // The bare node gets the same settings as the compound, whose defaults could differ from its
    // own.
    fast.spatialSigma().setValue(float2(3.0f, 3.0f));
    fast.rangeSigma().setValue(0.1f);
    const IntegerRect domain(0, 0, 48, 32);
    // The alpha of 0.6 matters: an extra premultiply and unpremultiply would leave rounding errors
    // in the colours, while an alpha of 1 would hide them.
    CPUGraph<ControllerCPU> graph(*node, domain, ImageCPU::PIXEL_FORMAT_RGBA32F, {picture(0.6f)});
    CPUGraph<ControllerCPU> direct(fast, domain, ImageCPU::PIXEL_FORMAT_RGBA32F, {picture(0.6f)});
    const BoundingRegion all(0.0f, 0.0f, 48.0f, 32.0f);
    const RegionImage a = graph.run(all), b = direct.run(all);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    // The comparison is exact, as both graphs should run the same code on the same input. It stops
    // at the first difference instead of reporting thousands of values.
    for (std::size_t i = 0; i < a.pixels.size(); ++i) ASSERT_EQ(a.pixels[i], b.pixels[i]);
    // A run over part of the picture has to agree with the run over all of it, which fails if the
    // compound asks for too small a margin.
    EXPECT_TRUE(regionsAgree([&](const BoundingRegion& r) { return graph.run(r); }, all,
                             BoundingRegion(10.0f, 5.0f, 30.0f, 25.0f)));
}

namespace {
// Makes the list of inner nodes public for the next test.
struct OpenCPUCompound : CompoundBilateralCPU {
    using CompoundFilterBase<ControllerCPU>::innerImageNodes;
};
} // namespace

TEST_F(Bilateral, CPUCompoundHoldsOnlyConnectedInnerNodes) {
    // No graph is built around the compound, so the connections checked here are those its
    // constructor makes.
    OpenCPUCompound compound;
    const std::vector<ImageFilter*>& inner = compound.innerImageNodes();
    ASSERT_EQ(inner.size(), 3u); // input proxy, fast node, output proxy
    for (ImageFilter* node : inner) {
        // Covers the input proxy as well: each image input of each inner node must have something
        // connected to it.
        for (unsigned i = 0; i < node->numberOfImageInputs(); ++i)
            EXPECT_NE(node->imageInput(i)->connectedOutput(), nullptr) << node->name();
    }
    EXPECT_NE(dynamic_cast<FastBilateralFilterCPUNode*>(inner[1]), nullptr);
}

TEST_F(Bilateral, GPUCompoundSwitchesToBruteForceWhenTheGridDoesNotFit) {
    auto compound = create("MRVN Bilateral", Dravel::GPU_TARGET);
    auto* node = dynamic_cast<CompoundBilateralGPU*>(compound.get());
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->willRunInHardware());
    parameterOf<float2>(*node, "spatialSigma").setValue(float2(2.0f, 2.0f));
    parameterOf<float>(*node, "rangeSigma").setValue(0.1f);
    const IntegerRect domain(0, 0, 40, 24);
    GPUGraph graph(*context_, *node, domain, ImageCPU::PIXEL_FORMAT_RGBA32F, {picture(0.5f)});
    const BoundingRegion all(0.0f, 0.0f, 40.0f, 24.0f);
    const RegionImage fast = graph.run(all);
    // Which inner node is wired is settled while the graph runs, so this may only be asked after a
    // run.
    EXPECT_TRUE(node->fastNodeWired());
    EXPECT_TRUE(regionsAgree([&](const BoundingRegion& r) { return graph.run(r); }, all,
                             BoundingRegion(8.0f, 4.0f, 30.0f, 20.0f), 1e-3f));
    // Straight alpha in and out: the flat-ish interior keeps its colour and alpha.
    EXPECT_NEAR(fast.at(10, 12, 3), 0.5f, 1e-3f);
    // The point is 10 pixels from the step, five times the spatial sigma of 2, so the other side
    // hardly counts. The tolerance of 0.08 leaves room for the smoothing of the ripple.
    EXPECT_NEAR(fast.at(10, 12, 0), pictureValue(10, 12), 0.08f);

    // A range sigma this small makes thousands of slices: no texture holds them.
    parameterOf<float>(*node, "rangeSigma").setValue(0.02f);
    // Both sigmas now stand at the bottom of their published ranges, which gives the finest grid.
    parameterOf<float2>(*node, "spatialSigma").setValue(float2(1.0f, 1.0f));
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The width grows with the device's texture limit, since a fixed one could still fit on a
    // device with larger textures. A limit of 16384 gives 277 + 40 = 317 pixels.
    const IntegerRect wide(0, 0, unsigned(maxSize / 59 + 40), 3);
    GPUGraph wideGraph(*context_, *node, wide, ImageCPU::PIXEL_FORMAT_RGBA32F, {picture(1.0f)});
    const RegionImage brute = wideGraph.run(BoundingRegion(0.0f, 0.0f, float(wide.width()), 3.0f));
    EXPECT_FALSE(node->fastNodeWired());
    // The input alpha is 1 everywhere, so any weighted mean of it is 1 as long as the kernel
    // divides by the sum of its weights.
    for (int x = 5; x < 15; ++x) EXPECT_NEAR(brute.at(x, 1, 3), 1.0f, 1e-4f);
    // And back, for a small region.
    parameterOf<float>(*node, "rangeSigma").setValue(0.15f);
    // The same node and graph return to the grid once the range sigma is larger and the region
    // only 30 pixels wide, so the choice is made anew and does not stick.
    const RegionImage back = wideGraph.run(BoundingRegion(0.0f, 0.0f, 30.0f, 3.0f));
    EXPECT_TRUE(node->fastNodeWired());
    EXPECT_NEAR(back.at(10, 1, 3), 1.0f, 1e-4f);
}

// Works out one pixel by hand in double precision and compares the kernel with it, with and
// without colorize.
TEST_F(Bilateral, BruteForceKernelMatchesItsFormula) {
    auto kernel = create("MRVN QEL Simple Bilateral", Dravel::CPU_TARGET);
    auto* node = dynamic_cast<ImageFilter*>(kernel.get());
    ASSERT_NE(node, nullptr);
    // The kernel's own default is 5, not the 10 that the compounds publish.
    EXPECT_EQ(parameterOf<float2>(*node, "spatialSigma").value(), float2(5.0f, 5.0f));
    EXPECT_EQ(parameterOf<float>(*node, "rangeSigma").value(), 0.15f);
    parameterOf<float2>(*node, "spatialSigma").setValue(float2(1.0f, 1.0f)); // radius 3
    for (bool colorize : {false, true}) {
        parameterOf<bool>(*node, "colorize").setValue(colorize);
        const IntegerRect domain(0, 0, 20, 12);
        // Red and blue carry the same pattern and green another one; alpha is 1 throughout.
        auto f = [](int x, int y, int c) { return c == 3 ? 1.0f : pattern(x, y, c % 2); };
        CPUGraph<ControllerCPU> graph(*node, domain, ImageCPU::PIXEL_FORMAT_RGBA32F, {f});
        const RegionImage out = graph.run(BoundingRegion(0.0f, 0.0f, 20.0f, 12.0f));
        // With a radius of 3 the window covers x 6 to 12 and y 3 to 9, well inside the 20 x 12
        // domain, so the formula needs no rule for the border.
        const int x = 9, y = 6;
        // The weights add up to 1, so a grey pixel keeps its value when it is reduced to
        // luminance.
        const float lum[3] = {0.3279f, 0.6557f, 0.0164f};
        double sum[4] = {0, 0, 0, 0}, weight = 0;
        for (int dx = -3; dx <= 3; ++dx)
            for (int dy = -3; dy <= 3; ++dy) {
                double s[4], d[3];
                for (int c = 0; c < 4; ++c) s[c] = f(x + dx, y + dy, c);
                // The absolute value is taken per channel, before the luminance weights, so
                // opposite changes cannot cancel. Red up by 0.2 and green down by 0.1 give about
                // 0.131 and not nearly 0.
                for (int c = 0; c < 3; ++c) d[c] = std::fabs(f(x, y, c) - s[c]);
                double distance = 0;
                if (colorize) {
                    // Squared differences with colorize, but a plain weighted sum without it, and
                    // both are divided by the same 2 x 0.15 x 0.15 = 0.045 below. A difference of
                    // 0.1 in all three channels gives 0.03 and a weight near 0.51 here, against
                    // 0.1 and a weight near 0.11 in the other branch.
                    distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                } else {
                    distance = d[0] * lum[0] + d[1] * lum[1] + d[2] * lum[2];
                    // The sample turns grey only after its differences were taken from the
                    // colours. The right side is computed in full before the first channel is
                    // overwritten, and alpha is left as it is.
                    s[0] = s[1] = s[2] = s[0] * lum[0] + s[1] * lum[1] + s[2] * lum[2];
                }
                // The factor 0.5 is 1 / (2 x 1 x 1) for the spatial sigma of 1 set above, and 0.15
                // is the default range sigma; both must follow if those settings change.
                const double w = std::exp(-(dx * dx + dy * dy) * 0.5) * std::exp(-distance / (2 * 0.15 * 0.15));
                for (int c = 0; c < 4; ++c) sum[c] += s[c] * w;
                weight += w;
            }
        for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(out.at(x, y, c), sum[c] / weight, 1e-5) << "colorize " << colorize;
        if (!colorize) {
            EXPECT_EQ(out.at(x, y, 0), out.at(x, y, 2));
        }
        EXPECT_TRUE(regionsAgree([&](const BoundingRegion& r) { return graph.run(r); },
                                 BoundingRegion(0.0f, 0.0f, 20.0f, 12.0f), BoundingRegion(4.0f, 3.0f, 14.0f, 9.0f)));
    }
}
