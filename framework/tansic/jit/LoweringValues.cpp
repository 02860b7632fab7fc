// Registers and values of the lowering: where a register lives (a vector,
// a scalar for a uniform register, a slot of its group), lane 0 of a value
// all lanes share, lane constants, the routines' calls over lanes and the
// joins of vectors.
#include "tansic/jit/Lowering.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>

namespace QEL {
namespace Tansic {
namespace JIT {

// Whatever the register's home, the caller gets a vector of W i32 lanes, loaded by instructions
// placed where b_ stands. The homes are tried in a fixed order: uniform table, group slot, scalar,
// vector. getF goes through here and only reinterprets the bits.
llvm::Value* Lowering::getI(int r) {
    checkReg(r);
    // This test has to come before the next one: a group read from the table has no storage, so
    // storageOf would give null for it.
    if (const Group* g = groupOf(r); g && g->fromUniforms)
        return tableValue(*g, r);
    if (const Group* g = groupOf(r)) {
        llvm::AllocaInst* storage = storageOf(*g);
        // A register's slot is its distance from the group's base: with base 8, register 10 is
        // element 2. setI computes the same slot.
        llvm::Value* p = b_.CreateConstInBoundsGEP2_32(storage->getAllocatedType(), storage, 0, r - g->base);
        return b_.CreateAlignedLoad(vI, p, llvm::Align(4));
    }
    // One stored i32 is spread over all lanes. scalarAt0 can see through this splat, so arithmetic
    // on it can return to scalars.
    if (uniform_[r])
        return b_.CreateVectorSplat(W, b_.CreateAlignedLoad(i32, regs_[r], llvm::Align(4)));
    return b_.CreateAlignedLoad(vI, regs_[r], llvm::Align(4));
}

// Expects W lanes of i32; setF casts floats before it calls this. The homes are tried in the same
// order as in getI, so a later read finds what was written here.
void Lowering::setI(int r, llvm::Value* v) {
    checkReg(r);
    if (const Group* g = groupOf(r); g && g->fromUniforms)
        throw Unsupported("write to a uniform table");
    if (const Group* g = groupOf(r)) {
        llvm::AllocaInst* storage = storageOf(*g);
        llvm::Value* p = b_.CreateConstInBoundsGEP2_32(storage->getAllocatedType(), storage, 0, r - g->base);
        b_.CreateAlignedStore(v, p, llvm::Align(4));
        return;
    }
    // Only lane 0 survives the store, so marking a register uniform promises that all lanes of v
    // are equal. Nothing here checks it.
    if (uniform_[r]) {
        // The memo lives for one call only: the scalars are created at b_'s present place and
        // might not dominate a use in another block.
        std::map<llvm::Value*, llvm::Value*> done;
        // Preferring the scalar form lets a chain of uniform arithmetic run without vectors;
        // extracting the lane is the fallback when some step of v is not understood.
        llvm::Value* s = scalarAt0(v, done);
        if (!s)
            s = b_.CreateExtractElement(v, std::uint64_t(0));
        b_.CreateAlignedStore(s, regs_[r], llvm::Align(4));
        return;
    }
    b_.CreateAlignedStore(v, regs_[r], llvm::Align(4));
}

// The reference into tableValues_ makes the first request for a register fill the cache and later
// ones reuse it.
llvm::Value* Lowering::tableValue(const Group& g, int r) {
    llvm::Value*& v = tableValues_[r];
    if (!v) {
        // Inserting before the entry block's terminator makes the value dominate each use in other
        // blocks. The block must therefore already have its terminator, and uniforms_ must be set,
        // before the first call that loads.
        llvm::IRBuilder<> entry(fn_->getEntryBlock().getTerminator());
        // Registers of the group follow the table in step: with base 10 and uniform 4, register 12
        // reads entry 6.
        const int u = g.uniform + (r - g.base);
        // A specialised value wins, then the initial value of an entry the runtime does not write;
        // both become constants. Only the rest cost a load. Note the two indexes: specialised
        // values go by register r, the others by table entry u.
        if (auto s = specialised_.values.find(r); s != specialised_.values.end())
            v = splatI(static_cast<std::int32_t>(s->second));
        else if (!runtimeUniform_[u])
            v = splatI(static_cast<std::int32_t>(code_.uniformInit[u]));
        else
            v = entry.CreateVectorSplat(
                W, entry.CreateAlignedLoad(i32, entry.CreateConstInBoundsGEP1_64(i32, uniforms_, u),
                                           llvm::Align(4)));
    }
    return v;
}

// Walks back through the instructions that made v and repeats each on lane 0 at b_'s place. Null
// means "not known", not an error: setI then extracts the lane and routine takes its path over
// lanes.
llvm::Value* Lowering::scalarAt0(llvm::Value* v, std::map<llvm::Value*, llvm::Value*>& done, int depth) {
    auto* vt = llvm::dyn_cast<llvm::FixedVectorType>(v->getType());
    // A scalar operand, such as a select's single condition, has no lanes to follow. The depth
    // limit bounds the recursion on long chains.
    if (!vt || depth > 64)
        return nullptr;
    // Failures are remembered as null too. Without the memo, a value used twice at each level
    // would be walked a number of times that doubles with each level.
    if (auto it = done.find(v); it != done.end())
        return it->second;
    llvm::Type* et = vt->getElementType();
    llvm::Value* r = nullptr;
    auto at0 = [&](llvm::Value* x) { return scalarAt0(x, done, depth + 1); };
    if (auto* c = llvm::dyn_cast<llvm::Constant>(v)) {
        r = c->getAggregateElement(0u);
    } else if (auto* ie = llvm::dyn_cast<llvm::InsertElementInst>(v)) {
        auto* idx = llvm::dyn_cast<llvm::ConstantInt>(ie->getOperand(2));
        // An insert at 0 supplies the answer itself; one at another constant index leaves lane 0
        // to the vector below it. A variable index could be either, so it stays null.
        if (idx)
            r = idx->isZero() ? ie->getOperand(1) : at0(ie->getOperand(0));
    } else if (auto* sv = llvm::dyn_cast<llvm::ShuffleVectorInst>(v)) {
        // The first mask entry tells where lane 0 comes from. With operands of 8 lanes, 0 is lane
        // 0 of the first and 8 that of the second; 3, 11 or an undefined -1 give null. A splat has
        // 0 here and leads on to its insert.
        const int m = sv->getMaskValue(0);
        const int n = static_cast<int>(llvm::cast<llvm::FixedVectorType>(sv->getOperand(0)->getType())->getNumElements());
        if (m >= 0 && m < n)
            r = m == 0 ? at0(sv->getOperand(0)) : nullptr;
        else if (m == n)
            r = at0(sv->getOperand(1));
    } else if (auto* bo = llvm::dyn_cast<llvm::BinaryOperator>(v)) {
        llvm::Value* a = at0(bo->getOperand(0));
        llvm::Value* b = a ? at0(bo->getOperand(1)) : nullptr;
        if (a && b)
            r = b_.CreateBinOp(bo->getOpcode(), a, b);
    } else if (auto* uo = llvm::dyn_cast<llvm::UnaryOperator>(v)) {
        if (llvm::Value* a = at0(uo->getOperand(0)))
            r = b_.CreateUnOp(uo->getOpcode(), a);
    } else if (auto* cmp = llvm::dyn_cast<llvm::CmpInst>(v)) {
        llvm::Value* a = at0(cmp->getOperand(0));
        llvm::Value* b = a ? at0(cmp->getOperand(1)) : nullptr;
        if (a && b)
            r = cmp->isFPPredicate() ? b_.CreateFCmp(cmp->getPredicate(), a, b) : b_.CreateICmp(cmp->getPredicate(), a, b);
    } else if (auto* se = llvm::dyn_cast<llvm::SelectInst>(v)) {
        llvm::Value* c = at0(se->getCondition());
        llvm::Value* a = c ? at0(se->getTrueValue()) : nullptr;
        llvm::Value* b = a ? at0(se->getFalseValue()) : nullptr;
        if (c && a && b)
            r = b_.CreateSelect(c, a, b);
    } else if (auto* ca = llvm::dyn_cast<llvm::CastInst>(v)) {
        auto* from = llvm::dyn_cast<llvm::FixedVectorType>(ca->getOperand(0)->getType());
        // A bitcast may regroup bits, as from 8 lanes of i32 to 4 of i64; lane 0 then depends on
        // more than the operand's lane 0. Equal lane counts rule that out.
        if (from && from->getNumElements() == vt->getNumElements())
            if (llvm::Value* a = at0(ca->getOperand(0)))
                r = b_.CreateCast(ca->getOpcode(), a, et);
    } else if (auto* ii = llvm::dyn_cast<llvm::IntrinsicInst>(v)) {
        const llvm::Intrinsic::ID id = ii->getIntrinsicID();
        std::vector<llvm::Value*> args;
        bool ok = true;
        for (llvm::Value* a : ii->args()) {
            args.push_back(at0(a));
            ok = ok && args.back();
        }
        if (ok) {
            // These work lane by lane and are overloaded on one type, so the scalar form is the
            // same intrinsic on et. Another intrinsic may only be added if both hold for it.
            switch (id) {
            case llvm::Intrinsic::floor:
            case llvm::Intrinsic::sqrt:
            case llvm::Intrinsic::fabs:
            case llvm::Intrinsic::maxnum:
            case llvm::Intrinsic::minnum:
                r = b_.CreateIntrinsic(id, {et}, args);
                break;
            default:
                break;
            }
        }
    }
    done[v] = r;
    return r;
}

llvm::Value* Lowering::laneIndices() {
    std::vector<llvm::Constant*> c;
    for (int l = 0; l < W; ++l)
        c.push_back(llvm::ConstantInt::get(i32, l));
    return llvm::ConstantVector::get(c);
}

// For W = 8 the lanes hold pixels 0, 2, 4, 6, 1, 3, 5, 7, the order transpose4 leaves them in.
llvm::Value* Lowering::pixelOfLane(bool asFloat) {
    std::vector<llvm::Constant*> c;
    for (int l = 0; l < W; ++l)
        c.push_back(asFloat ? llvm::ConstantFP::get(f32, float(pixelOf(l, W)))
                            : static_cast<llvm::Constant*>(llvm::ConstantInt::get(i32, pixelOf(l, W))));
    return llvm::ConstantVector::get(c);
}

// With W = 8, v[0] holds pixels 0 and 1, v[1] pixels 2 and 3, and so on. The first part of t0
// becomes R0 R2 G0 G2 and of t2 R4 R6 G4 G6, so v[0] starts R0 R2 R4 R6 and goes on with pixels 1,
// 3, 5, 7. W must be a multiple of 4.
void Lowering::transpose4(llvm::Value* v[4]) {
    // per 128-bit part: unpack low/high of 32-bit, then of 64-bit elements
    std::vector<int> lo32, hi32, lo64, hi64;
    for (int part = 0; part < W / 4; ++part) {
        const int o = 4 * part;
        // Indices from W up choose the second operand. For W = 8 this list becomes 0, 8, 1, 9, 4,
        // 12, 5, 13: no element leaves its 128-bit part.
        for (int k : {0, W, 1, W + 1})
            lo32.push_back(o + k);
        for (int k : {2, W + 2, 3, W + 3})
            hi32.push_back(o + k);
        for (int k : {0, 1, W, W + 1})
            lo64.push_back(o + k);
        for (int k : {2, 3, W + 2, W + 3})
            hi64.push_back(o + k);
    }
    llvm::Value* t0 = b_.CreateShuffleVector(v[0], v[1], lo32);
    llvm::Value* t1 = b_.CreateShuffleVector(v[0], v[1], hi32);
    llvm::Value* t2 = b_.CreateShuffleVector(v[2], v[3], lo32);
    llvm::Value* t3 = b_.CreateShuffleVector(v[2], v[3], hi32);
    v[0] = b_.CreateShuffleVector(t0, t2, lo64);
    v[1] = b_.CreateShuffleVector(t0, t2, hi64);
    v[2] = b_.CreateShuffleVector(t1, t3, lo64);
    v[3] = b_.CreateShuffleVector(t1, t3, hi64);
}

// The offset counts bytes from base, and only 4-byte alignment is claimed, even for a wider t.
llvm::Value* Lowering::loadField(llvm::Value* base, std::size_t offset, llvm::Type* t) {
    llvm::Value* p = b_.CreateConstInBoundsGEP1_64(i8, base, offset);
    return b_.CreateAlignedLoad(t, b_.CreateBitCast(p, t->getPointerTo()), llvm::Align(4));
}

llvm::Value* Lowering::routine(const char* name, std::initializer_list<llvm::Value*> args, llvm::Type* resultType) {
    // the same value in every lane: one scalar call, which the loop passes can hoist
    std::map<llvm::Value*, llvm::Value*> done;
    std::vector<llvm::Value*> scalars;
    for (llvm::Value* v : args)
        if (llvm::Value* s = scalarAt0(v, done))
            scalars.push_back(s);
    // An argument without a scalar form is left out above, so equal counts mean that all were
    // found, still in order.
    if (scalars.size() == args.size())
        return b_.CreateVectorSplat(W, b_.CreateCall(routines_.at(name), scalars));
    // else one call over the lanes, through slots of the entry block
    while (laneSlots_.size() < args.size() + 1) {
        // Slots at the head of the entry block are allocated once per run of the function, so a
        // call inside a loop does not grow the stack. All calls share them, and each overwrites
        // what the last one left.
        llvm::IRBuilder<> entry(&fn_->getEntryBlock(), fn_->getEntryBlock().begin());
        llvm::AllocaInst* slot = entry.CreateAlloca(vI, nullptr, "lanes");
        slot->setAlignment(llvm::Align(64));
        laneSlots_.push_back(slot);
    }
    std::vector<llvm::Value*> pointers;
    std::size_t k = 0;
    for (llvm::Value* v : args) {
        b_.CreateAlignedStore(b_.CreateBitCast(v, vI), laneSlots_[k], llvm::Align(64));
        pointers.push_back(b_.CreateBitCast(laneSlots_[k++], i8p));
    }
    // The lane form takes two argument pointers at least: a routine of one argument is called with
    // (a, null, result, W).
    if (pointers.size() < 2)
        pointers.push_back(llvm::ConstantPointerNull::get(i8p));
    llvm::AllocaInst* result = laneSlots_[args.size()];
    pointers.push_back(b_.CreateBitCast(result, i8p));
    pointers.push_back(b_.getInt32(W));
    b_.CreateCall(routines_.at(std::string(name) + ".v"), pointers);
    llvm::Value* r = b_.CreateAlignedLoad(vI, result, llvm::Align(64));
    return resultType == f32 ? b_.CreateBitCast(r, vF) : r;
}

// Vectors of one element type joined end to end.
llvm::Value* Lowering::concat(std::vector<llvm::Value*> parts) {
    // Neighbours are joined in rounds, which keeps their order; an odd last part waits for the
    // next round. Three parts of 4 lanes become 8 and 4, then 12. The list must not be empty.
    while (parts.size() > 1) {
        std::vector<llvm::Value*> next;
        for (std::size_t i = 0; i < parts.size(); i += 2) {
            if (i + 1 == parts.size()) {
                next.push_back(parts[i]);
                break;
            }
            const int na = static_cast<int>(llvm::cast<llvm::FixedVectorType>(parts[i]->getType())->getNumElements());
            const int nb = static_cast<int>(llvm::cast<llvm::FixedVectorType>(parts[i + 1]->getType())->getNumElements());
            llvm::Value* a = parts[i];
            llvm::Value* b = parts[i + 1];
            // shufflevector wants equal operand widths
            if (nb < na) {
                // Only the right part is widened, so no part may be wider than the one to its
                // left. The padding lanes are undefined, and idx below never picks them.
                std::vector<int> pad;
                for (int k = 0; k < na; ++k)
                    pad.push_back(k < nb ? k : -1);
                b = b_.CreateShuffleVector(b, pad);
            }
            std::vector<int> idx;
            for (int k = 0; k < na; ++k)
                idx.push_back(k);
            for (int k = 0; k < nb; ++k)
                idx.push_back(na + k);
            next.push_back(b_.CreateShuffleVector(a, b, idx));
        }
        parts.swap(next);
    }
    return parts[0];
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
