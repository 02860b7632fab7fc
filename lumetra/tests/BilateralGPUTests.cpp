// The GPU bilateral grid against the CPU grid, and the checkerboard and
// tone-mapping nodes against their formulas (headless EGL on Mesa).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FilterTestSupport.h"
#include "GPUTestSupport.h"
#include "RegionCheck.h"
#include "lumetra/filters/BilateralFilterCPU.h"
#include "lumetra/filters/DisplayFiltersGPU.h"
#include "lumetra/filters/FastBilateralCPUFilter.h"
#include "lumetra/filters/FastBilateralFilterGPU.h"
#include "pellor/ImageAccessors.h"
#include "qel_ogl/Buffer.h"

using namespace QEL;
using namespace filtertest;

namespace {

// Runs filter nodes on an offscreen GL context and checks the pixels they give against a reference
// computed on the CPU. For the bilateral grid that is the CPU engine fed the same synthetic scene;
// for the checkerboard and tone-mapping nodes it is a formula written out here. A test sets the
// node's parameters, wraps the node in a graph, runs a region and compares the read-back in image
// coordinates. The fixture supplies the context the graphs take, so a test that makes another one
// current has to restore this one before it ends.
class BilateralGPU : public gputest::HeadlessGPU {};

// Two plateaus with a step at x = 40 and a ripple of at most 0.08. The left side stays within
// 0.17..0.33 and the right within 0.62..0.78, so the step is at least 0.29, well above the range
// sigma of 0.1 used in the comparison, while the ripple lies below it. The other channels are
// scaled and shifted copies, so a swapped channel shows up.
float4 scene(int x, int y) {
    const float base = x < 40 ? 0.25f : 0.7f;
    const float v = base + 0.08f * std::sin(x * 0.15f) * std::cos(y * 0.11f);
    return float4(v, v * 0.9f + 0.05f, v * 0.8f + 0.1f, 1.0f);
}

// Reference result from the CPU engine, on an input and a zeroed output of the same rectangle. The
// check is an EXPECT because gtest's ASSERT macros only compile in functions returning void.
FloatImage cpuGrid(const IntegerRect& rect, const ColourFunction& f, float sr, float2 s, bool colorize) {
    auto in = makeImage(rect, f);
    auto out = makeImage(rect, [](int, int) { return float4(0.0f); });
    FastBilateralCPUFilter engine;
    const ImageCPUReadAccessor reader(*in);
    const ImageCPUWriteAccessor writer(*out);
    EXPECT_TRUE(engine.applyFilter(&reader, &writer, sr, s.x, s.y, colorize));
    return toFloatImage(*out);
}

} // namespace

TEST_F(BilateralGPU, AgreesWithTheCPUGrid) {
    // The origin is off zero, and negative in x, so a grid placed relative to the wrong corner
    // would not match. The x range -6..73 includes the scene's step at 40.
    const IntegerRect domain(-6, 3, 80, 48);
    for (bool colorize : {false, true})
        for (float2 s : {float2(4.0f, 4.0f), float2(6.0f, 3.0f)}) {
            // A fresh node for each combination, so no grid or parameter carries over from the run
            // before.
            FastBilateralFilterGPU node;
            ASSERT_TRUE(node.willRunInHardware());
            // The second pair, 6 by 3, differs between the axes; equal sigmas alone would hide an
            // x/y mix-up.
            node.spatialSigma().setValue(s);
            node.rangeSigma().setValue(0.1f);
            dynamic_cast<Dravel::Parameter<bool>*>(node.parameter("colorize"))->setValue(colorize);
            GPUGraph graph(context(), node, domain, scene);
            const FloatImage gpu = graph.run(regionOf(domain));
            const FloatImage cpu = cpuGrid(domain, scene, 0.1f, s, colorize);
            EXPECT_TRUE(node.floatGrid());
            // Keeps the largest difference over the pixels and channels and asserts once after the
            // loops, so a mismatch gives one message instead of thousands. The bound of 2.0 /
            // 255.0, about 0.0078, is two steps of an 8-bit channel.
            double worst = 0;
            for (int y = domain.y(); y < int(domain.endY()); ++y)
                for (int x = domain.x(); x < int(domain.endX()); ++x)
                    for (unsigned c = 0; c < 4; ++c) worst = std::max(worst, double(std::fabs(gpu.at(x, y, c) - cpu.at(x, y, c))));
            EXPECT_LE(worst, 2.0 / 255.0) << "colorize " << colorize << " sigma " << s.x << ", " << s.y;
        }
}

