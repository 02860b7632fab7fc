// Registers, constants and instructions: values as register lists, loads
// and stores (static or indexed per lane), and forwarding of temporaries.
#include "tansic/backends/VMLowering.h"

#include <algorithm>

namespace QEL {
namespace Tansic {
namespace VM {
namespace Lower {

int Lowering::constBits(std::uint32_t bits) {
    auto it = consts_.find(bits);
    if (it != consts_.end())
        return it->second;
    const int slot = kConstBase + static_cast<int>(constList_.size());
    constList_.push_back(bits);
    consts_[bits] = slot;
    return slot;
}

// ---- values
Val Lowering::temps(int n) {
    Val v;
    const int b = alloc(n);
    for (int k = 0; k < n; ++k)
        v.s.push_back(b + k);
    return v;
}

// For operations that name only the first register of a run. Constants are copied even when their
// slots happen to be consecutive, so the run returned lies below kConstBase. An empty value comes
// back as it is, which also keeps v.s[0] from being read.
Val Lowering::packed(const Val& v) {
    if (consecutive(v.s) && (v.s.empty() || v.s[0] < kConstBase))
        return v;
    Val t = temps(static_cast<int>(v.s.size()));
    for (std::size_t k = 0; k < v.s.size(); ++k)
        emit(OP_MOV, t.s[k], v.s[k]);
    return t;
}

Val Lowering::unary(Op op, const Val& a) {
    Val r = temps(static_cast<int>(a.s.size()));
    for (std::size_t k = 0; k < a.s.size(); ++k)
        emit(op, r.s[k], a.s[k]);
    return r;
}

// component-wise with broadcast of one-component operands
Val Lowering::nary(Op op, const std::vector<const Val*>& args) {
    std::size_t n = 1;
    for (const Val* a : args)
        n = std::max(n, a->s.size());
    Val r = temps(static_cast<int>(n));
    for (std::size_t k = 0; k < n; ++k) {
        // Room for three operands, the most an instruction reads. Each argument has one component
        // or n: clamping a three-component value between two scalars gives n = 3, with o[0] moving
        // along and o[1] and o[2] repeated. Operands not given stay 0, as the table asks of unused
        // ones.
        int o[3] = {0, 0, 0};
        for (std::size_t i = 0; i < args.size(); ++i)
            o[i] = args[i]->s.size() == 1 ? args[i]->s[0] : args[i]->s[k];
        emit(op, r.s[k], o[0], o[1], o[2]);
    }
    return r;
}

// Folds from the left: four components give op(op(op(s0, s1), s2), s3) in three instructions. A
// single component returns its own slot, not a copy, so the caller must not write to the result.
// The value must not be empty.
int Lowering::reduce(Op op, const Val& v) {
    if (v.s.size() == 1)
        return v.s[0];
    const int r = alloc(1);
    emit(op, r, v.s[0], v.s[1]);
    for (std::size_t k = 2; k < v.s.size(); ++k)
        emit(op, r, r, v.s[k]);
    return r;
}

// Accumulates in r: for three components r = a0 * b0, then r = a1 * b1 + r, then r = a2 * b2 + r.
// There is no broadcast here, so b needs at least as many components as a.
int Lowering::dot(const Val& a, const Val& b) {
    const int r = alloc(1);
    emit(OP_FMUL, r, a.s[0], b.s[0]);
    for (std::size_t k = 1; k < a.s.size(); ++k)
        emit(OP_FMAD, r, a.s[k], b.s[k], r);
    return r;
}

void Lowering::store(const LVal& lv, Val v) {
    if (!lv.dyn) {
        // read every source before any write when they share slots
        std::set<int> dst(lv.s.begin(), lv.s.end());
        bool overlap = false;
        // Swapping slots 10 and 11 in place would write 10 first and then read the new 10 for 11.
        // A component stored onto itself is harmless and does not count as overlap.
        for (std::size_t k = 0; k < v.s.size(); ++k)
            if (dst.count(v.s[k]) && lv.s[k] != v.s[k])
                overlap = true;
        if (overlap) {
            Val t = temps(static_cast<int>(v.s.size()));
            for (std::size_t k = 0; k < v.s.size(); ++k)
                emit(OP_MOV, t.s[k], v.s[k]);
            v = t;
        }
        for (std::size_t k = 0; k < lv.s.size(); ++k) {
            const int src = v.s[v.s.size() == 1 ? 0 : k];
            // A source used for several components (a splat) must stay
            // where it is: retargeting it would leave the others unwritten.
            const bool single = std::count(v.s.begin(), v.s.end(), src) == 1;
            // Only a one-to-one store is forwarded, as an instruction can be retargeted to just
            // one register. A refused forward falls back to write().
            if (full() && single && v.s.size() == lv.s.size() && forward(src, lv.s[k]))
                continue;
            write(lv.s[k], src);
        }
    } else {
        // With base 40, offsets 0, 1, 2 and an index register holding 6 in some lane, that lane
        // writes registers 46, 47 and 48, if its bit in cur() is set. SCATTER's row says None, so
        // track() leaves the flags alone and they are cleared here over the whole span.
        for (std::size_t k = 0; k < lv.offs.size(); ++k)
            emit(OP_SCATTER, lv.base + lv.offs[k], v.s[v.s.size() == 1 ? 0 : k], lv.idx, cur());
        // any element may now differ between lanes
        for (int i = 0; i < lv.span; ++i)
            setUni(lv.base + i, false);
    }
}

// Retargets the instruction that produced temporary `src` (in this
// statement) to write `dst` instead, when nothing after it reads either.
bool Lowering::forward(int src, int dst) {
    // Only temporaries made since the statement began qualify: variables and earlier values may
    // still be read later, and constants have no instruction that produced them.
    if (src < stmtTop_ || src >= kConstBase || dst == src)
        return false;
    for (int j = here() - 1; j >= stmtStart_; --j) {
        Instr& in = code_.ins[j];
        // jumps, and instructions writing several registers, end the search
        if (in.op == OP_JMP || in.op == OP_JNONE || in.op == OP_SAMPLEN || in.op == OP_SAMPLEL ||
            in.op == OP_SCATTER || (in.op >= OP_RUNION && in.op <= OP_RDOD) || in.op == OP_ZERON)
            return false;
        const bool reads = in.a == src || in.b == src || in.c == src || in.a == dst || in.b == dst ||
                           in.c == dst || in.d == dst;
        if (in.d == src) {
            if (in.op == OP_IDXCLAMP || in.op == OP_GATHER || in.op == OP_GATHERU)
                return false;
            // instructions after j neither read src nor touch dst (checked below)
            for (int t = j + 1; t < here(); ++t) {
                // Operands are compared by number, whatever their kind. An immediate equal to src
                // or dst therefore refuses the forward too, which costs a move but never a wrong
                // result.
                const Instr& u = code_.ins[t];
                if (u.a == src || u.b == src || u.c == src || u.a == dst || u.b == dst || u.c == dst ||
                    u.d == dst)
                    return false;
            }
            // Only the last writer of src changes, and only its destination. In the final FMAD of
            // dot() the addend still reads src, which the earlier instructions go on writing.
            in.d = dst;
            // The flag was computed for src when the instruction was emitted, so it has to move
            // along with the destination.
            setUni(dst, isUni(src));
            return true;
        }
        (void)reads;
    }
    return false;
}

// A sample written by one instruction straight into `size` consecutive slots.
bool Lowering::forwardBlock(const Val& v, int dst, int size) {
    // The sample must be the very last instruction of the statement, so nothing can have read its
    // slots or touched dst since. The here() test also keeps the index below from reaching before
    // the statement.
    if (static_cast<int>(v.s.size()) != size || size < 2 || !consecutive(v.s) || v.s[0] < stmtTop_ ||
        v.s[0] >= kConstBase || here() <= stmtStart_)
        return false;
    Instr& in = code_.ins[here() - 1];
    if ((in.op != OP_SAMPLEN && in.op != OP_SAMPLEL) || in.d != v.s[0] || in.n != size)
        return false;
    in.d = dst;
    for (int k = 0; k < size; ++k)
        setUni(dst + k, false);
    return true;
}

// A static load emits nothing and returns the variable's own slots, so a later store to the
// variable shows through; store() tests for overlap because of this. An indexed load gathers each
// component into a fresh temporary, which is a snapshot.
Val Lowering::load(const LVal& lv) {
    if (!lv.dyn) {
        Val v;
        v.s = lv.s;
        return v;
    }
    Val r = temps(static_cast<int>(lv.offs.size()));
    for (std::size_t k = 0; k < lv.offs.size(); ++k)
        emit(OP_GATHER, r.s[k], lv.base + lv.offs[k], lv.idx);
    return r;
}

// Images stand for their index, held as an integer constant. An alias is looked up before storage,
// so it wins when a symbol has both. A variable's components lie in consecutive slots: a float3 at
// 20 gives 20, 21, 22.
Val Lowering::symbolValue(const TIntermSymbol* n) {
    const Symbol* s = n->symbol();
    if (s->kind() == SymbolKind::Input || n->type().isSampler())
        return scalar(constI(imageIndex(n)));
    auto al = aliases_.find(s);
    if (al != aliases_.end())
        return al->second;
    auto it = vars_.find(s);
    if (it == vars_.end())
        fail(n, "symbol '" + s->name() + "' has no storage here");
    Val v;
    const int size = scalarsOf(s->type());
    for (int k = 0; k < size; ++k)
        v.s.push_back(it->second + k);
    return v;
}

// A kernel input's index is its position in prog_.inputs; other image symbols must already be
// bound in images_. The code after each fail() relies on it not returning: sym is dereferenced
// right after its null check.
int Lowering::imageIndex(const TIntermNode* node) {
    const TIntermSymbol* sym = dynamic_cast<const TIntermSymbol*>(node);
    if (!sym)
        fail(node, "an image must be named directly");
    const Symbol* s = sym->symbol();
    if (s->kind() == SymbolKind::Input) {
        for (std::size_t i = 0; i < prog_.inputs.size(); ++i)
            if (prog_.inputs[i] == s)
                return static_cast<int>(i);
        fail(node, "unknown input '" + s->name() + "'");
    }
    auto it = images_.find(s);
    if (it == images_.end())
        fail(node, "image '" + s->name() + "' is not bound");
    return it->second;
}

} // namespace Lower
} // namespace VM
} // namespace Tansic
} // namespace QEL
