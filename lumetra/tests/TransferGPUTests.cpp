// Upload and read-back through the transfer nodes on a headless context:
// every CPU and GPU format, padded rows, offsets, the PBO buffer's reuse.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "GPUTestSupport.h"
#include "dravel/connectors/Connector.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "qel_core/Half.h"
#include "qel_ogl/Buffer.h"

using namespace QEL;
using namespace gputest;

namespace {

// How one channel is stored, regardless of how many channels a pixel has or in which order.
enum Sample { U8,
              U16,
              F32,
              F16 };

Sample sampleOf(ImageCPU::tePixelFormat f) {
    switch (f) {
    case ImageCPU::PIXEL_FORMAT_RGB16:
    case ImageCPU::PIXEL_FORMAT_RGBA16:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE16:
        return U16;
    case ImageCPU::PIXEL_FORMAT_RGB32F:
    case ImageCPU::PIXEL_FORMAT_RGBA32F:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F:
        return F32;
    case ImageCPU::PIXEL_FORMAT_RGB16F:
    case ImageCPU::PIXEL_FORMAT_RGBA16F:
        return F16;
    default:
        // Takes in the byte formats, luminance with alpha among them, and also the undefined
        // format, so callers must pass a real one.
        return U8;
    }
}

// Channel c of pixel (x, y) (image coordinates from 0) as a float: bytes and
// 16-bit integers normalised, half and float as they are.
float channel(const ImageCPU& image, unsigned x, unsigned y, unsigned c) {
    const unsigned n = ImageCPU::ChannelCount(image.pixelFormat());
    // Steps by the stored row length, not the width. With 5 pixels padded to 8 and 4 channels,
    // channel 3 of pixel (1, 2) is at (2 * 8 + 1) * 4 + 3 = 71.
    const std::size_t i = (std::size_t(y) * image.rowLength() + x) * n + c;
    const void* p = image.pixels();
    switch (sampleOf(image.pixelFormat())) {
    case U8:
        return static_cast<const std::uint8_t*>(p)[i] / 255.0f;
    case U16:
        return static_cast<const std::uint16_t*>(p)[i] / 65535.0f;
    case F32:
        return static_cast<const float*>(p)[i];
    case F16:
        return float(static_cast<const half*>(p)[i]);
    }
    // Not reached for the four kinds above; it gives the function a return value on the remaining
    // path.
    return 0;
}

// A CPU image whose every channel differs, rows padded by `pad` pixels.
std::unique_ptr<ImageCPU> patterned(ImageCPU::tePixelFormat f, unsigned w, unsigned h, int2 offset = int2(0, 0),
                                    unsigned pad = 0, unsigned seed = 0) {
    auto image = std::make_unique<ImageCPU>(f, w, h, float2(1, 1), offset.x, offset.y, w + pad, h);
    // The padding is filled as well, so an upload that ignored the row length would pick up wrong
    // pixels and fail the comparison.
    const std::size_t count = std::size_t(w + pad) * h * ImageCPU::ChannelCount(f);
    void* p = image->pixels();
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps, and the upper bits are used because they change strongly from
        // one index to the next. With seed 0, index 1 gives the byte 158 and index 2 the byte 60.
        const unsigned v = unsigned(i) * 2654435761u + seed * 97u;
        switch (sampleOf(f)) {
        case U8:
            static_cast<std::uint8_t*>(p)[i] = std::uint8_t(v >> 24);
            break;
        case U16:
            static_cast<std::uint16_t*>(p)[i] = std::uint16_t(v >> 16);
            break;
        case F32:
            // The shift leaves 0..4095. The cast to int comes before the subtraction so that it
            // can go negative, giving roughly -55.4 to 55.3; values outside 0..1 would reveal any
            // clamping.
            static_cast<float*>(p)[i] = float(int(v >> 20) - 2048) / 37.0f;
            break;
        case F16:
            // Here 0..1023 becomes roughly -26.9 to 26.9. The rounding to half happens now, so the
            // stored value is what later comparisons expect exactly.
            static_cast<half*>(p)[i] = half(float(int(v >> 22) - 512) / 19.0f);
            break;
        }
    }
    return image;
}

