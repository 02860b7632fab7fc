/*
 * Turns a valid kernel's entry functions into VM code and packs that code with the kernel, so that
 * both live as long as the result. The two compiler constructors check the kernel, look up its
 * entry functions and send them through one lowering helper. Per-frame code lands in a table
 * indexed by function number, and per-pixel code also gets a machine-code cache and the connector
 * names. The work is done in the constructors, so a compiler object that exists holds a finished
 * result.
 */
#include "tansic/backends/CPUBackEnd.h"

#include "qel_core/Exceptions.h"
#include "tansic/backends/VMCompiler.h"
#include "tansic/jit/PixelJIT.h"

namespace QEL {
namespace Tansic {

namespace {

// Null is tested first because the second message reads the kernel's name.
void requireValid(const boost::shared_ptr<Kernel>& kernel) {
    if (!kernel)
        QEL_THROW_PARAMETER("no kernel to compile");
    if (!kernel->isValid())
        QEL_THROW_PARAMETER("kernel '" + kernel->name() + "' has errors and cannot be compiled");
}

// A lowering error is rethrown as a parameter error that adds the kernel's name and source line;
// other exceptions pass through unchanged.
boost::shared_ptr<const VM::Code> lower(const Kernel& kernel, const FunctionDecl& f, VM::Mode mode) {
    try {
        return boost::shared_ptr<const VM::Code>(new VM::Code(VM::lowerEntry(kernel.program(), f, mode)));
    } catch (const VM::LoweringError& e) {
        QEL_THROW_PARAMETER("kernel '" + kernel.name() + "', line " + std::to_string(e.line()) + ": " + e.what());
    }
}

} // namespace

CPUPerFrameCompiledFunctions::CPUPerFrameCompiledFunctions(
    const boost::shared_ptr<const Kernel>& kernel, const std::vector<boost::shared_ptr<const VM::Code>>& functions)
    : kernel_(kernel), functions_(functions) {
    // Pads a short list with null pointers, so that function() can index the table with any of the
    // four values.
    functions_.resize(FUNCTION_COUNT);
}

CPUPerFrameCompiledFunctions::~CPUPerFrameCompiledFunctions() = default;

CPUPerFrameFunctionsBackEndCompiler::CPUPerFrameFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel,
                                                                         CPUTargetType, CPUExecutionMode) {
    requireValid(kernel);
    const Program& p = kernel->program();
    std::vector<boost::shared_ptr<const VM::Code>> fns(CPUPerFrameCompiledFunctions::FUNCTION_COUNT);
    // Must stay in the order of the Function enum, since one index serves both this list and the
    // result table.
    const EntryPoint entries[] = {EntryPoint::EvaluateDependents, EntryPoint::Needed, EntryPoint::Changed,
                                  EntryPoint::Generated};
    // Slot 0, evaluateDependents, is lowered in Dependents mode and the rest in Region mode. A
    // function the kernel lacks leaves its slot null.
    for (int i = 0; i < CPUPerFrameCompiledFunctions::FUNCTION_COUNT; ++i)
        if (const FunctionDecl* f = p.findEntry(entries[i]))
            fns[i] = lower(*kernel, *f, i == 0 ? VM::Mode::Dependents : VM::Mode::Region);
    functions_.reset(new CPUPerFrameCompiledFunctions(kernel, fns));
}

// code must not be null, as the cache is built from *code. code_ is declared before machineCode_,
// so it is destroyed after the cache.
CPUPerPixelCompiledFunctions::CPUPerPixelCompiledFunctions(const boost::shared_ptr<const Kernel>& kernel,
                                                           const boost::shared_ptr<const VM::Code>& code,
                                                           const CPUPixelFormatMap& inputFormats,
                                                           const CPUPixelFormatMap& outputFormats,
                                                           const std::shared_ptr<JIT::MachineCodeLibrary>& machineCode)
    : kernel_(kernel), code_(code), machineCode_(new JIT::PixelKernelCache(*code, machineCode)), inputFormats_(inputFormats),
      outputFormats_(outputFormats) {
    const Program& p = kernel->program();
    for (const Symbol* s : p.inputs)
        inputNames_.push_back(s->name());
    if (!p.outputs.empty())
        outputName_ = p.outputs[0]->name();
}

// Defaulted here because the header only forward-declares the cache type, which the unique_ptr
// must see complete to delete it.
CPUPerPixelCompiledFunctions::~CPUPerPixelCompiledFunctions() = default;

CPUPerPixelFunctionsBackEndCompiler::CPUPerPixelFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel,
                                                                         CPUTargetType,
                                                                         const CPUPixelFormatMap& inputFormats,
                                                                         const CPUPixelFormatMap& outputFormats,
                                                                         const std::shared_ptr<JIT::MachineCodeLibrary>& machineCode) {
    requireValid(kernel);
    const FunctionDecl* f = kernel->program().findEntry(EntryPoint::EvaluatePixel);
    if (!f || kernel->program().outputs.empty())
        QEL_THROW_PARAMETER("kernel '" + kernel->name() + "' has no evaluatePixel or no output");
    functions_.reset(new CPUPerPixelCompiledFunctions(kernel, lower(*kernel, *f, VM::Mode::PerPixel), inputFormats,
                                                      outputFormats, machineCode));
}

} // namespace Tansic
} // namespace QEL
