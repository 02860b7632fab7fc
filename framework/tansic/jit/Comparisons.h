// The comparisons of register programs as the machine code makes them:
// ordered float comparisons but for FNE (true where either side is NaN),
// signed int ones. One predicate an operation serves both the lowering and
// the evaluation of run conditions, so that the code compiled for an outcome
// and the outcome worked out for a run cannot disagree.
#pragma once

#include <cstdint>

#include <llvm/IR/InstrTypes.h>

namespace QEL {
namespace Tansic {
namespace JIT {

// The predicate of a comparison operation; Unsupported for any other.
llvm::CmpInst::Predicate comparePredicate(int op);

// The predicate applied to two lanes' bits.
bool compareBits(llvm::CmpInst::Predicate predicate, std::uint32_t x, std::uint32_t y);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
