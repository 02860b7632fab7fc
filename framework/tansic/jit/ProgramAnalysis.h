// Analyses over register programs that decide the shape of the machine code
// before any of it is made: which registers are reached by lane-dependent
// indices (groups), which hold one value in every lane (uniform registers),
// which preloaded registers are never written, whether a sample's x may step
// by one pixel from lane to lane (run shapes). The run conditions (declared
// in PixelJIT.h) are found here too.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "tansic/backends/VMCode.h"

namespace QEL {
namespace Tansic {
namespace JIT {

// A run of registers indexed with a lane-dependent index.
struct Group {
    int base = 0, size = 0;
    bool fromUniforms = false; // read-only copies of consecutive uniforms: gathered from the table
    int uniform = 0;
};

// The group holding register r, or null.
const Group* groupOf(const std::vector<Group>& groups, int r);

// The uniforms the runtime writes before a run (parameters, dependents,
// pixel sizes); the others hold the program's constants.
std::vector<char> runtimeUniforms(const VM::Code& code);

bool isComparison(int op);

// The operands (1: a, 2: b, 4: c) an operation reads lane by lane and
// writes to d alone, or -1 for any other (samples, indexed reads, regions).
int laneOperands(const VM::Instr& in);

// How many registers an instruction writes from d on: a lane-dependent
// index reaches any register of its group, so a scatter counts all from d.
int writtenCount(const VM::Instr& in, int nRegs);

// The preloaded registers no instruction writes, by the uniform each holds
// all through the program; `count` tells how many registers an instruction
// writes from d on (the chunk writes the mask and the pixel's coordinates).
std::map<int, int> fixedPreloads(const VM::Code& code, const std::function<int(const VM::Instr&)>& count);

// The groups of the program's indexed reads and writes, merged where they
// overlap; Unsupported where an index's range is not known.
std::vector<Group> findGroups(const VM::Code& code);

// Registers that hold the same value in every lane all through the program.
std::vector<char> uniformRegisters(const VM::Code& code, const std::vector<Group>& groups);

// Whether the x coordinate a sample reads at instruction `at` (in register
// `reg`) may step by one pixel from lane to lane; false when it is known not
// to (the same in all lanes, or the pixel's x times a constant other than 1).
bool mayRun(const VM::Code& code, const std::vector<Group>& groups, const std::vector<char>& uniform, int reg,
            std::size_t at);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