// What an upload of a CPU sample turns into in a half-float texture: 16-bit
// integers are normalised, then rounded to half (within one rounding step).
void expectNear(float got, float input, Sample sample, const std::string& where) {
    if (sample == U16) {
        const float want = float(half(input));
        // Half floats have 10 fraction bits, so want / 1024 is at least one step: for 0.5 it is
        // about 0.00049. The floor of 2^-24, the smallest positive half, keeps the tolerance above
        // zero when `want` is 0.
        const float step = std::max(std::fabs(want) / 1024.0f, 1.0f / (1 << 24));
        EXPECT_NEAR(got, want, step) << where;
    } else {
        // Bytes, halves and floats are expected to come back exactly, as their textures hold them
        // without further rounding.
        EXPECT_EQ(got, input) << where;
    }
}

// Source -> upload node -> [GPU2CPU -> CPU sink | GPU sink], under a GPU controller.
class TransferGraph {
public:
    // The upload node is kept by reference and must outlive the graph, so tests declare it first.
    TransferGraph(OGL::Context& context, ImageFilterGPU& upload, bool readBack)
        : upload_(upload), bed_(context, controller_) {
        controller_.addNode(&source_);
        controller_.addNode(&upload_);
        Dravel::Connect(source_.imageOutput(), upload_.imageInput(0u));
        // Just the nodes of the chosen branch join the controller. The other branch's members
        // exist but stay unconnected, and their result getter has nothing to offer.
        if (readBack) {
            controller_.addNode(&readBack_);
            controller_.addNode(&cpuSink_);
            Dravel::Connect(upload_.imageOutput(), readBack_.imageInput(0u));
            Dravel::Connect(readBack_.imageOutput(), cpuSink_.imageInput(0u));
            bed_.plantMasterTree(cpuSink_);
        } else {
            controller_.addNode(&gpuSink_);
            Dravel::Connect(upload_.imageOutput(), gpuSink_.imageInput(0u));
            bed_.plantMasterTree(gpuSink_);
        }
    }
    void run(ImageCPU& image) {
        // The caller keeps ownership here; the release at the end takes the pointer back so the
        // node does not hold on to the caller's image.
        source_.setImageCPU(&image);
        // An unbounded request leaves the image's own domain as the limit, so the whole image is
        // transferred.
        bed_.computeRegions(BoundingRegion::everywhere());
        source_.emit();
        bed_.process();
        // Nothing downstream holds the host's image any more.
        EXPECT_EQ(source_.releaseImageCPU(), &image);
    }
    // The node owns the image: for runs that fail half-way.
    void runGiving(ImageCPU* image) {
        // If process() throws, nothing after it runs, so run() would never take its image back.
        // With the node as owner the image is still freed.
        source_.setImageCPUWithRegularOwnership(image);
        bed_.computeRegions(BoundingRegion::everywhere());
        source_.emit();
        bed_.process();
    }
    // Filled when the graph was built with readBack set; gpuResult() serves the other case.
    const ImageCPU* cpuResult() const { return cpuSink_.getImageCPU(); }
    const ImageGPU* gpuResult() const { return gpuSink_.getImageGPU(); }
    ControllerGPU& controller() { return controller_; }

private:
    // Declared ahead of the bed, whose constructor takes it.
    ControllerGPU controller_;
    ImageCPUInput source_;
    ImageFilterGPU& upload_;
    GPU2CPU readBack_;
    ImageCPUOutput cpuSink_;
    ImageGPUOutput gpuSink_;
    Bedding bed_;
};

// One conversion path: what goes in, what the texture holds and what is read back.
struct RoundTripCase {
    ImageCPU::tePixelFormat in;
    // Compared with the texture itself in the cases that are read directly; the others are judged
    // by their read-back format and pixels.
    ImageGPU::tePixelFormat gpu;
    ImageCPU::tePixelFormat out; // GPU2CPU's result; UNDEFINED: read the texture directly
    std::vector<unsigned> from; // output channel i comes from input channel from[i]
};

