/*
 * Wraps single-pixel access to a CPU image in a reader and a writer class over empty base classes.
 * Each CPU accessor stores a pointer to its image and passes every call on to readPixel or
 * writePixel. It does not own the image, which must outlive it.
 */
#pragma once
// Image accessor classes. The bases carry no data; the CPU accessors read or
// write one pixel of a CPU image as four floats (see ImageCPUUtils.h).
#include "pellor/ImageCPUUtils.h"

namespace QEL {

class ImageAccessorBase {
public:
    ImageAccessorBase() = default;
    ImageAccessorBase(const ImageAccessorBase&) = default;
    ImageAccessorBase& operator=(const ImageAccessorBase&) = default;
    virtual ~ImageAccessorBase() {}
};

// The virtual base lets a class that derives from both the read and the write accessor contain
// just one ImageAccessorBase.
class ImageReadAccessor : public virtual ImageAccessorBase {
public:
    ImageReadAccessor() = default;
    ImageReadAccessor(const ImageReadAccessor&) = default;
    ImageReadAccessor& operator=(const ImageReadAccessor&) = default;
    ~ImageReadAccessor() override {}
};

class ImageWriteAccessor : public virtual ImageAccessorBase {
public:
    ImageWriteAccessor() = default;
    ImageWriteAccessor(const ImageWriteAccessor&) = default;
    ImageWriteAccessor& operator=(const ImageWriteAccessor&) = default;
    ~ImageWriteAccessor() override {}
};

class ImageCPUReadAccessor : public ImageReadAccessor {
public:
    explicit ImageCPUReadAccessor(const ImageCPU& image)
        : image_(&image) {}
    ~ImageCPUReadAccessor() override {}

    float4 read(int x, int y) const { return readPixel(*image_, x, y); }
    const ImageCPU& image() const { return *image_; }

private:
    // A pointer and not a reference, so that accessors stay assignable.
    const ImageCPU* image_;
};

class ImageCPUWriteAccessor : public ImageWriteAccessor {
public:
    explicit ImageCPUWriteAccessor(ImageCPU& image)
        : image_(&image) {}
    ~ImageCPUWriteAccessor() override {}

    // Const because the accessor itself does not change, although the image's pixels do.
    void write(const float4& colour, int x, int y) const { writePixel(*image_, colour, x, y); }
    ImageCPU& image() const { return *image_; }

private:
    ImageCPU* image_;
};

} // namespace QEL
