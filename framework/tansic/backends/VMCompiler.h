// Lowers an entry function of a compiled kernel (with everything it calls,
// inlined) to a register program.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "tansic/backends/VMCode.h"
#include "tansic/Program.h"

namespace QEL {
namespace Tansic {
namespace VM {

enum class Mode {
    PerPixel, // evaluatePixel: output, outCoord, sampling
    Dependents, // evaluateDependents: dependents are written
    Region // needed, changed, generated: arguments and a region result
};

// Thrown for a tree the lowering cannot translate (a front-end gap).
class LoweringError : public std::runtime_error {
public:
    LoweringError(int line, const std::string& what)
        : std::runtime_error(what), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// The instructions a lowering produces at most (a loop compiled again counts
// again) unless it is given a budget of its own: inlined calls make a small
// text a large program. LLVM compiles a program of this size to machine code
// in about half a second; its time grows faster than the program (a program
// twice as large takes it three to seven times as long). The library's and
// the tests' kernels produce at most 2,873.
constexpr std::size_t kInstructionBudget = 1 << 15;

// Throws LoweringError for what checkInlining refuses (before any work) and
// as soon as the program passes `budget` instructions.
Code lowerEntry(const Program& kernel, const FunctionDecl& entry, Mode mode,
                std::size_t budget = kInstructionBudget);

} // namespace VM
} // namespace Tansic
} // namespace QEL
