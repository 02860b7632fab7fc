#pragma once
// Common part of CPU and GPU images: size, pixel offset and pixel size.
// The image covers the pixels [offset, offset + size) of its pixel grid; one
// pixel measures `pixelSize` world units.
#include <cstdint>

#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"

namespace QEL {

class ImageBase {
public:
    ImageBase()
        : size_(0u, 0u), offset_(0, 0), pixelSize_(1.0f, 1.0f) {}
    ImageBase(const size2& size, const int2& offset, const float2& pixelSize)
        : size_(size), offset_(offset), pixelSize_(pixelSize) {}
    ImageBase(const ImageBase&) = default;
    ImageBase& operator=(const ImageBase&) = default;
    virtual ~ImageBase();

    // Allocated row length and row count in pixels (at least width and
    // height): a CPU image's storage, a GPU image's texture.
    virtual unsigned int allocatedWidth() const = 0;
    virtual unsigned int allocatedHeight() const = 0;

    unsigned int width() const { return size_.x; }
    unsigned int height() const { return size_.y; }
    const size2& size() const { return size_; }
    const int2& offset() const { return offset_; }
    int offsetX() const { return offset_.x; }
    int offsetY() const { return offset_.y; }
    const float2& pixelSize() const { return pixelSize_; }
    std::uint64_t numberOfPixels() const { return std::uint64_t(size_.x) * size_.y; }
    // The image's own pixel rectangle.
    IntegerRect domainOfDefinition() const { return IntegerRect(offset_, size_); }

    void setOffset(const int2& offset) { offset_ = offset; }
    void setPixelSize(const float2& pixelSize) { pixelSize_ = pixelSize; }

protected:
    void setSize(const size2& size) { size_ = size; }

private:
    size2 size_;
    int2 offset_;
    float2 pixelSize_;
};

} // namespace QEL
