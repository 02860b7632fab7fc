// Display nodes on a headless context: what they draw (read back from a
// framebuffer) in both blend modes, the OpenGL state they leave, and the
// uploads into a texture kept between draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Connector.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/tests/GPUTestSupport.h"
#include "qel_ogl/Framebuffer.h"
#include "utilities/lumetra_utils/sinks/DisplayTexture.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayGPU.h"

using namespace QEL;

namespace {

// Small known pictures go through a source node into a display node, are drawn into an offscreen
// target and read back, and the pixels are compared with values worked out on the CPU. checkModes
// is the usual path: beginDraw attaches and clears, a GLSnapshot is taken on either side of
// render, and readBack hands the pixels to expectDrawn. FedDisplay keeps a graph alive over many
// frames, so that two nodes can share one DisplayTexture and its upload count can be followed.
// LongImage supplies pictures at the texture size limit and computes what linear filtering should
// give for them.
const int kTarget = 32;
// The picture covers x 4 to 11 and y 6 to 10 of the target, so blue shows on all four sides.
// Offsets and sizes differ between the axes, which makes swapped axes visible.
const int kX0 = 4, kY0 = 6, kW = 8, kH = 5;

// Red encodes the column and green the row, so a shifted or flipped picture fails. The values fit
// a byte only for this size: the largest are 30 * 7 = 210 and 50 * 4 = 200. Alpha 128 keeps
// blended and unblended results apart.
std::array<std::uint8_t, 4> imagePixel(int x, int y) {
    return {std::uint8_t(30 * x), std::uint8_t(50 * y), 7, 128};
}

// Rows are packed without padding, y = 0 first: 32 bytes a row, 160 in all. Row y therefore starts
// at byte y * kW * 4.
std::vector<std::uint8_t> imageBytes() {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (std::uint8_t b : imagePixel(x, y)) bytes.push_back(b);
    return bytes;
}

// The state a display node must leave as it found it.
struct GLSnapshot {
    GLint active = 0, binding0 = 0, binding1 = 0, shade = 0, env = 0, align = 0, rowLength = 0;
    GLboolean tex2D0 = 0, tex2D1 = 0, blend = 0;
    GLint src = 0, dst = 0;
    // Looks at both texture units by switching between them, then switches back, so that taking a
    // snapshot does not itself alter the state being compared.
    static GLSnapshot take() {
        GLSnapshot s;
        // Must be read before the switches below, or it would report the unit chosen here instead
        // of the caller's.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
        glActiveTexture(GL_TEXTURE1);
        s.tex2D1 = glIsEnabled(GL_TEXTURE_2D);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.binding1);
        glActiveTexture(GL_TEXTURE0);
        s.tex2D0 = glIsEnabled(GL_TEXTURE_2D);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.binding0);
        // The environment mode belongs to a texture unit, so this has to run while unit 0 is
        // active. Unit 1's mode is not recorded.
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &s.env);
        // The remaining queries do not depend on the active unit, so the caller's unit can come
        // back first.
        glActiveTexture(GLenum(s.active));
        glGetIntegerv(GL_SHADE_MODEL, &s.shade);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.align);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.rowLength);
        s.blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.src);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.dst);
        return s;
    }
};

// Uses EXPECT throughout, so one changed value does not hide the others and each is reported by
// name.
void expectSame(const GLSnapshot& a, const GLSnapshot& b) {
    EXPECT_EQ(a.active, b.active) << "active texture unit";
    EXPECT_EQ(a.tex2D0, b.tex2D0) << "2D texturing on unit 0";
    EXPECT_EQ(a.tex2D1, b.tex2D1) << "2D texturing on unit 1";
    EXPECT_EQ(a.binding0, b.binding0) << "texture bound on unit 0";
    EXPECT_EQ(a.binding1, b.binding1) << "texture bound on unit 1";
    EXPECT_EQ(a.env, b.env) << "texture environment";
    EXPECT_EQ(a.shade, b.shade) << "shade model";
    EXPECT_EQ(a.align, b.align) << "unpack alignment";
    EXPECT_EQ(a.rowLength, b.rowLength) << "unpack row length";
    EXPECT_EQ(a.blend, b.blend) << "blending";
    EXPECT_EQ(a.src, b.src) << "blend source factor";
    EXPECT_EQ(a.dst, b.dst) << "blend destination factor";
}