// Buffer names belong to a share group: a node that ran under one context
// and goes while a context of another group is current leaves that group's
// buffers of the same numbers alone.
TEST_F(BilateralGPU, GoesWithoutTouchingAnotherShareGroupsBuffers) {
    const IntegerRect domain(0, 0, 24, 16);
    // Held by pointer so that the test chooses when the node is destroyed; it has to outlive the
    // graph below and go while the other context is current.
    auto node = std::make_unique<FastBilateralFilterGPU>();
    {
        GPUGraph graph(context(), *node, domain, scene);
        graph.run(regionOf(domain));
        graph.run(regionOf(domain)); // a second run replaces the first one's buffers
    }
    // From here GL calls reach the new group, where the node's buffer numbers mean different
    // objects or none.
    OGL::ContextOffscreen other; // shares nothing with context()
    other.makeCurrent();
    // Names are counted per group: these take the numbers the node's had.
    std::vector<std::unique_ptr<OGL::Buffer>> theirs;
    // 256 buffers cover the low numbers, where the node's own names are expected to lie. They must
    // exist before the node goes, or a wrong delete would hit nothing and pass unnoticed.
    for (int i = 0; i < 256; ++i) theirs.push_back(std::make_unique<OGL::Buffer>(OGL::Buffer::TYPE_ARRAY, 16));
    node.reset();
    int gone = 0;
    // glIsBuffer turns false once a name has been deleted in the current group, so this counts the
    // buffers lost to the node's destructor.
    for (const auto& b : theirs) gone += glIsBuffer(b->objectID()) ? 0 : 1;
    EXPECT_EQ(gone, 0);
    // These buffers belong to the other group, so they are released while it is still current;
    // only then does the fixture's context come back.
    theirs.clear();
    context().makeCurrent();
}

TEST_F(BilateralGPU, RegionsAndSizes) {
    FastBilateralFilterGPU node;
    node.spatialSigma().setValue(float2(3.0f, 3.0f));
    const IntegerRect domain(0, 0, 64, 40);
    GPUGraph graph(context(), node, domain, scene);
    // Rendering only a part has to give the same pixels as rendering the whole, within 1e-4. This
    // fails if the node asks for too small an input margin or if the grid's placement shifts the
    // result with the region.
    EXPECT_TRUE(nodetest::regionsAgree([&](const BoundingRegion& r) { return graph.run(r); }, regionOf(domain),
                                       BoundingRegion(10.0f, 8.0f, 40.0f, 30.0f), 1e-4f));
    node.spatialSigma().setValue(float2(0.1f, 0.1f));
    // Even at sigma 0.1 the node asks for a whole pixel of margin: a request starting at 0, 0
    // needs input from -1, -1.
    const BoundingRect needed = node.needed(BoundingRegion(0, 0, 4, 4), "InputImage", {}).boundingRect();
    EXPECT_EQ(needed.minimum(), float2(-1.0f, -1.0f));
    // 100 x 100 at sigma 10 and 0.15: 18 x 18 cells, 15 slices.
    node.spatialSigma().setValue(float2(10.0f, 10.0f));
    node.rangeSigma().setValue(0.15f);
    GPUGraph hundred(context(), node, IntegerRect(0, 0, 100, 100), scene);
    hundred.run(BoundingRegion(45.0f, 45.0f, 55.0f, 55.0f)); // the input is what the node asked: 100 x 100
    // Cells along an axis are (size - 1) / sigma rounded down, plus 9: 99 / 10 gives 9, and 9 + 9
    // = 18. Slices follow the same pattern over a range of 1: 1 / 0.15 rounds down to 6, and 6 + 9
    // = 15.
    EXPECT_EQ(node.gridWidth(), 18);
    EXPECT_EQ(node.gridHeight(), 18);
    EXPECT_EQ(node.gridDepth(), 15);
}

