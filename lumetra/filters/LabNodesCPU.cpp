/*
 * Converts an image row by row, sharing the rows among threads when a controller offers them.
 * internalProcess allocates the output, resets the slice engine and calls reProcess itself; each
 * reProcess call registers a slice, may ask the controller for a further call, and then converts
 * its own range of rows. The calls share the input and spOutput_, so the output is published after
 * the controller's wait has returned.
 */
#include "lumetra/filters/LabNodesCPU.h"

#include <vector>

#include "dravel/controllers/AbstractController.h"
#include "lumetra/filters/LabConversion.h"
#include "pellor/ImageCPUUtils.h"
#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

bool isFloatFormat(ImageCPU::tePixelFormat f) {
    return f == ImageCPU::PIXEL_FORMAT_RGB32F || f == ImageCPU::PIXEL_FORMAT_RGBA32F ||
           f == ImageCPU::PIXEL_FORMAT_RGB16F || f == ImageCPU::PIXEL_FORMAT_RGBA16F;
}

// Only the Lab direction can change the format: BGRA8 becomes RGBA32F. On the way back a float
// input stays float and is not narrowed to 8 bits.
ImageCPU::tePixelFormat outputFormat(ImageCPU::tePixelFormat in, bool toLab) {
    if (!toLab || isFloatFormat(in)) return in;
    switch (in) {
    case ImageCPU::PIXEL_FORMAT_BGR8:
    case ImageCPU::PIXEL_FORMAT_RGB8:
        return ImageCPU::PIXEL_FORMAT_RGB32F;
    case ImageCPU::PIXEL_FORMAT_BGRA8:
    case ImageCPU::PIXEL_FORMAT_RGBA8:
        return ImageCPU::PIXEL_FORMAT_RGBA32F;
    default:
        return in; // refused by the pixel reader
    }
}

// Float and half layouts keep every value; the others take the clamping writer.
void storePixel(ImageCPU& image, int x, int y, const float* v) {
    // The index counts pixels, so each case scales it by its channel count: index 5 in an RGB32F
    // image starts at float 15.
    const std::ptrdiff_t i = detail::pixelIndex(image, x, y);
    switch (image.pixelFormat()) {
    case ImageCPU::PIXEL_FORMAT_RGBA32F: {
        float* p = static_cast<float*>(image.pixels()) + i * 4;
        p[0] = v[0], p[1] = v[1], p[2] = v[2], p[3] = v[3];
        return;
    }
    case ImageCPU::PIXEL_FORMAT_RGB32F: {
        float* p = static_cast<float*>(image.pixels()) + i * 3;
        p[0] = v[0], p[1] = v[1], p[2] = v[2];
        return;
    }
    case ImageCPU::PIXEL_FORMAT_RGBA16F: {
        half* p = static_cast<half*>(image.pixels()) + i * 4;
        p[0] = half(v[0]), p[1] = half(v[1]), p[2] = half(v[2]), p[3] = half(v[3]);
        return;
    }
    case ImageCPU::PIXEL_FORMAT_RGB16F: {
        half* p = static_cast<half*>(image.pixels()) + i * 3;
        p[0] = half(v[0]), p[1] = half(v[1]), p[2] = half(v[2]);
        return;
    }
    default:
        writePixel(image, float4(v[0], v[1], v[2], v[3]), x, y);
    }
}

} // namespace

LabConversionCPU::LabConversionCPU(const char* name, Direction direction)
    : ImageFilter(name), direction_(direction), input_("InputImage", this), output_("OutputImage", this) {
    addImageInput(&input_);
    setImageOutput(&output_);
}

LabConversionCPU::~LabConversionCPU() = default;

void LabConversionCPU::internalProcess() {
    const ImageCPU& in = input_.data();
    spOutput_.reset(new ImageCPU(outputFormat(in.pixelFormat(), direction_ == RGB_TO_LAB), in.width(), in.height(),
                                 in.pixelSize(), in.offsetX(), in.offsetY(), 0, 0));
    // Slice numbering has to start afresh before reProcess registers the first slice of this run.
    engine_.reset();
    try {
        reProcess();
        // This thread's slice may finish first while others still write to spOutput_, so
        // publishing has to wait for them.
        if (controller()) controller()->wait();
    } catch (...) {
        if (controller()) {
            // Even after a failure the other slices must finish before spOutput_ is dropped,
            // because they write through it. An exception from this wait is swallowed so that the
            // first one is rethrown.
            try {
                controller()->wait();
            } catch (...) {
            }
        }
        spOutput_.reset();
        throw;
    }
    output_.setData(spOutput_);
    spOutput_.reset();
    output_.notifyConnectorDataAvailable();
}

void LabConversionCPU::reProcess() {
    const int slice = engine_.registerSliceBegin() - 1;
    const unsigned threads = controller() ? controller()->threadsAvailable() : 0;
    const ImageCPU& in = input_.data();
    ImageCPU& out = *spOutput_;
    int first = 0, end = 0;
    engine_.calculateRowsAndSlices(first, end, slice, int(in.height()), threads);
    // The next slice is requested before this one is converted, so that they can overlap in time.
    // The calls form a chain: with 4 slices, indices 0 to 2 each ask for one more and index 3 asks
    // for none.
    if (threads != 0 && slice < engine_.numberOfSlices() - 1 && controller()) controller()->reProcess(*this);
    const int W = int(in.width()), x0 = in.offsetX(), y0 = in.offsetY();
    // The buffer is local to the call, so concurrent slices do not share it. It holds four floats
    // per pixel whatever the image format.
    std::vector<float> row(std::size_t(W) * 4);
    // Row numbers count from 0 while pixels are addressed with the image's offset: with offsetY =
    // -10, first = 0 and end = 5, y runs from -10 to -6.
    for (int y = y0 + first; y < y0 + end; ++y) {
        for (int x = 0; x < W; ++x) {
            const float4 c = readPixel(in, x0 + x, y);
            float* p = row.data() + 4 * x;
            p[0] = c.x, p[1] = c.y, p[2] = c.z, p[3] = c.w;
        }
        if (direction_ == RGB_TO_LAB)
            RGBToLABPixels(row.data(), row.data(), std::size_t(W));
        else
            LABToRGBPixels(row.data(), row.data(), std::size_t(W));
        for (int x = 0; x < W; ++x) storePixel(out, x0 + x, y, row.data() + 4 * x);
    }
}

} // namespace QEL
