/*
 * Brings host images into the graph through a short chain of nodes: a source, then a transfer node
 * if source and pipeline are on different sides, then the channel permutation if wanted. The chain
 * is made and wired once, in build, and its nodes join a controller afterwards. Loading and
 * reading images go straight to the source node, while the graph connects to the last node of the
 * chain. The adapter holds the nodes through shared pointers, so copies work on the same chain.
 */
#include "nimbra_filters/ternio/TNImageInputAdapter.h"

#include "dravel/NodeLibrarian.h"
#include "dravel/connectors/Connector.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/LumetraController.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

const char* const kPermutationClientID = "MRVN LinearColorTransformTN";

} // namespace

boost::shared_ptr<ImageFilter> makeChannelPermutation(bool gpu, const float4x4& m) {
    Dravel::Node* node = Dravel::NodeLibrarian::Instance().createNodeByClientID(
        kPermutationClientID, gpu ? Dravel::GPU_TARGET : Dravel::CPU_TARGET);
    auto* filter = dynamic_cast<ImageFilter*>(node);
    // The cast also fails for a null node, and deleting null does nothing, so one branch covers
    // both an unknown client ID and a node of another kind.
    if (!filter) {
        delete node;
        QEL_THROW_INTERNAL("swizzle_.get() != NULL");
    }
    // From here the shared pointer frees the node if the parameter "M" is missing or is not a
    // float4x4.
    boost::shared_ptr<ImageFilter> swizzle(filter);
    auto* parameter = dynamic_cast<Dravel::Parameter<float4x4>*>(swizzle->parameter("M"));
    if (!parameter) QEL_THROW_INTERNAL("swizzle_->parameter(\"M\")");
    parameter->setValue(m);
    return swizzle;
}

// The count includes the handle itself. With two copies of an adapter, the first to go sees 2 and
// just drops its share; the second sees 1 and removes the node. Removal comes before the reset
// because the controller needs a node that is still alive. A node that never joined a controller
// is simply dropped.
void releaseAdapterNode(boost::shared_ptr<ImageFilter>& handle) {
    if (handle && handle.use_count() == 1 && handle->controller()) handle->controller()->removeNode(handle.get());
    handle.reset();
}

// Host channels (a, b, c, d) become (d, a, b, c): channel 0 takes host channel 3, channel 1 takes
// 0, and so on. This relies on the other entries of a new matrix being zero. It must stay the
// inverse of TNImageOutputAdapter::outputMatrix.
float4x4 TNImageInputAdapter::inputMatrix() {
    float4x4 m;
    m(0, 3) = 1.0f;
    m(1, 0) = 1.0f;
    m(2, 1) = 1.0f;
    m(3, 2) = 1.0f;
    return m;
}

TNImageInputAdapter::TNImageInputAdapter() {
    build(true, true, true);
}

TNImageInputAdapter::TNImageInputAdapter(const char*, LumetraController* controller, bool gpuPipeline,
                                         bool gpuInput, bool needTransform) {
    build(gpuPipeline, gpuInput, needTransform);
    // Must follow build, as setController adds the nodes that build makes.
    if (controller) setController(*controller);
}

TNImageInputAdapter::~TNImageInputAdapter() {
    // Consumers first, so no connector of a dying node is left half wired.
    releaseAdapterNode(swizzle_);
    releaseAdapterNode(transfer_);
    releaseAdapterNode(inputNode_);
}

void TNImageInputAdapter::build(bool pipelineOnGPU, bool inputOnGPU, bool transform) {
    gpuPipeline = pipelineOnGPU;
    gpuInput = inputOnGPU;
    needTransform = transform;
    if (gpuInput) {
        auto* source = new ImageGPUInput;
        inputNode_.reset(source);
        // Typed view of the node that inputNode_ owns. Just one of gpuInputPtr_ and cpuInputPtr_
        // is set, and the other methods tell the kind of source by it.
        gpuInputPtr_ = source;
        if (!gpuPipeline) transfer_.reset(new GPU2CPU);
    } else {
        auto* source = new ImageCPUInput;
        inputNode_.reset(source);
        cpuInputPtr_ = source;
        if (gpuPipeline) transfer_.reset(new CPU2GPU);
    }
    // Sits after the transfer, so its target follows the pipeline and not the input: a CPU input
    // to a GPU pipeline is permuted on the GPU.
    if (needTransform) swizzle_ = makeChannelPermutation(gpuPipeline, inputMatrix());

    if (transfer_) Dravel::Connect(inputNode_->imageOutput(), transfer_->imageInput(0u));
    if (swizzle_) {
        ImageFilter* last = transfer_ ? transfer_.get() : inputNode_.get();
        Dravel::Connect(last->imageOutput(), swizzle_->imageInput(0u));
    }
    // Not owning: it stays valid because this adapter also holds the node through one of its
    // shared pointers.
    outputNode_ = swizzle_ ? swizzle_.get() : transfer_ ? transfer_.get()
                                                        : inputNode_.get();
}

