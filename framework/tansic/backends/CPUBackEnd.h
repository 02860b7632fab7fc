// CPU back ends: compile a kernel's per-frame functions (evaluateDependents,
// needed, changed, generated) and its evaluatePixel into register programs
// that the CPU runtimes execute.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tansic/Kernel.h"
#include "tansic/backends/VMCode.h"

namespace QEL {
namespace Tansic {

namespace JIT {
class PixelKernelCache;
class MachineCodeLibrary;
} // namespace JIT

// Target 1 is the block interpreter; every value is accepted and means it.
enum CPUTargetType { CPU_TARGET_DEFAULT = 0,
                     CPU_TARGET_BLOCK_INTERPRETER = 1 };
// Mode 1 evaluates the per-frame functions with the interpreter; the only mode.
enum CPUExecutionMode { CPU_EXECUTION_DEFAULT = 0,
                        CPU_EXECUTION_INTERPRETED = 1 };

// CPU pixel formats (QEL::ImageCPU::tePixelFormat) by connector name.
typedef std::map<std::string, int> CPUPixelFormatMap;

class CPUPerFrameCompiledFunctions {
public:
    enum Function { EVALUATE_DEPENDENTS = 0,
                    NEEDED = 1,
                    CHANGED = 2,
                    GENERATED = 3,
                    FUNCTION_COUNT = 4 };

    CPUPerFrameCompiledFunctions(const boost::shared_ptr<const Kernel>& kernel,
                                 const std::vector<boost::shared_ptr<const VM::Code>>& functions);
    ~CPUPerFrameCompiledFunctions();

    const boost::shared_ptr<const Kernel>& kernel() const { return kernel_; }
    // Null when the kernel does not define the function.
    const VM::Code* function(Function f) const { return functions_[f].get(); }

private:
    boost::shared_ptr<const Kernel> kernel_;
    std::vector<boost::shared_ptr<const VM::Code>> functions_;
};

class CPUPerFrameFunctionsBackEndCompiler {
public:
    // Throws QEL::ParameterException for an invalid kernel or one it cannot translate.
    CPUPerFrameFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel, CPUTargetType target,
                                        CPUExecutionMode mode);
    boost::shared_ptr<const CPUPerFrameCompiledFunctions> perFrameCompiledFunctions() const { return functions_; }

private:
    boost::shared_ptr<const CPUPerFrameCompiledFunctions> functions_;
};

class CPUPerPixelCompiledFunctions {
public:
    // With a machine-code library, the program's machine code is shared with
    // the library's other users (see JIT::PixelKernelCache).
    CPUPerPixelCompiledFunctions(const boost::shared_ptr<const Kernel>& kernel,
                                 const boost::shared_ptr<const VM::Code>& code, const CPUPixelFormatMap& inputFormats,
                                 const CPUPixelFormatMap& outputFormats,
                                 const std::shared_ptr<JIT::MachineCodeLibrary>& machineCode = {});
    ~CPUPerPixelCompiledFunctions();

    const boost::shared_ptr<const Kernel>& kernel() const { return kernel_; }
    const VM::Code& code() const { return *code_; }
    // Input names in declaration order, and the output's name.
    const std::vector<std::string>& inputNames() const { return inputNames_; }
    const std::string& outputName() const { return outputName_; }
    // The formats given at compilation; the runtime accepts any format at run time.
    const CPUPixelFormatMap& inputFormats() const { return inputFormats_; }
    const CPUPixelFormatMap& outputFormats() const { return outputFormats_; }
    // Machine code of the program, compiled once per combination of formats.
    JIT::PixelKernelCache& machineCode() const { return *machineCode_; }

private:
    boost::shared_ptr<const Kernel> kernel_;
    boost::shared_ptr<const VM::Code> code_;
    std::unique_ptr<JIT::PixelKernelCache> machineCode_;
    std::vector<std::string> inputNames_;
    std::string outputName_;
    CPUPixelFormatMap inputFormats_;
    CPUPixelFormatMap outputFormats_;
};

class CPUPerPixelFunctionsBackEndCompiler {
public:
    // Throws QEL::ParameterException for an invalid kernel or one it cannot
    // translate. Machine code comes from `machineCode` when given.
    CPUPerPixelFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel, CPUTargetType target,
                                        const CPUPixelFormatMap& inputFormats, const CPUPixelFormatMap& outputFormats,
                                        const std::shared_ptr<JIT::MachineCodeLibrary>& machineCode = {});
    boost::shared_ptr<const CPUPerPixelCompiledFunctions> perPixelCompiledFunctions() const { return functions_; }

private:
    boost::shared_ptr<const CPUPerPixelCompiledFunctions> functions_;
};

} // namespace Tansic
} // namespace QEL