// Owns the target, its framebuffer and a texture standing for the caller's own. All three need the
// GL context, so they are made after the base class has set up and released before it tears down.
class ImageDisplayTest : public gputest::HeadlessGPU {
protected:
    void SetUp() override {
        HeadlessGPU::SetUp();
        target_ = std::make_unique<OGL::Texture2D>(OGL::Texture::IF_RGBA8, unsigned(kTarget), unsigned(kTarget));
        framebuffer_ = std::make_unique<OGL::Framebuffer>();
        // A texture of the caller's, bound where the CPU node uploads.
        glGenTextures(1, &callerTexture_);
        glBindTexture(GL_TEXTURE_2D, callerTexture_);
        // One opaque green texel: an upload into this texture by mistake shows either as a new
        // width or as another colour.
        const std::uint8_t green[4] = {0, 255, 0, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
    }
    void TearDown() override {
        glDeleteTextures(1, &callerTexture_);
        // The framebuffer goes first because the target may still be attached to it.
        framebuffer_.reset();
        target_.reset();
        HeadlessGPU::TearDown();
    }
    // Clears the target to opaque blue and sets up pixel coordinates.
    void beginDraw() {
        framebuffer_->attach(*target_, 0, 0);
        glViewport(0, 0, kTarget, kTarget);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel with the origin at the lower left. Image pixel (0, 0) therefore
        // lands on target pixel (4, 6), and y runs the same way as the rows glReadPixels returns.
        glOrtho(0, kTarget, 0, kTarget, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Bound last, so that the snapshot before a draw holds this texture's name and a node that
        // leaves its own texture bound is noticed.
        glBindTexture(GL_TEXTURE_2D, callerTexture_);
    }
    // Reads the framebuffer attached by beginDraw and then unbinds it, so each call needs its own
    // beginDraw. Row 0 of the result is the bottom row of the target.
    std::vector<std::uint8_t> readBack() {
        std::vector<std::uint8_t> px(kTarget * kTarget * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kTarget, kTarget, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        framebuffer_->unbind();
        return px;
    }
    // Checks every pixel of the target against what the mode draws.
    void expectDrawn(const std::vector<std::uint8_t>& px, ImageDisplayBase::teBlendMode mode, bool additive) {
        // Counts channels out of tolerance over the whole picture; the first five are reported,
        // which keeps a completely wrong picture readable.
        int bad = 0;
        for (int y = 0; y < kTarget; ++y)
            for (int x = 0; x < kTarget; ++x) {
                // The blue that beginDraw clears to. It is the expected colour outside the picture
                // and the destination value for blending inside it.
                std::array<int, 4> want = {0, 0, 255, 255};
                const bool inside = x >= kX0 && x < kX0 + kW && y >= kY0 && y < kY0 + kH;
                if (inside) {
                    const std::array<std::uint8_t, 4> s = imagePixel(x - kX0, y - kY0);
                    for (int c = 0; c < 4; ++c) {
                        const int d = want[c];
                        // Alpha blending applies the same factors to all four channels, alpha
                        // included: with s[3] = 128, blue is 7 * 128/255 + 255 * 127/255 = 130.5,
                        // rounded to 131, and alpha becomes 191. With BLEND_NONE the caller's
                        // blending stays in force: under GL_ONE, GL_ONE blue is 7 + 255, clamped
                        // to 255, and without blending the source value replaces the background.
                        if (mode == ImageDisplayBase::BLEND_ALPHA)
                            want[c] = int(std::lround(s[c] * (s[3] / 255.0) + d * (1.0 - s[3] / 255.0)));
                        else if (additive)
                            want[c] = std::min(255, s[c] + d);
                        else
                            want[c] = s[c];
                    }
                }
                // Two steps of difference are allowed for rounding in the GL; neighbouring columns
                // differ by 30 and rows by 50, so a displaced pixel still fails.
                for (int c = 0; c < 4; ++c)
                    if (std::abs(int(px[(y * kTarget + x) * 4 + c]) - want[c]) > 2 && bad++ < 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                      << int(px[(y * kTarget + x) * 4 + c]) << ", expected " << want[c];
            }
    }
    // The width reveals a reallocation and the texel a write into the existing storage. Leaves the
    // caller's texture bound.
    void expectCallerTextureUntouched() {
        std::uint8_t texel[4] = {};
        glBindTexture(GL_TEXTURE_2D, callerTexture_);
        GLint width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, 1) << "the caller's texture was reallocated";
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        EXPECT_EQ(texel[1], 255);
        EXPECT_EQ(texel[0], 0);
    }
    // Draws with each mode and checks picture and state.
    void checkModes(ImageDisplayBase& display) {
        // The third case below pairs BLEND_NONE with blending already enabled by the caller: the
        // node must then neither switch it off nor replace its factors.
        struct Mode {
            ImageDisplayBase::teBlendMode mode;
            bool callerBlendsAdditively;
        };
        for (const Mode m : {Mode{ImageDisplayBase::BLEND_NONE, false}, Mode{ImageDisplayBase::BLEND_ALPHA, false},
                             Mode{ImageDisplayBase::BLEND_NONE, true}}) {
            SCOPED_TRACE(testing::Message() << "mode " << m.mode << (m.callerBlendsAdditively ? ", caller blends" : ""));
            display.setBlendMode(m.mode);
            beginDraw();
            if (m.callerBlendsAdditively) {
                // Enabled before the snapshot, so the caller's blending counts as state the node
                // has to preserve.
                glEnable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ONE);
            }
            const GLSnapshot before = GLSnapshot::take();
            display.render();
            const GLSnapshot after = GLSnapshot::take();
            expectSame(before, after);
            // Returns to the GL defaults, so the next mode, and a draw made after checkModes,
            // starts without blending.
            glDisable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ZERO);
            expectDrawn(readBack(), m.mode, m.callerBlendsAdditively);
            expectCallerTextureUntouched();
        }
    }

    std::unique_ptr<OGL::Texture2D> target_;
    std::unique_ptr<OGL::Framebuffer> framebuffer_;
    GLuint callerTexture_ = 0;
};

} // namespace