// The destructor does not use controller_ but asks each node for its own controller.
void TNImageInputAdapter::setController(LumetraController& controller) {
    controller_ = &controller;
    controller.addNode(inputNode_.get());
    if (transfer_) controller.addNode(transfer_.get());
    if (swizzle_) controller.addNode(swizzle_.get());
}

// Throws for an adapter with a GPU source: the image is not fetched across from the other side.
ImageCPU* TNImageInputAdapter::releaseImageCPU() {
    if (!cpuInputPtr_) QEL_THROW_INTERNAL("cpuInputPtr_");
    return cpuInputPtr_->releaseImageCPU();
}

const ImageCPU* TNImageInputAdapter::getImageCPU() const {
    if (!cpuInputPtr_) QEL_THROW_INTERNAL("cpuInputPtr_");
    // In a const method the pointee is still non-const; the cast makes the call go to the const
    // getImageCPU.
    return static_cast<const ImageCPUInput*>(cpuInputPtr_)->getImageCPU();
}

ImageGPU* TNImageInputAdapter::releaseImageGPU() {
    if (!gpuInputPtr_) QEL_THROW_INTERNAL("gpuInputPtr_");
    return gpuInputPtr_->releaseImageGPU();
}

const ImageGPU* TNImageInputAdapter::getImageGPU() const {
    if (!gpuInputPtr_) QEL_THROW_INTERNAL("gpuInputPtr_");
    return gpuInputPtr_->getImageGPU();
}

// The data goes to whichever source exists, without conversion here; a change of side is left to
// the transfer node when the graph runs.
void TNImageInputAdapter::load8BitUnsignedImageData(const unsigned char* pixels, const IntegerRect& rect,
                                                    float2 pixelSize, tePixelFormat format, unsigned int rowLength) {
    if (gpuInputPtr_)
        gpuInputPtr_->load8BitUnsignedImageData(pixels, rect, pixelSize, format, rowLength);
    else if (cpuInputPtr_)
        cpuInputPtr_->load8BitUnsignedImageData(pixels, rect, pixelSize, format, rowLength);
}

void TNImageInputAdapter::load16BitUnsignedImageData(const unsigned short* pixels, const IntegerRect& rect,
                                                     float2 pixelSize, tePixelFormat format, unsigned int rowLength) {
    if (gpuInputPtr_)
        gpuInputPtr_->load16BitUnsignedImageData(pixels, rect, pixelSize, format, rowLength);
    else if (cpuInputPtr_)
        cpuInputPtr_->load16BitUnsignedImageData(pixels, rect, pixelSize, format, rowLength);
}

// Takes the same pointer type as load16BitUnsignedImageData, so the compiler cannot catch a
// mix-up: the method chosen decides how the 16 bits are read.
void TNImageInputAdapter::load16BitFloatImageData(const unsigned short* pixels, const IntegerRect& rect,
                                                  float2 pixelSize, tePixelFormat format, unsigned int rowLength) {
    if (gpuInputPtr_)
        gpuInputPtr_->load16BitFloatImageData(pixels, rect, pixelSize, format, rowLength);
    else if (cpuInputPtr_)
        cpuInputPtr_->load16BitFloatImageData(pixels, rect, pixelSize, format, rowLength);
}

void TNImageInputAdapter::load32BitFloatImageData(const float* pixels, const IntegerRect& rect, float2 pixelSize,
                                                  tePixelFormat format, unsigned int rowLength) {
    if (gpuInputPtr_)
        gpuInputPtr_->load32BitFloatImageData(pixels, rect, pixelSize, format, rowLength);
    else if (cpuInputPtr_)
        cpuInputPtr_->load32BitFloatImageData(pixels, rect, pixelSize, format, rowLength);
}

} // namespace QEL
