#pragma once
#include <mutex>

#include "dravel/connectors/Inputs.h"
#include "dravel/data/ConstDataPointer.h"
#include "pellor/ImageCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"

namespace QEL {

// Draws a CPU image by uploading it into a texture on every render. The
// graph may run on another thread than the one that draws: the image changes
// hands under a lock, and the one being drawn stays alive while it is drawn.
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
    mutable std::mutex imageLock_;
    Dravel::ConstDataPointer<ImageCPU> held() const;
};

} // namespace QEL
