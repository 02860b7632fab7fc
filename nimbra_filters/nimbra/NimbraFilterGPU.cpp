#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

#include "dravel/data/ConstDataPointer.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "tansic/runtime/CPURuntime.h"
#include "tansic/runtime/GLSLRuntime.h"

namespace QEL {

NimbraFilterGPU::NimbraFilterGPU(boost::shared_ptr<Tansic::Kernel> kernel) : ImageFilterGPU("NimbraFilterGPU") {
    setKernel(std::move(kernel));
}

NimbraFilterGPU::NimbraFilterGPU(const char* name) : ImageFilterGPU(name) {}

NimbraFilterGPU::~NimbraFilterGPU() {
    for (auto& input : inputs_) input.reset();
    output_.reset();
}

void NimbraFilterGPU::setKernel(boost::shared_ptr<Tansic::Kernel> kernel) {
    if (spKernel_) QEL_THROW_PARAMETER("Trying to set new kernel on valid NimbraFilterGPU");
    QEL_ENFORCE(kernel.get() != NULL);
    spKernel_ = std::move(kernel);
    initializeWithKernel();
}

void NimbraFilterGPU::resetKernel(boost::shared_ptr<Tansic::Kernel> kernel) {
    if (!spKernel_) QEL_THROW_PARAMETER("Trying to reset kernel on invalid NimbraFilterGPU");
    QEL_ENFORCE(kernel.get() != NULL);
    // Compile first: a kernel the back ends refuse leaves the node as it was.
    Tansic::CPUPerFrameFunctionsBackEndCompiler frame(kernel, Tansic::CPU_TARGET_BLOCK_INTERPRETER,
                                                      Tansic::CPU_EXECUTION_INTERPRETED);
    Tansic::GLSLPerPixelFunctionsBackEndCompiler glsl(kernel);
    boost::shared_ptr<Tansic::GLSLPerPixelRuntime> runtime(
        new Tansic::GLSLPerPixelRuntime(glsl.perPixelCompiledFunctions()));
    spKernel_ = std::move(kernel);
    spFrameFunctions_ = frame.perFrameCompiledFunctions();
    spGLSLFunctions_ = glsl.perPixelCompiledFunctions();
    spRuntime_ = runtime;
    // The new kernel computes its dependents its own way.
    dependentsState_.stale = true;
}

void NimbraFilterGPU::initializeWithKernel() {
    Tansic::CPUPerFrameFunctionsBackEndCompiler frame(spKernel_, Tansic::CPU_TARGET_BLOCK_INTERPRETER,
                                                      Tansic::CPU_EXECUTION_INTERPRETED);
    spFrameFunctions_ = frame.perFrameCompiledFunctions();
    Tansic::GLSLPerPixelFunctionsBackEndCompiler glsl(spKernel_);
    spGLSLFunctions_ = glsl.perPixelCompiledFunctions();
    spRuntime_.reset(new Tansic::GLSLPerPixelRuntime(spGLSLFunctions_));

    NimbraParameter::initialize();
    setName(spKernel_->name());
    const Tansic::KernelInterface& intf = spKernel_->kernelInterface();
    for (const auto& entry : intf.inputMap()) {
        inputs_.push_back(std::make_unique<Dravel::ConstInput<ImageGPU>>(entry.first, this));
        addImageInput(inputs_.back().get());
        spPixelSizeSet()->setInputPixelSize(entry.first, float2(1.0f, 1.0f));
    }
    NimbraNode::createKernelParameters(*spKernel_, kernelParameters_, *this);
    for (const auto& entry : intf.outputMap()) {
        output_ = std::make_unique<Dravel::ConstOutput<ImageGPU>>(entry.first, this);
        setImageOutput(output_.get());
        spPixelSizeSet()->setOutputPixelSize(entry.first, float2(1.0f, 1.0f));
    }
}

void NimbraFilterGPU::validateDependents() const {
    NimbraNode::validateDependents(kernelParameters_, dependents_, dependentsState_, spFrameFunctions_,
                                   *spPixelSizeSet());
}

BoundingRegion NimbraFilterGPU::needed(const BoundingRegion& region, std::string inputName,
                                       const SourceDomainMap& sourceDomains) const {
    validateDependents();
    Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
    return runtime.needed(region, inputName, sourceDomains, kernelParameters_, dependents_, *spPixelSizeSet());
}

BoundingRegion NimbraFilterGPU::changed(const BoundingRegion& region, std::string inputName,
                                        const SourceDomainMap& sourceDomains) const {
    validateDependents();
    Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
    return runtime.changed(region, inputName, sourceDomains, kernelParameters_, dependents_, *spPixelSizeSet());
}

BoundingRegion NimbraFilterGPU::generated() const {
    validateDependents();
    Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
    return runtime.generated(kernelParameters_, dependents_, *spPixelSizeSet());
}

bool NimbraFilterGPU::willRunInHardware() const {
    if (!spGLSLFunctions_) return false;
    Tansic::GLSLPerPixelRuntime runtime(spGLSLFunctions_);
    return runtime.willRunInHardware();
}

void NimbraFilterGPU::internalProcess() {
    QEL_ENFORCE(spKernel_.get() != NULL);
    boost::shared_ptr<Tansic::GPUInputOutputImageSet> spImageSet(new Tansic::GPUInputOutputImageSet);
    float2 pixelSize(1.0f, 1.0f);
    ImageGPU::tePixelFormat baseFormat = ImageGPU::PIXEL_FORMAT_RGBA8;
    for (unsigned i = 0; i < numberOfImageInputs(); ++i) {
        auto* pImageInput = dynamic_cast<Dravel::ConstInput<ImageGPU>*>(imageInput(i));
        QEL_ENFORCE(pImageInput != NULL);
        const ImageGPU& image = pImageInput->data();
        spImageSet->setInput(pImageInput->name(), pImageInput->dataPointer());
        if (i == 0) {
            pixelSize = image.pixelSize();
            baseFormat = image.pixelFormat();
        }
    }

    const BoundingRect outRect = computeRegionParameter().value().boundingRect();
    QEL_CHECK(outRect != BoundingRect::infinitePlane());

    QEL_ENFORCE(output_ != NULL);
    const std::string& outputName = output_->name();
    const int channels = NimbraNode::outputChannels(*spKernel_, outputName);
    const ImageGPU::tePixelFormat format =
        NimbraNode::gpuOutputFormat(outputPrecisionHintParameter().value(), channels, baseFormat);
    const float2 outputPixelSize =
        spPixelSizeSet()->hasOutput(outputName) ? spPixelSizeSet()->outputPixelSize(outputName) : pixelSize;
    const IntegerRect pixelRect = worldToPixelSpace(outRect, outputPixelSize);

    // Held with a releasable deleter, so a GPU sink can take the image over.
    boost::shared_ptr<ImageGPU> spImage =
        Dravel::makeReleasable(new ImageGPU(pixelRect.offset(), pixelRect.size(), format, outputPixelSize));
    spImageSet->setOutput(outputName, spImage);
    if (!pixelRect.isEmpty()) {
        spImageSet->setFramebuffer(controllerGPU().framebuffer());
        validateDependents();
        spRuntime_->run(kernelParameters_, dependents_, spImageSet);
    }

    auto* pOutput = dynamic_cast<Dravel::ConstOutput<ImageGPU>*>(output_.get());
    QEL_ENFORCE(pOutput != NULL);
    spImageSet.reset();
    pOutput->setData(spImage);
    if (Dravel::InputConnector* connected = pOutput->connectedInput()) connected->notifyNodeDataAvailable();
}

NimbraFilterGPUEmitter::NimbraFilterGPUEmitter(boost::shared_ptr<Tansic::Kernel> kernel)
    : NimbraFilterGPU(std::move(kernel)) {}

NimbraFilterGPUEmitter::~NimbraFilterGPUEmitter() = default;

void NimbraFilterGPUEmitter::emit() {
    struct Ready {
        bool& mark;
        explicit Ready(bool& m) : mark(m) { mark = true; }
        ~Ready() { mark = false; }
    } ready(ready_);
    process();
}

} // namespace QEL
