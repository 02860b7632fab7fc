// The one-pass GPU filter base in whole graphs: placement of the output and
// its texture coordinates, precision, empty regions, and repeated frames
// that compile no shader and allocate no texture.
#include <cstdint>
#include <memory>
#include <vector>

#include "GPUTestSupport.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "qel_ogl/Framebuffer.h"

using namespace QEL;
using namespace gputest;

namespace {

using OnePassGPU = HeadlessGPU;

// ImageGPUInput -> ScaleFilter -> ImageGPUOutput.
struct GPUGraph {
    explicit GPUGraph(OGL::Context& context)
        : bed(context, controller) {
        controller.addNode(&source);
        controller.addNode(&filter);
        controller.addNode(&sink);
        Dravel::Connect(source.imageOutput(), filter.imageInput(0u));
        Dravel::Connect(filter.imageOutput(), sink.imageInput(0u));
        bed.plantMasterTree(sink);
    }
    void frame(const BoundingRegion& region) {
        bed.computeRegions(region);
        source.emit();
        bed.process();
    }
    ControllerGPU controller;
    ImageGPUInput source;
    ScaleFilter filter;
    ImageGPUOutput sink;
    Bedding bed;
};

// Even bytes, so that halving them is exact in 8 bits.
std::vector<std::uint8_t> evenBytes(unsigned w, unsigned h) {
    std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 38) & 0xfe);
    return bytes;
}

} // namespace

TEST_F(OnePassGPU, FilterRendersTheComputeRegionOfItsInput) {
    GPUGraph g(context());
    ASSERT_TRUE(g.filter.willRunInHardware());
    const unsigned w = 6, h = 5;
    const std::vector<std::uint8_t> bytes = evenBytes(w, h);
    g.source.load8BitUnsignedImageData(bytes.data(), IntegerRect(3, 2, w, h), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    // The source's generated region starts at (0, 0) (its offset plays no
    // part); the filter computes (2, 1)-(5, 4) of it, which lies at input
    // pixels (-1, -1)... so ask for a region inside the input's placement.
    g.source.setGeneratedRegion(BoundingRegion(3, 2, 9, 7));
    g.frame(BoundingRegion(5, 3, 8, 6));
    const ImageGPU* out = g.sink.getImageGPU();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->offset(), int2(5, 3));
    EXPECT_EQ(out->size(), size2(3u, 3u));
    EXPECT_EQ(out->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA8);
    const std::vector<std::uint8_t> got = readImage<std::uint8_t>(*out, 4, GL_RGBA, GL_UNSIGNED_BYTE);
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 3; ++x)
            for (unsigned c = 0; c < 4; ++c) {
                // Output pixel (5 + x, 3 + y) is input pixel (2 + x, 1 + y).
                const unsigned in = bytes[((1 + y) * w + (2 + x)) * 4 + c];
                ASSERT_EQ(got[(y * 3 + x) * 4 + c], in / 2) << x << "," << y << " ch " << c;
            }
    // The quad covers the output, its texture coordinates the matching part of the input.
    const ImageQuad& quad = g.filter.quad();
    EXPECT_EQ(quad.lowerLeft(), float2(0, 0));
    EXPECT_EQ(quad.size(), float2(3, 3));
    ImageQuad::const_iterator t = quad.textureCoordinatesBegin();
    EXPECT_EQ(*t, float2(2.0f / w, 1.0f / h));
    t += 2;
    EXPECT_EQ(*t, float2(5.0f / w, 4.0f / h));
    // The framebuffer is unbound again.
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
}

