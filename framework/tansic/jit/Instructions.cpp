// The instructions of a register program in the machine code, each the
// interpreter's operation over a vector of lanes (NaN, division by zero,
// float-to-int saturation and int wrapping as it has them), and the store of
// the output pixels in the output's format.
#include "tansic/jit/Lowering.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <llvm/IR/Intrinsics.h>

#include "tansic/backends/VMOps.h"
#include "tansic/jit/Comparisons.h"
#include "tansic/jit/Routines.h"

namespace QEL {
namespace Tansic {
namespace JIT {

using namespace VM;

// Emits the LLVM code for one instruction at a time and, after the program, for writing a chunk's
// pixels. Operands are read with getF or getI, computed on all lanes at once and written back with
// setF or setI, the two being float and integer views of the same registers. Conditions are
// integers of 0 or -1 per lane, made by the comparisons and used by selects, scatters and jumps.
// build() places the builder in the right block before each call and handles jumps and the end
// itself. What cannot be lowered throws Unsupported, which abandons the function.
TANSIC_ALL_CASES_BEGIN
void Lowering::instruction(std::size_t i) {
    const Instr& in = code_.ins[i];
    // Operands are read before the destination is written, so an instruction may name the same
    // register as source and result.
    auto F1 = [&](auto f) { setF(in.d, f(getF(in.a))); };
    auto F2 = [&](auto f) {
        // Named locals fix the order of the emitted loads; C++ leaves the order of evaluating call
        // arguments open, so the generated code could otherwise differ between compilers.
        llvm::Value* a = getF(in.a);
        llvm::Value* b = getF(in.b);
        setF(in.d, f(a, b));
    };
    auto F3 = [&](auto f) {
        llvm::Value* a = getF(in.a);
        llvm::Value* b = getF(in.b);
        llvm::Value* c = getF(in.c);
        setF(in.d, f(a, b, c));
    };
    auto I1 = [&](auto f) { setI(in.d, f(getI(in.a))); };
    auto I2 = [&](auto f) {
        llvm::Value* a = getI(in.a);
        llvm::Value* b = getI(in.b);
        setI(in.d, f(a, b));
    };
    auto call = [&] {
        const Routine& r = routineOf(in.op);
        if (r.args == 1)
            F1([&](llvm::Value* a) { return routine(r.name, {a}, f32); });
        else
            F2([&](llvm::Value* a, llvm::Value* b) { return routine(r.name, {a, b}, f32); });
    };
    auto compare = [&] {
        // The predicate also decides how the operands' bits are read, as floats or as integers.
        const llvm::CmpInst::Predicate p = comparePredicate(in.op);
        const bool fp = llvm::CmpInst::isFPPredicate(p);
        llvm::Value* a = fp ? getF(in.a) : getI(in.a);
        llvm::Value* b = fp ? getF(in.b) : getI(in.b);
        llvm::Value* v = fromBool(fp ? b_.CreateFCmp(p, a, b) : b_.CreateICmp(p, a, b));
        // A masked comparison is true only in lanes where register c is on as well, so a lane
        // already off stays off.
        if (in.n & kMaskedCompare)
            v = b_.CreateAnd(v, getI(in.c));
        setI(in.d, v);
    };
    auto& B = b_;
    // a run condition the code is compiled for: its outcome
    if (auto t = specialised_.compares.find(i); t != specialised_.compares.end()) {
        // The operands are not read at all. A false outcome turns every lane off; a true one gives
        // -1, or register c's lanes for a masked comparison, just as the AND in `compare` would.
        // The key is the instruction's index, so the program must not be reordered after the
        // outcomes are assigned.
        setI(in.d, !t->second ? splatI(0) : (in.n & kMaskedCompare) ? getI(in.c) : splatI(-1));
        return;
    }
    switch (static_cast<Op>(in.op)) {
    case OP_MOV:
        // Moved as integers, so a float's bits, NaN payloads included, arrive unchanged.
        setI(in.d, getI(in.a));
        break;
    case OP_SEL: {
        llvm::Value* a = getI(in.a);
        llvm::Value* b = getI(in.b);
        llvm::Value* c = getI(in.c);
        // A bitwise choice: where c is -1 the result is a, where it is 0 it is b. It serves floats
        // and integers alike, but c must be a full mask, since a value such as 1 would mix the
        // bits of both.
        setI(in.d, B.CreateOr(B.CreateAnd(a, c), B.CreateAnd(b, B.CreateNot(c))));
        break;
    }
    case OP_ZERO:
        setI(in.d, splatI(0));
        break;
    case OP_ZERON:
        // Here a is a count, not a register. With d = 10, a = 6 and a group of 8 starting at 12,
        // registers 10 and 11 are cleared singly, then 12 to 15 by one memset of 4 * W * 4 bytes
        // (256 at W 16).
        for (int r = in.d; r < in.d + in.a;) {
            const Group* g = groupOf(r);
            if (!g || g->fromUniforms) {
                setI(r++, splatI(0));
                continue;
            }
            // the run inside a group's storage in one store, whatever its length
            const int end = std::min(in.d + in.a, g->base + g->size);
            llvm::AllocaInst* storage = storageOf(*g);
            llvm::Value* p = B.CreateConstInBoundsGEP2_32(storage->getAllocatedType(), storage, 0, r - g->base);
            B.CreateMemSet(p, B.getInt8(0), std::uint64_t(end - r) * W * 4, llvm::MaybeAlign(4));
            r = end;
        }
        break;
    case OP_FADD:
        F2([&](auto a, auto b) { return B.CreateFAdd(a, b); });
        break;
    case OP_FSUB:
        F2([&](auto a, auto b) { return B.CreateFSub(a, b); });
        break;
    case OP_FMUL:
        F2([&](auto a, auto b) { return B.CreateFMul(a, b); });
        break;
    case OP_FDIV:
        F2([&](auto a, auto b) { return B.CreateFDiv(a, b); });
        break;
    case OP_FNEG:
        F1([&](auto a) { return B.CreateFNeg(a); });
        break;
    case OP_FMAD:
        // Product, then sum, rather than the fma intrinsic, which rounds once and can differ in
        // the last bit.
        F3([&](auto a, auto b, auto c) { return B.CreateFAdd(B.CreateFMul(a, b), c); });
        break;
    case OP_FMIN:
        // The ordered comparison is false when either side is NaN, so a is returned: min(NaN, 1)
        // is NaN but min(1, NaN) is 1. Swapping the operands would change results; FMAX works the
        // same way.
        F2([&](auto a, auto b) { return sel(B.CreateFCmpOLT(b, a), b, a); });
        break;
    case OP_FMAX:
        F2([&](auto a, auto b) { return sel(B.CreateFCmpOLT(a, b), b, a); });
        break;
    case OP_FABS:
        F1([&](auto a) { return B.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, a); });
        break;
    case OP_FSIGN:
        F1([&](auto a) {
            // Falling back to a itself keeps NaN and the sign of a zero.
            return sel(B.CreateFCmpOGT(a, splatF(0.0f)), splatF(1.0f),
                       sel(B.CreateFCmpOLT(a, splatF(0.0f)), splatF(-1.0f), a));
        });
        break;
    case OP_FFLOOR:
        F1([&](auto a) { return floorV(a); });
        break;
    case OP_FCEIL:
        // Ceiling by way of floor: 1.2 becomes -1.2, floors to -2 and is negated to 2.
        F1([&](auto a) { return B.CreateFNeg(floorV(B.CreateFNeg(a))); });
        break;
    case OP_FFRACT:
        // Negative input counts up from the floor: -1.25 gives -1.25 + 2 = 0.75. For a tiny
        // negative number the result rounds to 1.0, so it is not strictly below 1.
        F1([&](auto a) { return B.CreateFSub(a, floorV(a)); });
        break;
    case OP_FMOD:
        // The result takes the divisor's sign, unlike C's fmod: -1 mod 3 is -1 - 3 * (-1) = 2. A
        // zero divisor gives NaN.
        F2([&](auto a, auto b) { return B.CreateFSub(a, B.CreateFMul(b, floorV(B.CreateFDiv(a, b)))); });
        break;
    case OP_FSQRT:
        F1([&](auto a) { return B.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, a); });
        break;
    case OP_FRSQRT:
        // +0 gives infinity and a negative number NaN.
        F1([&](auto a) { return B.CreateFDiv(splatF(1.0f), B.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, a)); });
        break;
    // the interpreter's routines
    case OP_FSIN:
    case OP_FCOS:
    case OP_FTAN:
    case OP_FASIN:
    case OP_FACOS:
    case OP_FATAN:
    case OP_FATAN2:
    case OP_FPOW:
    case OP_FEXP:
    case OP_FEXP2:
    case OP_FLOG:
    case OP_FLOG2:
        call();
        break;
    case OP_FLT:
    case OP_FLE:
    case OP_FGT:
    case OP_FGE:
    case OP_FEQ:
    case OP_FNE:
    case OP_ILT:
    case OP_ILE:
    case OP_IGT:
    case OP_IGE:
    case OP_IEQ:
    case OP_INE:
        compare();
        break;
    case OP_FSTEP:
        // a is the edge and b the value; the edge itself counts as reached, and NaN gives 0.
        F2([&](auto a, auto b) { return sel(B.CreateFCmpOGE(b, a), splatF(1.0f), splatF(0.0f)); });
        break;
    case OP_FCLAMP:
        F3([&](auto x, auto lo, auto hi) {
            // The lower bound acts first, so hi wins when the bounds cross: x = 0, lo = 2, hi = 1
            // gives 2, then 1. A NaN x fails both tests and passes through.
            llvm::Value* t = sel(B.CreateFCmpOLT(x, lo), lo, x);
            return sel(B.CreateFCmpOLT(hi, t), hi, t);
        });
        break;
    case OP_FMIX:
        // c is not clamped, so values outside 0..1 extrapolate. At c = 1 the result need not be
        // exactly b: with a = 1e8 and b = 1, b - a rounds to -1e8 and the sum is 0.
        F3([&](auto a, auto b, auto c) { return B.CreateFAdd(a, B.CreateFMul(B.CreateFSub(b, a), c)); });
        break;
    case OP_FSMOOTH:
        F3([&](auto e0, auto e1, auto x) {
            // With equal edges this divides by zero: x above them gives infinity and ends at 1, x
            // below ends at 0, and x on them is NaN, which both clamps let through. An ordinary t
            // of 0.25 gives 0.0625 * 2.5 = 0.15625.
            llvm::Value* t = B.CreateFDiv(B.CreateFSub(x, e0), B.CreateFSub(e1, e0));
            t = sel(B.CreateFCmpOLT(t, splatF(0.0f)), splatF(0.0f), t);
            t = sel(B.CreateFCmpOLT(splatF(1.0f), t), splatF(1.0f), t);
            return B.CreateFMul(B.CreateFMul(t, t), B.CreateFSub(splatF(3.0f), B.CreateFMul(splatF(2.0f), t)));
        });
        break;
    case OP_IADD:
        // No nsw flag here or in the other integer operations: overflow wraps, whereas with the
        // flag LLVM could treat it as impossible.
        I2([&](auto a, auto b) { return B.CreateAdd(a, b); });
        break;
    case OP_ISUB:
        I2([&](auto a, auto b) { return B.CreateSub(a, b); });
        break;
    case OP_IMUL:
        I2([&](auto a, auto b) { return B.CreateMul(a, b); });
        break;
    case OP_IDIV:
        I2([&](auto a, auto b) {
            // b == 0 gives 0 and b == -1 negates (INT_MIN / -1 wraps); neither may reach sdiv
            llvm::Value* zero = B.CreateICmpEQ(b, splatI(0));
            llvm::Value* minus = B.CreateICmpEQ(b, splatI(-1));
            // A select does not skip work: sdiv runs in every lane, so troublesome divisors become
            // 1 beforehand and their results are replaced afterwards. Other quotients truncate
            // toward zero, -7 / 2 being -3.
            llvm::Value* safe = sel(B.CreateOr(zero, minus), splatI(1), b);
            llvm::Value* q = B.CreateSDiv(a, safe);
            return sel(zero, splatI(0), sel(minus, B.CreateSub(splatI(0), a), q));
        });
        break;
    case OP_INEG:
        I1([&](auto a) { return B.CreateSub(splatI(0), a); });
        break;
    case OP_IMIN:
        I2([&](auto a, auto b) { return sel(B.CreateICmpSLT(b, a), b, a); });
        break;
    case OP_IMAX:
        I2([&](auto a, auto b) { return sel(B.CreateICmpSLT(a, b), b, a); });
        break;
    case OP_IABS:
        // INT_MIN has no positive counterpart and stays INT_MIN.
        I1([&](auto a) { return sel(B.CreateICmpSLT(a, splatI(0)), B.CreateSub(splatI(0), a), a); });
        break;
    case OP_ISIGN:
        I1([&](auto a) {
            return sel(B.CreateICmpSGT(a, splatI(0)), splatI(1), sel(B.CreateICmpSLT(a, splatI(0)), splatI(-1), splatI(0)));
        });
        break;
    case OP_AND:
        I2([&](auto a, auto b) { return B.CreateAnd(a, b); });
        break;
    case OP_OR:
        I2([&](auto a, auto b) { return B.CreateOr(a, b); });
        break;
    case OP_ANDN:
        // The second operand is the inverted one.
        I2([&](auto a, auto b) { return B.CreateAnd(a, B.CreateNot(b)); });
        break;
    case OP_NOT:
        I1([&](auto a) { return B.CreateNot(a); });
        break;
    case OP_ITOF:
        // Integers beyond 2^24 may be rounded: 16777217 becomes 16777216.
        setF(in.d, B.CreateSIToFP(getI(in.a), vF));
        break;
    case OP_FTOI:
        // truncation; NaN gives 0 and values beyond int saturate. Written
        // out with selects: the code generator splits the saturating
        // intrinsic into a compare and branch per lane, which cost a
        // table-heavy kernel half its compile time.
        {
            llvm::Value* x = getF(in.a);
            // The upper bound is 2^31 because INT_MAX is not a float; the largest float below 2^31
            // is 2147483520. -2^31 itself counts as `below`, which yields the same INT_MIN. NaN
            // fails every test and ends at 0.
            llvm::Value* below = B.CreateFCmpOLE(x, splatF(-2147483648.0f));
            llvm::Value* above = B.CreateFCmpOGE(x, splatF(2147483648.0f));
            llvm::Value* inside = B.CreateFCmpOGT(x, splatF(-2147483648.0f));
            inside = B.CreateAnd(inside, B.CreateFCmpOLT(x, splatF(2147483648.0f)));
            // fptosi on a value that does not fit is poison in LLVM, so such lanes convert 0
            // instead and get their real result from `outside`.
            llvm::Value* t = B.CreateFPToSI(sel(inside, x, splatF(0.0f)), vI);
            llvm::Value* outside = sel(above, splatI(std::numeric_limits<std::int32_t>::max()),
                                       sel(below, splatI(std::numeric_limits<std::int32_t>::min()), splatI(0)));
            setI(in.d, sel(inside, t, outside));
        }
        break;
    case OP_BTOF:
        setF(in.d, sel(maskOf(getI(in.a)), splatF(1.0f), splatF(0.0f)));
        break;
    case OP_BTOI:
        I1([&](auto a) { return sel(maskOf(a), splatI(1), splatI(0)); });
        break;
    case OP_FTOB:
        // The unordered comparison makes NaN true; both zeros are false.
        setI(in.d, fromBool(B.CreateFCmpUNE(getF(in.a), splatF(0.0f))));
        break;
    case OP_ITOB:
        I1([&](auto a) { return fromBool(maskOf(a)); });
        break;
    case OP_IDXCLAMP: {
        // b and c are plain numbers here, the element count and the registers per element. With b
        // = 4 and c = 3, index 7 is clamped to 3 and gives offset 9, and index -2 gives 0. b must
        // be at least 1.
        const std::int32_t hi = in.b - 1;
        I1([&](auto a) {
            llvm::Value* c = sel(B.CreateICmpSLT(a, splatI(0)), splatI(0), sel(B.CreateICmpSGT(a, splatI(hi)), splatI(hi), a));
            return B.CreateMul(c, splatI(in.c));
        });
        break;
    }
    case OP_GATHER:
    case OP_SCATTER: {
        // The table's first register is a for a gather and d for a scatter, the index being in b
        // for both. A scatter takes its value from a and its mask from c.
        const int base = in.op == OP_GATHER ? in.a : in.d;
        const Group* g = groupOf(base);
        if (!g)
            throw Unsupported("indexed register outside every group");
        llvm::Value* idx = getI(in.b);
        if (g->fromUniforms) {
            if (in.op == OP_SCATTER)
                throw Unsupported("write to a uniform table");
            // a clamp that never acts on a correct program keeps a wrong one inside the table
            llvm::Value* u = B.CreateAdd(idx, splatI(g->uniform + (base - g->base)));
            // Positions are bounded by the table, not by the whole uniform array: for a table of 8
            // at uniform 40, a position of 51 becomes 47. The gather has no mask and reads in
            // lanes that are off too, whose indices may be anything.
            u = sel(B.CreateICmpSLT(u, splatI(g->uniform)), splatI(g->uniform), u);
            u = sel(B.CreateICmpSGT(u, splatI(g->uniform + g->size - 1)), splatI(g->uniform + g->size - 1), u);
            llvm::Value* ptrs = B.CreateGEP(i32, uniforms_, B.CreateSExt(u, vL));
            setI(in.d, B.CreateMaskedGather(vI, ptrs, llvm::Align(4)));
            break;
        }
        llvm::Value* e = B.CreateAdd(idx, splatI(base - g->base));
        // The same bounds inside the group's own storage, counted in registers from its base.
        e = sel(B.CreateICmpSLT(e, splatI(0)), splatI(0), e);
        e = sel(B.CreateICmpSGT(e, splatI(g->size - 1)), splatI(g->size - 1), e);
        // Storage holds W neighbouring lanes per register, so register 3 of the group, lane 5, at
        // W 16 is integer 3 * 16 + 5 = 53. Each lane touches only its own column, so lanes of a
        // scatter cannot collide.
        llvm::Value* flat = B.CreateAdd(B.CreateMul(e, splatI(W)), laneIndices());
        llvm::Value* basePtr = B.CreateBitCast(storageOf(*g), i32->getPointerTo());
        llvm::Value* ptrs = B.CreateGEP(i32, basePtr, B.CreateSExt(flat, vL));
        if (in.op == OP_GATHER)
            setI(in.d, B.CreateMaskedGather(vI, ptrs, llvm::Align(4)));
        else
            B.CreateMaskedScatter(getI(in.a), ptrs, llvm::Align(4), maskOf(getI(in.c)));
        break;
    }
    case OP_GATHERU: {
        const int n = static_cast<int>(code_.uniformInit.size());
        // This form knows no table size, so the index is clamped to the whole uniform array; the
        // run must supply at least as many uniforms as uniformInit has. With no uniforms at all,
        // every a is rejected here.
        if (in.a < 0 || in.a >= n)
            throw Unsupported("uniform table index out of range");
        llvm::Value* u = B.CreateAdd(getI(in.b), splatI(in.a));
        u = sel(B.CreateICmpSLT(u, splatI(0)), splatI(0), u);
        u = sel(B.CreateICmpSGT(u, splatI(n - 1)), splatI(n - 1), u);
        setI(in.d, B.CreateMaskedGather(vI, B.CreateGEP(i32, uniforms_, B.CreateSExt(u, vL)), llvm::Align(4)));
        break;
    }
    case OP_SAMPLEN:
    case OP_SAMPLEL:
        sample(in);
        break;
    // jumps and the end are the caller's; regions are never per pixel
    case OP_END:
    case OP_JMP:
    case OP_JNONE:
    case OP_RUNION:
    case OP_RINTER:
    case OP_ROUTSET:
    case OP_RXF2:
    case OP_RXF3:
    case OP_RISEMPTY:
    case OP_REQ:
    case OP_RNORM:
    case OP_RDOD:
    default:
        throw Unsupported("instruction " + std::to_string(in.op) + " in per-pixel code");
    }
}
TANSIC_ALL_CASES_END