// Byte images come back in blue-first order whatever order they went in, hence {2, 1, 0} for RGB8:
// output channel 0, blue, is input channel 2. 16-bit integers and halves both land in half-float
// textures and are read back as 32-bit floats.
const RoundTripCase kRoundTrips[] = {
    {ImageCPU::PIXEL_FORMAT_BGR8, ImageGPU::PIXEL_FORMAT_RGB8, ImageCPU::PIXEL_FORMAT_BGR8, {0, 1, 2}},
    {ImageCPU::PIXEL_FORMAT_BGRA8, ImageGPU::PIXEL_FORMAT_RGBA8, ImageCPU::PIXEL_FORMAT_BGRA8, {0, 1, 2, 3}},
    {ImageCPU::PIXEL_FORMAT_RGB8, ImageGPU::PIXEL_FORMAT_RGB8, ImageCPU::PIXEL_FORMAT_BGR8, {2, 1, 0}},
    {ImageCPU::PIXEL_FORMAT_RGBA8, ImageGPU::PIXEL_FORMAT_RGBA8, ImageCPU::PIXEL_FORMAT_BGRA8, {2, 1, 0, 3}},
    {ImageCPU::PIXEL_FORMAT_RGB16, ImageGPU::PIXEL_FORMAT_RGB16F, ImageCPU::PIXEL_FORMAT_RGB32F, {0, 1, 2}},
    {ImageCPU::PIXEL_FORMAT_RGBA16, ImageGPU::PIXEL_FORMAT_RGBA16F, ImageCPU::PIXEL_FORMAT_RGBA32F, {0, 1, 2, 3}},
    {ImageCPU::PIXEL_FORMAT_RGB32F, ImageGPU::PIXEL_FORMAT_RGB32F, ImageCPU::PIXEL_FORMAT_RGB32F, {0, 1, 2}},
    {ImageCPU::PIXEL_FORMAT_RGBA32F, ImageGPU::PIXEL_FORMAT_RGBA32F, ImageCPU::PIXEL_FORMAT_RGBA32F, {0, 1, 2, 3}},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageGPU::PIXEL_FORMAT_LUMINANCE8, ImageCPU::PIXEL_FORMAT_UNDEFINED, {0}},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE16, ImageGPU::PIXEL_FORMAT_LUMINANCE16F, ImageCPU::PIXEL_FORMAT_UNDEFINED, {0}},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, ImageCPU::PIXEL_FORMAT_UNDEFINED, {0, 1}},
    {ImageCPU::PIXEL_FORMAT_RGB16F, ImageGPU::PIXEL_FORMAT_RGB16F, ImageCPU::PIXEL_FORMAT_RGB32F, {0, 1, 2}},
    {ImageCPU::PIXEL_FORMAT_RGBA16F, ImageGPU::PIXEL_FORMAT_RGBA16F, ImageCPU::PIXEL_FORMAT_RGBA32F, {0, 1, 2, 3}},
};

using TransferGPU = HeadlessGPU;

} // namespace

TEST_F(TransferGPU, MapImageCPUToGPUTable) {
    struct Row {
        // Plain numbers instead of enumerator names, so renumbering an enumerator fails the test
        // too.
        int cpu;
        int gpu;
        GLenum format, type;
    };
    // 16-bit integer formats upload as unsigned shorts; 15 and 16 are half floats.
    const Row rows[] = {
        {1, 3, GL_BGR, GL_UNSIGNED_BYTE},
        {2, 0, GL_BGRA, GL_UNSIGNED_BYTE},
        {3, 3, GL_RGB, GL_UNSIGNED_BYTE},
        {4, 0, GL_RGBA, GL_UNSIGNED_BYTE},
        {5, 4, GL_RGB, GL_UNSIGNED_SHORT},
        {6, 1, GL_RGBA, GL_UNSIGNED_SHORT},
        {7, 5, GL_RGB, GL_FLOAT},
        {8, 2, GL_RGBA, GL_FLOAT},
        {9, 6, GL_LUMINANCE, GL_UNSIGNED_BYTE},
        {10, 7, GL_LUMINANCE, GL_UNSIGNED_SHORT},
        {12, 9, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
        {15, 4, GL_RGB, GL_HALF_FLOAT},
        {16, 1, GL_RGBA, GL_HALF_FLOAT},
    };
    for (const Row& r : rows) {
        ImageGPU::tePixelFormat gpu;
        unsigned int format = 0, type = 0;
        // Both overloads are checked against the same row: this one yields raw GL values, the one
        // below wrapper enums that are converted back to GL before comparing.
        MapImageCPUToGPU(ImageCPU::tePixelFormat(r.cpu), gpu, format, type);
        EXPECT_EQ(gpu, r.gpu) << r.cpu;
        EXPECT_EQ(format, r.format) << r.cpu;
        EXPECT_EQ(type, r.type) << r.cpu;
        OGL::Texture::Format wFormat;
        OGL::Texture::Type wType;
        MapImageCPUToGPU(ImageCPU::tePixelFormat(r.cpu), gpu, wFormat, wType);
        EXPECT_EQ(OGL::Texture::Format2GL(wFormat), r.format) << r.cpu;
        EXPECT_EQ(OGL::Texture::Type2GL(wType), r.type) << r.cpu;
    }
    ImageGPU::tePixelFormat gpu;
    unsigned int format, type;
    // The undefined format has a check of its own, with a message different from that of the other
    // refused values.
    expectThrowWith<InternalException>([&] { MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_UNDEFINED, gpu, format, type); },
                                       "!\"PIXEL_FORMAT_UNDEFINED\"");
    // The gaps in the table (11, 13, 14) and numbers outside its range 1 to 16 must end in the
    // same refusal instead of leaving the outputs unset.
    for (int refused : {0, 11, 13, 14, 17, 18, 20, -4})
        expectThrowWith<InternalException>(
            [&] { MapImageCPUToGPU(ImageCPU::tePixelFormat(refused), gpu, format, type); },
            "Not implemented: pixelFormat in CPU2GPU::internaProcess()");
}

