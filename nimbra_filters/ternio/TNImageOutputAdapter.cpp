/*
 * Takes the graph's result back to the host through the input adapter's chain in reverse: channel
 * permutation, then a transfer node if pipeline and output are on different sides, then a sink
 * that holds the image. The constructor makes, wires and registers the nodes that are needed. The
 * graph connects to the first node of the chain, and the host reads or takes the image from the
 * sink.
 */
#include "nimbra_filters/ternio/TNImageOutputAdapter.h"

#include <ostream>

#include "dravel/connectors/Connector.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/LumetraController.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "nimbra_filters/ternio/TNImageInputAdapter.h"
#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

template <class Image>
void writeImage(std::ostream& os, const char* kind, const Image& image) {
    os << kind << " " << image.width() << "x" << image.height() << " at (" << image.offset().x << ", "
       << image.offset().y << ") format " << int(image.pixelFormat()) << "\n";
}

} // namespace

// Undoes TNImageInputAdapter::inputMatrix: graph channels (d, a, b, c) become (a, b, c, d) again,
// as channel 0 takes 1 and channel 3 takes 0. Change both matrices together.
float4x4 TNImageOutputAdapter::outputMatrix() {
    float4x4 m;
    m(3, 0) = 1.0f;
    m(0, 1) = 1.0f;
    m(1, 2) = 1.0f;
    m(2, 3) = 1.0f;
    return m;
}

TNImageOutputAdapter::TNImageOutputAdapter(const char*, boost::shared_ptr<LumetraController> controller,
                                           bool pipelineOnGPU, bool outputOnGPU, bool transform)
    : gpuPipeline(pipelineOnGPU), gpuOutput(outputOnGPU), needTransform(transform),
      controller_(std::move(controller)) {
    if (gpuOutput) {
        auto* sink = new ImageGPUOutput;
        outputNode_.reset(sink);
        gpuOutputPtr_ = sink;
        // The direction is from pipeline to output, so the same pair of flags needs the opposite
        // node to the one in the input adapter.
        if (!gpuPipeline) transfer_.reset(new CPU2GPU);
    } else {
        auto* sink = new ImageCPUOutput;
        outputNode_.reset(sink);
        cpuOutputPtr_ = sink;
        if (gpuPipeline) transfer_.reset(new GPU2CPU);
    }
    // Runs before the transfer and therefore on the pipeline's side.
    if (needTransform) swizzle_ = makeChannelPermutation(gpuPipeline, outputMatrix());

    // With neither transfer nor permutation there is nothing to wire: the sink itself is the
    // chain's first node.
    if (transfer_) {
        if (swizzle_) Dravel::Connect(swizzle_->imageOutput(), transfer_->imageInput(0u));
        Dravel::Connect(transfer_->imageOutput(), outputNode_->imageInput(0u));
    } else if (swizzle_) {
        Dravel::Connect(swizzle_->imageOutput(), outputNode_->imageInput(0u));
    }

    if (controller_) {
        controller_->addNode(outputNode_.get());
        if (transfer_) controller_->addNode(transfer_.get());
        if (swizzle_) controller_->addNode(swizzle_.get());
    }
}

// Goes from the sink back to the permutation, so each consumer leaves before the node that feeds
// it. The member controller_ is released only after this body, which keeps that controller alive
// during the removals.
TNImageOutputAdapter::~TNImageOutputAdapter() {
    releaseAdapterNode(outputNode_);
    releaseAdapterNode(transfer_);
    releaseAdapterNode(swizzle_);
}

ImageFilter* TNImageOutputAdapter::inputNode() {
    if (swizzle_) return swizzle_.get();
    if (transfer_) return transfer_.get();
    return outputNode_.get();
}

// Only the side chosen at construction can be read; asking for the other kind throws instead of
// converting.
const ImageCPU* TNImageOutputAdapter::getImageCPU() const {
    if (!cpuOutputPtr_) QEL_THROW_INTERNAL("cpuOutputPtr_");
    return cpuOutputPtr_->getImageCPU();
}

ImageCPU* TNImageOutputAdapter::releaseImageCPU() {
    if (!cpuOutputPtr_) QEL_THROW_INTERNAL("cpuOutputPtr_");
    return cpuOutputPtr_->releaseImageCPU();
}

const ImageGPU* TNImageOutputAdapter::getImageGPU() const {
    if (!gpuOutputPtr_) QEL_THROW_INTERNAL("gpuOutputPtr_");
    return gpuOutputPtr_->getImageGPU();
}

ImageGPU* TNImageOutputAdapter::releaseImageGPU() {
    if (!gpuOutputPtr_) QEL_THROW_INTERNAL("gpuOutputPtr_");
    return gpuOutputPtr_->releaseImageGPU();
}

void TNImageOutputAdapter::doWrite(std::ostream& os) const {
    os << "TNImageOutputAdapter\n";
    // An image line appears only once the sink holds an image, so writing before the first run is
    // allowed.
    if (cpuOutputPtr_ && cpuOutputPtr_->getImageCPU()) writeImage(os, "ImageCPU", *cpuOutputPtr_->getImageCPU());
    if (gpuOutputPtr_ && gpuOutputPtr_->getImageGPU()) writeImage(os, "ImageGPU", *gpuOutputPtr_->getImageGPU());
    if (ImageFilter* first = inputNode()) os << *first;
    if (outputNode_) os << *outputNode_;
    os << "gpuPipeline : " << (gpuPipeline ? 1 : 0) << "\n";
    os << "gpuOutput : " << (gpuOutput ? 1 : 0) << "\n";
    os << "needTransform : " << (needTransform ? 1 : 0) << "\n";
}

} // namespace QEL