void Lowering::storeOutput(llvm::Value* row, llvm::Value* x, llvm::Value* count) {
    // Widens the program's output to RGBA, converts each stored channel, interleaves them into
    // pixels and writes `count` of them at column x of `row`.
    const Format f = formatOf(outputFormat_);
    const int n = code_.outputChannels;
    if (n < 1 || n > 4 || code_.outputSlot < 0)
        throw Unsupported("output components");
    llvm::Value* c[4];
    for (int k = 0; k < n; ++k)
        c[k] = getF(code_.outputSlot + k);
    llvm::Value* rgba[4];
    switch (n) {
    case 1:
        // One component is grey, repeated in red, green and blue with full alpha; with two, the
        // second is alpha.
        rgba[0] = rgba[1] = rgba[2] = c[0];
        rgba[3] = splatF(1.0f);
        break;
    case 2:
        rgba[0] = rgba[1] = rgba[2] = c[0];
        rgba[3] = c[1];
        break;
    case 3:
        rgba[0] = c[0];
        rgba[1] = c[1];
        rgba[2] = c[2];
        rgba[3] = splatF(1.0f);
        break;
    default:
        std::copy(c, c + 4, rgba);
        break;
    }
    // Floats are stored through their bits as i32; 16-bit floats and 16-bit integers share i16.
    llvm::Type* et = f.elem == Elem::U8 ? i8 : (f.elem == Elem::F32 ? i32 : i16);
    std::vector<llvm::Value*> parts;
    for (int s = 0; s < f.stored; ++s) {
        // f.to[s] names the RGBA channel stored in place s; a blue, green, red, alpha layout would
        // have 2, 1, 0, 3.
        llvm::Value* v = rgba[f.to[s]];
        llvm::Value* e = nullptr;
        if (f.elem == Elem::F32) {
            e = b_.CreateBitCast(v, vI);
        } else if (f.elem == Elem::F16) {
            e = b_.CreateTrunc(routine("tansic.f2h", {v}, i32), llvm::FixedVectorType::get(i16, W));
        } else {
            const float scale = f.elem == Elem::U8 ? 255.0f : 65535.0f;
            // maxnum returns the operand that is a number, so NaN becomes 0. Clamping has to come
            // before the conversion below, which is undefined for values that do not fit.
            llvm::Value* t = b_.CreateBinaryIntrinsic(llvm::Intrinsic::maxnum, v, splatF(0.0f));
            t = b_.CreateBinaryIntrinsic(llvm::Intrinsic::minnum, t, splatF(1.0f));
            // Rounds to nearest, since the conversion truncates: in 8 bits 0.5 gives 127.5 + 0.5 =
            // 128, and 1.0 gives 255.5, cut to 255.
            t = b_.CreateFAdd(b_.CreateFMul(t, splatF(scale)), splatF(0.5f));
            e = b_.CreateTrunc(b_.CreateFPToSI(t, vI), llvm::FixedVectorType::get(et, W));
        }
        parts.push_back(e);
    }
    // interleave the channels, pixels back in memory order
    llvm::Value* pixels = nullptr;
    // Nothing reorders the pixels after this branch, so transpose4 must leave them in memory order
    // for the lane order in use.
    if (f.elem == Elem::F32 && f.stored == 4) {
        transpose4(parts.data());
        pixels = concat(parts);
    } else {
        // The inverse of pixelOf: which lane holds each pixel. pixelOf must give each of 0 to W -
        // 1 once, or some pixel would be taken from the wrong lane.
        std::vector<int> laneAt(W);
        for (int l = 0; l < W; ++l)
            laneAt[pixelOf(l, W)] = l;
        llvm::Value* joined = concat(parts);
        std::vector<int> idx;
        // `joined` holds channel after channel, W lanes each. At W 8, a pixel in lane 5 with four
        // channels takes elements 5, 13, 21 and 29, which then lie side by side.
        for (int px = 0; px < W; ++px)
            for (int s = 0; s < f.stored; ++s)
                idx.push_back(s * W + laneAt[px]);
        pixels = b_.CreateShuffleVector(joined, idx);
    }
    llvm::Type* vt = pixels->getType();
    llvm::Value* p = b_.CreateGEP(i8, row, b_.CreateMul(x, b_.getInt64(f.bpp)));
    p = b_.CreateBitCast(p, vt->getPointerTo());

    llvm::BasicBlock* full = llvm::BasicBlock::Create(ctx_, "full", fn_);
    llvm::BasicBlock* part = llvm::BasicBlock::Create(ctx_, "tail", fn_);
    llvm::BasicBlock* done = llvm::BasicBlock::Create(ctx_, "stored", fn_);
    // Whole chunks take a plain store, which is cheaper. The masked one serves the end of a strip,
    // where writing all W pixels would overwrite columns beyond this strip or past the row.
    b_.CreateCondBr(b_.CreateICmpEQ(count, b_.getInt64(W)), full, part);
    b_.SetInsertPoint(full);
    b_.CreateAlignedStore(pixels, p, llvm::Align(1));
    b_.CreateBr(done);
    b_.SetInsertPoint(part);
    std::vector<llvm::Constant*> laneOf;
    // Here the pixels are already in memory order, so each element carries its pixel's number,
    // repeated for every channel: with four channels and count 3, the first 12 elements are
    // written.
    for (int l = 0; l < W; ++l)
        for (int s = 0; s < f.stored; ++s)
            laneOf.push_back(llvm::ConstantInt::get(i64, l));
    llvm::Value* lanes = llvm::ConstantVector::get(laneOf);
    llvm::Value* mask = b_.CreateICmpSLT(lanes, b_.CreateVectorSplat(W * f.stored, count));
    b_.CreateMaskedStore(pixels, p, llvm::Align(1), mask);
    b_.CreateBr(done);
    // The builder stays in this block, and build() takes it as the source of the loop's next step.
    b_.SetInsertPoint(done);
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
