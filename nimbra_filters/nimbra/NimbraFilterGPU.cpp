/*
 * Renders a compiled kernel with its GLSL program. Compiling leaves a runtime in the node that
 * serves run after run; each run plans the output, collects the input and output images in a set
 * made for that run alone, lets the runtime draw into it and passes the image on through the
 * output connector. A kernel must have been set before the first run.
 */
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

NimbraFilterGPU::NimbraFilterGPU(boost::shared_ptr<Tansic::Kernel> kernel)
    : NimbraFilterGPU() {
    // Called from this body because virtual calls made here reach this class's
    // compilePixelFunctions, which they would not during the base constructor.
    setKernel(std::move(kernel));
}

NimbraFilterGPU::NimbraFilterGPU(const char* name)
    : KernelFilter(name, "NimbraFilterGPU") {}

NimbraFilterGPU::~NimbraFilterGPU() = default;

void NimbraFilterGPU::compilePixelFunctions(const boost::shared_ptr<Tansic::Kernel>& kernel) {
    Tansic::GLSLPerPixelFunctionsBackEndCompiler glsl(kernel);
    // Built in a local first: if compiling or building the runtime throws, both members keep their
    // former values and still match.
    boost::shared_ptr<Tansic::GLSLPerPixelRuntime> runtime(
        new Tansic::GLSLPerPixelRuntime(glsl.perPixelCompiledFunctions()));
    spGLSLFunctions_ = glsl.perPixelCompiledFunctions();
    spRuntime_ = runtime;
}

bool NimbraFilterGPU::willRunInHardware() const {
    if (!spGLSLFunctions_) return false;
    // A temporary runtime answers the query, so the one used for drawing is not touched.
    Tansic::GLSLPerPixelRuntime runtime(spGLSLFunctions_);
    return runtime.willRunInHardware();
}

void NimbraFilterGPU::internalProcess() {
    QEL_ENFORCE(spKernel_.get() != NULL);
    boost::shared_ptr<Tansic::GPUInputOutputImageSet> spImageSet(new Tansic::GPUInputOutputImageSet);
    const RunOutput out = planRun(
        [&](Dravel::ConstInput<ImageGPU>& input, const ImageGPU&) {
            spImageSet->setInput(input.name(), input.dataPointer());
        },
        NimbraNode::gpuOutputFormat);
    const std::string& outputName = out.name;
    const ImageGPU::tePixelFormat format = out.format;
    const float2 outputPixelSize = out.pixelSize;
    const IntegerRect pixelRect = out.pixelRect;

    // Held with a releasable deleter, so a GPU sink can take the image over.
    boost::shared_ptr<ImageGPU> spImage =
        Dravel::makeReleasable(new ImageGPU(pixelRect.offset(), pixelRect.size(), format, outputPixelSize));
    spImageSet->setOutput(outputName, spImage);
    // An empty rectangle skips the drawing only: the empty image is still delivered and the
    // connected node still notified.
    if (!pixelRect.isEmpty()) {
        spImageSet->setFramebuffer(controllerGPU().framebuffer());
        // The runtime outlives the run, so flag and callbacks are set anew from the current
        // controller each time.
        validateDependents();
        // a long run goes in bands, between which it can be stopped
        spRuntime_->setStopFlag(controllerGPU().stopFlag());
        spRuntime_->setBetweenBands(controllerGPU().betweenBands());
        // and the window answers while the driver builds and first draws the program
        spRuntime_->setWhileWaiting(controllerGPU().betweenBands());
        spRuntime_->run(kernelParameters_, dependents_, spImageSet);
    }

    auto* pOutput = dynamic_cast<Dravel::ConstOutput<ImageGPU>*>(output_.get());
    QEL_ENFORCE(pOutput != NULL);
    spImageSet.reset();
    pOutput->setData(spImage);
    // Comes after setData, so the notified node finds the new image.
    if (Dravel::InputConnector* connected = pOutput->connectedInput()) connected->notifyNodeDataAvailable();
}

} // namespace QEL
