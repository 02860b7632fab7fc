#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "dravel/connectors/Inputs.h"
#include "dravel/data/ConstDataPointer.h"
#include "pellor/ImageCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayBase.h"

namespace QEL {

// Draws a CPU image through a texture. Given a texture kept by the caller it
// uploads only a frame the texture does not hold yet; without one it uploads
// into a texture of its own on every render. The graph may run on another
// thread than the one that draws: the image changes hands under a lock, and
// the one being drawn stays alive while it is drawn.
class ImageDisplayCPU : public ImageDisplayBase {
public:
    ImageDisplayCPU();
    ~ImageDisplayCPU() override;

    BoundingRegion boundingRegion() const override;
    using ImageDisplayBase::render;
    void render() override;
    void render(DisplayTexture& kept) override;
    int2 offset() const override;
    size2 size() const override;

protected:
    void internalProcess() override;

private:
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstDataPointer<ImageCPU> o_Image;
    // Counts the images that reached the node: each is a new frame.
    std::uint64_t frame_ = 0;
    mutable std::mutex imageLock_;
    // Tells a kept texture which node its frame came from; a texture outliving
    // the node sees it expired.
    const std::shared_ptr<const int> identity_ = std::make_shared<const int>(0);
    Dravel::ConstDataPointer<ImageCPU> held(std::uint64_t* frame = nullptr) const;
};

} // namespace QEL
