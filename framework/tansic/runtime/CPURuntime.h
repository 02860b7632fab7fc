// CPU runtimes: the per-frame runtime evaluates dependents and region
// functions; the per-pixel runtime computes a rectangle of the output.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "dravel/parameters/ParameterSet.h"
#include "pellor/ImageCPU.h"
#include "pellor/InputOutputImagePixelSizeSet.h"
#include "qel_core/Regions.h"
#include "tansic/backends/CPUBackEnd.h"

namespace QEL {
namespace Tansic {
namespace VM {
struct Env;
}

// The images of one CPU run, by connector name.
class CPUInputOutputImageSet {
public:
    typedef std::map<std::string, boost::shared_ptr<const ImageCPU>> InputMap;
    typedef std::map<std::string, boost::shared_ptr<ImageCPU>> OutputMap;

    void setInput(const std::string& name, const boost::shared_ptr<const ImageCPU>& image) { inputs_[name] = image; }
    void setOutput(const std::string& name, const boost::shared_ptr<ImageCPU>& image) { outputs_[name] = image; }
    InputMap& inputs() { return inputs_; }
    const InputMap& inputs() const { return inputs_; }
    OutputMap& outputs() { return outputs_; }
    const OutputMap& outputs() const { return outputs_; }

private:
    InputMap inputs_;
    OutputMap outputs_;
};

typedef std::map<std::string, BoundingRegion> SourceDomainMap;

class CPUPerFrameRuntime {
public:
    explicit CPUPerFrameRuntime(const boost::shared_ptr<const CPUPerFrameCompiledFunctions>& functions);

    // Fills `dependents` with one parameter per kernel dependent (an existing
    // parameter of that name and type is updated). Without evaluateDependents
    // the dependents are zero.
    void evaluateDependents(const Dravel::ParameterSet& parameters, Dravel::ParameterSet& dependents,
                            const InputOutputImagePixelSizeSet& pixelSizes);
    // Without a needed (changed) function the region comes back unchanged;
    // without generated the result is empty.
    BoundingRegion needed(const BoundingRegion& region, const std::string& inputName, const SourceDomainMap& domains,
                          const Dravel::ParameterSet& parameters, Dravel::ParameterSet dependents,
                          const InputOutputImagePixelSizeSet& pixelSizes);
    BoundingRegion changed(const BoundingRegion& region, const std::string& inputName, const SourceDomainMap& domains,
                           const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                           const InputOutputImagePixelSizeSet& pixelSizes);
    BoundingRegion generated(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                             const InputOutputImagePixelSizeSet& pixelSizes);

    // A flag (owned by the caller, set from any thread) that stops these
    // functions as it stops the per-pixel runtime: the interpreter looks at
    // it at every loop back edge, and a stopped function throws
    // CPURuntimeException EARLY_TERMINATION_REQUESTED (the dependents it was
    // filling are then left as they were).
    void setStopFlag(const std::atomic<std::int32_t>* stop) { stop_ = stop; }
    // Called on the calling thread every few milliseconds while a function's
    // loops run (never for a function without loops): a window that waits
    // on this thread answers its events there. It may throw; the function
    // then ends with that exception.
    void setBetweenSteps(std::function<void()> betweenSteps) { betweenSteps_ = std::move(betweenSteps); }

private:
    void execute(const VM::Code& code, VM::Env& env);

    BoundingRegion regionFunction(CPUPerFrameCompiledFunctions::Function f, const BoundingRegion* region,
                                  const std::string* inputName, const SourceDomainMap* domains,
                                  const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                                  const InputOutputImagePixelSizeSet& pixelSizes);

    boost::shared_ptr<const CPUPerFrameCompiledFunctions> functions_;
    const std::atomic<std::int32_t>* stop_ = nullptr;
    std::function<void()> betweenSteps_;
};

class CPUPerPixelRuntime {
public:
    explicit CPUPerPixelRuntime(const boost::shared_ptr<const CPUPerPixelCompiledFunctions>& functions);

    // Computes the pixels of `region` (in pixels relative to the output
    // image's lower-left corner; clipped to the image) for any CPU formats of
    // the images. Concurrent runs on disjoint regions of one output are safe.
    void run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
             const boost::shared_ptr<CPUInputOutputImageSet>& images, const IntegerRect& region);

    // Runs the block interpreter instead of the compiled machine code (the
    // reference; also chosen by the environment variable TANSIC_CPU_INTERPRETER=1).
    void setInterpreted(bool interpreted) { interpreted_ = interpreted; }

    // A flag (owned by the caller, set from any thread) that stops run():
    // both the machine code and the interpreter look at it before every row
    // and at every loop back edge, so a kernel that never ends can be
    // stopped too. A stopped run throws CPURuntimeException
    // EARLY_TERMINATION_REQUESTED; the rows it did not reach keep what they held.
    void setStopFlag(const std::atomic<std::int32_t>* stop) { stop_ = stop; }

private:
    boost::shared_ptr<const CPUPerPixelCompiledFunctions> functions_;
    bool interpreted_ = false;
    const std::atomic<std::int32_t>* stop_ = nullptr;
};

} // namespace Tansic
} // namespace QEL