// The slices lie side by side in one texture, so its width is slices times columns while its
// height is the rows alone. gridFits() works from numbers only, hence a plain TEST without a
// context.
TEST(BilateralGPUGrid, TextureLimitBoundary) {
    // 16 slices (1 / 0.14 -> 7 + 9) x 256 cells (247 / 1 + 9) = 4096 fits; one more column does not.
    EXPECT_TRUE(FastBilateralFilterGPU::gridFits(248.0f, 10.0f, float2(1.0f, 1.0f), 0.14f, 4096));
    // Width 249 gives 248 + 9 = 257 columns, and 16 x 257 = 4112 exceeds 4096.
    EXPECT_FALSE(FastBilateralFilterGPU::gridFits(249.0f, 10.0f, float2(1.0f, 1.0f), 0.14f, 4096));
    // 17 slices x 241 cells = 4097.
    EXPECT_FALSE(FastBilateralFilterGPU::gridFits(233.0f, 10.0f, float2(1.0f, 1.0f), 0.12f, 4096));
    // Height is not multiplied by the slices: 4087 + 9 = 4096 rows just fit, and the next line's
    // 4097 do not.
    EXPECT_TRUE(FastBilateralFilterGPU::gridFits(10.0f, 4088.0f, float2(1.0f, 1.0f), 0.14f, 4096));
    EXPECT_FALSE(FastBilateralFilterGPU::gridFits(10.0f, 4089.0f, float2(1.0f, 1.0f), 0.14f, 4096));
    // A range sigma of 0 would divide by zero in the slice count, so it is refused whatever the
    // image size.
    EXPECT_FALSE(FastBilateralFilterGPU::gridFits(10.0f, 10.0f, float2(1.0f, 1.0f), 0.0f, 4096));
}

// Float input used to come out 8-bit unless the caller set the hint (the
// read-back gives float for half and float textures, BGRA for 8-bit ones).
TEST_F(BilateralGPU, OutputPrecisionFollowsTheInputAndTheHint) {
    // One row: the input's pixel format, the hint set on the node, and the format expected from
    // the read-back. With the default hint the output follows the input; an explicit hint wins
    // over it in both directions.
    struct Case {
        ImageCPU::tePixelFormat input;
        ImageFilter::teOutputPrecisionHint hint;
        ImageCPU::tePixelFormat read;
    };
    const IntegerRect domain(0, 0, 16, 16);
    for (const Case& c : {Case{ImageCPU::PIXEL_FORMAT_RGBA32F, ImageFilter::PRECISION_DEFAULT, ImageCPU::PIXEL_FORMAT_RGBA32F},
                          Case{ImageCPU::PIXEL_FORMAT_RGBA8, ImageFilter::PRECISION_DEFAULT, ImageCPU::PIXEL_FORMAT_BGRA8},
                          Case{ImageCPU::PIXEL_FORMAT_RGBA8, ImageFilter::PRECISION_HALF, ImageCPU::PIXEL_FORMAT_RGBA32F},
                          Case{ImageCPU::PIXEL_FORMAT_RGBA32F, ImageFilter::PRECISION_8BIT, ImageCPU::PIXEL_FORMAT_BGRA8}}) {
        FastBilateralFilterGPU node;
        node.outputPrecisionHintParameter().setValue(c.hint);
        // 2.5 lies above what a normalised 8-bit channel can store, so it only survives if no
        // stage on the way is 8-bit.
        GPUGraph graph(
            context(), node, domain, [](int, int) { return float4(2.5f, 2.5f, 2.5f, 1.0f); }, c.input);
        const FloatImage out = graph.run(regionOf(domain));
        ASSERT_NE(graph.result(), nullptr);
        EXPECT_EQ(graph.result()->pixelFormat(), c.read) << c.input << " hint " << c.hint;
        // The value is checked only where both ends are float; the other rows pass through 8 bits
        // at the input or the output.
        if (c.input == ImageCPU::PIXEL_FORMAT_RGBA32F && c.hint == ImageFilter::PRECISION_DEFAULT) {
            EXPECT_NEAR(out.at(8, 8, 0), 2.5f, 1e-3f) << "high dynamic range kept";
        }
    }
}

