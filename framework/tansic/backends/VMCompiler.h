// Lowers an entry function of a compiled kernel (with everything it calls,
// inlined) to a register program.
#pragma once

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

Code lowerEntry(const Program& kernel, const FunctionDecl& entry, Mode mode);

} // namespace VM
} // namespace Tansic
} // namespace QEL