// Without an image the two kinds of query part ways: boundingRegion answers with an empty region,
// while offset, size and pixelFormat throw because there is nothing to describe.
TEST_F(ImageDisplayTest, NewNodesHoldNothing) {
    ImageDisplayCPU cpu;
    ImageDisplayGPU gpu;
    EXPECT_EQ(cpu.name(), "ImageDisplayCPU");
    EXPECT_EQ(gpu.name(), "ImageDisplayGPU");
    EXPECT_EQ(cpu.getWrapMode(), unsigned(GL_CLAMP));
    EXPECT_EQ(gpu.getWrapMode(), unsigned(GL_CLAMP_TO_BORDER));
    EXPECT_EQ(cpu.blendMode(), ImageDisplayBase::BLEND_NONE);
    EXPECT_EQ(cpu.getEnvironment(), unsigned(GL_REPLACE));
    EXPECT_EQ(cpu.getMinFilter(), unsigned(GL_LINEAR));
    EXPECT_EQ(cpu.boundingRegion(), BoundingRegion(0, 0, 0, 0));
    gputest::expectThrowWith<InternalException>([&] { cpu.offset(); }, "o_Image.hasData()");
    gputest::expectThrowWith<InternalException>([&] { gpu.size(); }, "o_Image.hasData()");
    gputest::expectThrowWith<InternalException>([&] { gpu.pixelFormat(); }, "o_Image.hasData()");
    // No target is attached here: the point is that render returns without an exception and
    // without touching the state when there is no image.
    const GLSnapshot before = GLSnapshot::take();
    cpu.render();
    gpu.render();
    expectSame(before, GLSnapshot::take());
}

