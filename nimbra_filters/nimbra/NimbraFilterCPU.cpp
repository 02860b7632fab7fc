#include "nimbra_filters/nimbra/NimbraFilterCPU.h"

#include "dravel/controllers/AbstractController.h"
#include "dravel/data/ConstDataPointer.h"
#include "lumetra/graph/LumetraController.h"
#include "nimbra_filters/Library.h"
#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/runtime/CPURuntime.h"

namespace QEL {

namespace {

// Placeholder format the per-pixel functions are first compiled for: only
// the register program is made then. Machine code is compiled at the first
// run, for the formats that run brings (and for other formats when a later
// run brings them), and comes from the node library when another node has
// compiled the same program for the same formats.
const int kPlaceholderFormat = ImageCPU::PIXEL_FORMAT_LUMINANCE8;

} // namespace

NimbraFilterCPU::NimbraFilterCPU(boost::shared_ptr<Tansic::Kernel> kernel)
    : NimbraFilterCPU() {
    setKernel(std::move(kernel));
}

NimbraFilterCPU::NimbraFilterCPU(const char* name)
    : KernelFilter(name, "NimbraFilterCPU") {}

NimbraFilterCPU::~NimbraFilterCPU() = default;

void NimbraFilterCPU::compilePixelFunctions(const boost::shared_ptr<Tansic::Kernel>& kernel) {
    Tansic::CPUPixelFormatMap inputs, outputs;
    for (const auto& input : inputs_) inputs[input->name()] = kPlaceholderFormat;
    if (output_) outputs[output_->name()] = kPlaceholderFormat;
    Tansic::CPUPerPixelFunctionsBackEndCompiler compiler(kernel, Tansic::CPU_TARGET_BLOCK_INTERPRETER, inputs, outputs,
                                                         NimbraFilters::Library::machineCode());
    spPixelFunctions_ = compiler.perPixelCompiledFunctions();
}

void NimbraFilterCPU::compilePixelFunctions(const Tansic::CPUPixelFormatMap& inputs,
                                            const Tansic::CPUPixelFormatMap& outputs) {
    Tansic::CPUPerPixelFunctionsBackEndCompiler compiler(spKernel_, Tansic::CPU_TARGET_BLOCK_INTERPRETER, inputs,
                                                         outputs, NimbraFilters::Library::machineCode());
    spPixelFunctions_ = compiler.perPixelCompiledFunctions();
}

void NimbraFilterCPU::internalProcess() {
    QEL_ENFORCE(spKernel_.get() != NULL);
    QEL_ENFORCE(controller() != NULL);
    spImageSet_.reset(new Tansic::CPUInputOutputImageSet);
    Tansic::CPUPixelFormatMap inputFormats, outputFormats;
    const RunOutput out = planRun(
        [&](Dravel::ConstInput<ImageCPU>& input, const ImageCPU& image) {
            spImageSet_->setInput(input.name(), input.dataPointer());
            inputFormats[input.name()] = image.pixelFormat();
        },
        NimbraNode::cpuOutputFormat);
    const std::string& outputName = out.name;
    const ImageCPU::tePixelFormat format = out.format;
    const float2 outputPixelSize = out.pixelSize;
    pixelRect_ = out.pixelRect;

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
        if (const auto* graph = dynamic_cast<const LumetraController*>(pController))
            runtime.setStopFlag(graph->stopFlag());
        runtime.run(kernelParameters_, dependents_, spImageSet_, IntegerRect(0, first, unsigned(width), unsigned(end - first)));
    }
}

} // namespace QEL
