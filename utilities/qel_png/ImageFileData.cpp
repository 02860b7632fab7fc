/*
 * Size checks for images and two classes that own pixel arrays. checkedImageBytes turns dimensions
 * into a byte count, with 0 as its refusal, and plausibleImageForFile weighs such a count against
 * the length of the file; two functions supply the matching messages. ImageFileData and
 * HDRImageData free their array with delete[], so a pointer given to them must come from new
 * unsigned char[] and must not be freed elsewhere. Allocating or converting replaces the array,
 * which leaves pointers taken earlier dangling. The allocate methods do not touch the dimensions,
 * so the caller keeps those in step.
 */
#include "utilities/qel_png/ImageFileData.h"

#include <cstring>
#include <limits>
#include <utility>

namespace QEL {

std::size_t checkedImageBytes(long long width, long long height, int channels, int valueBytes) {
    // Tested before the casts below, which would turn a negative size into a huge unsigned one.
    if (width <= 0 || height <= 0 || channels <= 0 || valueBytes <= 0) return 0;
    // Every record and CPU image keeps its sizes in 32-bit ints.
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) return 0;
    std::size_t bytes = 0;
    // The bytes of one row must fit an int on their own: a width of 1000000000 with 4 one-byte
    // channels gives 4000000000 and is refused whatever the height.
    if (__builtin_mul_overflow(std::size_t(width), std::size_t(channels) * std::size_t(valueBytes), &bytes) ||
        bytes > std::size_t(std::numeric_limits<int>::max()) ||
        __builtin_mul_overflow(bytes, std::size_t(height), &bytes) || bytes > kMaxImageFileBytes)
        return 0;
    return bytes;
}

const char* imageSizeRefusal() {
    return "the image is larger than this program can hold";
}

bool plausibleImageForFile(std::size_t imageBytes, unsigned long long fileBytes) {
    constexpr std::size_t kAlwaysAllowed = std::size_t(64) << 20;
    constexpr unsigned long long kRatio = 4096;
    // Up to 64 MiB passes for any file. Above that the file needs one byte for every 4096 of the
    // image: 400 MiB, or 419430400 bytes, needs 102400. Dividing the image size avoids the
    // overflow that multiplying the file size could cause.
    return imageBytes <= kAlwaysAllowed || imageBytes / kRatio <= fileBytes;
}

const char* implausibleImageRefusal() {
    return "the file is far too small for the image its header describes (damaged?)";
}

ImageFileData::ImageFileData()
    : width(0), height(0), channels(0), pixels(nullptr) {}

ImageFileData::ImageFileData(unsigned char* p, int w, int h, int c)
    : width(w), height(h), channels(c), pixels(p) {}

std::size_t ImageFileData::byteCount() const {
    if (width <= 0 || height <= 0 || channels <= 0) return 0;
    return std::size_t(width) * std::size_t(height) * std::size_t(channels);
}

ImageFileData::ImageFileData(const ImageFileData& other)
    : width(other.width), height(other.height), channels(other.channels), pixels(nullptr) {
    if (other.pixels) {
        // Computed from the dimensions just copied, so the other object's array must be at least
        // as large as its dimensions say.
        const std::size_t n = byteCount();
        pixels = new unsigned char[n];
        std::memcpy(pixels, other.pixels, n);
    }
}

ImageFileData& ImageFileData::operator=(const ImageFileData& other) {
    if (this == &other) return *this;
    ImageFileData copy(other); // allocates before anything here changes
    std::swap(width, copy.width);
    std::swap(height, copy.height);
    std::swap(channels, copy.channels);
    // `copy` now holds the old array and frees it on return.
    std::swap(pixels, copy.pixels);
    return *this;
}

ImageFileData::~ImageFileData() {
    delete[] pixels;
}

void ImageFileData::allocate(unsigned n) {
    delete[] pixels;
    // Cleared first because new may throw; the destructor would otherwise free the old array a
    // second time.
    pixels = nullptr;
    pixels = new unsigned char[n];
}

void ImageFileData::convertTo4Channel() {
    if (channels != 3) return;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    // Allocated before the old array is released, so a failed allocation leaves the image
    // unchanged.
    auto* out = new unsigned char[count * 4];
    for (std::size_t i = 0; i < count; ++i) {
        out[i * 4] = pixels[i * 3];
        out[i * 4 + 1] = pixels[i * 3 + 1];
        out[i * 4 + 2] = pixels[i * 3 + 2];
        // The added fourth value is 255, which is opaque where it is read as alpha.
        out[i * 4 + 3] = 255;
    }
    delete[] pixels;
    pixels = out;
    channels = 4;
}

void ImageFileData::convertTo3Channel() {
    // The fourth value is dropped for good; converting back gives 255 everywhere.
    if (channels != 4) return;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    auto* out = new unsigned char[count * 3];
    for (std::size_t i = 0; i < count; ++i) {
        out[i * 3] = pixels[i * 4];
        out[i * 3 + 1] = pixels[i * 4 + 1];
        out[i * 3 + 2] = pixels[i * 4 + 2];
    }
    delete[] pixels;
    pixels = out;
    channels = 3;
}

void ImageFileData::swizzleRAndB() {
    if ((channels != 3 && channels != 4) || byteCount() == 0 || !pixels) return;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    // Swaps the first and third value of each pixel and leaves the others, so a second call
    // restores the image.
    for (std::size_t i = 0; i < count; ++i) std::swap(pixels[i * channels], pixels[i * channels + 2]);
}

HDRImageData::HDRImageData()
    : width_(0), height_(0), channels_(0), pixelType_(HDR_FLOAT), pixels_(nullptr) {}

HDRImageData::HDRImageData(unsigned char* p, int w, int h, int c, HDRPixelType type)
    : width_(w), height_(h), channels_(c), pixelType_(type), pixels_(p) {}

HDRImageData::~HDRImageData() {
    delete[] pixels_;
}

void HDRImageData::allocate(unsigned count, HDRPixelType type) {
    delete[] pixels_;
    pixels_ = nullptr;
    // `count` is in values, not bytes: 100 values take 400 bytes as HDR_FLOAT and 200 otherwise.
    // Widening it first keeps the product from wrapping at 32 bits.
    pixels_ = new unsigned char[std::size_t(count) * (type == HDR_FLOAT ? 4 : 2)];
}

void HDRImageData::setNewData(unsigned char* p) {
    // Without this test, passing the current array again would free it and then keep the dangling
    // pointer.
    if (p == pixels_) return;
    delete[] pixels_;
    pixels_ = p;
}

} // namespace QEL