// CPU -> GPU -> CPU through CPU2GPU and GPU2CPU (or a direct read of the
// texture for the luminance kinds, which GPU2CPU does not read back). The
// image sits at an offset with padded rows; both survive.
TEST_F(TransferGPU, EveryCPUFormatRoundTrips) {
    for (const RoundTripCase& c : kRoundTrips) {
        SCOPED_TRACE("CPU format " + std::to_string(c.in));
        const unsigned w = 5, h = 3;
        // One positive and one negative coordinate, so a lost sign or swapped axes would show.
        const int2 offset(7, -4);
        // Three pixels of padding make the stored rows 8 pixels long against a width of 5.
        std::unique_ptr<ImageCPU> in = patterned(c.in, w, h, offset, 3);
        // A fresh node and graph per format, so no state carries over from the case before.
        CPU2GPU upload;
        const bool readBack = c.out != ImageCPU::PIXEL_FORMAT_UNDEFINED;
        TransferGraph graph(context(), upload, readBack);
        graph.run(*in);
        // The tolerance follows the input's storage: 16-bit integers are rounded to half on the
        // way, the other kinds must match exactly.
        const Sample sample = sampleOf(c.in);
        if (readBack) {
            const ImageCPU* out = graph.cpuResult();
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->pixelFormat(), c.out);
            EXPECT_EQ(out->offset(), offset);
            // The size is that of the visible pixels; the padding is not part of the result.
            EXPECT_EQ(out->size(), size2(w, h));
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x)
                    for (unsigned i = 0; i < c.from.size(); ++i)
                        expectNear(channel(*out, x, y, i), channel(*in, x, y, c.from[i]), sample,
                                   std::to_string(x) + "," + std::to_string(y) + " ch " + std::to_string(i));
        } else {
            const ImageGPU* out = graph.gpuResult();
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->pixelFormat(), c.gpu);
            EXPECT_EQ(out->offset(), offset);
            const unsigned n = unsigned(c.from.size());
            const std::vector<float> texels =
                readImage<float>(*out, n, n == 1 ? GL_LUMINANCE : GL_LUMINANCE_ALPHA, GL_FLOAT);
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x)
                    for (unsigned i = 0; i < n; ++i) {
                        // The texels come back without padding, so the row step is `w` here, while
                        // channel() steps through the input by its padded row length.
                        const float got = texels[(y * w + x) * n + i];
                        const float want = channel(*in, x, y, i);
                        // Adjacent byte values are 1/255 apart, so half of that absorbs float
                        // conversion differences yet still tells neighbouring bytes apart.
                        if (sample == U8)
                            EXPECT_NEAR(got, want, 0.5f / 255.0f);
                        else
                            expectNear(got, want, sample, std::to_string(x) + "," + std::to_string(y));
                    }
        }
    }
}