// The order matters: nodes are added and connected, the tree is planted, the image is set, regions
// are computed, the source emits and the bed processes. Only after that does the display hold an
// image to ask about or draw.
TEST_F(ImageDisplayTest, CPUDisplayDrawsAndRestoresState) {
    ControllerCPU controller;
    ImageCPUInput source;
    ImageDisplayCPU display;
    Bedding bed(controller);
    controller.addNode(&source);
    controller.addNode(&display);
    Dravel::Connect(source.imageOutput(), display.imageInput(0u));
    bed.plantMasterTree(display);
    // Rows padded to 10 pixels: the upload must follow the stored rows.
    auto* image = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, kW, kH, float2(2, 2), kX0, kY0, 10, 0);
    const std::vector<std::uint8_t> bytes = imageBytes();
    // Copied row by row because source rows are 32 bytes apart while the image's rows are
    // rowBytes() apart, which is more for 10 stored pixels. One copy of the whole block would skew
    // the picture from row 1 on.
    for (int y = 0; y < kH; ++y)
        std::memcpy(static_cast<std::uint8_t*>(image->pixels()) + y * image->rowBytes(), &bytes[y * kW * 4], kW * 4);
    source.setImageCPUWithRegularOwnership(image);
    bed.computeRegions(BoundingRegion::everywhere());
    source.emit();
    bed.process();
    // Asserted rather than expected: with a wrong offset or no image, the picture checks below
    // would only repeat the same failure.
    ASSERT_EQ(display.offset(), int2(kX0, kY0));
    EXPECT_EQ(display.size(), size2(unsigned(kW), unsigned(kH)));
    // In pixels, whatever the pixel size.
    EXPECT_EQ(display.boundingRegion(), BoundingRegion(kX0, kY0, kX0 + kW, kY0 + kH));
    checkModes(display);
}

// The same picture as in the CPU test, but held in a texture, so the bed is given the GL context
// as well as the controller.
TEST_F(ImageDisplayTest, GPUDisplayDrawsAndRestoresState) {
    ControllerGPU controller;
    ImageGPUInput source;
    ImageDisplayGPU display;
    Bedding bed(context(), controller);
    controller.addNode(&source);
    controller.addNode(&display);
    Dravel::Connect(source.imageOutput(), display.imageInput(0u));
    bed.plantMasterTree(display);
    const std::vector<std::uint8_t> bytes = imageBytes();
    // IntegerRect takes an offset and a size, BoundingRegion two corners: (4, 6, 8, 5) here is the
    // region (4, 6, 12, 11) checked below.
    source.load8BitUnsignedImageData(bytes.data(), IntegerRect(kX0, kY0, kW, kH), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    bed.computeRegions(BoundingRegion::everywhere());
    source.emit();
    bed.process();
    ASSERT_EQ(display.offset(), int2(kX0, kY0));
    EXPECT_EQ(display.pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA8);
    EXPECT_EQ(display.boundingRegion(), BoundingRegion(kX0, kY0, kX0 + kW, kY0 + kH));
    checkModes(display);
    // On another texture unit the texture and its coordinates go together.
    display.setTextureUnit(1);
    display.setBlendMode(ImageDisplayBase::BLEND_NONE);
    beginDraw();
    // The snapshot covers unit 1 too, so a texture left bound or enabled there is caught, as is a
    // failure to return to the caller's active unit.
    const GLSnapshot before = GLSnapshot::take();
    display.render();
    expectSame(before, GLSnapshot::take());
    // Additive is false because checkModes left blending disabled.
    expectDrawn(readBack(), ImageDisplayBase::BLEND_NONE, false);
}

namespace {

// A CPU display node fed by its own little graph, one frame per feed.
struct FedDisplay {
    ControllerCPU controller;
    ImageCPUInput source;
    ImageDisplayCPU display;
    // Declared last, so it is built after the controller it takes and destroyed before the
    // controller and both nodes.
    Bedding bed{controller};
    FedDisplay() {
        controller.addNode(&source);
        controller.addNode(&display);
        Dravel::Connect(source.imageOutput(), display.imageInput(0u));
        bed.plantMasterTree(display);
    }
    // A w x h frame at (kX0, kY0) whose colours depend on `seed`.
    void feed(int seed, int w, int h) {
        // A new image object is made on each call, even for equal arguments. The step that sends
        // the same pixels again depends on this to count as a new frame.
        auto* image = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, unsigned(w), unsigned(h), float2(1, 1), kX0, kY0,
                                   unsigned(w), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Values wrap at 256: seed 2 at x = 7 gives 210 + 140 = 350, stored as 94. Blue is
                // 7, 97 or 187 for seeds 0, 1 and 2, so frames of different seeds differ in every
                // pixel.
                const std::uint8_t px[4] = {std::uint8_t(30 * x + 70 * seed), std::uint8_t(50 * y),
                                            std::uint8_t(7 + 90 * seed), 255};
                std::memcpy(static_cast<std::uint8_t*>(image->pixels()) + y * image->rowBytes() + 4 * x, px, 4);
            }
        source.setImageCPUWithRegularOwnership(image);
        // Regions are computed anew for each frame because its size may differ from the last one.
        bed.computeRegions(BoundingRegion::everywhere());
        source.emit();
        bed.process();
    }
};

} // namespace

