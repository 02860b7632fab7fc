#pragma once
// What the CPU and GPU kernel nodes share: making the node parameters from a
// kernel, the lazy evaluation of the dependents and the output format rules.
#include <boost/shared_ptr.hpp>
#include <string>

#include "dravel/parameters/ParameterSet.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"
#include "pellor/InputOutputImagePixelSizeSet.h"

namespace QEL {

namespace Dravel {
class Node;
}
namespace Tansic {
class Kernel;
class CPUPerFrameCompiledFunctions;
class CPUPerFrameRuntime;
} // namespace Tansic

namespace NimbraNode {

// When the dependents must be evaluated again: after construction or a
// kernel swap (stale), and whenever the pixel sizes they were computed for
// have changed.
struct DependentsState {
    bool stale = true;
    InputOutputImagePixelSizeSet::SizeMap inputSizes;
    InputOutputImagePixelSizeSet::SizeMap outputSizes;
};

// One node parameter per kernel parameter, in ascending name order: an
// interval parameter where the kernel gives annotations. Each is inserted
// into `parameters` and registered with `node`.
void createKernelParameters(const Tansic::Kernel& kernel, Dravel::ParameterSet& parameters, Dravel::Node& node);

// A run of the per-frame functions (the dependents, the regions) looks at
// the graph's stop as the pixels' runs do, and under a GPU controller the
// window answers while one runs long, as it does between the bands of a
// draw (the controller's context is made current again after each answer).
// Outside a graph nothing watches.
void watchPerFrame(const Dravel::Node& node, Tansic::CPUPerFrameRuntime& runtime);

// Cleans every kernel-dirty parameter; evaluates the dependents again when
// one was dirty, the state is stale or the pixel sizes differ from the last
// evaluation's. An evaluation that is stopped (or fails) leaves the state
// stale: the next one evaluates again.
void validateDependents(const Dravel::ParameterSet& parameters, Dravel::ParameterSet& dependents,
                        DependentsState& state,
                        const boost::shared_ptr<const Tansic::CPUPerFrameCompiledFunctions>& frameFunctions,
                        const InputOutputImagePixelSizeSet& pixelSizes, const Dravel::Node& node);

// Channel count of the kernel output `name`; InternalException
// "mapEntry != intf.outputMap().end()" when the kernel has no such output.
int outputChannels(const Tansic::Kernel& kernel, const std::string& name);

// Output formats by precision hint (ImageFilter::teOutputPrecisionHint; 5 asks
// for 32-bit float). With the node's choice (4) the output keeps the depth of
// the first input: float, half and 16-bit stay so, 8-bit BGR stays BGR.
ImageCPU::tePixelFormat cpuOutputFormat(int hint, int channels, ImageCPU::tePixelFormat baseFormat);
ImageGPU::tePixelFormat gpuOutputFormat(int hint, int channels, ImageGPU::tePixelFormat baseFormat);

} // namespace NimbraNode
} // namespace QEL