TEST_F(OnePassGPU, OutputPlacementPrecisionAndEmptyRegions) {
    GPUGraph g(context());
    const std::vector<std::uint8_t> bytes = evenBytes(12, 6);
    g.source.load8BitUnsignedImageData(bytes.data(), IntegerRect(0, 0, 12, 6), float2(1, 1), PIXEL_FORMAT_RGBA, 0);

    // The output covers every pixel the region touches, the last column and row included.
    g.frame(BoundingRegion(0.5f, 0.5f, 10.5f, 4.5f));
    ASSERT_NE(g.sink.getImageGPU(), nullptr);
    EXPECT_EQ(g.sink.getImageGPU()->offset(), int2(0, 0));
    EXPECT_EQ(g.sink.getImageGPU()->size(), size2(11u, 5u));
    // Same placement and size as the input: coordinates (0, 0) to (w / Wi, h / Hi).
    g.frame(BoundingRegion(0, 0, 12, 6));
    ImageQuad::const_iterator t = g.filter.quad().textureCoordinatesBegin();
    EXPECT_EQ(t[0], float2(0, 0));
    EXPECT_EQ(t[2], float2(1, 1));

    for (int hint = 0; hint <= 5; ++hint) {
        g.filter.outputPrecisionHintParameter().setValue(ImageFilter::teOutputPrecisionHint(hint));
        g.frame(BoundingRegion(0, 0, 4, 4));
        EXPECT_EQ(g.sink.getImageGPU()->pixelFormat(),
                  hint == 2 ? ImageGPU::PIXEL_FORMAT_RGBA16F : ImageGPU::PIXEL_FORMAT_RGBA8)
            << hint;
    }

    // Nothing to compute: an empty image is published, no framebuffer touched.
    const GLuint fbo = g.controller.framebuffer()->objectID();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(1, 2, 3, 4);
    g.frame(BoundingRegion(100, 100, 200, 200));
    ASSERT_NE(g.sink.getImageGPU(), nullptr);
    EXPECT_EQ(g.sink.getImageGPU()->numberOfPixels(), 0u);
    EXPECT_EQ(g.sink.getImageGPU()->offset(), int2(0, 0));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 3);
    GLint attached = -1;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &attached);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(attached, GL_NONE);
}

TEST_F(OnePassGPU, HalfPrecisionOutputKeepsFractions) {
    GPUGraph g(context());
    g.filter.scale = 0.25f;
    g.filter.outputPrecisionHintParameter().setValue(ImageFilter::PRECISION_HALF);
    const std::vector<float> pixels = {0.1f, 0.5f, 1.0f, 3.0f};
    g.source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, 1, 1), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    g.frame(BoundingRegion(0, 0, 1, 1));
    const std::vector<float> got = readImage<float>(*g.sink.getImageGPU(), 4, GL_RGBA, GL_FLOAT);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(got[c], float(half(pixels[c] * 0.25f))) << c;
}

// At the default hint the output is as precise as the input: float stays
// float (values above 1 and small fractions survive), half stays half.
TEST_F(OnePassGPU, DefaultPrecisionFollowsTheInput) {
    GPUGraph g(context());
    g.filter.scale = 0.25f;
    const std::vector<float> pixels = {0.1f, 0.5f, 1.0f, 6.0f};
    g.source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, 1, 1), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    g.frame(BoundingRegion(0, 0, 1, 1));
    ASSERT_EQ(g.sink.getImageGPU()->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA32F);
    const std::vector<float> got = readImage<float>(*g.sink.getImageGPU(), 4, GL_RGBA, GL_FLOAT);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(got[c], pixels[c] * 0.25f) << c;

    const std::vector<std::uint16_t> halves = {half(0.5f).bits(), half(2.0f).bits(), 0, half(1.0f).bits()};
    struct Case {
        ImageFilter::teOutputPrecisionHint hint;
        bool halfInput;
        ImageGPU::tePixelFormat expected;
    };
    for (const Case c : {Case{ImageFilter::PRECISION_DEFAULT, true, ImageGPU::PIXEL_FORMAT_RGBA16F},
                         Case{ImageFilter::PRECISION_8BIT, false, ImageGPU::PIXEL_FORMAT_RGBA8},
                         Case{ImageFilter::PRECISION_HALF, false, ImageGPU::PIXEL_FORMAT_RGBA16F}}) {
        g.filter.outputPrecisionHintParameter().setValue(c.hint);
        if (c.halfInput)
            g.source.load16BitFloatImageData(halves.data(), IntegerRect(0, 0, 1, 1), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        else
            g.source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, 1, 1), float2(1, 1), PIXEL_FORMAT_RGBA,
                                             0);
        g.frame(BoundingRegion(0, 0, 1, 1));
        EXPECT_EQ(g.sink.getImageGPU()->pixelFormat(), c.expected) << "hint " << c.hint;
    }
}

