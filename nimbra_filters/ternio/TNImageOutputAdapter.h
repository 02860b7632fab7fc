#pragma once
// Output adapter of the motion-graphics host: the channel permutation that
// undoes the input side's shift, a transfer node when the pipeline and the
// host sit on different sides, and a sink for CPU images or GPU textures.
#include <boost/shared_ptr.hpp>

#include "nimbra_filters/adapters/ImageOutputAdapter.h"
#include "qel_core/Matrices.h"

namespace QEL {

class ImageCPUOutput;
class ImageGPUOutput;
class LumetraController;

class TNImageOutputAdapter : public ImageOutputAdapter {
public:
    // The name is not kept; the nodes join the controller at once.
    TNImageOutputAdapter(const char* name, boost::shared_ptr<LumetraController> controller, bool gpuPipeline,
                         bool gpuOutput, bool needTransform);
    // Copies share the nodes.
    TNImageOutputAdapter(const TNImageOutputAdapter&) = default;
    TNImageOutputAdapter& operator=(const TNImageOutputAdapter&) = default;
    // The last copy takes its nodes out of the controller.
    ~TNImageOutputAdapter() override;

    const ImageCPU* getImageCPU() const override;
    ImageCPU* releaseImageCPU() override;
    const ImageGPU* getImageGPU() const override;
    ImageGPU* releaseImageGPU() override;
    // The permutation node if any, else the transfer node if any, else the sink.
    ImageFilter* inputNode() override;
    ImageFilter* outputNode() override { return outputNode_.get(); }
    ImageFilter* inputNode() const { return const_cast<TNImageOutputAdapter*>(this)->inputNode(); }
    ImageFilter* outputNode() const { return outputNode_.get(); }
    void doWrite(std::ostream& os) const override;

    ImageFilter* transferNode() const { return transfer_.get(); }
    ImageFilter* swizzleNode() const { return swizzle_.get(); }

    // The permutation matrix of the way out, the inverse of the way in.
    static float4x4 outputMatrix();

private:
    boost::shared_ptr<ImageFilter> outputNode_;
    boost::shared_ptr<ImageFilter> transfer_;
    boost::shared_ptr<ImageFilter> swizzle_;
    bool gpuPipeline;
    bool gpuOutput;
    bool needTransform;
    ImageGPUOutput* gpuOutputPtr_ = nullptr;
    ImageCPUOutput* cpuOutputPtr_ = nullptr;
    boost::shared_ptr<LumetraController> controller_;
};

} // namespace QEL
