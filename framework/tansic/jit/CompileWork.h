// What LLVM's time on a register program follows, counted on the program
// before any IR is made, so that the machine code is made only for programs
// it makes in about a second (the interpreter runs the others). Measured
// with the optimised code generator (the slower of the two tiers), on
// programs of one kind each: its time follows the instructions that stay
// once registers are values (a copy or a zero between values costs nothing,
// one to or from memory as much as arithmetic; an arithmetic operation about
// 40 us, more in long dependent runs: 16,000 of a float4x4 product's took
// 0.74 s, 32,000 1.8 s), and the values live at once, with the square of
// their number (2,014 instructions holding 1,000 values took 0.55 s, 4,014
// holding 2,000 1.6 s, 8,014 holding 4,000 7.2 s). A register reached by
// computed indices lives in memory, and a constant is the code's: neither
// is a value. Internal header.
#pragma once

#include <cstdint>
#include <vector>

#include "tansic/backends/VMCode.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/jit/ProgramAnalysis.h"

namespace QEL {
namespace Tansic {
namespace JIT {

// Instructions weigh 0 (copies and zeros between values, the end), 56 (a
// read or write at a computed index into the program's own storage), 40 (a
// loop's back edge), 4 (samples, computed indices into the uniform table)
// or 1. Work and memory in proportion to the
// program: each register's range is found once, and widened once to the
// loops it is carried around.
CompileWork compileWork(const VM::Code& code, const std::vector<Group>& groups);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