// A texture kept between draws takes each new frame once, also the same
// pixels sent again, a new size, or another node's frame of the same number;
// a draw without a new frame uploads nothing. Every draw shows exactly what a
// fresh upload of the current frame shows, and leaves the state as it was.
TEST_F(ImageDisplayTest, KeptTextureTakesEachNewFrameOnceAndDrawsWhatAFreshUploadDraws) {
    // Both nodes draw through the one kept texture, so it has to tell whose frame it holds and not
    // just how many frames a node has received.
    FedDisplay first, second;
    DisplayTexture kept;
    struct Step {
        const char* what;
        FedDisplay* fed;
        int seed, w, h; // seed < 0: no new frame
        // Uploads expected during this step alone, not the running total.
        std::uint64_t uploads;
    };
    // The order of the steps is part of the test. Going back to the first node costs one upload
    // although that node has no new frame, because the second node's frame has taken the texture
    // in between; the repaint after it costs none. The larger width with a smaller height,
    // followed by the first size, makes the texture change size both ways.
    const Step steps[] = {
        {"first frame", &first, 0, kW, kH, 1},
        {"repaint", &first, -1, 0, 0, 0},
        {"another node's first frame", &second, 1, kW, kH, 1},
        {"back to the first node", &first, -1, 0, 0, 1},
        {"repaint again", &first, -1, 0, 0, 0},
        {"new frame, same size", &first, 2, kW, kH, 1},
        {"the same pixels as a new frame", &first, 2, kW, kH, 1},
        {"new frame, other size", &first, 1, kW + 5, kH - 2, 1},
        {"new frame, first size again", &first, 0, kW, kH, 1},
    };
    std::vector<std::uint8_t> previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // With a negative seed nothing is fed, and the node still holds the image of its last
        // feed.
        if (step.seed >= 0) step.fed->feed(step.seed, step.w, step.h);
        const std::uint64_t before = kept.uploads();
        beginDraw();
        const GLSnapshot state = GLSnapshot::take();
        step.fed->display.render(kept);
        expectSame(state, GLSnapshot::take());
        const std::vector<std::uint8_t> drawn = readBack();
        EXPECT_EQ(kept.uploads() - before, step.uploads);
        // Draws the same frame again on a freshly cleared target, this time without the kept
        // texture, as the reference picture. The two are compared byte for byte, with no
        // tolerance.
        beginDraw();
        step.fed->display.render();
        EXPECT_TRUE(drawn == readBack()) << "the kept texture shows another picture than a fresh upload";
        expectCallerTextureUntouched();
        // Limited to steps without an upload: on going back to the first node the previous picture
        // came from the other node and is bound to differ.
        if (step.seed < 0 && step.uploads == 0) {
            EXPECT_TRUE(drawn == previous);
        }
        previous = drawn;
    }
}