// The compute region is in world units: with 2 x 2 world units per pixel the
// output lies on that grid, covers every pixel the region touches, and keeps
// the pixel size.
TEST_F(OnePassGPU, OutputLiesOnThePixelGridOfItsPixelSize) {
    GPUGraph g(context());
    const unsigned w = 6, h = 4;
    const std::vector<std::uint8_t> bytes = evenBytes(w, h);
    g.source.load8BitUnsignedImageData(bytes.data(), IntegerRect(0, 0, w, h), float2(2, 2), PIXEL_FORMAT_RGBA, 0);
    g.source.setOutputPixelSize(float2(2, 2));
    g.frame(BoundingRegion(3, 3, 9, 5)); // pixels 1.5 to 4.5 across, 1.5 to 2.5 up
    const ImageGPU* out = g.sink.getImageGPU();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->offset(), int2(1, 1));
    EXPECT_EQ(out->size(), size2(4u, 2u));
    EXPECT_EQ(out->pixelSize(), float2(2, 2));
    const std::vector<std::uint8_t> got = readImage<std::uint8_t>(*out, 4, GL_RGBA, GL_UNSIGNED_BYTE);
    const unsigned wo = out->allocatedWidth();
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 4; ++x)
            for (unsigned c = 0; c < 4; ++c)
                ASSERT_EQ(got[(y * wo + x) * 4 + c], bytes[((1 + y) * w + (1 + x)) * 4 + c] / 2)
                    << x << "," << y << " ch " << c;
}

// A repeated frame finds its program in the cache and its textures in the
// pool: once warm, the counts stay where they are.
TEST_F(OnePassGPU, RepeatedFrameCompilesNothingAndAllocatesNoTexture) {
    GPUGraph g(context());
    const std::vector<std::uint8_t> bytes = evenBytes(32, 16);
    auto frame = [&] {
        g.source.load8BitUnsignedImageData(bytes.data(), IntegerRect(0, 0, 32, 16), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        g.frame(BoundingRegion(0, 0, 32, 16));
    };
    frame();
    frame();
    const std::size_t textures = pool().numberOfTexturesCreated();
    const std::size_t programs = ShaderManagerOGL::Instance()->numberOfProgramsLinked();
    EXPECT_EQ(programs, 1u);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(pool().numberOfTexturesCreated(), textures);
    EXPECT_EQ(ShaderManagerOGL::Instance()->numberOfProgramsLinked(), programs);
    // A second node of the class shares the program.
    ScaleFilter another;
    EXPECT_EQ(ShaderManagerOGL::Instance()->numberOfProgramsLinked(), programs);
}

// CPU -> GPU -> one-pass filter -> CPU, every frame with the same counts.
TEST_F(OnePassGPU, CPUToGPUToCPUThroughTheTransferNodes) {
    ControllerGPU controller;
    Bedding bed(context(), controller);
    ImageCPUInput source;
    CPU2GPU upload;
    ScaleFilter filter;
    GPU2CPU readBack;
    ImageCPUOutput sink;
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, &upload, &filter, &readBack, &sink})
        controller.addNode(n);
    Dravel::Connect(source.imageOutput(), upload.imageInput(0u));
    Dravel::Connect(upload.imageOutput(), filter.imageInput(0u));
    Dravel::Connect(filter.imageOutput(), readBack.imageInput(0u));
    Dravel::Connect(readBack.imageOutput(), sink.imageInput(0u));
    bed.plantMasterTree(sink);

    const unsigned w = 9, h = 7;
    const std::vector<std::uint8_t> bytes = evenBytes(w, h);
    std::size_t textures = 0;
    for (int i = 0; i < 4; ++i) {
        source.load8BitUnsignedImageData(bytes.data(), IntegerRect(0, 0, w, h), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        bed.computeRegions(BoundingRegion(0, 0, float(w), float(h)));
        source.emit();
        bed.process();
        const ImageCPU* out = sink.getImageCPU();
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->pixelFormat(), ImageCPU::PIXEL_FORMAT_BGRA8);
        ASSERT_EQ(out->size(), size2(w, h));
        const auto* p = static_cast<const std::uint8_t*>(out->pixels());
        for (unsigned k = 0; k < w * h; ++k) {
            const std::uint8_t* in = &bytes[k * 4];
            ASSERT_EQ(p[k * 4 + 0], in[2] / 2);
            ASSERT_EQ(p[k * 4 + 1], in[1] / 2);
            ASSERT_EQ(p[k * 4 + 2], in[0] / 2);
            ASSERT_EQ(p[k * 4 + 3], in[3] / 2);
        }
        if (i == 1) textures = pool().numberOfTexturesCreated();
        if (i > 1) {
            EXPECT_EQ(pool().numberOfTexturesCreated(), textures);
        }
    }
}

TEST_F(OnePassGPU, FilterOutsideAGPUControllerFails) {
    ScaleFilter filter;
    expectThrowWith<InternalException>([&] { filter.controllerGPU(); }, "Enforce pControllerGPU_ != NULL");
    EXPECT_EQ(filter.name(), "ScaleFilter");
    EXPECT_TRUE(filter.quad().hasTextureCoordinates());
    EXPECT_EQ(filter.quad().size(), float2(0, 0));
}
