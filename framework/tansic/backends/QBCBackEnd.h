// Byte-code per-pixel back end: writes a kernel's evaluatePixel, with every
// function it calls inlined, as a ".vnj" file for the Zephra player (the
// format is described in bytecode/VNJ.md). The kernel must be in the form
// the player takes: run SwizzleSimplifier and QBCKernelAnalyzer first.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {

class QBCPerPixelCompiledFunctions {
public:
    QBCPerPixelCompiledFunctions() {}
    explicit QBCPerPixelCompiledFunctions(const std::vector<unsigned char>& program)
        : program_(program) {}
    // The whole content of a ".vnj" file.
    const std::vector<unsigned char>& binaryProgram() const { return program_; }

private:
    std::vector<unsigned char> program_;
};

class QBCPerPixelFunctionsBackEndCompiler {
public:
    // Throws QEL::ParameterException for an invalid kernel or one the byte
    // code cannot express (the reasons QBCKernelAnalyzer reports).
    explicit QBCPerPixelFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel);
    QBCPerPixelCompiledFunctions perPixelCompiledFunctions() const { return functions_; }

private:
    QBCPerPixelCompiledFunctions functions_;
};

} // namespace Tansic
} // namespace QEL
