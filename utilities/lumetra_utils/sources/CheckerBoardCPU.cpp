/*
 * Fills an image with a two-tone grey checkerboard in whatever pixel format is set. The format is
 * first turned into a channel type and count, then each of the two greys is encoded once into a
 * small buffer, and the pixel loop only copies one buffer or the other. The base class allocates
 * the image and calls fillImage() when it makes a new one.
 */
#include "utilities/lumetra_utils/sources/CheckerBoardCPU.h"

#include <cstdint>
#include <cstring>

#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"

namespace QEL {

namespace {

enum class Channel { U8,
                     U16,
                     F16,
                     F32 };

struct Layout {
    Channel channel;
    unsigned int channels;
    bool alpha; // the last channel is alpha
};

// Channel order is left out on purpose: the colour channels all get the same grey, so BGR and RGB
// formats can share a layout.
Layout layoutOf(ImageCPU::tePixelFormat format) {
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_BGR8:
    case ImageCPU::PIXEL_FORMAT_RGB8:
        return {Channel::U8, 3, false};
    case ImageCPU::PIXEL_FORMAT_BGRA8:
    case ImageCPU::PIXEL_FORMAT_RGBA8:
        return {Channel::U8, 4, true};
    case ImageCPU::PIXEL_FORMAT_RGB16:
        return {Channel::U16, 3, false};
    case ImageCPU::PIXEL_FORMAT_RGBA16:
        return {Channel::U16, 4, true};
    case ImageCPU::PIXEL_FORMAT_RGB32F:
        return {Channel::F32, 3, false};
    case ImageCPU::PIXEL_FORMAT_RGBA32F:
        return {Channel::F32, 4, true};
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8:
        return {Channel::U8, 1, false};
    case ImageCPU::PIXEL_FORMAT_LUMINANCE16:
        return {Channel::U16, 1, false};
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F:
        return {Channel::F32, 1, false};
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8:
        return {Channel::U8, 2, true};
    case ImageCPU::PIXEL_FORMAT_RGB16F:
        return {Channel::F16, 3, false};
    case ImageCPU::PIXEL_FORMAT_RGBA16F:
        return {Channel::F16, 4, true};
    default:
        QEL_THROW_PARAMETER("CheckerBoardCPU: pixel format without a layout");
    }
}

// One pixel of grey `v` (0 to 255), opaque, in the layout's own encoding.
void encode(const Layout& layout, std::uint8_t v, unsigned char* out) {
    for (unsigned int c = 0; c < layout.channels; ++c) {
        const bool isAlpha = layout.alpha && c + 1 == layout.channels;
        const std::uint8_t byte = isAlpha ? 255 : v;
        switch (layout.channel) {
        case Channel::U8:
            out[c] = byte;
            break;
        case Channel::U16: {
            // Multiplying by 257 spreads the byte over the full 16-bit range: 0 stays 0, 128 gives
            // 32896 and 255 gives 65535.
            const std::uint16_t s = std::uint16_t(byte * 257u);
            std::memcpy(out + 2 * c, &s, 2);
            break;
        }
        case Channel::F16: {
            // Float formats hold the grey scaled to 0 to 1, so opaque alpha is 1.0. The bytes go
            // out through memcpy because `out` is a plain byte buffer with no alignment promise.
            const std::uint16_t h = half(float(byte) / 255.0f).bits();
            std::memcpy(out + 2 * c, &h, 2);
            break;
        }
        case Channel::F32: {
            const float f = float(byte) / 255.0f;
            std::memcpy(out + 4 * c, &f, 4);
            break;
        }
        }
    }
}

} // namespace

CheckerBoardCPU::CheckerBoardCPU()
    : ImageGeneratorCPU("CheckerBoardCPU", "OutputImage", 0, 0, 256, 256, 255, 0, ImageCPU::PIXEL_FORMAT_BGRA8,
                        float2(1.0f, 1.0f)) {
    spStripe_ = Dravel::Parameter<unsigned int>::create(1u, "PixelStripe");
    pStripe_ = spStripe_.get();
    registerParameter(pStripe_);
}

CheckerBoardCPU::~CheckerBoardCPU() = default;

void CheckerBoardCPU::fillImage(unsigned char* pixels) {
    const unsigned int s = pStripe_->value();
    // The squares alternate every s pixels; 0 has no meaning (and would divide by zero).
    if (s == 0) QEL_THROW_PARAMETER("CheckerBoardCPU: \"PixelStripe\" must be at least 1");
    const ImageCPU::tePixelFormat format = pixelFormat()->value();
    const Layout layout = layoutOf(format);
    const std::size_t pixelBytes = ImageCPU::PixelSize(format);
    const unsigned int w = width()->value(), h = height()->value();
    // Computed in 64 bits, since twice a stripe of 2^31 or more would wrap in 32 bits and could
    // even become 0.
    const std::uint64_t period = 2ull * s;

    // 16 bytes hold the largest layout, four channels of 32-bit floats.
    unsigned char one[16], two[16];
    // Only the low byte of a colour counts, so 256 becomes 0 and -1 becomes 255.
    encode(layout, std::uint8_t(color1()->value() & 0xff), one);
    encode(layout, std::uint8_t(color2()->value() & 0xff), two);
    for (unsigned int y = 0; y < h; ++y) {
        const bool rowFirst = std::uint64_t(y) % period < s;
        unsigned char* row = pixels + std::size_t(y) * w * pixelBytes;
        for (unsigned int x = 0; x < w; ++x) {
            const bool columnFirst = std::uint64_t(x) % period < s;
            // Equal flags pick the first colour. With s = 2 the period is 4: pixel (2, 0) has a
            // first row but a second column and gets `two`, while (2, 2) is second in both and
            // gets `one`.
            std::memcpy(row + std::size_t(x) * pixelBytes, rowFirst == columnFirst ? one : two, pixelBytes);
        }
    }
}

} // namespace QEL
