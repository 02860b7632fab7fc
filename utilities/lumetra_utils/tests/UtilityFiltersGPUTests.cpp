// The GPU utility filters in a graph on a headless context, read back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "dravel/connectors/Connector.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/tests/GPUTestSupport.h"
#include "utilities/lumetra_utils/filters/UtilityFiltersGPU.h"

using namespace QEL;

namespace {

// Gives the RGBA values of pixel (x, y) as integers from 0 to 255.
typedef std::function<std::array<int, 4>(int, int)> Pattern;
const int kW = 9, kH = 4;

// Red and blue vary with x, green and alpha with y, so a swapped channel or a flipped axis shows
// up. Over the 9 by 4 image the values stay within a byte: red 10 to 170, green 30 to 150, blue
// 255 down to 55, alpha 100 to 130.
std::array<int, 4> pattern(int x, int y) {
    return {20 * x + 10, 40 * y + 30, 255 - 25 * x, 100 + 10 * y};
}

using UtilityFiltersGPU = gputest::HeadlessGPU;

// source -> filter -> sink over the image's domain; the output bytes.
std::vector<std::uint8_t> run(OGL::Context& context, SimpleFilterGPU& filter, const Pattern& p = pattern) {
    ControllerGPU controller;
    ImageGPUInput source;
    ImageGPUOutput sink;
    Bedding bed(context, controller);
    controller.addNode(&source);
    controller.addNode(&filter);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), filter.imageInput(0u));
    Dravel::Connect(filter.imageOutput(), sink.imageInput(0u));
    // The tree is planted from the sink once the connections exist. Then come the pixels, the
    // regions, the emit and the processing, and only after that is there an image to read.
    bed.plantMasterTree(sink);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int v : p(x, y)) bytes.push_back(std::uint8_t(v));
    source.load8BitUnsignedImageData(bytes.data(), IntegerRect(0, 0, kW, kH), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    bed.computeRegions(BoundingRegion(0, 0, kW, kH));
    source.emit();
    bed.process();
    const ImageGPU* out = sink.getImageGPU();
    // A function that returns a value cannot use ASSERT, so the failure is recorded and an empty
    // result returned, which the size check in the callers' comparison then rejects.
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    EXPECT_EQ(out->size(), size2(unsigned(kW), unsigned(kH)));
    std::vector<std::uint8_t> got = gputest::readImage<std::uint8_t>(*out, 4, GL_RGBA, GL_UNSIGNED_BYTE);
    std::vector<std::uint8_t> trimmed;
    // Rows in the read-back are allocatedWidth pixels apart, which may exceed the image width.
    // With an allocated width of 16, row 1 would start at byte 64 and not at 36; the copy keeps 36
    // bytes of each row.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW * 4; ++x) trimmed.push_back(got[y * out->allocatedWidth() * 4 + x]);
    // The filter belongs to the caller and outlives this controller, and tests pass the same
    // filter to several runs, so it is taken out before the controller goes away.
    controller.removeNode(&filter);
    return trimmed;
}

// Compares all 144 channel values with the wanted ones, which may be fractional or out of range.
void expectPixels(const std::vector<std::uint8_t>& got, const std::function<std::array<double, 4>(int, int)>& want,
                  int tolerance = 1) {
    ASSERT_EQ(got.size(), std::size_t(kW * kH * 4));
    int bad = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::array<double, 4> w = want(x, y);
            for (int c = 0; c < 4; ++c) {
                // Wanted values are clamped and rounded as a byte target would hold them: 229.5
                // becomes 230, and the default tolerance then accepts 229 to 231.
                const int expected = int(std::lround(std::min(255.0, std::max(0.0, w[c]))));
                // The counter moves only for values outside the tolerance, so a wholly wrong image
                // reports its first five and not all of them.
                if (std::abs(int(got[(y * kW + x) * 4 + c]) - expected) > tolerance && bad++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << int(got[(y * kW + x) * 4 + c])
                                  << ", expected " << expected;
            }
        }
}

std::array<double, 4> same(int x, int y) {
    const auto p = pattern(x, y);
    return {double(p[0]), double(p[1]), double(p[2]), double(p[3])};
}

} // namespace

TEST_F(UtilityFiltersGPU, BoxBlurExactPath) {
    DiscreteBoxBlurGPU blur;
    ASSERT_TRUE(blur.willRunInHardware());
    EXPECT_EQ(blur.name(), "QEL::DiscreteBoxBlurGPU");
    expectPixels(run(context(), blur), same); // radius 0 copies
    struct Case {
        int radius;
        bool vertical;
    };
    // Radius 5 gives a window of 11 samples on a row of 9, so every pixel's window reaches past an
    // edge.
    for (const Case c : {Case{2, false}, Case{1, true}, Case{5, false}}) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << (c.vertical ? " vertical" : " horizontal"));
        blur.radius()->setValue(c.radius);
        blur.verticalBlur()->setValue(c.vertical);
        // Samples beyond the image read the (transparent black) border.
        expectPixels(run(context(), blur), [&](int x, int y) {
            std::array<double, 4> sum{};
            for (int k = -c.radius; k <= c.radius; ++k) {
                const int sx = c.vertical ? x : x + k, sy = c.vertical ? y + k : y;
                if (sx < 0 || sx >= kW || sy < 0 || sy >= kH) continue;
                const auto p = pattern(sx, sy);
                for (int ch = 0; ch < 4; ++ch) sum[ch] += p[ch];
            }
            // The divisor is the whole window, including samples outside the image. For radius 2
            // at x = 0, red is (10 + 30 + 50) / 5 = 18, so edges darken and alpha drops with them.
            for (double& s : sum) s /= 2 * c.radius + 1;
            return sum;
        });
    }
}

