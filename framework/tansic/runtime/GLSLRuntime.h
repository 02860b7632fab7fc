// Runs the GLSL per-pixel functions: draws the output rectangle with the
// generated fragment shader into the output image's texture.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dravel/parameters/ParameterSet.h"
#include "pellor/ImageGPU.h"
#include "pellor/ShaderProgramProxyOGL.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Regions.h"
#include "tansic/backends/GLSLBackEnd.h"

namespace QEL {
class ShaderManagerOGL;
namespace OGL {
class Framebuffer;
class Program;
struct NativeContext;
} // namespace OGL
namespace Tansic {

// The images of one GPU run, by connector name, and the framebuffer to draw with.
class GPUInputOutputImageSet {
public:
    typedef std::map<std::string, boost::shared_ptr<const ImageGPU>> InputMap;
    typedef std::map<std::string, boost::shared_ptr<ImageGPU>> OutputMap;

    void setInput(const std::string& name, const boost::shared_ptr<const ImageGPU>& image) { inputs_[name] = image; }
    void setOutput(const std::string& name, const boost::shared_ptr<ImageGPU>& image) { outputs_[name] = image; }
    InputMap& inputs() { return inputs_; }
    const InputMap& inputs() const { return inputs_; }
    OutputMap& outputs() { return outputs_; }
    const OutputMap& outputs() const { return outputs_; }
    // Not owned; without one a run uses a framebuffer of its own.
    void setFramebuffer(OGL::Framebuffer* framebuffer) { framebuffer_ = framebuffer; }
    OGL::Framebuffer* framebuffer() const { return framebuffer_; }

private:
    InputMap inputs_;
    OutputMap outputs_;
    OGL::Framebuffer* framebuffer_ = nullptr;
};

// The graphics driver would not compile or link a kernel's program; the
// text says why (the driver's log). The kernel cannot run on this card.
class GLSLProgramRefused : public InternalException {
public:
    using InternalException::InternalException;
    ~GLSLProgramRefused() override;
};

class GLSLPerPixelRuntime {
public:
    explicit GLSLPerPixelRuntime(const boost::shared_ptr<const GLSLPerPixelCompiledFunctions>& functions);
    ~GLSLPerPixelRuntime();

    // Whether the program compiles and links in the current context (through
    // the shader manager). On failure `lastError` holds the compiler's log.
    // Where the driver ends loops after so many rounds (driverLoopLimit) and
    // a loop's count is known only as it runs, that is the program that
    // discards the pixels whose loops the driver cut.
    bool willRunInHardware();
    const std::string& lastError() const { return lastError_; }

    // Draws every pixel of the output image. A context must be current and a
    // shader manager must exist; a shader that does not build throws
    // GLSLProgramRefused (a QEL::InternalException) with the compiler's log.
    // A run that can be stopped or answered (see setStopFlag) never waits
    // for the driver's compile and link, which can take long and cannot be
    // stopped: the program is built on the shader manager's own thread
    // while the run looks at the stop and calls `whileWaiting` every few
    // milliseconds; a stop meanwhile ends the run as between bands (the
    // build goes on, and its program serves the next run). With
    // `whileWaiting`, the first band drawn with a program new to the
    // runtime, or with images of other formats (the driver may compile the
    // program's code for what it draws then: a software rasteriser does, for
    // as long as the link can take), is drawn on a thread of its own with
    // this context, `whileWaiting` called meanwhile on this thread; a stop
    // then takes once that band is drawn. On a driver that ends loops after
    // so many rounds, a kernel whose loops may run more rounds at this
    // frame's parameter and dependent values is refused before it draws, and
    // a frame in which the driver cut the loops of any pixel fails after the
    // band that drew it; both throw QEL::ResourceException with
    // loopLimitMessage (the second also says how many pixels).
    void run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
             const boost::shared_ptr<GPUInputOutputImageSet>& images);
    // Draws the pixels of `region` only (in pixels relative to the output
    // image's lower-left corner; clipped to the image); the rest of the
    // output keeps what it held.
    void run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
             const boost::shared_ptr<GPUInputOutputImageSet>& images, const IntegerRect& region);

    // A run that can be stopped draws its region in bands of rows, each
    // finished before the next, sized from the time the previous band took
    // so that one takes well under a tenth of a second: a stop is then seen
    // soon, and `betweenBands` (on the drawing thread, after every band but
    // the last) can let a window answer meanwhile. It may make another
    // context current; the run makes its own current again after it. A stop
    // (the flag is the caller's, not owned) ends the run after the band in
    // progress with CPURuntimeException EARLY_TERMINATION_REQUESTED; the
    // output then holds the bands drawn so far. With neither, the region is
    // drawn in one go.
    void setStopFlag(const std::atomic<std::int32_t>* stop) { stop_ = stop; }
    void setBetweenBands(std::function<void()> betweenBands) { betweenBands_ = std::move(betweenBands); }
    // Called on the drawing thread every few milliseconds while a run
    // waits for the driver (see run); it may make another context current.
    void setWhileWaiting(std::function<void()> whileWaiting) { whileWaiting_ = std::move(whileWaiting); }
    // Bands the last run drew.
    int lastBandCount() const { return lastBands_; }
    // Uniform locations looked up by name so far: once per linked program,
    // not per draw.
    std::size_t uniformLookups() const { return uniformLookups_; }

private:
    struct UniformLocations;

    void registerProgram();
    // The driver's limit when the kernel has loops (else 0), learned once.
    std::uint64_t loopLimit();
    // The program drawn: the watched one where the driver cuts loops whose
    // count is known only as they run.
    ShaderProgramProxyOGL& proxy();
    void checkLoopRounds(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents);
    void awaitProgram(ShaderManagerOGL& manager, ShaderProgramProxyOGL& program);
    const std::string& sourceOf(const ShaderProgramProxyOGL& program) const;
    bool stopRequested() const;
    // Calls `hook` and makes `ours` current again however it ends.
    static void answer(const std::function<void()>& hook, const OGL::NativeContext& ours);
    // Draws rows on a thread of its own with `ours`, answering meanwhile.
    void drawAside(const OGL::NativeContext& ours, const std::function<void()>& draw);
    void drawBands(std::int64_t y0, std::int64_t y1, std::int64_t width,
                   const std::function<void(std::int64_t, std::int64_t)>& drawRows);
    void lookUpUniforms(const OGL::Program& program, std::size_t nInputs);

    boost::shared_ptr<const GLSLPerPixelCompiledFunctions> functions_;
    ShaderProgramProxyOGL proxy_;
    ShaderProgramProxyOGL watchedProxy_; // of cutCheckedSource, when there is one
    std::uint64_t loopLimit_ = 0;
    bool loopLimitLearned_ = false;
    std::string lastError_;
    const std::atomic<std::int32_t>* stop_ = nullptr;
    std::function<void()> betweenBands_;
    std::function<void()> whileWaiting_;
    double secondsPerPixel_ = 0; // measured by the last band drawn; 0 while unknown
    int lastBands_ = 0;
    std::unique_ptr<UniformLocations> locations_;
    std::size_t uniformLookups_ = 0;
    // What the last run drew with: its program and its images' formats.
    std::vector<std::int64_t> drawnWith_;
    std::vector<std::int64_t> drawingWith_;
};

} // namespace Tansic
} // namespace QEL
