// The interpreter's scalar routines (trigonometry, powers, logarithms, half
// floats) that the machine code calls instead of expanding them: the values
// are then the interpreter's whatever processor path runs. Each routine has
// a scalar form, for a value all lanes share, and a form over a vector of
// lanes held in memory.
#pragma once

#include <span>

namespace QEL {
namespace Tansic {
namespace JIT {

// A routine by its scalar name; its vector form is named with ".v" and takes
// (const void* a, const void* b, void* result, int32 lanes).
struct Routine {
    int op; // the register operation it computes, or -1 (the format conversions)
    const char* name;
    void* scalar;
    void* vector;
    int args;
    bool intIn, intOut; // 32-bit integer argument / result instead of float
};

std::span<const Routine> routines();

// The routine of a register operation; Unsupported for an operation none computes.
const Routine& routineOf(int op);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
