#pragma once
#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "lumetra/sources/HostPixelFormat.h"
#include "pellor/ImageGPU.h"

namespace QEL {

// Source through which a host hands a GPU image (or a pixel buffer, uploaded
// into a new one) to a graph. Publishes it once per emit() on "OutputImage".
// Unlike other GPU nodes it accepts any controller.
class ImageGPUInput : public ImageFilterGPU, public Dravel::EmitterInterface {
public:
    ImageGPUInput();
    ~ImageGPUInput() override;

    void setController(Dravel::AbstractController& controller) override { Dravel::Node::setController(controller); }
    bool isReady() const override;
    BoundingRegion generated() const override;
    void setGeneratedRegion(const BoundingRegion& region) override;
    bool willRunInHardware() const override { return true; }

    void emit() override;
    // True once after setImageGPU.
    bool hasBufferChanged() override;

    // The host may take the image back with releaseImageGPU; throws
    // "ImageGPU already set." while any image is held.
    void setImageGPU(ImageGPU* image);
    // Hands the held image over; null when none is held. An image still
    // shared downstream throws "wasReleased".
    ImageGPU* releaseImageGPU();
    void clear();
    const ImageGPU* getImageGPU() const { return holder_.get(); }

    unsigned int width() const;
    unsigned int height() const;
    size2 size() const;
    int offsetX() const;
    int offsetY() const;
    int2 offset() const;

    // Upload the caller's buffer (rows of `rowLength` pixels, 0 for back to
    // back) into a new GPU image placed at the rectangle. The context must be
    // current. The node replaces an image it made itself by a load; an image
    // the host handed in with setImageGPU is the host's, and a load refuses
    // to drop it ("ImageGPU already set.").
    void load8BitUnsignedImageData(const unsigned char* pixels, const IntegerRect& rect, float2 pixelSize,
                                   tePixelFormat order, unsigned int rowLength);
    void load16BitUnsignedImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                    tePixelFormat order, unsigned int rowLength);
    void load16BitFloatImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                 tePixelFormat order, unsigned int rowLength);
    void load32BitFloatImageData(const float* pixels, const IntegerRect& rect, float2 pixelSize, tePixelFormat order,
                                 unsigned int rowLength);

protected:
    void internalProcess() override;
    static unsigned int ConvertToPixelFormatGL(tePixelFormat order);
    ImageGPU::tePixelFormat recommendedImageGPUPixelFormat(ImageGPU::tePixelFormat requested) const;

private:
    const ImageGPU& held() const;
    void load(const void* pixels, const IntegerRect& rect, float2 pixelSize, tePixelFormat order,
              unsigned int rowLength, ImageGPU::tePixelFormat requested, GLenum type);

    Dravel::ConstDataPointer<ImageGPU> holder_;
    bool processed_ = true;
    bool bufferChanged_ = false;
    bool regionFromImage_ = true;
    bool hostImage_ = false; // the held image came through setImageGPU
    Dravel::ConstOutput<ImageGPU> output_;
};

// Sink keeping the last GPU image that reached it until the host reads or
// takes it.
class ImageGPUOutput : public ImageFilterGPU {
public:
    ImageGPUOutput();
    ImageGPUOutput(const char* name, const char* inputName);
    ~ImageGPUOutput() override;

    bool willRunInHardware() const override { return true; }

    const ImageGPU* getImageGPU() const { return holder_.get(); }
    // The host takes the image over; null when none is held or it is still
    // shared with another holder (then it stays with the framework).
    ImageGPU* releaseImageGPU();

protected:
    void internalProcess() override;

private:
    Dravel::Input<ImageGPU> input_;
    Dravel::ConstDataPointer<ImageGPU> holder_;
};

} // namespace QEL