TEST_F(UtilityFiltersGPU, BoxBlurRegions) {
    DiscreteBoxBlurGPU blur;
    blur.radius()->setValue(5);
    const BoundingRegion r(10, 10, 20, 30);
    // The radius widens the region along the blur direction alone: x edges 10 and 20 become 5 and
    // 25, and y stays. The window is symmetric, so a changed input region spreads by the same
    // amount as a needed one.
    EXPECT_EQ(blur.needed(r, "InputImage", {}), BoundingRegion(5, 10, 25, 30));
    EXPECT_EQ(blur.changed(r, "InputImage", {}), BoundingRegion(5, 10, 25, 30));
    blur.verticalBlur()->setValue(true);
    EXPECT_EQ(blur.needed(r, "InputImage", {}), BoundingRegion(10, 5, 20, 35));
}

TEST_F(UtilityFiltersGPU, Tint) {
    TintGPU tint;
    ASSERT_TRUE(tint.willRunInHardware());
    expectPixels(run(context(), tint), same);
    tint.tintAmount()->setValue(1.0f);
    expectPixels(run(context(), tint), [](int x, int y) {
        const auto p = pattern(x, y);
        // Full tint turns colour into luminance and keeps alpha. Pixel (0, 0) with 10, 30, 255
        // gives 2.99 + 17.61 + 29.07 = 49.67, so 50 in all three colour channels.
        const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        return std::array<double, 4>{l, l, l, double(p[3])};
    });
    // A second tint node shares the program.
    TintGPU other;
    EXPECT_TRUE(other.willRunInHardware());
    EXPECT_NE(TintGPU::p_ProgProxy, nullptr);
}

TEST_F(UtilityFiltersGPU, BrightnessContrastAndTheStateItLeaves) {
    Brightness_ContrastGPU bc;
    ASSERT_TRUE(bc.willRunInHardware());
    expectPixels(run(context(), bc), same);
    // The parameter is reached by name and cast to its float type. The value 0.75 has to match a
    // brightness of 50 in the table built below, with contrast 0.
    dynamic_cast<Dravel::Parameter<float>*>(bc.parameter("Brightness"))->setValue(0.75f);
    unsigned char table[256];
    BrightnessContrastTable(50, 0, table);
    expectPixels(run(context(), bc), [&](int x, int y) {
        const auto p = pattern(x, y);
        return std::array<double, 4>{double(table[p[0]]), double(table[p[1]]), double(table[p[2]]), double(p[3])};
    });
    // No 1D texturing or table left on unit 1 for later fixed-function drawing.
    glActiveTexture(GL_TEXTURE1);
    // The enable flag and the binding belong to the active texture unit, which is why unit 1 is
    // selected first and unit 0 afterwards.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D));
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_1D, &bound);
    EXPECT_EQ(bound, 0);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(UtilityFiltersGPU, ColorFilterColourDensityAndLuminance) {
    ColorFilterGPU filter;
    EXPECT_TRUE(filter.willRunInHardware());
    const Pattern white = [](int, int) { return std::array<int, 4>{255, 255, 255, 77}; };
    // On white the output shows the default colour directly: factors of 1, 0.9 and 0.8, with alpha
    // left at 77.
    expectPixels(run(context(), filter, white), [](int, int) { return std::array<double, 4>{255, 229.5, 204, 77}; });
    // Density mixes between no filter and the whole colour.
    filter.density()->setValue(0.5f);
    // Half density lies midway between white and the full colour: (255 + 229.5) / 2 = 242.25 and
    // (255 + 204) / 2 = 229.5.
    expectPixels(run(context(), filter, white),
                 [](int, int) { return std::array<double, 4>{255, 242.25, 229.5, 77}; });
    filter.density()->setValue(0.0f);
    expectPixels(run(context(), filter), same);
    // Preserving luminance keeps each pixel's luminance under the colour.
    filter.density()->setValue(1.0f);
    filter.luminance()->setValue(true);
    const std::vector<std::uint8_t> got = run(context(), filter);
    ASSERT_EQ(got.size(), std::size_t(kW * kH * 4));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const auto p = pattern(x, y);
            const std::uint8_t* g = &got[(y * kW + x) * 4];
            const double before = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const double after = 0.299 * g[0] + 0.587 * g[1] + 0.114 * g[2];
            // A channel at 255 may have been cut off there, and the pixel's luminance with it, so
            // such pixels are left out of the comparison. Alpha is checked for all pixels.
            if (g[0] < 255 && g[1] < 255 && g[2] < 255) {
                EXPECT_NEAR(after, before, 1.5) << x << "," << y;
            }
            EXPECT_EQ(g[3], p[3]);
        }
}
