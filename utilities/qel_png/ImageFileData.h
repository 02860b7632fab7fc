#pragma once
// Plain containers of interleaved pixels (top row first, rows packed, channel
// order R, G, B, A as far as present) and the views and destinations through
// which the file readers and writers reach other memory without copies.
#include <cstddef>

namespace QEL {

// Buffers are allocated with new[] and freed with delete[]: a buffer handed to
// a constructor or to setNewData must come from new unsigned char[].
class ImageFileData {
public:
    ImageFileData();
    // Adopts the buffer without copying.
    ImageFileData(unsigned char* pixels, int width, int height, int channels);
    ImageFileData(const ImageFileData& other);
    ImageFileData& operator=(const ImageFileData& other);
    ~ImageFileData();

    // Frees the current buffer; new contents are undefined. Sizes unchanged.
    void allocate(unsigned byteCount);
    unsigned char* pixelData() { return pixels; }
    const unsigned char* pixelData() const { return pixels; }
    // Forgets the buffer without freeing it: its holder owns it now.
    void takeMemoryOwnership() { pixels = nullptr; }
    void convertTo4Channel();
    void convertTo3Channel();
    void swizzleRAndB();

    int width;
    int height;
    int channels; // bytes per pixel
    unsigned char* pixels;

private:
    std::size_t byteCount() const;
};

enum HDRPixelType { HDR_HALF = 0,
                    HDR_FLOAT = 1 };

class HDRImageData {
public:
    HDRImageData();
    // Adopts the buffer without copying.
    HDRImageData(unsigned char* pixels, int width, int height, int channels, HDRPixelType type);
    HDRImageData(const HDRImageData&) = delete;
    HDRImageData& operator=(const HDRImageData&) = delete;
    ~HDRImageData();

    // Frees the current buffer and allocates `count` values (2 bytes each for
    // half, 4 for float); the pixel type member is not changed.
    void allocate(unsigned count, HDRPixelType type);
    void setNewData(unsigned char* pixels);
    unsigned char* pixelData() { return pixels_; }
    const unsigned char* pixelData() const { return pixels_; }
    void takeMemoryOwnership() { pixels_ = nullptr; }

    int width_;
    int height_;
    int channels_;
    HDRPixelType pixelType_;

private:
    unsigned char* pixels_;
};

// Pixels to be written: `height` rows of `width` pixels of `channels` values,
// `valueBytes` bytes each, rows `rowBytes` apart. With bgrOrder the first and
// third values of each pixel are swapped (8-bit only).
struct PixelView {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    int valueBytes = 1;
    std::size_t rowBytes = 0;
    bool bgrOrder = false;
};

// Where a reader puts what it decodes. reserve is called once, after the
// header was read and checked, and returns storage for `height` packed rows of
// `width` pixels of `channels` values of `valueBytes` bytes each. It may throw.
class PixelDestination {
public:
    virtual ~PixelDestination() = default;
    virtual unsigned char* reserve(int width, int height, int channels, int valueBytes) = 0;
};

// Largest image the readers accept, in bytes: what a CPU image may hold.
constexpr std::size_t kMaxImageFileBytes = std::size_t(1) << 40;

// The byte count of an image, or 0 when a size is not positive or the count
// overflows or exceeds kMaxImageFileBytes.
std::size_t checkedImageBytes(long long width, long long height, int channels, int valueBytes);

// The text of a refusal of an image whose size cannot be held.
const char* imageSizeRefusal();

// Whether a file of `fileBytes` can hold an image of `imageBytes`: a rough
// ratio for the JPEG reader. The PNG and EXR readers bound their headers
// exactly instead (the image data chunks and the chunk tables the file must
// hold), since valid files of low bit depths and lossy EXR compressions pack
// far tighter than any fixed ratio. Small images always pass.
bool plausibleImageForFile(std::size_t imageBytes, unsigned long long fileBytes);
const char* implausibleImageRefusal();

} // namespace QEL