// Values outside 0..1 used to land off the grid's slices; and half-float
// cells stopped counting at large sigmas.
TEST_F(BilateralGPU, HighDynamicRangeAndLargeSigmas) {
    // One value above 0..1, one below and one inside. On a constant image a weighted mean returns
    // that constant, so a deviation means that samples or weights were lost.
    for (float v : {3.0f, -0.5f, 0.3f}) {
        FastBilateralFilterGPU node;
        // A cell spans one sigma, so it gathers about 40 x 40 = 1600 pixels; at value 3 they sum
        // to about 4800. Half floats have 11 significant bits and stop resolving single units at
        // 2048.
        node.spatialSigma().setValue(float2(40.0f, 40.0f));
        const IntegerRect domain(0, 0, 120, 120);
        GPUGraph graph(context(), node, domain, [v](int, int) { return float4(v, v, v, 1.0f); });
        const FloatImage out = graph.run(regionOf(domain));
        // Steps of 7 end exactly on 119, the last row and column, and meet the cells of 40 at
        // varying offsets.
        for (int y = 0; y < 120; y += 7)
            for (int x = 0; x < 120; x += 7) ASSERT_NEAR(out.at(x, y, 0), v, 2.0 / 255.0) << x << ", " << y << " value " << v;
    }
}

TEST_F(BilateralGPU, EmptyRegionGivesAnEmptyImage) {
    FastBilateralFilterGPU node;
    const IntegerRect domain(0, 0, 16, 16);
    GPUGraph graph(context(), node, domain, scene);
    // The region lies wholly outside the 16 x 16 domain. The graph must still deliver an image
    // object, one of width 0, rather than a null result.
    graph.run(BoundingRegion(100.0f, 100.0f, 120.0f, 120.0f));
    ASSERT_NE(graph.result(), nullptr);
    EXPECT_EQ(graph.result()->width(), 0u);
}

namespace {

// Alpha cycles through 0, 1 and 0.4 along the diagonals, which covers the transparent, opaque and
// partial cases of the composite inside every checker square.
float4 checkerSource(int x, int y) {
    const float a = (x + y) % 3 == 0 ? 0.0f : ((x + y) % 3 == 1 ? 1.0f : 0.4f);
    return float4(0.9f * a, 0.3f * a, 0.5f * a, a); // premultiplied
}

// Expected result of a premultiplied source s over a checker colour c. At gamma 1 it is the plain
// "over": 0.36 at alpha 0.4 on white gives 0.36 + 0.6 * 1 = 0.96. Otherwise the straight colours
// are raised to gamma, mixed, taken back by 1 / gamma and multiplied by the resulting alpha.
float4 overChecker(const float4& s, const float4& c, float gamma) {
    if (gamma == 1.0f)
        return float4(s.x + (1 - s.w) * c.x, s.y + (1 - s.w) * c.y, s.z + (1 - s.w) * c.z, c.w + (1 - c.w) * s.w);
    // A fully transparent pixel has no straight colour; 0 stands in for 0 / 0.
    auto straight = [](const float4& p, int i) { return p.w != 0 ? p[i] / p.w : 0.0f; };
    const float d = c.w + s.w - c.w * s.w;
    // The checker's share of the mix. With an opaque checker and s.w = 0.4, d is 1 and f is 0.6. d
    // is 0 only when both alphas are 0.
    const float f = d > 0 ? (c.w - c.w * s.w) / d : 0.0f;
    const float alpha = s.w + (1 - s.w) * c.w;
    float4 r(0.0f, 0.0f, 0.0f, alpha);
    for (int i = 0; i < 3; ++i) {
        // Negative bases are cut to 0, since pow with a fractional exponent would return NaN for
        // them.
        const float sc = std::pow(std::max(straight(s, i), 0.0f), gamma), cc = std::pow(std::max(straight(c, i), 0.0f), gamma);
        r[i] = alpha * std::pow(sc + (cc - sc) * f, 1.0f / gamma);
    }
    return r;
}

} // namespace

