#pragma once
// The host side of a graph input: a host image (CPU image, GPU texture or raw
// pixels) handed to the first node of a short node chain. Operations an
// adapter kind does not offer throw QEL::InternalException.
#include "dravel/parameters/Parameter.h"
#include "lumetra/nodes/ImageFilter.h"
#include "lumetra/sources/HostPixelFormat.h"
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"

namespace QEL {

class ImageCPU;
class ImageGPU;
class LumetraController;

class ImageInputAdapter {
public:
    ImageInputAdapter() = default;
    ImageInputAdapter(const ImageInputAdapter&) = default;
    ImageInputAdapter& operator=(const ImageInputAdapter&) = default;
    virtual ~ImageInputAdapter();

    // The input node's region of interest after the region pass.
    virtual const BoundingRegion& regionOfInterest() const;
    virtual const Dravel::Parameter<ImageFilter::teOutputPrecisionHint>& outputPrecisionHintParameter() const;
    virtual Dravel::Parameter<ImageFilter::teOutputPrecisionHint>& outputPrecisionHintParameter();
    // The node that receives the host image.
    virtual ImageFilter* inputNode() const = 0;
    // The last node of the chain, which the graph connects to.
    virtual ImageFilter* outputNode() const = 0;

    virtual void setImageCPU(ImageCPU* image);
    virtual ImageCPU* releaseImageCPU();
    virtual ImageCPU* getImageCPU();
    virtual const ImageCPU* getImageCPU() const;
    virtual void setImageGPU(ImageGPU* image);
    virtual ImageGPU* releaseImageGPU();
    virtual ImageGPU* getImageGPU();
    virtual const ImageGPU* getImageGPU() const;
    virtual void setController(LumetraController& controller) = 0;

    virtual void load8BitUnsignedImageData(const unsigned char* pixels, const IntegerRect& rect, float2 pixelSize,
                                           tePixelFormat format, unsigned int rowLength);
    virtual void load16BitUnsignedImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                            tePixelFormat format, unsigned int rowLength);
    virtual void load16BitFloatImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                         tePixelFormat format, unsigned int rowLength);
    virtual void load32BitFloatImageData(const float* pixels, const IntegerRect& rect, float2 pixelSize,
                                         tePixelFormat format, unsigned int rowLength);

    // Announces the region (and pixel size) before the pixels arrive.
    void setGeneratedRegion(const BoundingRegion& region, const float2& pixelSize);
    void setDOD_DEPRECATED_1_0(const BoundingRegion& region);

protected:
    BoundingRegion generatedRegion() const;
};

} // namespace QEL
