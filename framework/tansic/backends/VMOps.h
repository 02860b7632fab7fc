// The operations of register programs, in one table: every list of them (the
// program's op codes, the byte-code file's codes, the writer's encoding, the
// reader's operand check, uniformity) is made from it, and every switch that
// runs them must name each one (TANSIC_ALL_CASES_BEGIN / _END).
// Standard library only: the byte-code reader includes it.
#pragma once

#include <cstdint>

#include "tansic/AllCases.h"

// One row an operation, in the register program's code order (an op's code is
// its row). Two kinds of rows:
//   FILE(NAME, FILENAME, CODE, KINDS, UNIFORMITY, INDEXED): also written to
//        byte-code files, as operation CODE named FILENAME there; those codes
//        are the file's and never change.
//   PROGRAM(NAME, KINDS, UNIFORMITY, INDEXED): register programs only.
// KINDS: what the operands d a b c hold, one letter each:
//   r register            m mask register, in the masked form of a comparison
//   s first of the sampled components (count in Instr::n, the file's aux)
//   q first of four region slots   t jump target (forward only in a file)
//   n immediate bound, at least 1  i immediate   p input index
//   - unused (0)
// UNIFORMITY: how the result's lanes follow the operands' (see OpUniformity).
// INDEXED: the operand that is the first of a run of registers the operation
//   reads ('a') or writes ('d') at a computed, lane-dependent index I(b);
//   '-' for an operation whose registers are all named.
#define TANSIC_REGISTER_OPS(FILE, PROGRAM)                                           \
    FILE(END, END, 0, "----", None, '-')                                             \
    FILE(MOV, MOV, 1, "rr--", FromA, '-')                                            \
    FILE(SEL, SEL, 2, "rrrr", FromABC, '-') /* c ? a : b */                          \
    FILE(ZERO, ZERO, 3, "r---", Uniform, '-')                                        \
    FILE(FADD, FADD, 4, "rrr-", FromAB, '-')                                         \
    FILE(FSUB, FSUB, 5, "rrr-", FromAB, '-')                                         \
    FILE(FMUL, FMUL, 6, "rrr-", FromAB, '-')                                         \
    FILE(FDIV, FDIV, 7, "rrr-", FromAB, '-')                                         \
    FILE(FNEG, FNEG, 8, "rr--", FromA, '-')                                          \
    FILE(FMAD, FMAD, 9, "rrrr", FromABC, '-') /* a * b + c */                        \
    FILE(FMIN, FMIN, 10, "rrr-", FromAB, '-')                                        \
    FILE(FMAX, FMAX, 11, "rrr-", FromAB, '-')                                        \
    FILE(FABS, FABS, 12, "rr--", FromA, '-')                                         \
    FILE(FSIGN, FSIGN, 13, "rr--", FromA, '-')                                       \
    FILE(FFLOOR, FFLOOR, 14, "rr--", FromA, '-')                                     \
    FILE(FCEIL, FCEIL, 15, "rr--", FromA, '-')                                       \
    FILE(FFRACT, FFRACT, 16, "rr--", FromA, '-')                                     \
    FILE(FMOD, FMOD, 17, "rrr-", FromAB, '-')                                        \
    FILE(FSQRT, FSQRT, 18, "rr--", FromA, '-')                                       \
    FILE(FRSQRT, FRSQRT, 19, "rr--", FromA, '-')                                     \
    FILE(FSIN, FSIN, 20, "rr--", FromA, '-')                                         \
    FILE(FCOS, FCOS, 21, "rr--", FromA, '-')                                         \
    FILE(FTAN, FTAN, 22, "rr--", FromA, '-')                                         \
    FILE(FASIN, FASIN, 23, "rr--", FromA, '-')                                       \
    FILE(FACOS, FACOS, 24, "rr--", FromA, '-')                                       \
    FILE(FATAN, FATAN, 25, "rr--", FromA, '-')                                       \
    FILE(FATAN2, FATAN2, 26, "rrr-", FromAB, '-')                                    \
    FILE(FPOW, FPOW, 27, "rrr-", FromAB, '-')                                        \
    FILE(FEXP, FEXP, 28, "rr--", FromA, '-')                                         \
    FILE(FEXP2, FEXP2, 29, "rr--", FromA, '-')                                       \
    FILE(FLOG, FLOG, 30, "rr--", FromA, '-')                                         \
    FILE(FLOG2, FLOG2, 31, "rr--", FromA, '-')                                       \
    FILE(FSTEP, FSTEP, 32, "rrr-", FromAB, '-') /* b >= a */                         \
    FILE(FCLAMP, FCLAMP, 33, "rrrr", FromABC, '-')                                   \
    FILE(FMIX, FMIX, 34, "rrrr", FromABC, '-')                                       \
    FILE(FSMOOTH, FSMOOTH, 35, "rrrr", FromABC, '-')                                 \
    FILE(FLT, FLT, 36, "rrrm", FromAB, '-')                                          \
    FILE(FLE, FLE, 37, "rrrm", FromAB, '-')                                          \
    FILE(FGT, FGT, 38, "rrrm", FromAB, '-')                                          \
    FILE(FGE, FGE, 39, "rrrm", FromAB, '-')                                          \
    FILE(FEQ, FEQ, 40, "rrrm", FromAB, '-')                                          \
    FILE(FNE, FNE, 41, "rrrm", FromAB, '-')                                          \
    FILE(IADD, IADD, 42, "rrr-", FromAB, '-')                                        \
    FILE(ISUB, ISUB, 43, "rrr-", FromAB, '-')                                        \
    FILE(IMUL, IMUL, 44, "rrr-", FromAB, '-')                                        \
    FILE(IDIV, IDIV, 45, "rrr-", FromAB, '-')                                        \
    FILE(INEG, INEG, 46, "rr--", FromA, '-')                                         \
    FILE(IMIN, IMIN, 47, "rrr-", FromAB, '-')                                        \
    FILE(IMAX, IMAX, 48, "rrr-", FromAB, '-')                                        \
    FILE(IABS, IABS, 49, "rr--", FromA, '-')                                         \
    FILE(ISIGN, ISIGN, 50, "rr--", FromA, '-')                                       \
    FILE(ILT, ILT, 51, "rrrm", FromAB, '-')                                          \
    FILE(ILE, ILE, 52, "rrrm", FromAB, '-')                                          \
    FILE(IGT, IGT, 53, "rrrm", FromAB, '-')                                          \
    FILE(IGE, IGE, 54, "rrrm", FromAB, '-')                                          \
    FILE(IEQ, IEQ, 55, "rrrm", FromAB, '-')                                          \
    FILE(INE, INE, 56, "rrrm", FromAB, '-')                                          \
    FILE(AND, AND, 57, "rrr-", FromAB, '-') /* lane masks */                         \
    FILE(OR, OR, 58, "rrr-", FromAB, '-')                                            \
    FILE(ANDN, ANDN, 59, "rrr-", FromAB, '-') /* a & ~b */                           \
    FILE(NOT, NOT, 60, "rr--", FromA, '-')                                           \
    FILE(ITOF, ITOF, 61, "rr--", FromA, '-')                                         \
    FILE(FTOI, FTOI, 62, "rr--", FromA, '-')                                         \
    FILE(BTOF, BTOF, 63, "rr--", FromA, '-')                                         \
    FILE(BTOI, BTOI, 64, "rr--", FromA, '-')                                         \
    FILE(FTOB, FTOB, 65, "rr--", FromA, '-')                                         \
    FILE(ITOB, ITOB, 66, "rr--", FromA, '-')                                         \
    /* d = clamp(a, 0, b - 1) * c */                                                 \
    FILE(IDXCLAMP, IDXCLAMP, 67, "rrni", FromA, '-')                                 \
    FILE(GATHER, GATHER, 68, "rrr-", Varying, 'a') /* d = R[a + I(b)] */             \
    FILE(SCATTER, SCATTER, 69, "rrrr", None, 'd') /* where c: R[d + I(b)] = a */     \
    PROGRAM(GATHERU, "rir-", Varying, '-') /* d = U[a + I(b)], the uniform table */  \
    FILE(JMP, JMP, 70, "t---", None, '-')                                            \
    FILE(JNONE, JZ, 71, "tr--", None, '-') /* jump when no lane of mask a is set */  \
    FILE(SAMPLEN, SAMPLEN, 72, "srrp", Varying, '-') /* input c at (a, b) */         \
    FILE(SAMPLEL, SAMPLEL, 73, "srrp", Varying, '-')                                 \
    /* regions: four consecutive slots x0 y0 x1 y1 */                                \
    PROGRAM(RUNION, "qqq-", Region, '-')                                             \
    PROGRAM(RINTER, "qqq-", Region, '-')                                             \
    PROGRAM(ROUTSET, "qqr-", Region, '-') /* b: the two distances */                 \
    PROGRAM(RXF2, "qrq-", Region, '-') /* a: the matrix's first slot */              \
    PROGRAM(RXF3, "qrq-", Region, '-')                                               \
    PROGRAM(RISEMPTY, "rq--", Region, '-')                                           \
    PROGRAM(REQ, "rqq-", Region, '-')                                                \
    PROGRAM(RNORM, "qq--", Region, '-')                                              \
    PROGRAM(RDOD, "qr--", Region, '-') /* domain of the input whose index is in a */ \
    /* registers d to d + a - 1 = 0: an array's zero in one operation */             \
    PROGRAM(ZERON, "rn--", Uniform, '-')

