/*
 * Helpers for nodes that run a kernel: they build the node's parameters from the kernel's
 * interface, keep the dependents up to date and pick the output format. validateDependents
 * evaluates only when a parameter, a pixel size or the stale mark calls for it, and has
 * watchPerFrame connect that run to the controller's stop flag and window callback.
 */
#include "nimbra_filters/nimbra/KernelNodeSupport.h"

#include "dravel/Node.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/LumetraController.h"
#include "qel_ogl/Context.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/runtime/CPURuntime.h"

namespace QEL::NimbraNode {

void createKernelParameters(const Tansic::Kernel& kernel, Dravel::ParameterSet& parameters, Dravel::Node& node) {
    for (const auto& entry : kernel.kernelInterface().parameterMap()) {
        const Tansic::ParameterInfo& info = entry.second;
        boost::shared_ptr<Dravel::ParameterBase> spParameter =
            info.metadata().empty()
                ? NimbraParameter::constructParameter(entry.first, info.type(), "")
                : NimbraParameter::constructIntervalParameter(entry.first, info.type(), info.metadata());
        // The front end accepted the kernel, so this means a kernel parameter
        // the node cannot hold; a node without it would run wrongly.
        QEL_ENFORCE(spParameter.get() != NULL);
        // The node is registered with a bare pointer, so the parameter has to live on through the
        // shared pointer put into the set.
        parameters.insert(spParameter);
        node.registerParameter(spParameter.get());
    }
}

void watchPerFrame(const Dravel::Node& node, Tansic::CPUPerFrameRuntime& runtime) {
    Dravel::AbstractController* controller = node.controller();
    // dynamic_cast turns a null controller into null, so a node without one passes through both
    // casts and leaves the runtime unwatched.
    if (const auto* graph = dynamic_cast<const LumetraController*>(controller)) runtime.setStopFlag(graph->stopFlag());
    const auto* gpu = dynamic_cast<const ControllerGPU*>(controller);
    if (!gpu || !gpu->betweenBands() || !gpu->contextGPU()) return;
    // The lambda keeps a bare pointer to the controller, so the runtime must not be run after the
    // controller is gone.
    runtime.setBetweenSteps([gpu] {
        gpu->betweenBands()();
        gpu->contextGPU()->makeCurrent();
    });
}

void validateDependents(const Dravel::ParameterSet& parameters, Dravel::ParameterSet& dependents,
                        DependentsState& state,
                        const boost::shared_ptr<const Tansic::CPUPerFrameCompiledFunctions>& frameFunctions,
                        const InputOutputImagePixelSizeSet& pixelSizes, const Dravel::Node& node) {
    bool changed = false;
    // No early exit at the first dirty parameter: marks left behind would force another evaluation
    // on the next call.
    for (const auto& p : parameters) {
        if (p->isDirtyNimbra()) {
            p->setCleanNimbra();
            changed = true;
        }
    }
    // Dependents may read pixel sizes, which the planning changes without
    // touching a parameter.
    if (state.inputSizes != pixelSizes.inputs() || state.outputSizes != pixelSizes.outputs()) changed = true;
    if (!changed && !state.stale) return;
    dependents.clear();
    // the dirty marks are gone: a stop on the way must not leave the cleared
    // dependents standing for good
    state.stale = true;
    Tansic::CPUPerFrameRuntime runtime(frameFunctions);
    watchPerFrame(node, runtime);
    runtime.evaluateDependents(parameters, dependents, pixelSizes);
    // The sizes are recorded only once the evaluation has returned. If it throws, stale is still
    // true, so the next call evaluates again even though no parameter is dirty any more.
    state.inputSizes = pixelSizes.inputs();
    state.outputSizes = pixelSizes.outputs();
    state.stale = false;
}

int outputChannels(const Tansic::Kernel& kernel, const std::string& name) {
    const Tansic::KernelInterface& intf = kernel.kernelInterface();
    const auto mapEntry = intf.outputMap().find(name);
    // Must precede the dereference below, as the end iterator has no entry to read.
    QEL_CHECK(mapEntry != intf.outputMap().end());
    return mapEntry->second.nChannels();
}

// The hint and the base format set the depth, while the kernel's channel count alone decides on
// alpha: hint 4 with 3 channels and an RGBA16F base gives RGB16F. Any count other than 4 gets a
// three-channel format.
ImageCPU::tePixelFormat cpuOutputFormat(int hint, int channels, ImageCPU::tePixelFormat baseFormat) {
    const bool four = channels == 4;
    switch (hint) {
    case 1:
        return four ? ImageCPU::PIXEL_FORMAT_RGBA16 : ImageCPU::PIXEL_FORMAT_RGB16;
    case 3:
    case 5:
        return four ? ImageCPU::PIXEL_FORMAT_RGBA32F : ImageCPU::PIXEL_FORMAT_RGB32F;
    case 4:
        switch (baseFormat) {
        case ImageCPU::PIXEL_FORMAT_RGB32F:
        case ImageCPU::PIXEL_FORMAT_RGBA32F:
        case ImageCPU::PIXEL_FORMAT_LUMINANCE32F:
            return four ? ImageCPU::PIXEL_FORMAT_RGBA32F : ImageCPU::PIXEL_FORMAT_RGB32F;
        case ImageCPU::PIXEL_FORMAT_RGB16F:
        case ImageCPU::PIXEL_FORMAT_RGBA16F:
            return four ? ImageCPU::PIXEL_FORMAT_RGBA16F : ImageCPU::PIXEL_FORMAT_RGB16F;
        case ImageCPU::PIXEL_FORMAT_RGB16:
        case ImageCPU::PIXEL_FORMAT_RGBA16:
        case ImageCPU::PIXEL_FORMAT_LUMINANCE16:
            return four ? ImageCPU::PIXEL_FORMAT_RGBA16 : ImageCPU::PIXEL_FORMAT_RGB16;
        default:
            break;
        }
        // An 8-bit base leaves the switch here and shares the 8-bit choice below with the hints
        // that have no case of their own.
        break;
    default:
        break;
    }
    // Byte order follows the base for all hints that arrive here, not just for 4.
    if (baseFormat == ImageCPU::PIXEL_FORMAT_BGR8 || baseFormat == ImageCPU::PIXEL_FORMAT_BGRA8)
        return four ? ImageCPU::PIXEL_FORMAT_BGRA8 : ImageCPU::PIXEL_FORMAT_BGR8;
    return four ? ImageCPU::PIXEL_FORMAT_RGBA8 : ImageCPU::PIXEL_FORMAT_RGB8;
}

// Follows the same scheme with other hints: 2 asks for half float, 5 for full float, and 4 takes
// the depth of the base. A LUMINANCE16F base with hint 4 and 4 channels gives RGBA16F, so a
// luminance base still yields a colour format.
ImageGPU::tePixelFormat gpuOutputFormat(int hint, int channels, ImageGPU::tePixelFormat baseFormat) {
    const bool four = channels == 4;
    const auto half = four ? ImageGPU::PIXEL_FORMAT_RGBA16F : ImageGPU::PIXEL_FORMAT_RGB16F;
    const auto full = four ? ImageGPU::PIXEL_FORMAT_RGBA32F : ImageGPU::PIXEL_FORMAT_RGB32F;
    switch (hint) {
    case 2:
        return half;
    case 5:
        return full;
    case 4:
        switch (baseFormat) {
        case ImageGPU::PIXEL_FORMAT_RGBA32F:
        case ImageGPU::PIXEL_FORMAT_RGB32F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE32F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F:
            return full;
        case ImageGPU::PIXEL_FORMAT_RGBA16F:
        case ImageGPU::PIXEL_FORMAT_RGB16F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE16F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F:
            return half;
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Reached by the remaining hints, and by hint 4 when the base is not one of the float formats
    // listed above.
    return four ? ImageGPU::PIXEL_FORMAT_RGBA8 : ImageGPU::PIXEL_FORMAT_RGB8;
}

} // namespace QEL::NimbraNode
