#include "nimbra_filters/nimbra/NimbraFilterCPU.h"

#include "dravel/controllers/AbstractController.h"
#include "dravel/data/ConstDataPointer.h"
#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/runtime/CPURuntime.h"

namespace QEL {

namespace {

// Placeholder format the per-pixel functions are first compiled for; the
// runtime takes whatever formats a run brings.
const int kPlaceholderFormat = ImageCPU::PIXEL_FORMAT_LUMINANCE8;

} // namespace

NimbraFilterCPU::NimbraFilterCPU(boost::shared_ptr<Tansic::Kernel> kernel) : ImageFilter("NimbraFilterCPU") {
    setKernel(std::move(kernel));
}

NimbraFilterCPU::NimbraFilterCPU(const char* name) : ImageFilter(name) {}

NimbraFilterCPU::~NimbraFilterCPU() {
    for (auto& input : inputs_) input.reset();
    output_.reset();
}

void NimbraFilterCPU::setKernel(boost::shared_ptr<Tansic::Kernel> kernel) {
    if (spKernel_) QEL_THROW_PARAMETER("Trying to set new kernel on valid NimbraFilterCPU");
    QEL_ENFORCE(kernel.get() != NULL);
    spKernel_ = std::move(kernel);
    initializeWithKernel();
}

void NimbraFilterCPU::resetKernel(boost::shared_ptr<Tansic::Kernel> kernel) {
    if (!spKernel_) QEL_THROW_PARAMETER("Trying to reset kernel on invalid NimbraFilterCPU");
    QEL_ENFORCE(kernel.get() != NULL);
    // Compile before swapping anything, so a kernel the back ends refuse
    // leaves the node as it was.
    Tansic::CPUPerFrameFunctionsBackEndCompiler frame(kernel, Tansic::CPU_TARGET_BLOCK_INTERPRETER,
                                                      Tansic::CPU_EXECUTION_INTERPRETED);
    Tansic::CPUPixelFormatMap inputs, outputs;
    for (const auto& input : inputs_) inputs[input->name()] = kPlaceholderFormat;
    if (output_) outputs[output_->name()] = kPlaceholderFormat;
    Tansic::CPUPerPixelFunctionsBackEndCompiler pixel(kernel, Tansic::CPU_TARGET_BLOCK_INTERPRETER, inputs, outputs);
    spKernel_ = std::move(kernel);
    spFrameFunctions_ = frame.perFrameCompiledFunctions();
    spPixelFunctions_ = pixel.perPixelCompiledFunctions();
    dependentsState_.stale = true;
}

void NimbraFilterCPU::initializeWithKernel() {
    NimbraParameter::initialize();
    setName(spKernel_->name());
    const Tansic::KernelInterface& intf = spKernel_->kernelInterface();
    Tansic::CPUPixelFormatMap inputFormats, outputFormats;
    for (const auto& entry : intf.inputMap()) {
        inputs_.push_back(std::make_unique<Dravel::ConstInput<ImageCPU>>(entry.first, this));
        addImageInput(inputs_.back().get());
        spPixelSizeSet()->setInputPixelSize(entry.first, float2(1.0f, 1.0f));
        inputFormats[entry.first] = kPlaceholderFormat;
    }
    NimbraNode::createKernelParameters(*spKernel_, kernelParameters_, *this);
    for (const auto& entry : intf.outputMap()) {
        output_ = std::make_unique<Dravel::ConstOutput<ImageCPU>>(entry.first, this);
        setImageOutput(output_.get());
        spPixelSizeSet()->setOutputPixelSize(entry.first, float2(1.0f, 1.0f));
        outputFormats[entry.first] = kPlaceholderFormat;
    }
    compileFrameFunctions();
    compilePixelFunctions(inputFormats, outputFormats);
}

void NimbraFilterCPU::compileFrameFunctions() {
    Tansic::CPUPerFrameFunctionsBackEndCompiler compiler(spKernel_, Tansic::CPU_TARGET_BLOCK_INTERPRETER,
                                                         Tansic::CPU_EXECUTION_INTERPRETED);
    spFrameFunctions_ = compiler.perFrameCompiledFunctions();
}

void NimbraFilterCPU::compilePixelFunctions(const Tansic::CPUPixelFormatMap& inputs,
                                            const Tansic::CPUPixelFormatMap& outputs) {
    Tansic::CPUPerPixelFunctionsBackEndCompiler compiler(spKernel_, Tansic::CPU_TARGET_BLOCK_INTERPRETER, inputs,
                                                         outputs);
    spPixelFunctions_ = compiler.perPixelCompiledFunctions();
}

void NimbraFilterCPU::validateDependents() const {
    NimbraNode::validateDependents(kernelParameters_, dependents_, dependentsState_, spFrameFunctions_,
                                   *spPixelSizeSet());
}

BoundingRegion NimbraFilterCPU::needed(const BoundingRegion& region, std::string inputName,
                                       const SourceDomainMap& sourceDomains) const {
    validateDependents();
    Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
    return runtime.needed(region, inputName, sourceDomains, kernelParameters_, dependents_, *spPixelSizeSet());
}

BoundingRegion NimbraFilterCPU::changed(const BoundingRegion& region, std::string inputName,
                                        const SourceDomainMap& sourceDomains) const {
    validateDependents();
    Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
    return runtime.changed(region, inputName, sourceDomains, kernelParameters_, dependents_, *spPixelSizeSet());
}

BoundingRegion NimbraFilterCPU::generated() const {
    validateDependents();
    Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
    return runtime.generated(kernelParameters_, dependents_, *spPixelSizeSet());
}

void NimbraFilterCPU::internalProcess() {
    QEL_ENFORCE(spKernel_.get() != NULL);
    QEL_ENFORCE(controller() != NULL);
    spImageSet_.reset(new Tansic::CPUInputOutputImageSet);
    float2 pixelSize(1.0f, 1.0f);
    ImageCPU::tePixelFormat baseFormat = ImageCPU::PIXEL_FORMAT_RGBA8;
    Tansic::CPUPixelFormatMap inputFormats, outputFormats;
    for (unsigned i = 0; i < numberOfImageInputs(); ++i) {
        auto* pImageInput = dynamic_cast<Dravel::ConstInput<ImageCPU>*>(imageInput(i));
        QEL_ENFORCE(pImageInput != NULL);
        const ImageCPU& image = pImageInput->data();
        spImageSet_->setInput(pImageInput->name(), pImageInput->dataPointer());
        inputFormats[pImageInput->name()] = image.pixelFormat();
        if (i == 0) {
            baseFormat = image.pixelFormat();
            pixelSize = image.pixelSize();
        }
    }

    const BoundingRect outRect = computeRegionParameter().value().boundingRect();
    // An unbounded region has no pixels: refused as the GPU node does.
    QEL_CHECK(outRect != BoundingRect::infinitePlane());

    QEL_ENFORCE(output_ != NULL);
    const std::string& outputName = output_->name();
    const int channels = NimbraNode::outputChannels(*spKernel_, outputName);
    const ImageCPU::tePixelFormat format =
        NimbraNode::cpuOutputFormat(outputPrecisionHintParameter().value(), channels, baseFormat);
    const float2 outputPixelSize =
        spPixelSizeSet()->hasOutput(outputName) ? spPixelSizeSet()->outputPixelSize(outputName) : pixelSize;
    // The output's pixels are counted in the output's own pixel size.
    pixelRect_ = worldToPixelSpace(outRect, outputPixelSize);

    controller()->wait();

    spOutputImage_ = Dravel::makeReleasable(new ImageCPU(format, pixelRect_.width(), pixelRect_.height(),
                                                         outputPixelSize, pixelRect_.x(), pixelRect_.y(), 0, 0));
    spImageSet_->setOutput(outputName, spOutputImage_);
    outputFormats[outputName] = format;

    if (!pixelRect_.isEmpty()) {
        validateDependents();
        if (!spPixelFunctions_) compilePixelFunctions(inputFormats, outputFormats);
        runSlices();
    }

    auto* pOutput = dynamic_cast<Dravel::ConstOutput<ImageCPU>*>(output_.get());
    QEL_ENFORCE(pOutput != NULL);
    ReleasableDeleter<ImageCPU>* deleter = boost::get_deleter<ReleasableDeleter<ImageCPU>>(spOutputImage_);
    QEL_ENFORCE(deleter != NULL);
    ImageCPU* image = spOutputImage_.get();
    deleter->released = true;
    spOutputImage_.reset();
    // The run's images are not kept past the run.
    spImageSet_.reset();
    pOutput->setData(Dravel::makeReleasable(image));
    if (Dravel::InputConnector* connected = pOutput->connectedInput()) connected->notifyNodeDataAvailable();
}

void NimbraFilterCPU::runSlices() {
    Dravel::AbstractController* pController = controller();
    QEL_ENFORCE(pController != NULL);
    sliceEngine_.reset();
    // The workers write into the output image: this thread must not leave
    // (and free the image) before every slice has finished.
    struct WaitForSlices {
        Dravel::AbstractController* controller;
        bool armed = true;
        ~WaitForSlices() {
            if (!armed) return;
            try {
                controller->wait();
            } catch (...) {
                // The exception already on its way is the one reported.
            }
        }
    } guard{pController};
    reProcess();
    guard.armed = false;
    pController->wait();
}

void NimbraFilterCPU::reProcess() {
    const int slice = sliceEngine_.registerSliceBegin() - 1;
    Dravel::AbstractController* pController = controller();
    const unsigned threads = pController->threadsAvailable();
    const int width = int(pixelRect_.width()), height = int(pixelRect_.height());
    int first = 0, end = 0;
    sliceEngine_.calculateRowsAndSlices(first, end, slice, height, threads);
    if (threads > 0 && slice < sliceEngine_.numberOfSlices() - 1) pController->reProcess(*this);
    if (width > 0 && height > 0 && spPixelFunctions_ && end > first) {
        Tansic::CPUPerPixelRuntime runtime(spPixelFunctions_);
        runtime.run(kernelParameters_, dependents_, spImageSet_, IntegerRect(0, first, unsigned(width), unsigned(end - first)));
    }
}

NimbraFilterCPUEmitter::NimbraFilterCPUEmitter(boost::shared_ptr<Tansic::Kernel> kernel)
    : NimbraFilterCPU(std::move(kernel)) {}

NimbraFilterCPUEmitter::~NimbraFilterCPUEmitter() = default;

void NimbraFilterCPUEmitter::emit() {
    struct Ready {
        bool& mark;
        explicit Ready(bool& m) : mark(m) { mark = true; }
        ~Ready() { mark = false; }
    } ready(ready_);
    process();
}

} // namespace QEL
