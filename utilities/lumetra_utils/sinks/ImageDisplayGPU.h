/*
 * Declares the display sink for GPU images, with one typed input and one held image pointer.
 */
#pragma once
#include "dravel/connectors/Inputs.h"
#include "dravel/data/ConstDataPointer.h"
#include "pellor/ImageGPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"

namespace QEL {

// Draws the texture of a GPU image in place.
class ImageDisplayGPU : public ImageDisplayBase {
public:
    ImageDisplayGPU();
    ~ImageDisplayGPU() override;

    BoundingRegion boundingRegion() const override;
    using ImageDisplayBase::render;
    // Overriding one overload hides the other, so the using declaration keeps
    // render(DisplayTexture&) callable; the base version ignores the kept texture and ends up
    // here.
    void render() override;
    int2 offset() const override;
    size2 size() const override;
    ImageGPU::tePixelFormat pixelFormat() const;

protected:
    void internalProcess() override;

private:
    Dravel::ConstInput<ImageGPU> input_;
    Dravel::ConstDataPointer<ImageGPU> o_Image;
};

} // namespace QEL
