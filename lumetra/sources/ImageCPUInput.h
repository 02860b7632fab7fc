#pragma once
#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilter.h"
#include "lumetra/sources/HostPixelFormat.h"
#include "pellor/ImageCPU.h"

namespace QEL {

// Source through which a host hands a CPU image (or a raw buffer, wrapped
// without copying) to a graph. Publishes it once per emit() on "OutputImage".
class ImageCPUInput : public ImageFilter, public Dravel::EmitterInterface {
public:
    ImageCPUInput();
    ~ImageCPUInput() override;

    void setController(Dravel::AbstractController& controller) override { Dravel::Node::setController(controller); }
    void flush() override { Dravel::Node::flush(); }
    bool isReady() const override;
    BoundingRegion generated() const override;
    void setGeneratedRegion(const BoundingRegion& region) override;

    void emit() override;
    // True once after an image was handed in.
    bool hasBufferChanged() override;

    // The host may take the image back with releaseImageCPU.
    void setImageCPU(ImageCPU* image);
    // The node owns the image from now on.
    void setImageCPUWithRegularOwnership(ImageCPU* image);
    // Hands a host-owned image back; null when none is held.
    ImageCPU* releaseImageCPU();
    void clear() { holder_.reset(); }
    ImageCPU* getImageCPU() { return holder_.get(); }
    const ImageCPU* getImageCPU() const { return holder_.get(); }

    unsigned int width() const;
    unsigned int height() const;
    size2 size() const;
    int offsetX() const;
    int offsetY() const;
    int2 offset() const;
    // The image published on the output and not yet taken by its consumer.
    const ImageCPU* operator->() const;

    // Wrap the caller's buffer (kept alive by the caller) without copying.
    // rowLength is in pixels, 0 for rows stored back to back.
    void load8BitUnsignedImageData(const unsigned char* pixels, const IntegerRect& rect, float2 pixelSize,
                                   tePixelFormat order, unsigned int rowLength);
    void load16BitUnsignedImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                    tePixelFormat order, unsigned int rowLength);
    void load32BitFloatImageData(const float* pixels, const IntegerRect& rect, float2 pixelSize, tePixelFormat order,
                                 unsigned int rowLength);
    void load16BitFloatImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                 tePixelFormat order, unsigned int rowLength);

protected:
    void internalProcess() override;

private:
    void checkReleasable() const;
    const ImageCPU& held(const char* what) const;
    void wrap(ImageCPU::tePixelFormat format, const void* pixels, const IntegerRect& rect, float2 pixelSize,
              unsigned int rowLength);

    Dravel::ConstDataPointer<ImageCPU> holder_;
    bool processed_ = true;
    bool bufferChanged_ = false;
    bool regionFromImage_ = true;
    Dravel::ConstOutput<ImageCPU> output_;
};

// Sink keeping, on its writable input, the image that reaches it.
class ImageCPUOutput : public ImageFilter {
public:
    ImageCPUOutput();
    ImageCPUOutput(const char* name, const char* inputName);
    ~ImageCPUOutput() override;

    bool isReady() const override { return Dravel::Node::isReady(); }
    void postProcess() override {}

    const ImageCPU* getImageCPU() const { return input_.dataPointer().get(); }
    // The host takes the image over; null when none is held or it cannot be handed back.
    ImageCPU* releaseImageCPU();

protected:
    void internalProcess() override {}

private:
    Dravel::Input<ImageCPU> input_;
};

} // namespace QEL
