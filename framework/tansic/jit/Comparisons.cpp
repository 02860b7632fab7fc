/*
 * Finds the LLVM predicate of a comparison operation in a table and applies it to raw 32-bit
 * lanes, the predicate alone telling whether they hold ints or floats.
 */
#include "tansic/jit/Comparisons.h"

#include <cstring>
#include <string>

#include <llvm/ADT/APFloat.h>
#include <llvm/ADT/APInt.h>
#include <llvm/IR/Instructions.h>

#include "tansic/backends/VMOps.h"
#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

using namespace VM;

llvm::CmpInst::Predicate comparePredicate(int op) {
    typedef llvm::CmpInst C;
    struct Row {
        Op op;
        C::Predicate predicate;
    };
    // With a NaN, FLT and FGE are both false, so neither may be replaced by the other negated; FEQ
    // and FNE stay exact opposites.
    static constexpr Row kRows[] = {
        {OP_FLT, C::FCMP_OLT}, {OP_FLE, C::FCMP_OLE}, {OP_FGT, C::FCMP_OGT}, {OP_FGE, C::FCMP_OGE},
        {OP_FEQ, C::FCMP_OEQ}, {OP_FNE, C::FCMP_UNE}, {OP_ILT, C::ICMP_SLT}, {OP_ILE, C::ICMP_SLE},
        {OP_IGT, C::ICMP_SGT}, {OP_IGE, C::ICMP_SGE}, {OP_IEQ, C::ICMP_EQ}, {OP_INE, C::ICMP_NE},
    };
    for (const Row& r : kRows)
        if (r.op == op)
            return r.predicate;
    throw Unsupported("operation " + std::to_string(op) + " is no comparison");
}

bool compareBits(llvm::CmpInst::Predicate predicate, std::uint32_t x, std::uint32_t y) {
    // The kind matters: 0x80000000 against 0 is less under ICMP_SLT, but equal under FCMP_OEQ, as
    // -0.0f.
    if (!llvm::CmpInst::isFPPredicate(predicate))
        return llvm::ICmpInst::compare(llvm::APInt(32, x), llvm::APInt(32, y), predicate);
    float fx, fy;
    // The bits are copied, not converted: 0x3f800000 becomes 1.0f.
    std::memcpy(&fx, &x, 4);
    std::memcpy(&fy, &y, 4);
    return llvm::FCmpInst::compare(llvm::APFloat(fx), llvm::APFloat(fy), predicate);
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
