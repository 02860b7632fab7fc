#pragma once
// Kernel-variant nodes compile a built-in text with preset definitions put
// in front of it: one "#define NAME value" line per preset, in order.
#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

namespace QEL {

namespace Tansic {
class Kernel;
}

typedef std::vector<std::pair<std::string, int>> KernelPresets;

std::string kernelVariantText(const KernelPresets& presets, const std::string& text);

// Compiles the variant without function library or definitions; throws
// InternalException(file, line, message) when it is invalid.
boost::shared_ptr<Tansic::Kernel> compileKernelVariant(const KernelPresets& presets, const std::string& text,
                                                       const char* file, int line,
                                                       const char* message = "pKernel->isValid()");

} // namespace QEL
