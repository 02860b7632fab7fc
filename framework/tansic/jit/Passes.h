// The IR passes the lowered code goes through before the code generator: a
// short pipeline (the code is vector code already) and our own pass that
// turns gathers whose lanes all read one address into a load and a splat.
#pragma once

namespace llvm {
class Module;
class TargetMachine;
} // namespace llvm

namespace QEL {
namespace Tansic {
namespace JIT {

void optimise(llvm::Module& module, llvm::TargetMachine* tm);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
