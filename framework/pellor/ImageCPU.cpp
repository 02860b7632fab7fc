/*
 * Implements storage for images in main memory, either allocated here or wrapped around a caller's
 * buffer. Both constructors pass through setUp, which checks format and sizes and works out the
 * byte count; only the allocating one goes on to allocate. `pixels_` is the address in use, while
 * `owned_` is set only when the image must free it. Copying always produces an image with its own
 * pixels.
 */
#include "pellor/ImageCPU.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <string>

#include "qel_core/Exceptions.h"

namespace QEL {

namespace {
// Rows start on cache lines whenever the row length allows it.
constexpr std::size_t kAlignment = 64;
// Large images sit on 2 MiB boundaries and ask for transparent huge pages:
// first touching a fresh 256 MB image otherwise costs one page fault per 4 KiB.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Larger requests are refused outright rather than handed to the allocator:
// no machine this runs on has a terabyte to give.
constexpr std::size_t kMaxBytes = std::size_t(1) << 40;

std::string sizeText(unsigned int w, unsigned int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}
} // namespace

// The result is channels times bytes per channel, for example 4 x 2 = 8 for RGBA16F. IsValidFormat
// treats 0 as "no layout", so a new format needs an entry here before an image can use it, and a
// matching one in ChannelCount.
unsigned int ImageCPU::PixelSize(tePixelFormat format) {
    switch (format) {
    case PIXEL_FORMAT_BGR8:
    case PIXEL_FORMAT_RGB8:
        return 3;
    case PIXEL_FORMAT_BGRA8:
    case PIXEL_FORMAT_RGBA8:
        return 4;
    case PIXEL_FORMAT_RGB16:
        return 6;
    case PIXEL_FORMAT_RGBA16:
        return 8;
    case PIXEL_FORMAT_RGB32F:
        return 12;
    case PIXEL_FORMAT_RGBA32F:
        return 16;
    case PIXEL_FORMAT_LUMINANCE8:
        return 1;
    case PIXEL_FORMAT_LUMINANCE16:
        return 2;
    case PIXEL_FORMAT_LUMINANCE32F:
        return 4;
    case PIXEL_FORMAT_LUMINANCE_ALPHA8:
        return 2;
    case PIXEL_FORMAT_RGB16F:
        return 6;
    case PIXEL_FORMAT_RGBA16F:
        return 8;
    case PIXEL_FORMAT_UNDEFINED:
        return 0;
    }
    // Reached by numbers that match no enumerator, which the enum's fixed underlying type permits;
    // 0 makes setUp refuse them.
    return 0;
}

unsigned int ImageCPU::ChannelCount(tePixelFormat format) {
    switch (format) {
    case PIXEL_FORMAT_BGR8:
    case PIXEL_FORMAT_RGB8:
    case PIXEL_FORMAT_RGB16:
    case PIXEL_FORMAT_RGB32F:
    case PIXEL_FORMAT_RGB16F:
        return 3;
    case PIXEL_FORMAT_BGRA8:
    case PIXEL_FORMAT_RGBA8:
    case PIXEL_FORMAT_RGBA16:
    case PIXEL_FORMAT_RGBA32F:
    case PIXEL_FORMAT_RGBA16F:
        return 4;
    case PIXEL_FORMAT_LUMINANCE8:
    case PIXEL_FORMAT_LUMINANCE16:
    case PIXEL_FORMAT_LUMINANCE32F:
        return 1;
    case PIXEL_FORMAT_LUMINANCE_ALPHA8:
        return 2;
    case PIXEL_FORMAT_UNDEFINED:
        return 0;
    }
    return 0;
}

// Aligned memory must be released with the same alignment it was requested with, which is why the
// deleter carries the value.
void AlignedPixelDelete::operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t(alignment));
}

std::size_t ImageCPU::setUp(unsigned int allocatedWidth, unsigned int allocatedHeight) {
    if (!IsValidFormat(format_))
        QEL_THROW_PARAMETER("ImageCPU: invalid pixel format " + std::to_string(int(format_)));
    // Zeros are replaced first so that the check below sees effective sizes: for a width of 100,
    // an allocated width of 0 becomes 100 and passes, while 64 is refused.
    physicalWidth_ = allocatedWidth == 0 ? width() : allocatedWidth;
    physicalHeight_ = allocatedHeight == 0 ? height() : allocatedHeight;
    if (physicalWidth_ < width() || physicalHeight_ < height())
        QEL_THROW_PARAMETER("ImageCPU: allocated size " + sizeText(physicalWidth_, physicalHeight_) +
                            " is smaller than the image size " + sizeText(width(), height()));
    std::size_t bytes = 0;
    // Two full 32-bit sizes times 16 bytes exceed 64 bits, so each product is checked before it is
    // used. A 300000 x 300000 RGBA32F image does not overflow but needs 1.44e12 bytes, above the
    // limit of about 1.1e12, and is refused too. Passing here also means byteCount() cannot
    // overflow later.
    if (__builtin_mul_overflow(std::size_t(physicalWidth_), std::size_t(PixelSize(format_)), &bytes) ||
        __builtin_mul_overflow(bytes, std::size_t(physicalHeight_), &bytes) ||
        bytes > kMaxBytes)
        QEL_THROW_RESOURCE("ImageCPU: an image of " + sizeText(physicalWidth_, physicalHeight_) +
                           " pixels does not fit in memory");
    return bytes;
}

