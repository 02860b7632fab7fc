#pragma once
// An image in main memory.
//
// Rows are stored from `pixels()` in increasing y (row 0 is y = offsetY), each `physicalWidth()` pixels
// long (the row length), `physicalHeight()` rows in all; the image itself
// uses the first `width()` pixels of the first `height()` rows. Pixel (x, y)
// of the image plane (offset <= (x, y) < offset + size) lives at element
// (y - offsetY) * rowLength + (x - offsetX).
//
// Sizes are 32-bit per axis; byte counts and strides are size_t, and an
// image whose storage would not fit is refused with a ResourceException.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pellor/ImageBase.h"
#include "pellor/PixelTypes.h"

namespace QEL {

// Frees pixels allocated with the alignment it records.
struct AlignedPixelDelete {
    std::size_t alignment = 64;
    void operator()(unsigned char* p) const;
};

class ImageCPU : public ImageBase {
public:
    // Fixed underlying type: any int read from a caller is a valid value to test.
    enum tePixelFormat : int {
        PIXEL_FORMAT_BGR8 = 1,
        PIXEL_FORMAT_BGRA8 = 2,
        PIXEL_FORMAT_RGB8 = 3,
        PIXEL_FORMAT_RGBA8 = 4,
        PIXEL_FORMAT_RGB16 = 5, // 16-bit unsigned integer channels
        PIXEL_FORMAT_RGBA16 = 6, // 16-bit unsigned integer channels
        PIXEL_FORMAT_RGB32F = 7,
        PIXEL_FORMAT_RGBA32F = 8,
        PIXEL_FORMAT_LUMINANCE8 = 9,
        PIXEL_FORMAT_LUMINANCE16 = 10, // 16-bit unsigned integer
        PIXEL_FORMAT_LUMINANCE32F = 11,
        PIXEL_FORMAT_LUMINANCE_ALPHA8 = 12,
        PIXEL_FORMAT_RGB16F = 15, // half float
        PIXEL_FORMAT_RGBA16F = 16, // half float
        PIXEL_FORMAT_UNDEFINED = 19
    };

    // Allocates the pixels (left uninitialised). Allocated width and height of
    // 0 mean "the image's width and height"; smaller non-zero values are
    // refused (ParameterException), as are formats without a layout
    // (including PIXEL_FORMAT_UNDEFINED).
    ImageCPU(tePixelFormat format, unsigned int width, unsigned int height, const float2& pixelSize,
             int offsetX, int offsetY, unsigned int allocatedWidth, unsigned int allocatedHeight);

    // Wraps `pixels` without copying; the caller keeps the buffer alive and
    // valid for reading (and writing, if the image is written) while the
    // image exists. Row length and row count as above; a null buffer is
    // refused unless the image has no pixels.
    ImageCPU(tePixelFormat format, void* pixels, unsigned int width, unsigned int height,
             const float2& pixelSize, int offsetX, int offsetY, unsigned int allocatedWidth,
             unsigned int allocatedHeight);

    // Copies own their pixels, whether the source wrapped a buffer or not.
    ImageCPU(const ImageCPU& other);
    ImageCPU& operator=(const ImageCPU& other);
    ~ImageCPU() override;

    unsigned int allocatedWidth() const override { return physicalWidth_; }
    unsigned int allocatedHeight() const override { return physicalHeight_; }

    tePixelFormat pixelFormat() const { return format_; }
    unsigned int physicalWidth() const { return physicalWidth_; }
    unsigned int physicalHeight() const { return physicalHeight_; }
    size2 physicalSize() const { return size2(physicalWidth_, physicalHeight_); }
    unsigned int rowLength() const { return physicalWidth_; }
    unsigned int bytesPerPixel() const { return PixelSize(format_); }
    std::size_t rowBytes() const { return std::size_t(physicalWidth_) * PixelSize(format_); }
    // Bytes of the whole allocation (row length x row count).
    std::size_t byteCount() const { return rowBytes() * physicalHeight_; }
    bool ownsPixels() const { return owned_ != nullptr; }

    void* pixels() { return pixels_; }
    const void* pixels() const { return pixels_; }

    // Bytes per pixel of a format; 0 for values without a layout.
    static unsigned int PixelSize(tePixelFormat format);
    // Channels per pixel of a format; 0 for values without a layout.
    static unsigned int ChannelCount(tePixelFormat format);
    static bool IsValidFormat(tePixelFormat format) { return PixelSize(format) != 0; }

    // The pixel pointer typed as the record of one layout. No format check:
    // every accessor returns the same address.
#define QEL_IMAGECPU_ACCESSOR(Name, Record)              \
    virtual Record* pixels_##Name() {                    \
        return reinterpret_cast<Record*>(pixels_);       \
    }                                                    \
    virtual const Record* pixels_##Name() const {        \
        return reinterpret_cast<const Record*>(pixels_); \
    }
    QEL_IMAGECPU_ACCESSOR(BGR8, PixelBGR8)
    QEL_IMAGECPU_ACCESSOR(BGRA8, PixelBGRA8)
    QEL_IMAGECPU_ACCESSOR(RGB8, PixelRGB8)
    QEL_IMAGECPU_ACCESSOR(RGBA8, PixelRGBA8)
    QEL_IMAGECPU_ACCESSOR(RGB16, PixelRGB16)
    QEL_IMAGECPU_ACCESSOR(RGBA16, PixelRGBA16)
    QEL_IMAGECPU_ACCESSOR(RGB16F, PixelRGB16F)
    QEL_IMAGECPU_ACCESSOR(RGBA16F, PixelRGBA16F)
    QEL_IMAGECPU_ACCESSOR(RGB32F, PixelRGB32F)
    QEL_IMAGECPU_ACCESSOR(RGBA32F, PixelRGBA32F)
    QEL_IMAGECPU_ACCESSOR(Luminance8, PixelLuminance8)
    QEL_IMAGECPU_ACCESSOR(Luminance16, PixelLuminance16)
    QEL_IMAGECPU_ACCESSOR(Luminance16F, PixelLuminance16F)
    QEL_IMAGECPU_ACCESSOR(Luminance32F, PixelLuminance32F)
    QEL_IMAGECPU_ACCESSOR(LuminanceAlpha8, PixelLuminanceAlpha8)
    QEL_IMAGECPU_ACCESSOR(LuminanceAlpha16F, PixelLuminanceAlpha16F)
    QEL_IMAGECPU_ACCESSOR(LuminanceAlpha32F, PixelLuminanceAlpha32F)
#undef QEL_IMAGECPU_ACCESSOR

private:
    // Checks the arguments and sets the sizes; returns the byte count.
    std::size_t setUp(unsigned int allocatedWidth, unsigned int allocatedHeight);
    void allocate(std::size_t bytes);

    tePixelFormat format_;
    unsigned int physicalWidth_;
    unsigned int physicalHeight_;
    unsigned char* pixels_;
    std::unique_ptr<unsigned char, AlignedPixelDelete> owned_; // null when wrapping
};

} // namespace QEL
