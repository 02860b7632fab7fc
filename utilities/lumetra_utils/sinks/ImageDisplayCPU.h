#pragma once
#include "dravel/connectors/Inputs.h"
#include "dravel/data/ConstDataPointer.h"
#include "pellor/ImageCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"

namespace QEL {

// Draws a CPU image by uploading it into a texture on every render.
class ImageDisplayCPU : public ImageDisplayBase {
public:
    ImageDisplayCPU();
    ~ImageDisplayCPU() override;

    BoundingRegion boundingRegion() const override;
    void render() override;
    int2 offset() const override;
    size2 size() const override;

protected:
    void internalProcess() override;

private:
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstDataPointer<ImageCPU> o_Image;
};

} // namespace QEL