// Every GPU format takes client pixels and gives them back unchanged when
// read in its own layout.
TEST_F(TransferGPU, EveryGPUFormatRoundTrips) {
    const GLenum layouts[] = {GL_RGBA, GL_RGB, GL_LUMINANCE, GL_LUMINANCE_ALPHA};
    const unsigned channels[] = {4, 3, 1, 2};
    for (int f = 0; f < 12; ++f) {
        SCOPED_TRACE("GPU format " + std::to_string(f));
        // The twelve formats come in groups of three: f / 3 selects the layout and f % 3 the
        // storage. For f = 7 that is luminance (7 / 3 = 2) in half float (7 % 3 = 1).
        const GLenum layout = layouts[f / 3];
        const unsigned n = channels[f / 3];
        // Client rows hold 9 pixels while the image is 6 wide, so the row length passed to the
        // upload matters.
        const unsigned w = 6, h = 4, row = 9;
        ImageGPU image(int2(-2, 3), size2(w, h), ImageGPU::tePixelFormat(f), float2(1, 1));
        std::vector<float> data(std::size_t(row) * h * n);
        // 37 and 256 share no factor, so the pattern runs through 256 different values before it
        // repeats.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = float((i * 37) % 256) / 255.0f;
        switch (f % 3) {
        case 0: { // 8-bit: bytes in, bytes out
            std::vector<std::uint8_t> bytes(data.size());
            // The same sequence as `data`, kept as integers so the comparison needs no rounding.
            for (std::size_t i = 0; i < data.size(); ++i) bytes[i] = std::uint8_t((i * 37) % 256);
            image.copyImageData(bytes.data(), image.offset(), image.size(), float2(1, 1), layout, GL_UNSIGNED_BYTE, row);
            const std::vector<std::uint8_t> back = readImage<std::uint8_t>(image, n, layout, GL_UNSIGNED_BYTE);
            // The read-back is packed and the source padded. With 4 channels, row 1 starts at 1 *
            // 6 * 4 = 24 in one and at 1 * 9 * 4 = 36 in the other.
            for (unsigned y = 0; y < h; ++y)
                for (unsigned k = 0; k < w * n; ++k) ASSERT_EQ(back[y * w * n + k], bytes[y * row * n + k]);
            break;
        }
        case 1: { // half: half floats in and out, bit for bit
            std::vector<half> halves(data.size());
            // Spreads 0..1 over -150..150, so negative values and values above 1 must survive
            // without clamping.
            for (std::size_t i = 0; i < data.size(); ++i) halves[i] = half(data[i] * 300.0f - 150.0f);
            image.copyImageData(halves.data(), image.offset(), image.size(), float2(1, 1), layout, GL_HALF_FLOAT, row);
            const std::vector<half> back = readImage<half>(image, n, layout, GL_HALF_FLOAT);
            // Compared as floats, which is exact because each half has a float equal to it and the
            // pattern contains no NaN.
            for (unsigned y = 0; y < h; ++y)
                for (unsigned k = 0; k < w * n; ++k)
                    ASSERT_EQ(float(back[y * w * n + k]), float(halves[y * row * n + k]));
            // Floats in: stored rounded to half.
            image.copyImageData(data.data(), image.offset(), image.size(), float2(1, 1), layout, GL_FLOAT, row);
            const std::vector<float> rounded = readImage<float>(image, n, layout, GL_FLOAT);
            // U16 is passed for its tolerance, not for the type of the data: it makes expectNear
            // round the input to half and allow one step.
            for (unsigned y = 0; y < h; ++y)
                for (unsigned k = 0; k < w * n; ++k)
                    expectNear(rounded[y * w * n + k], data[y * row * n + k], U16, std::to_string(k));
            break;
        }
        case 2: { // float: exact
            image.copyImageData(data.data(), image.offset(), image.size(), float2(1, 1), layout, GL_FLOAT, row);
            const std::vector<float> back = readImage<float>(image, n, layout, GL_FLOAT);
            for (unsigned y = 0; y < h; ++y)
                for (unsigned k = 0; k < w * n; ++k) ASSERT_EQ(back[y * w * n + k], data[y * row * n + k]);
            break;
        }
        }
    }
}

// 16-bit CPU channels are integers: 65535 is 1.0, not the half-float bit
// pattern 0xFFFF (a NaN).
TEST_F(TransferGPU, SixteenBitIntegersUploadNormalised) {
    auto in = std::make_unique<ImageCPU>(ImageCPU::PIXEL_FORMAT_RGBA16, 2, 1, float2(1, 1), 0, 0, 0, 0);
    // Includes the ends of the range and numbers whose bits mean something else as a half: 15360
    // is 0x3C00, which would read as 1.0, and 0x7C00 would read as infinity.
    const std::uint16_t values[8] = {0, 65535, 32768, 15360, 1, 0x7C00, 0x3C00, 65535};
    std::memcpy(in->pixels(), values, sizeof values);
    CPU2GPU upload;
    TransferGraph graph(context(), upload, true);
    graph.run(*in);
    const float* out = static_cast<const float*>(graph.cpuResult()->pixels());
    // Two pixels of four channels, so the result is read as eight consecutive floats.
    for (int i = 0; i < 8; ++i) expectNear(out[i], values[i] / 65535.0f, U16, std::to_string(i));
    // Stricter than the loop above: full scale must be exactly 1.0, which a half can represent.
    EXPECT_EQ(out[1], 1.0f);
    // The expected value is about 0.234, far from the 1.0 that a reading as half-float bits would
    // give.
    EXPECT_NEAR(out[6], 15360.0f / 65535.0f, 1e-3f); // 0x3C00 is not 1.0 here
}