namespace {

// An image as long as the card's texture limit, or a pixel longer, on one
// axis and 64 pixels on the other, drawn by each display kind: what lands
// in a 64 x 64 target, read back, is what linear filtering of the whole
// image gives (at 1:1 at either end, magnified across the middle, where a
// CPU frame is cut into tiles, and minified whole), or the reason is told.
class LongImage {
public:
    LongImage(unsigned length, bool wide)
        : length_(length), wide_(wide), bytes_(std::size_t(length) * kShort * 4) {
        // Here a runs along the long axis and b across it, whichever way the image lies. For a =
        // 100, b = 3, c = 1 the value is (700 + 39 + 50) % 256 = 21. One pixel along changes
        // colour by 7, or by 249 at a wrap, so a shift by a single pixel exceeds the test's
        // tolerance of 2.
        for (unsigned a = 0; a < length; ++a)
            for (unsigned b = 0; b < kShort; ++b)
                for (unsigned c = 0; c < 4; ++c)
                    bytes_[index(a, b) * 4 + c] = std::uint8_t(c == 3 ? 255 : (a * 7 + b * 13 + c * 50) % 256);
    }
    unsigned width() const { return wide_ ? length_ : kShort; }
    unsigned height() const { return wide_ ? kShort : length_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    // Linear filtering at position `a` (in pixels) along the long axis, at
    // the centre of pixel `b` across it.
    double sample(double a, unsigned b, unsigned c) const {
        // Pixel k has its centre at k + 0.5. Position 10.5 gives u = 10 and pixel 10 alone;
        // 10.5625 gives 0.9375 of pixel 10 plus 0.0625 of pixel 11.
        const double u = a - 0.5;
        const long i = long(std::floor(u));
        const double f = u - double(i);
        const auto at = [&](long k) { return double(bytes_[index(unsigned(k), b) * 4 + c]); };
        // At an exact centre the next pixel is not read; for the last pixel of the image it would
        // lie past the end. Callers must keep `a` between 0.5 and length - 0.5.
        return f == 0 ? at(i) : at(i) * (1 - f) + at(i + 1) * f;
    }
    // Equals the side of the test's target, so the short axis is drawn 1:1 and needs no filtering.
    static constexpr unsigned kShort = 64;

private:
    // Rows are packed in both layouts: a wide image has length_ pixels in a row, a tall one
    // kShort. Widened to size_t before multiplying, since byte offsets get large at the texture
    // limit.
    std::size_t index(unsigned a, unsigned b) const {
        return wide_ ? std::size_t(b) * length_ + a : std::size_t(a) * kShort + b;
    }
    unsigned length_;
    bool wide_;
    std::vector<std::uint8_t> bytes_;
};

struct LongDraw {
    const char* what;
    double from, step; // the image position of the target's first pixel edge, and pixels per target pixel
};

} // namespace

// Runs eight combinations of node kind, length and orientation, each with a graph of its own. Any
// exception is kept as text and judged at the end, because one kind of node is expected to refuse
// the longer image.
TEST_F(ImageDisplayTest, ImagesAtAndPastTheTextureLimitDrawTheirPixelsOrSayWhy) {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    ASSERT_GE(limit, 1024);
    // Must match LongImage::kShort: the pixel index across the target is used directly as the
    // index across the image.
    constexpr int kSide = 64;
    OGL::Texture2D target(OGL::Texture::IF_RGBA8, unsigned(kSide), unsigned(kSide));
    for (const bool cpu : {true, false})
        for (const unsigned length : {unsigned(limit), unsigned(limit) + 1})
            for (const bool wide : {true, false}) {
                SCOPED_TRACE(testing::Message() << (cpu ? "CPU" : "GPU") << " display, "
                                                << (wide ? "wide" : "tall") << " image of " << length);
                const LongImage image(length, wide);
                const IntegerRect rect(0, 0, image.width(), image.height());
                std::unique_ptr<ImageDisplayBase> display;
                std::unique_ptr<ImageFilter> source;
                // Does nothing for the CPU image, which is set while the graph is built. The GPU
                // upload is put off until the try block, where its exception can be caught.
                std::function<void()> load = [] {}; // the GPU image's upload
                std::unique_ptr<LumetraController> controller;
                if (cpu) {
                    // The plain pointer keeps the concrete type for the calls below; source takes
                    // over ownership.
                    auto* in = new ImageCPUInput;
                    auto* copy = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, image.width(), image.height(),
                                              float2(1, 1), 0, 0, image.width(), image.height());
                    // Stored width equals image width, so one copy is enough, and the byte count
                    // is the same for wide and tall.
                    std::memcpy(copy->pixels(), image.data(), std::size_t(length) * LongImage::kShort * 4);
                    in->setImageCPUWithRegularOwnership(copy);
                    source.reset(in);
                    display = std::make_unique<ImageDisplayCPU>();
                    controller = std::make_unique<ControllerCPU>();
                } else {
                    auto* in = new ImageGPUInput;
                    source.reset(in);
                    load = [in, &image, rect] {
                        in->load8BitUnsignedImageData(image.data(), rect, float2(1, 1), PIXEL_FORMAT_RGBA, 0);
                    };
                    display = std::make_unique<ImageDisplayGPU>();
                    controller = std::make_unique<ControllerGPU>();
                }
                std::unique_ptr<Bedding> bed = cpu ? std::make_unique<Bedding>(*controller)
                                                   : std::make_unique<Bedding>(context(), *controller);
                controller->addNode(source.get());
                controller->addNode(display.get());
                Dravel::Connect(source->imageOutput(), display->imageInput(0u));
                bed->plantMasterTree(*display);
                bed->computeRegions(BoundingRegion::everywhere());
                std::string failure;
                try {
                    load();
                    // The base type in hand is not used to emit directly. Casting to a reference
                    // means a source that is no emitter throws, and that ends up in `failure` too.
                    dynamic_cast<Dravel::EmitterInterface&>(*source).emit();
                    bed->process();
                    framebuffer_->attach(target, 0, 0);
                    glViewport(0, 0, kSide, kSide);
                    // For a length of 16384 the draws start at 0, 16320, 16375, 8188 and 0 and
                    // cover 64, 64, 8, 8 and 16384 pixels. The magnified draw at the end stops one
                    // pixel short of the edge, so filtering always has a neighbour inside the
                    // image.
                    const LongDraw draws[] = {
                        {"the first pixels at 1:1", 0, 1},
                        {"the last pixels at 1:1", double(length) - kSide, 1},
                        {"the last pixels but one magnified", double(length) - 9, 0.125},
                        {"the middle magnified", double(length / 2) - 4, 0.125},
                        {"the whole image minified", 0, double(length) / kSide},
                    };
                    for (const LongDraw& d : draws) {
                        SCOPED_TRACE(d.what);
                        // the long axis from `from` over kSide * step pixels, the short one 1:1
                        glMatrixMode(GL_PROJECTION);
                        glLoadIdentity();
                        const double a0 = d.from, a1 = d.from + kSide * d.step;
                        if (wide)
                            glOrtho(a0, a1, 0, kSide, -1, 1);
                        else
                            glOrtho(0, kSide, a0, a1, -1, 1);
                        glMatrixMode(GL_MODELVIEW);
                        glLoadIdentity();
                        glClearColor(0, 0, 1, 1);
                        glClear(GL_COLOR_BUFFER_BIT);
                        const GLSnapshot before = GLSnapshot::take();
                        display->render();
                        expectSame(before, GLSnapshot::take());
                        std::vector<std::uint8_t> px(kSide * kSide * 4);
                        glPixelStorei(GL_PACK_ALIGNMENT, 1);
                        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
                        int bad = 0;
                        for (int y = 0; y < kSide; ++y)
                            for (int x = 0; x < kSide; ++x) {
                                const int along = wide ? x : y, across = wide ? y : x;
                                // Sampling happens at the centre of a target pixel. When 16384
                                // pixels shrink to 64, the step is 256 and target pixel 0 samples
                                // position 128, the mean of pixels 127 and 128.
                                const double a = d.from + (along + 0.5) * d.step;
                                for (unsigned c = 0; c < 4; ++c) {
                                    const double want = image.sample(a, unsigned(across), c);
                                    const int got = px[(std::size_t(y) * kSide + x) * 4 + c];
                                    if (std::fabs(got - want) > 2.0 && bad++ < 5)
                                        ADD_FAILURE() << "target pixel (" << x << ", " << y << ") channel " << c
                                                      << ": " << got << ", expected " << want;
                                }
                            }
                    }
                    framebuffer_->unbind();
                } catch (const std::exception& e) {
                    // Kept instead of failing at once, since whether a message is right depends on
                    // the combination.
                    failure = e.what();
                }
                // the GPU path cannot hold the longer image at all: its
                // upload says so; everything else draws
                if (!cpu && length > unsigned(limit))
                    EXPECT_NE(failure.find("card"), std::string::npos) << failure;
                else
                    EXPECT_EQ(failure, "");
                // Repeated outside the try block for the case where an exception skipped the call
                // above.
                framebuffer_->unbind();
                // The controller is declared after source and display and so is destroyed before
                // them. The graph is therefore taken apart by hand: flush, disconnect both nodes,
                // then remove them.
                controller->flushGraph();
                source->disconnect();
                display->disconnect();
                controller->removeAllNodes();
            }
}
