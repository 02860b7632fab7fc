// Register programs for the CPU back ends: the typed tree lowered to scalar
// instructions that each run over a block of lanes (structure of arrays).
// Per-pixel code runs many pixels per block; per-frame code runs one lane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tansic/Info.h"
#include "tansic/Program.h"
#include "tansic/backends/VMOps.h"

namespace QEL {
namespace Tansic {
namespace VM {

// Flag in Instr::n of a comparison: and the result with the mask in c.
constexpr std::uint16_t kMaskedCompare = 0x800;

struct Instr {
    std::uint16_t op;
    std::uint16_t n; // component count for sampling
    std::int32_t d, a, b, c;
};

// A parameter or dependent: where its value lives.
struct Binding {
    std::string name;
    Type type{Type::FLOAT};
    SymbolKind kind = SymbolKind::Parameter;
    TBasicType scalar = EbtFloat;
    int nScalars = 0; // all components of all elements
    int uniform = -1; // first scalar in the uniform table
    int slot = -1; // first register, or -1 when it is read from the uniform table only
    bool preload = true; // copied from the uniform table at the start of a run
};

struct Code {
    std::vector<Instr> ins;
    int nRegs = 1;
    // Uniform table: constants are filled in here; parameters, dependents and
    // pixel sizes are written by the runtime before a run.
    std::vector<std::uint32_t> uniformInit;
    std::vector<std::pair<int, int>> preloads; // (register, uniform)
    std::vector<Binding> bindings;
    int pixelSizeUniform = -1; // (x, y) per input in order, then the output
    int nInputs = 0;
    std::vector<int> inputChannels;
    int outCoordSlot = -1; // x, y of the pixel centre, filled per block
    int outputSlot = -1; // the output's components
    int outputChannels = 0;
    std::vector<int> argSlots; // entry-function arguments (region: 4 slots, imageRef: 1)
    int resultSlot = -1; // return value of an entry function
    int resultSize = 0;
    bool usesSampling = false;
};

enum { MASK_SLOT = 0 };

} // namespace VM
} // namespace Tansic
} // namespace QEL