TEST_F(TransferGPU, CPU2GPUKeepsTheImageOffset) {
    std::unique_ptr<ImageCPU> in = patterned(ImageCPU::PIXEL_FORMAT_RGBA8, 4, 4, int2(-9, 12));
    CPU2GPU upload;
    TransferGraph graph(context(), upload, false);
    graph.run(*in);
    ASSERT_NE(graph.gpuResult(), nullptr);
    EXPECT_EQ(graph.gpuResult()->offset(), int2(-9, 12));
    // The offset is also looked up through the domain, the form in which region code sees the
    // image's position.
    EXPECT_EQ(graph.gpuResult()->domainOfDefinition().offset(), int2(-9, 12));
}

TEST_F(TransferGPU, ZeroSizedImagesTransferNothing) {
    // Empty but placed at (3, 3), so the nodes get a valid image object without pixels.
    auto in = std::make_unique<ImageCPU>(ImageCPU::PIXEL_FORMAT_RGBA8, 0, 0, float2(1, 1), 3, 3, 0, 0);
    CPU2GPU upload;
    TransferGraph graph(context(), upload, true);
    graph.run(*in);
    // An empty input still has to travel the whole graph: the sink receives an image of zero
    // pixels in the usual read-back format, not a null pointer.
    ASSERT_NE(graph.cpuResult(), nullptr);
    EXPECT_EQ(graph.cpuResult()->numberOfPixels(), 0u);
    EXPECT_EQ(graph.cpuResult()->pixelFormat(), ImageCPU::PIXEL_FORMAT_BGRA8);
}

TEST_F(TransferGPU, PBOUploadReusesItsBufferWhileTheByteCountHolds) {
    CPU2GPU_PBO upload;
    TransferGraph graph(context(), upload, true);
    // The buffer is created by the first upload, not by the constructor.
    EXPECT_EQ(upload.pixelUnpackBuffer(), nullptr);

    auto check = [&](const ImageCPU& in) {
        const ImageCPU* out = graph.cpuResult();
        // A fatal assertion inside the lambda leaves just the lambda; the test itself carries on
        // with its next statement.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->offset(), in.offset());
        for (unsigned y = 0; y < in.height(); ++y)
            for (unsigned x = 0; x < in.width(); ++x)
                for (unsigned c = 0; c < 4; ++c) ASSERT_EQ(channel(*out, x, y, c), channel(in, x, y, c));
    };
    std::unique_ptr<ImageCPU> first = patterned(ImageCPU::PIXEL_FORMAT_RGBA32F, 8, 4, int2(1, 1), 0, 1);
    graph.run(*first);
    check(*first);
    const OGL::Buffer* buffer = upload.pixelUnpackBuffer();
    ASSERT_NE(buffer, nullptr);
    // The GL name is remembered along with the pointer, since the same wrapper object could have
    // been given a new GL buffer.
    const GLuint name = buffer->objectID();
    // 32 pixels of four 4-byte floats make 512 bytes.
    EXPECT_EQ(buffer->size(), 8u * 4u * 16u);

    // Same byte count (another shape, padded rows): the same buffer, new pixels.
    std::unique_ptr<ImageCPU> second = patterned(ImageCPU::PIXEL_FORMAT_RGBA32F, 4, 8, int2(0, 0), 5, 2);
    // 4 by 8 is again 32 pixels, or 512 bytes. The 5 pixels of padding must not count: with them
    // the size would be 9 * 8 * 16 = 1152 bytes and the buffer would be replaced.
    graph.run(*second);
    check(*second);
    EXPECT_EQ(upload.pixelUnpackBuffer(), buffer);
    EXPECT_EQ(upload.pixelUnpackBuffer()->objectID(), name);

    // Another byte count: a new buffer.
    std::unique_ptr<ImageCPU> third = patterned(ImageCPU::PIXEL_FORMAT_RGBA32F, 3, 3, int2(0, 0), 0, 3);
    graph.run(*third);
    // The pixels are checked after the buffer was replaced as well, so a stale or wrongly sized
    // upload shows up.
    check(*third);
    EXPECT_EQ(upload.pixelUnpackBuffer()->size(), 3u * 3u * 16u);
    // The unpack binding is left clear for later client-memory uploads.
    GLint bound = -1;
    // While a buffer is bound here, GL takes the pointer given to a texture upload as an offset
    // into that buffer, so a leftover binding would break ordinary uploads. `bound` starts at -1,
    // so a query that wrote nothing could not pass for 0.
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(TransferGPU, PBOFormats) {
    struct Case {
        ImageCPU::tePixelFormat in;
        ImageCPU::tePixelFormat out;
        std::vector<unsigned> from;
    };
    // Blue-first bytes, floats and halves. None is a 16-bit integer format, so the comparison
    // below can be exact, and the channel order stays the same throughout.
    const Case cases[] = {
        {ImageCPU::PIXEL_FORMAT_BGR8, ImageCPU::PIXEL_FORMAT_BGR8, {0, 1, 2}},
        {ImageCPU::PIXEL_FORMAT_BGRA8, ImageCPU::PIXEL_FORMAT_BGRA8, {0, 1, 2, 3}},
        {ImageCPU::PIXEL_FORMAT_RGB32F, ImageCPU::PIXEL_FORMAT_RGB32F, {0, 1, 2}},
        {ImageCPU::PIXEL_FORMAT_RGB16F, ImageCPU::PIXEL_FORMAT_RGB32F, {0, 1, 2}},
        {ImageCPU::PIXEL_FORMAT_RGBA16F, ImageCPU::PIXEL_FORMAT_RGBA32F, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("CPU format " + std::to_string(c.in));
        // Two pixels of padding per row, which the copy into the buffer has to skip.
        std::unique_ptr<ImageCPU> in = patterned(c.in, 7, 3, int2(0, 0), 2);
        CPU2GPU_PBO upload;
        TransferGraph graph(context(), upload, true);
        graph.run(*in);
        const ImageCPU* out = graph.cpuResult();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->pixelFormat(), c.out);
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 7; ++x)
                for (unsigned i = 0; i < c.from.size(); ++i) ASSERT_EQ(channel(*out, x, y, i), channel(*in, x, y, c.from[i]));
    }
    // Formats that the plain upload node handles in the round trips above but the buffer variant
    // refuses.
    for (ImageCPU::tePixelFormat refused : {ImageCPU::PIXEL_FORMAT_RGB8, ImageCPU::PIXEL_FORMAT_RGBA8,
                                            ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8,
                                            ImageCPU::PIXEL_FORMAT_RGBA16}) {
        CPU2GPU_PBO upload;
        TransferGraph graph(context(), upload, false);
        // The image is released into the graph, whose source then owns it, so the expected
        // exception does not leak it.
        expectThrowWith<InternalException>([&] { graph.runGiving(patterned(refused, 2, 2).release()); },
                                           "Not implemented: pixelFormat in CPU2GPU::internaProcess()");
    }
}

