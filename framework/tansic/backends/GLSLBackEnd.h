// GLSL per-pixel back end: prints evaluatePixel, and every function it
// reaches, as a GLSL 1.20 fragment shader. Parameters and dependents become
// uniforms named "k_<name>"; input i becomes the sampler "vt_tex<i>" with
// its pixel origin, size, texture size and inverse pixel size as uniforms.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "tansic/Info.h"
#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {

class GLSLPerPixelCompiledFunctions {
public:
    GLSLPerPixelCompiledFunctions(const std::string& source, const KernelInterface& kernelInterface)
        : source_(source), kernelInterface_(kernelInterface) {}
    const std::string& glslSource() const { return source_; }
    const KernelInterface& kernelInterface() const { return kernelInterface_; }

    // The pass-through vertex shader the fragment shader is drawn with.
    static const std::string& vertexSource();

private:
    std::string source_;
    KernelInterface kernelInterface_;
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
