#pragma once
// Input adapter of the motion-graphics host: a source node for CPU images or
// GPU textures, a transfer node when the host and the pipeline sit on
// different sides, and the channel permutation that shifts the host's
// channels by one place on their way into the graph.
#include <boost/shared_ptr.hpp>

#include "nimbra_filters/adapters/ImageInputAdapter.h"
#include "qel_core/Matrices.h"

namespace QEL {

class ImageCPUInput;
class ImageGPUInput;

class TNImageInputAdapter : public ImageInputAdapter {
public:
    // GPU source, GPU pipeline, permutation; no controller.
    TNImageInputAdapter();
    // The name is not kept. The nodes join `controller` when it is given.
    TNImageInputAdapter(const char* name, LumetraController* controller, bool gpuPipeline, bool gpuInput,
                        bool needTransform);
    // Copies share the nodes.
    TNImageInputAdapter(const TNImageInputAdapter&) = default;
    TNImageInputAdapter& operator=(const TNImageInputAdapter&) = default;
    // The last copy takes its nodes out of their controller.
    ~TNImageInputAdapter() override;

    ImageFilter* inputNode() const override { return inputNode_.get(); }
    ImageFilter* outputNode() const override { return outputNode_; }

    using ImageInputAdapter::getImageCPU;
    using ImageInputAdapter::getImageGPU;
    ImageCPU* releaseImageCPU() override;
    const ImageCPU* getImageCPU() const override;
    ImageGPU* releaseImageGPU() override;
    const ImageGPU* getImageGPU() const override;
    void setController(LumetraController& controller) override;

    // Handed on unchanged to the source node.
    void load8BitUnsignedImageData(const unsigned char* pixels, const IntegerRect& rect, float2 pixelSize,
                                   tePixelFormat format, unsigned int rowLength) override;
    void load16BitUnsignedImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                    tePixelFormat format, unsigned int rowLength) override;
    void load16BitFloatImageData(const unsigned short* pixels, const IntegerRect& rect, float2 pixelSize,
                                 tePixelFormat format, unsigned int rowLength) override;
    void load32BitFloatImageData(const float* pixels, const IntegerRect& rect, float2 pixelSize,
                                 tePixelFormat format, unsigned int rowLength) override;

    // The transfer and permutation nodes; null when the chain has none.
    ImageFilter* transferNode() const { return transfer_.get(); }
    ImageFilter* swizzleNode() const { return swizzle_.get(); }

    // The permutation matrix of the way in: channel i of the graph's image is
    // channel (i + 3) % 4 of the host's.
    static float4x4 inputMatrix();

private:
    void build(bool gpuPipeline, bool gpuInput, bool needTransform);

    boost::shared_ptr<ImageFilter> inputNode_;
    ImageFilter* outputNode_ = nullptr;
    boost::shared_ptr<ImageFilter> transfer_;
    boost::shared_ptr<ImageFilter> swizzle_;
    bool gpuPipeline = true;
    bool gpuInput = true;
    bool needTransform = true;
    ImageGPUInput* gpuInputPtr_ = nullptr;
    ImageCPUInput* cpuInputPtr_ = nullptr;
    LumetraController* controller_ = nullptr;
};

// The channel-permutation node of the host adapters, from the registry by
// client ID for the given target, with "M" set; InternalException
// "swizzle_.get() != NULL" when the registry has none.
boost::shared_ptr<ImageFilter> makeChannelPermutation(bool gpu, const float4x4& m);
// Takes each node out of its controller when `handle` is its last holder.
void releaseAdapterNode(boost::shared_ptr<ImageFilter>& handle);

} // namespace QEL