TEST_F(BilateralGPU, CheckerboardComposite) {
    for (float gamma : {1.0f, 2.2f}) {
        KVCheckerBoardGPU node;
        ASSERT_TRUE(node.willRunInHardware());
        dynamic_cast<Dravel::Parameter<float>*>(node.parameter("compositeGamma"))->setValue(gamma);
        dynamic_cast<Dravel::Parameter<float2>*>(node.parameter("checkerSize"))->setValue(float2(4.0f, 4.0f));
        const IntegerRect domain(0, 0, 32, 16);
        GPUGraph graph(context(), node, domain, checkerSource);
        const FloatImage out = graph.run(regionOf(domain));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // Squares of 4 pixels, white where the column and row parities match: pixel 0, 0
                // is white and 4, 0 is grey. The test sets no colours, so 1 and 0.8 have to be the
                // node's defaults.
                const bool a = ((x / 4) % 2) == ((y / 4) % 2);
                const float4 checker = a ? float4(1, 1, 1, 1) : float4(0.8f, 0.8f, 0.8f, 1);
                const float4 want = overChecker(checkerSource(x, y), checker, gamma);
                for (int c = 0; c < 4; ++c) ASSERT_NEAR(out.at(x, y, c), want[c], 1e-4f) << x << ", " << y << " gamma " << gamma;
            }
        // The part starts at 5, 3, which is not a multiple of the square size, so a pattern
        // anchored to the rendered part instead of the image would differ.
        EXPECT_TRUE(nodetest::regionsAgree([&](const BoundingRegion& r) { return graph.run(r); }, regionOf(domain),
                                           BoundingRegion(5.0f, 3.0f, 20.0f, 9.0f)));
    }
}

TEST_F(BilateralGPU, ToneMapping) {
    struct Case {
        bool exposureGamma;
        float exposure, gamma;
    };
    // Reused below to compute the expected values. It ignores y, which is why comparing row 0 is
    // enough.
    auto source = [](int x, int) {
        if (x == 0) return float4(0.0f, 0.0f, 0.0f, 1.0f); // black stays black (no 0 / 0)
        if (x == 1) return float4(3.0f, 3.0f, 3.0f, 1.0f);
        return float4(0.2f * x, 0.1f * x, 0.05f * x, 0.5f);
    };
    // The three rows are range compression, exposure with neutral settings (where the colour comes
    // back merely clamped), and exposure with both settings active.
    for (const Case& c : {Case{false, 0.0f, 1.0f}, Case{true, 0.0f, 1.0f}, Case{true, -1.5f, 2.2f}}) {
        KVToneMappingGPU node;
        ASSERT_TRUE(node.willRunInHardware());
        dynamic_cast<Dravel::Parameter<bool>*>(node.parameter("exposureGammaOrHDRCompression"))->setValue(c.exposureGamma);
        dynamic_cast<Dravel::Parameter<float>*>(node.parameter("exposure"))->setValue(c.exposure);
        dynamic_cast<Dravel::Parameter<float>*>(node.parameter("gamma"))->setValue(c.gamma);
        const IntegerRect domain(0, 0, 12, 2);
        GPUGraph graph(context(), node, domain, source);
        const FloatImage out = graph.run(regionOf(domain));
        EXPECT_EQ(graph.result()->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA32F);
        for (int x = 0; x < 12; ++x) {
            const float4 s = source(x, 0);
            const float lum = std::fabs(0.3f * s.x + 0.59f * s.y + 0.11f * s.z);
            // Only the luminance is mapped; the colour is then scaled by mapped over original
            // luminance, which keeps its channel ratios until the clamp. Compression maps 3 to 3 /
            // (1 + 3) = 0.75, the value checked again after the loop.
            const float scaled = c.exposureGamma ? std::pow(lum * std::pow(2.0f, c.exposure), c.gamma) : lum / (1 + lum);
            for (int k = 0; k < 4; ++k) {
                // Alpha passes through unmapped. Zero luminance gives 0 directly, as the ratio
                // would be 0 / 0.
                const float v = k == 3 ? s.w : (lum > 0 ? s[k] * scaled / lum : 0.0f);
                ASSERT_NEAR(out.at(x, 0, unsigned(k)), std::min(std::max(v, 0.0f), 1.0f), 1e-4f) << x << " channel " << k;
            }
        }
        if (!c.exposureGamma) {
            EXPECT_NEAR(out.at(1, 0, 0), 0.75f, 1e-5f);
        }
        EXPECT_EQ(out.at(0, 0, 0), 0.0f);
        EXPECT_TRUE(nodetest::regionsAgree([&](const BoundingRegion& r) { return graph.run(r); }, regionOf(domain),
                                           BoundingRegion(2.0f, 0.0f, 7.0f, 2.0f)));
    }
}
