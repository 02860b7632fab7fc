#pragma once
// Read-back node: a GPU image into a new CPU image on every run. A CPU node
// that still calls OpenGL: it runs where the image's context is current.
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class GPU2CPU : public ImageFilter {
public:
    GPU2CPU();
    ~GPU2CPU() override;

    BoundingRegion computeDomainOfDefinition() override { return ImageFilter::computeDomainOfDefinition(); }

    // A new CPU image (the caller owns it) with the GPU image's offset, size
    // and pixel size, holding the whole texture level: 8-bit RGBA reads back
    // as BGRA bytes, half and float formats as floats. Luminance formats
    // throw "Not implemented: pixelFormat in GPU2CPU::internalProcess()".
    // The compute region is read but changes nothing.
    static ImageCPU* convert(const ImageGPU* image, const Dravel::Parameter<BoundingRegion>& computeRegion);

protected:
    void internalProcess() override;

private:
    Dravel::ConstInput<ImageGPU> input_;
    Dravel::ConstOutput<ImageCPU> output_;
};

} // namespace QEL
