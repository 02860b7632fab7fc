// A code generator: LLVM's JIT with the routines the code calls, and the
// target machine its IR passes ask about the processor. It serves one
// compilation at a time and is kept for the next (see CodeGenerators); its
// level is fixed: fast (the first code of a program, quick to make) or
// optimised (the code that takes over). Each function's memory is held by its
// own resource tracker and freed with the function.
#pragma once

#include <cstdint>
#include <memory>

#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Target/TargetMachine.h>

namespace QEL {
namespace Tansic {
namespace JIT {

class CodeGenerator {
public:
    // Unsupported when LLVM cannot make code for this processor.
    explicit CodeGenerator(bool fast);

    const bool fast;
    std::unique_ptr<llvm::TargetMachine> tm;
    std::unique_ptr<llvm::orc::LLJIT> jit;
    std::uint64_t functions = 0; // names the next function
};

// Compiles a small program once: what LLVM builds at the first compilation
// (for the process and for the generator) is then built.
void warmUp(const std::shared_ptr<CodeGenerator>& generator);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