TEST_F(TransferGPU, GPU2CPUFormatsAndRefusals) {
    // A default-constructed region; the results below still have the full 3 by 2 size of their
    // images.
    const Dravel::Parameter<BoundingRegion> region(BoundingRegion(), "ComputeRegion");
    // Indexed by the GPU format number, so the order here must follow that enum. Half-float
    // textures come back as 32-bit floats, like the float ones.
    const ImageCPU::tePixelFormat expected[] = {ImageCPU::PIXEL_FORMAT_BGRA8, ImageCPU::PIXEL_FORMAT_RGBA32F,
                                                ImageCPU::PIXEL_FORMAT_RGBA32F, ImageCPU::PIXEL_FORMAT_BGR8,
                                                ImageCPU::PIXEL_FORMAT_RGB32F, ImageCPU::PIXEL_FORMAT_RGB32F};
    for (int f = 0; f < 6; ++f) {
        ImageGPU image(int2(2, -1), size2(3u, 2u), ImageGPU::tePixelFormat(f), float2(0.5f, 0.5f));
        // convert() is called without a graph, and its result belongs to the caller.
        std::unique_ptr<ImageCPU> cpu(GPU2CPU::convert(&image, region));
        EXPECT_EQ(cpu->pixelFormat(), expected[f]) << f;
        EXPECT_EQ(cpu->offset(), int2(2, -1));
        // A pixel size other than 1 shows that it is carried over, not reset to a default.
        EXPECT_EQ(cpu->pixelSize(), float2(0.5f, 0.5f));
        EXPECT_EQ(cpu->physicalSize(), size2(3u, 2u));
    }
    // The luminance formats, which the round trips above read straight from the texture.
    for (int f = 6; f < 12; ++f) {
        ImageGPU image(int2(0, 0), size2(2u, 2u), ImageGPU::tePixelFormat(f), float2(1, 1));
        // The delete frees the result if the call should return instead of throwing, so a failing
        // test does not leak as well.
        expectThrowWith<InternalException>([&] { delete GPU2CPU::convert(&image, region); },
                                           "Not implemented: pixelFormat in GPU2CPU::internalProcess()");
    }
    // The read-back leaves the active unit and the pack state as they were.
    ImageGPU image(int2(0, 0), size2(2u, 2u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    // Both settings differ from GL's defaults, unit 0 and alignment 4, so a read-back that merely
    // reset them to the defaults would be caught.
    glActiveTexture(GL_TEXTURE3);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    delete GPU2CPU::convert(&image, region);
    GLint active = 0, alignment = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(active, GL_TEXTURE3);
    EXPECT_EQ(alignment, 8);
}

// Host buffers into the GPU source: padded rows and the rectangle's offset.
TEST_F(TransferGPU, GPUSourceLoadsPaddedBuffersAtTheirOffset) {
    // Used on its own, without controller or bed: a load call makes the texture available at once.
    ImageGPUInput source;
    const unsigned w = 3, h = 2, row = 5;
    std::vector<float> rgb(row * h * 3);
    // Steps of 0.25 from -1.0 are exact in binary and run below 0 and above 1, so the comparison
    // can demand equality.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(i) * 0.25f - 1.0f;
    // Three-channel input ends up in a four-channel texture. The row length counts pixels, not
    // bytes or floats.
    source.load32BitFloatImageData(rgb.data(), IntegerRect(4, -6, w, h), float2(1, 1), PIXEL_FORMAT_RGB, row);
    const ImageGPU* image = source.getImageGPU();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA32F);
    EXPECT_EQ(image->offset(), int2(4, -6));
    const std::vector<float> back = readImage<float>(*image, 4, GL_RGBA, GL_FLOAT);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Source and result differ in both row step and channel count: pixel (1, 1) starts at
            // (5 + 1) * 3 = 18 in the buffer and at (3 + 1) * 4 = 16 in the read-back.
            for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(back[(y * w + x) * 4 + c], rgb[(y * row + x) * 3 + c]);
            // The input has no alpha, so the texture has to report it as opaque.
            EXPECT_EQ(back[(y * w + x) * 4 + 3], 1.0f);
        }

    std::vector<std::uint8_t> bgra(row * h * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = std::uint8_t(i * 11);
    source.load8BitUnsignedImageData(bgra.data(), IntegerRect(0, 0, w, h), float2(1, 1), PIXEL_FORMAT_BGRA, row);
    // Read in the order in which it was loaded, so the bytes compare without swapping channels.
    // The image is fetched anew because the source has loaded another one since.
    const std::vector<std::uint8_t> bytes = readImage<std::uint8_t>(*source.getImageGPU(), 4, GL_BGRA, GL_UNSIGNED_BYTE);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned k = 0; k < w * 4; ++k) EXPECT_EQ(bytes[y * w * 4 + k], bgra[y * row * 4 + k]);

    std::vector<std::uint16_t> shorts(w * h, 65535);
    source.load16BitUnsignedImageData(shorts.data(), IntegerRect(0, 0, w, h), float2(1, 1), PIXEL_FORMAT_LUMINANCE, 0);
    // GL expands luminance to equal red, green and blue with alpha 1, and 65535 normalises to 1.0,
    // so the twenty-four values read are all 1.0.
    const std::vector<float> ones = readImage<float>(*source.getImageGPU(), 4, GL_RGBA, GL_FLOAT);
    for (float v : ones) EXPECT_EQ(v, 1.0f);

    std::vector<half> halves(w * h * 4);
    // The values run from -7.5 to 15.5 in steps of 1 and are exact as halves, so no tolerance is
    // needed.
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = half(float(i) - 7.5f);
    // The loader takes half floats as raw 16-bit patterns, hence the cast; these are not integers
    // to be normalised, unlike the shorts above. The row length of 0 goes with a buffer that has
    // no padding.
    source.load16BitFloatImageData(reinterpret_cast<const unsigned short*>(halves.data()), IntegerRect(0, 0, w, h),
                                   float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    EXPECT_EQ(source.getImageGPU()->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA16F);
    const std::vector<float> fromHalf = readImage<float>(*source.getImageGPU(), 4, GL_RGBA, GL_FLOAT);
    for (std::size_t i = 0; i < halves.size(); ++i) EXPECT_EQ(fromHalf[i], float(halves[i]));
}