void ImageCPU::allocate(std::size_t bytes) {
    // An empty image holds no memory: its pixel pointer is null and ownsPixels() is false, even
    // though it wraps nothing.
    if (bytes == 0) {
        owned_.reset();
        pixels_ = nullptr;
        return;
    }
    unsigned char* p = nullptr;
    // The larger alignment starts at exactly 2 MiB, which a 1024 x 512 RGBA8 image reaches.
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : kAlignment;
    try {
        p = static_cast<unsigned char*>(::operator new[](bytes, std::align_val_t(alignment)));
    } catch (const std::bad_alloc&) {
        QEL_THROW_RESOURCE("ImageCPU: cannot allocate " + std::to_string(bytes) + " bytes for an image of " +
                           sizeText(physicalWidth_, physicalHeight_) + " pixels");
    }
    // The length is rounded down to whole huge pages, so 5 MiB gives advice for 4 MiB and the tail
    // is left as it is. The call is only a hint; the memory is usable if it fails, so the result
    // is ignored.
    if (alignment == kHugePage) ::madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    owned_ = std::unique_ptr<unsigned char, AlignedPixelDelete>(p, AlignedPixelDelete{alignment});
    pixels_ = p;
}

ImageCPU::ImageCPU(tePixelFormat format, unsigned int width, unsigned int height, const float2& pixelSize,
                   int offsetX, int offsetY, unsigned int allocatedWidth, unsigned int allocatedHeight)
    : ImageBase(size2(width, height), int2(offsetX, offsetY), pixelSize),
      format_(format),
      physicalWidth_(0),
      physicalHeight_(0),
      pixels_(nullptr) {
    // setUp has to run first: it sets the physical sizes that allocate puts in its error message.
    allocate(setUp(allocatedWidth, allocatedHeight));
}

ImageCPU::ImageCPU(tePixelFormat format, void* pixels, unsigned int width, unsigned int height,
                   const float2& pixelSize, int offsetX, int offsetY, unsigned int allocatedWidth,
                   unsigned int allocatedHeight)
    : ImageBase(size2(width, height), int2(offsetX, offsetY), pixelSize),
      format_(format),
      physicalWidth_(0),
      physicalHeight_(0),
      pixels_(static_cast<unsigned char*>(pixels)) {
    // `owned_` stays null on this path, so the destructor leaves the caller's buffer alone. The
    // byte count serves only to tell whether a null buffer is acceptable.
    const std::size_t bytes = setUp(allocatedWidth, allocatedHeight);
    if (!pixels && bytes != 0) QEL_THROW_PARAMETER("ImageCPU: null pixel buffer for a non-empty image");
}

ImageCPU::ImageCPU(const ImageCPU& other)
    : ImageBase(other),
      format_(other.format_),
      physicalWidth_(other.physicalWidth_),
      physicalHeight_(other.physicalHeight_),
      pixels_(nullptr) {
    const std::size_t bytes = other.byteCount();
    allocate(bytes);
    // Copies the whole allocation, including pixels beyond the image's width and height, so row
    // length and pixel positions stay the same.
    if (bytes) std::memcpy(pixels_, other.pixels_, bytes);
}

ImageCPU& ImageCPU::operator=(const ImageCPU& other) {
    if (this == &other) return *this;
    ImageCPU copy(other); // allocate first: a failure leaves *this untouched
    ImageBase::operator=(copy);
    format_ = copy.format_;
    physicalWidth_ = copy.physicalWidth_;
    physicalHeight_ = copy.physicalHeight_;
    // Frees the buffer this image owned before, if any; a wrapped one is merely let go, and later
    // writes no longer reach it. `pixels_` must be updated along with it, or it would still point
    // at the old buffer.
    owned_ = std::move(copy.owned_);
    pixels_ = copy.pixels_;
    copy.pixels_ = nullptr;
    return *this;
}

ImageCPU::~ImageCPU() = default;

} // namespace QEL
