// Register programs for the CPU back ends: the typed tree lowered to scalar
// instructions that each run over a block of lanes (structure of arrays).
// Per-pixel code runs many pixels per block; per-frame code runs one lane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tansic/Info.h"
#include "tansic/Program.h"

namespace QEL {
namespace Tansic {
namespace VM {

enum Op : std::uint16_t {
    OP_END,
    OP_MOV, // d = a
    OP_SEL, // d = c ? a : b   (c is a lane mask)
    OP_ZERO, // d = 0
    OP_FADD,
    OP_FSUB,
    OP_FMUL,
    OP_FDIV,
    OP_FNEG,
    OP_FMAD, // FMAD: d = a * b + c
    OP_FMIN,
    OP_FMAX,
    OP_FABS,
    OP_FSIGN,
    OP_FFLOOR,
    OP_FCEIL,
    OP_FFRACT,
    OP_FMOD,
    OP_FSQRT,
    OP_FRSQRT,
    OP_FSIN,
    OP_FCOS,
    OP_FTAN,
    OP_FASIN,
    OP_FACOS,
    OP_FATAN,
    OP_FATAN2,
    OP_FPOW,
    OP_FEXP,
    OP_FEXP2,
    OP_FLOG,
    OP_FLOG2,
    OP_FSTEP, // d = b >= a ? 1 : 0
    OP_FCLAMP, // d = min(max(a, b), c)
    OP_FMIX, // d = a + (b - a) * c
    OP_FSMOOTH, // smoothStep(a, b, c)
    OP_FLT,
    OP_FLE,
    OP_FGT,
    OP_FGE,
    OP_FEQ,
    OP_FNE,
    OP_IADD,
    OP_ISUB,
    OP_IMUL,
    OP_IDIV,
    OP_INEG,
    OP_IMIN,
    OP_IMAX,
    OP_IABS,
    OP_ISIGN,
    OP_ILT,
    OP_ILE,
    OP_IGT,
    OP_IGE,
    OP_IEQ,
    OP_INE,
    OP_AND,
    OP_OR,
    OP_ANDN,
    OP_NOT, // lane masks: ANDN d = a & ~b
    OP_ITOF,
    OP_FTOI,
    OP_BTOF,
    OP_BTOI,
    OP_FTOB,
    OP_ITOB,
    OP_IDXCLAMP, // d = clamp(a, 0, b - 1) * c      (b, c immediates)
    OP_GATHER, // d = R[a + I(b)]
    OP_SCATTER, // where mask c: R[d + I(b)] = a
    OP_GATHERU, // d = U[a + I(b)]   (uniform table)
    OP_JMP, // pc = d
    OP_JNONE, // if no lane of mask a: pc = d
    OP_SAMPLEN, // d..d+n-1 = sampleNearest(image c, x a, y b)
    OP_SAMPLEL, // d..d+n-1 = sampleLinear(image c, x a, y b)
    // regions: four consecutive slots x0 y0 x1 y1
    OP_RUNION,
    OP_RINTER,
    OP_ROUTSET,
    OP_RXF2,
    OP_RXF3,
    OP_RISEMPTY,
    OP_REQ,
    OP_RNORM,
    OP_RDOD, // d..d+3 = domain of definition of the input whose index is in a
    OP_COUNT
};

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