namespace QEL {
namespace Tansic {
namespace VM {

// Which lanes of the result can differ when the operands' do not.
enum class OpUniformity : std::uint8_t {
    None, // writes no register of its own
    Uniform, // the same in every lane
    Varying, // may differ in every lane (reads images, tables or indexed registers)
    FromA, // uniform when a is
    FromAB, // uniform when a and b are
    FromABC, // uniform when a, b and c are
    Region // the four slots from d may differ in every lane (RISEMPTY and REQ too)
};

enum Op : std::uint16_t {
#define TANSIC_OP_FILE(name, fileName, code, kinds, uni, indexed) OP_##name,
#define TANSIC_OP_PROGRAM(name, kinds, uni, indexed) OP_##name,
    TANSIC_REGISTER_OPS(TANSIC_OP_FILE, TANSIC_OP_PROGRAM)
#undef TANSIC_OP_FILE
#undef TANSIC_OP_PROGRAM
};

struct OpInfo {
    const char* name;
    char kinds[5]; // d a b c, as in the table
    OpUniformity uniformity;
    int fileCode; // -1: no byte-code form
    const char* fileName; // the name in byte-code files, or null
    char indexed; // 'a', 'd' or '-', as in the table
};

inline constexpr OpInfo kOps[] = {
#define TANSIC_OP_FILE(name, fileName, code, kinds, uni, indexed) {#name, kinds, OpUniformity::uni, code, #fileName, indexed},
#define TANSIC_OP_PROGRAM(name, kinds, uni, indexed) {#name, kinds, OpUniformity::uni, -1, nullptr, indexed},
    TANSIC_REGISTER_OPS(TANSIC_OP_FILE, TANSIC_OP_PROGRAM)
#undef TANSIC_OP_FILE
#undef TANSIC_OP_PROGRAM
};

constexpr std::uint16_t kOpCount = sizeof kOps / sizeof kOps[0];

// The row of an op code, or null for a code no operation has.
constexpr const OpInfo* opInfo(unsigned op) {
    return op < kOpCount ? &kOps[op] : nullptr;
}

// An indexed run starts at a register operand and takes its index from b.
constexpr bool indexedRunsAreRegisters() {
    for (const OpInfo& o : kOps)
        if (o.indexed != '-' &&
            ((o.indexed != 'a' && o.indexed != 'd') || o.kinds[o.indexed == 'a' ? 1 : 0] != 'r' || o.kinds[2] != 'r'))
            return false;
    return true;
}
static_assert(indexedRunsAreRegisters(), "INDEXED names a register operand, and b holds the index");

} // namespace VM
} // namespace Tansic
} // namespace QEL
