// GLSL per-pixel back end: prints evaluatePixel, and every function it
// reaches, as a GLSL 1.20 fragment shader. Parameters and dependents become
// uniforms named "k_<name>"; input i becomes the sampler "vt_tex<i>" with
// its pixel origin, size, texture size and inverse pixel size as uniforms.
// Where a graphics driver ends loops after so many rounds, the runtime
// checks the rounds of the kernel's loops before a frame (`loopRounds`), or,
// when a loop's count is known only as it runs, draws with a second form of
// the shader that discards every pixel whose loops the driver cut
// (`cutCheckedSource`).
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "tansic/Info.h"
#include "tansic/Kernel.h"
#include "tansic/backends/GLSLLoops.h"

namespace QEL {
namespace Tansic {

class GLSLPerPixelCompiledFunctions {
public:
    GLSLPerPixelCompiledFunctions(const std::string& source, const KernelInterface& kernelInterface)
        : source_(source), kernelInterface_(kernelInterface) {}
    GLSLPerPixelCompiledFunctions(const std::string& source, const KernelInterface& kernelInterface,
                                  const GLSLLoopRounds& loopRounds, const std::string& cutCheckedSource)
        : source_(source), kernelInterface_(kernelInterface), loopRounds_(loopRounds),
          cutCheckedSource_(cutCheckedSource) {}
    const std::string& glslSource() const { return source_; }
    const KernelInterface& kernelInterface() const { return kernelInterface_; }
    // The rounds of the shader's loops for one pixel.
    const GLSLLoopRounds& loopRounds() const { return loopRounds_; }
    // The shader with every loop watched: a loop that ends while its test
    // still holds, and no `break` ended it, was cut by the driver, and the
    // pixel is discarded. Empty when the loops' counts are known before the
    // frame (or there are none).
    const std::string& cutCheckedSource() const { return cutCheckedSource_; }

    // The pass-through vertex shader the fragment shader is drawn with.
    static const std::string& vertexSource();

private:
    std::string source_;
    KernelInterface kernelInterface_;
    GLSLLoopRounds loopRounds_;
    std::string cutCheckedSource_;
};

class GLSLPerPixelFunctionsBackEndCompiler {
public:
    // Throws QEL::ParameterException for an invalid kernel or one it cannot print.
    explicit GLSLPerPixelFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel);
    boost::shared_ptr<const GLSLPerPixelCompiledFunctions> perPixelCompiledFunctions() const { return functions_; }

private:
    boost::shared_ptr<const GLSLPerPixelCompiledFunctions> functions_;
};

} // namespace Tansic
} // namespace QEL
