// Expressions: operators, indexing, swizzles, constructors, selections and
// inlined calls of user and library functions.
#include "tansic/backends/VMLowering.h"

#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {
namespace VM {
namespace Lower {

namespace {

// Whether evaluating a node may write a variable.
struct SideEffects : TIntermWalker {
    // Once set, this makes every visit return false, so the walk goes no deeper: one write is
    // enough to settle the answer.
    bool found = false;
    bool visitBinary(TIntermBinary* b) override {
        if (isAssignment(b->getOp()))
            found = true;
        return !found;
    }
    bool visitUnary(TIntermUnary* u) override {
        switch (u->getOp()) {
        case EOpPostIncrement:
        case EOpPostDecrement:
        case EOpPreIncrement:
        case EOpPreDecrement:
            found = true;
            return false;
        default:
            return !found;
        }
    }
    bool visitAggregate(TIntermAggregate* a) override {
        // A call of a user or library function counts as a write without looking into its body. A
        // built-in call does not count by itself, but its arguments are still visited.
        if (a->getOp() == EOpFunctionCall)
            found = true;
        return !found;
    }
};

// A null node has no effects. The answer decides in exprBinary and exprSelection whether an
// operand may be run for lanes that do not need it.
bool hasSideEffects(const TIntermNodePtr& n) {
    if (!n)
        return false;
    SideEffects w;
    n->traverse(&w);
    return w.found;
}
} // namespace

// The result is cached per function, so a body is walked once however often it is inlined. The
// returned reference stays valid when later functions are added, because map nodes do not move.
// The function must have a definition, which exprCall checks first.
const std::set<const Symbol*>& Lowering::writtenBy(const FunctionDecl* f) {
    auto it = written_.find(f);
    if (it != written_.end())
        return it->second;
    std::set<const Symbol*> symbols;
    collectWrites(f->definition.get(), symbols);
    return written_[f] = std::move(symbols);
}

// Marks where the instructions and temporaries of this statement begin. The old marks are put back
// because an inlined call lowers whole statements in the middle of an outer expression, which must
// then go on with its own marks.
Val Lowering::topExpr(const TIntermTypedPtr& n) {
    const int savedStart = stmtStart_, savedTop = stmtTop_;
    stmtStart_ = here();
    stmtTop_ = top_;
    Val v = expr(n);
    stmtStart_ = savedStart;
    stmtTop_ = savedTop;
    return v;
}

// Equal types return the same slots and emit nothing. Otherwise one opcode is chosen for all
// components; a source that is not the type tested for is taken as the remaining one of float, int
// and bool.
Val Lowering::convert(const Val& v, TBasicType from, TBasicType to) {
    if (from == to)
        return v;
    Op op = OP_MOV;
    if (to == EbtFloat)
        op = from == EbtInt ? OP_ITOF : OP_BTOF;
    else if (to == EbtInt)
        op = from == EbtFloat ? OP_FTOI : OP_BTOI;
    else
        op = from == EbtFloat ? OP_FTOB : OP_ITOB;
    return unary(op, v);
}

// Finds where a value lives without reading it: a symbol gives its slots, and each swizzle or
// index around it narrows them on the way out of the recursion. The result stays a static slot
// list until the first index that is not constant, and is dynamic from then on.
LVal Lowering::lvalue(const TIntermTypedPtr& n) {
    if (TIntermSymbol* s = dynamic_cast<TIntermSymbol*>(n.get())) {
        LVal lv;
        lv.s = symbolValue(s).s;
        return lv;
    }
    // Offsets pick from the slots already found, in swizzle order: with the operand in slots 10,
    // 11, 12, the offsets 2, 0 give 12, 10. For a dynamic operand only offs is narrowed, and base,
    // idx and span carry over.
    if (TIntermSwizzle* w = dynamic_cast<TIntermSwizzle*>(n.get())) {
        LVal in = lvalue(w->operand());
        LVal lv = in;
        lv.s.clear();
        lv.offs.clear();
        for (int o : w->offsets()) {
            if (in.dyn)
                lv.offs.push_back(in.offs[o]);
            else
                lv.s.push_back(in.s[o]);
        }
        return lv;
    }
    if (TIntermBinary* b = dynamic_cast<TIntermBinary*>(n.get())) {
        if (b->getOp() == EOpIndexDirect || b->getOp() == EOpIndexIndirect) {
            LVal in = lvalue(b->left());
            const int E = scalarsOf(b->type());
            // Number of elements that can be indexed, from the scalars in the operand and the E
            // scalars of one element.
            const int count = static_cast<int>(in.size()) / std::max(1, E);
            if (b->getOp() == EOpIndexDirect) {
                const TIntermConstantUnion* c = dynamic_cast<const TIntermConstantUnion*>(b->right().get());
                int i = c ? c->value(0).getIConst() : 0;
                // A constant index is forced into range, so the slices below stay inside the
                // vectors. With 4 elements of 3 scalars, index 9 becomes 3 and selects entries 9
                // to 11.
                i = std::clamp(i, 0, std::max(0, count - 1));
                LVal lv = in;
                if (in.dyn)
                    lv.offs.assign(in.offs.begin() + i * E, in.offs.begin() + (i + 1) * E);
                else
                    lv.s.assign(in.s.begin() + i * E, in.s.begin() + (i + 1) * E);
                return lv;
            }
            Val iv = expr(b->right());
            // A fresh register receives the per-lane offset. It has to count registers, not
            // elements, since offs below only runs from 0 to E - 1 within one element.
            const int idx = alloc(1);
            emit(OP_IDXCLAMP, idx, iv.s[0], count, E);
            LVal lv;
            lv.dyn = true;
            if (in.dyn) {
                // The address of a lane is one base plus one offset, so the places being indexed
                // must lie side by side. A swizzle that skips or reorders components cannot be
                // expressed this way.
                if (!consecutive(in.offs))
                    fail(n.get(), "cannot index this expression as an assignment target");
                // Nested dynamic indices add up in the new register, leaving the inner one as it
                // was. For an array of 4 3x3 matrices at register 20, a[i][1] has offs 3, 4, 5 and
                // span 36; indexing that by j gives base 23 and span 33, so the end of the
                // reachable range does not move.
                emit(OP_IADD, idx, idx, in.idx);
                lv.base = in.base + in.offs[0];
                lv.span = in.span - in.offs[0];
            } else {
                // Constant slots are numbered from kConstBase and are no place to write to, so
                // they are refused along with scattered slots.
                if (!consecutive(in.s) || in.s[0] >= kConstBase)
                    fail(n.get(), "cannot index this expression as an assignment target");
                lv.base = in.s[0];
                lv.span = static_cast<int>(in.s.size());
            }
            lv.idx = idx;
            for (int k = 0; k < E; ++k)
                lv.offs.push_back(k);
            return lv;
        }
    }
    fail(n.get(), "expression is not assignable");
}

// Indexes a value that has already been evaluated. A constant index, clamped as in lvalue, only
// picks slots and emits no code; any other index needs a gather for each scalar of the element.
Val Lowering::indexValue(const TIntermBinary* b, const Val& base) {
    const int E = scalarsOf(b->type());
    const int count = static_cast<int>(base.s.size()) / std::max(1, E);
    if (b->getOp() == EOpIndexDirect) {
        const TIntermConstantUnion* c = dynamic_cast<const TIntermConstantUnion*>(b->right().get());
        int i = c ? c->value(0).getIConst() : 0;
        i = std::clamp(i, 0, std::max(0, count - 1));
        Val v;
        v.s.assign(base.s.begin() + i * E, base.s.begin() + (i + 1) * E);
        return v;
    }
    Val iv = expr(b->right());
    // The gathers address p.s[0] + k plus the lane's offset, which works only when all components
    // sit in consecutive registers.
    Val p = packed(base);
    const int idx = alloc(1);
    emit(OP_IDXCLAMP, idx, iv.s[0], count, E);
    Val r = temps(E);
    for (int k = 0; k < E; ++k)
        emit(OP_GATHER, r.s[k], p.s[0] + k, idx);
    return r;
}

// Takes operands that are already lowered, so that compound assignments can share it with plain
// operators. The result type alone chooses between integer and float opcodes, and one-component
// operands are broadcast by binary().
Val Lowering::arith(TOperator op, const TType& lt, const Val& l, const TType& rt, const Val& r, const TType& result) {
    const bool isInt = result.getBasicType() == EbtInt;
    switch (op) {
    case EOpAdd:
        return binary(isInt ? OP_IADD : OP_FADD, l, r);
    case EOpSub:
        return binary(isInt ? OP_ISUB : OP_FSUB, l, r);
    case EOpMul:
        return binary(isInt ? OP_IMUL : OP_FMUL, l, r);
    case EOpDiv:
        return binary(isInt ? OP_IDIV : OP_FDIV, l, r);
    // Matrices are stored column by column: row r of column c is at c * N + r. For N = 2, out.s[2]
    // (row 0, column 1) is l.s[0] * r.s[2] + l.s[2] * r.s[3]. The sums build up in fresh
    // temporaries, so no operand is overwritten while it is still needed.
    case EOpMatrixTimesMatrix: {
        const int N = lt.getNominalSize();
        Val out = temps(N * N);
        for (int c = 0; c < N; ++c)
            for (int row = 0; row < N; ++row) {
                const int d = out.s[c * N + row];
                emit(OP_FMUL, d, l.s[0 * N + row], r.s[c * N + 0]);
                for (int k = 1; k < N; ++k)
                    emit(OP_FMAD, d, l.s[k * N + row], r.s[c * N + k], d);
            }
        return out;
    }
    // Each result component is a matrix row times the vector; the entries of a row lie N slots
    // apart.
    case EOpMatrixTimesVector: {
        const int N = lt.getNominalSize();
        Val out = temps(N);
        for (int row = 0; row < N; ++row) {
            const int d = out.s[row];
            emit(OP_FMUL, d, l.s[row], r.s[0]);
            for (int k = 1; k < N; ++k)
                emit(OP_FMAD, d, l.s[k * N + row], r.s[k], d);
        }
        return out;
    }
    // Here the size comes from the right operand, and each result component is the vector times
    // one column, whose entries are adjacent.
    case EOpVectorTimesMatrix: {
        const int N = rt.getNominalSize();
        Val out = temps(N);
        for (int c = 0; c < N; ++c) {
            const int d = out.s[c];
            emit(OP_FMUL, d, l.s[0], r.s[c * N]);
            for (int k = 1; k < N; ++k)
                emit(OP_FMAD, d, l.s[k], r.s[c * N + k], d);
        }
        return out;
    }
    default:
        break;
    }
    throw LoweringError(0, std::string("unsupported operator ") + operatorString(op));
}

// Lowers by node kind and returns the slots that hold the result. These need not be new or
// consecutive: constants return shared constant slots, and swizzles and constructors may repeat or
// reorder slots. Code that needs a solid block must call packed().
Val Lowering::expr(const TIntermTypedPtr& n) {
    TIntermTyped* t = n.get();
    if (!t)
        throw LoweringError(0, "missing expression");
    if (TIntermConstantUnion* c = dynamic_cast<TIntermConstantUnion*>(t)) {
        Val v;
        const int size = scalarsOf(c->type());
        for (int k = 0; k < size; ++k) {
            const constUnion& u = c->value(k);
            switch (u.getType()) {
            case EbtFloat:
                v.s.push_back(constF(u.getFConst()));
                break;
            case EbtInt:
                v.s.push_back(constI(u.getIConst()));
                break;
            default:
                v.s.push_back(constB(u.getBConst()));
                break;
            }
        }
        return v;
    }
    if (TIntermSymbol* s = dynamic_cast<TIntermSymbol*>(t))
        return symbolValue(s);
    // Emits nothing beyond the operand's own code; a repeated component just lists the same slot
    // twice.
    if (TIntermSwizzle* w = dynamic_cast<TIntermSwizzle*>(t)) {
        Val in = expr(w->operand());
        Val v;
        for (int o : w->offsets())
            v.s.push_back(in.s[o]);
        return v;
    }
    if (TIntermBinary* b = dynamic_cast<TIntermBinary*>(t))
        return exprBinary(b);
    if (TIntermUnary* u = dynamic_cast<TIntermUnary*>(t))
        return exprUnary(u);
    if (TIntermAggregate* a = dynamic_cast<TIntermAggregate*>(t))
        return exprAggregate(a);
    if (TIntermSelection* s = dynamic_cast<TIntermSelection*>(t))
        return exprSelection(s);
    fail(t, "unsupported expression");
}

Val Lowering::exprBinary(TIntermBinary* b) {
    const TOperator op = b->getOp();
    switch (op) {
    // The right side is evaluated before any index on the left. After a store through a dynamic
    // index the value of the expression is r itself, which spares reading the target back.
    case EOpAssign: {
        Val r = expr(b->right());
        LVal lv = lvalue(b->left());
        store(lv, r);
        return lv.dyn ? r : load(lv);
    }
    case EOpAddAssign:
    case EOpSubAssign:
    case EOpMulAssign:
    case EOpDivAssign:
    case EOpMatrixTimesMatrixAssign:
    // The target is resolved once and used for both the load and the store, so an index expression
    // with side effects runs once.
    case EOpVectorTimesMatrixAssign: {
        Val r = expr(b->right());
        LVal lv = lvalue(b->left());
        Val l = load(lv);
        TOperator bop = op == EOpAddAssign ? EOpAdd : op == EOpSubAssign             ? EOpSub
                                                  : op == EOpDivAssign               ? EOpDiv
                                                  : op == EOpMatrixTimesMatrixAssign ? EOpMatrixTimesMatrix
                                                  : op == EOpVectorTimesMatrixAssign ? EOpVectorTimesMatrix
                                                                                     : EOpMul;
        Val v = arith(bop, b->left()->type(), l, b->right()->type(), r, b->left()->type());
        store(lv, v);
        return lv.dyn ? v : load(lv);
    }
    case EOpIndexDirect:
    case EOpIndexIndirect:
        return indexValue(b, expr(b->left()));
    // The left side is lowered for its effects and its slots are dropped.
    case EOpComma:
        expr(b->left());
        return expr(b->right());
    case EOpLogicalAnd:
    case EOpLogicalOr: {
        Val l = expr(b->left());
        const bool isAnd = op == EOpLogicalAnd;
        Val r;
        // Without side effects the right operand can run for lanes that do not need it, which
        // saves a mask and a jump.
        if (!hasSideEffects(b->right())) {
            r = expr(b->right());
        } else {
            const int m = alloc(1);
            // Selects the active lanes whose result the left side leaves open. With all lanes
            // active and a left side of 1 0 1 0, && runs the right side in lanes 0 and 2, || in
            // lanes 1 and 3.
            emit(isAnd ? OP_AND : OP_ANDN, m, cur(), l.s[0]);
            // The jump may pass over the right operand, so afterwards a register counts as uniform
            // only if it was so both before and after that code.
            const Uniformity before = uni_;
            const int skip = emit(OP_JNONE, 0, m);
            // A uniform left side sends all active lanes the same way, so the mask is not
            // divergent and full() keeps its value.
            pushMask(m, !isUni(l.s[0]));
            r = expr(b->right());
            popMask();
            patch(skip, here());
            uni_ = andFlags(uni_, before);
        }
        Val out = temps(1);
        // Lanes that skipped the right side may hold anything in r, but the left side decides
        // there: false AND anything is false, true OR anything is true.
        emit(isAnd ? OP_AND : OP_OR, out.s[0], l.s[0], r.s[0]);
        return out;
    }
    case EOpEqual:
    case EOpNotEqual: {
        const TType& lt = b->left()->type();
        Val l = expr(b->left());
        Val r = expr(b->right());
        int eq;
        // A region is compared as a whole by one instruction that gets only the first slot of each
        // operand, hence the packing.
        if (lt.getBasicType() == EbtRegion) {
            Val pl = packed(l), pr = packed(r);
            eq = alloc(1);
            emit(OP_REQ, eq, pl.s[0], pr.s[0]);
        } else {
            const bool isFloat = lt.getBasicType() == EbtFloat && !lt.isSampler();
            // A single component has a direct "not equal" opcode. Longer values are equal only if
            // all components are, so inequality is the negated AND: (1, 2) against (1, 3) gives
            // true, false, reduced to false, negated to true.
            if (op == EOpNotEqual && l.s.size() == 1)
                return binary(isFloat ? OP_FNE : OP_INE, l, r);
            Val e = binary(isFloat ? OP_FEQ : OP_IEQ, l, r);
            eq = reduce(OP_AND, e);
        }
        if (op == EOpEqual)
            return scalar(eq);
        Val out = temps(1);
        emit(OP_NOT, out.s[0], eq);
        return out;
    }
    case EOpLessThan:
    case EOpGreaterThan:
    case EOpLessThanEqual:
    case EOpGreaterThanEqual: {
        const bool isInt = b->left()->getBasicType() == EbtInt;
        Val l = expr(b->left());
        Val r = expr(b->right());
        Op o;
        if (op == EOpLessThan)
            o = isInt ? OP_ILT : OP_FLT;
        else if (op == EOpGreaterThan)
            o = isInt ? OP_IGT : OP_FGT;
        else if (op == EOpLessThanEqual)
            o = isInt ? OP_ILE : OP_FLE;
        else
            o = isInt ? OP_IGE : OP_FGE;
        return binary(o, l, r);
    }
    default: {
        // x * y + z in one dispatch (two roundings, as written)
        if (op == EOpAdd && b->type().getBasicType() == EbtFloat) {
            // Matches only EOpMul with a float result. Matrix products have operators of their own
            // and go through arith instead.
            auto isMul = [](const TIntermTypedPtr& n) {
                const TIntermBinary* m = dynamic_cast<const TIntermBinary*>(n.get());
                return m && m->getOp() == EOpMul && m->type().getBasicType() == EbtFloat;
            };
            if (isMul(b->left())) {
                const TIntermBinary* m = static_cast<const TIntermBinary*>(b->left().get());
                Val x = expr(m->left());
                Val y = expr(m->right());
                Val z = expr(b->right());
                return ternary(OP_FMAD, x, y, z);
            }
            if (isMul(b->right())) {
                // The addend is the left operand here and is lowered first, which keeps evaluation
                // in source order even though it is the last argument of the multiply-add.
                Val z = expr(b->left());
                const TIntermBinary* m = static_cast<const TIntermBinary*>(b->right().get());
                Val x = expr(m->left());
                Val y = expr(m->right());
                return ternary(OP_FMAD, x, y, z);
            }
        }
        Val l = expr(b->left());
        Val r = expr(b->right());
        return arith(op, b->left()->type(), l, b->right()->type(), r, b->type());
    }
    }
}

Val Lowering::exprUnary(TIntermUnary* u) {
    const TOperator op = u->getOp();
    const bool isInt = u->operand()->getBasicType() == EbtInt;
    switch (op) {
    case EOpNegative:
        return unary(isInt ? OP_INEG : OP_FNEG, expr(u->operand()));
    case EOpPositive:
        return expr(u->operand());
    case EOpLogicalNot:
        return unary(OP_NOT, expr(u->operand()));
    case EOpPostIncrement:
    case EOpPostDecrement:
    case EOpPreIncrement:
    case EOpPreDecrement: {
        // As in compound assignment, the target is resolved once, so its index is not evaluated
        // again for the store.
        LVal lv = lvalue(u->operand());
        Val old = load(lv);
        const bool inc = op == EOpPostIncrement || op == EOpPreIncrement;
        Val one = scalar(isInt ? constI(1) : constF(1.0f));
        Val nv = binary(isInt ? (inc ? OP_IADD : OP_ISUB) : (inc ? OP_FADD : OP_FSUB), old, one);
        if (op == EOpPostIncrement || op == EOpPostDecrement) {
            Val keep = old;
            // The old value must be copied before the store below, so that the postfix result does
            // not change with the variable.
            if (!lv.dyn) {
                keep = temps(1);
                emit(OP_MOV, keep.s[0], old.s[0]);
            }
            store(lv, nv);
            return keep;
        }
        store(lv, nv);
        return lv.dyn ? nv : load(lv);
    }
    default:
        break;
    }
    fail(u, std::string("unsupported operator ") + operatorString(op));
}

// Chooses between two forms: plain evaluation of both sides with a select, or, when a side may
// write a variable, evaluation of each side under its own mask.
Val Lowering::exprSelection(TIntermSelection* s) {
    Val c = expr(s->condition());
    TIntermTypedPtr a = boost::dynamic_pointer_cast<TIntermTyped>(s->trueBlock());
    TIntermTypedPtr b = boost::dynamic_pointer_cast<TIntermTyped>(s->falseBlock());
    if (!a || !b)
        fail(s, "malformed '?:'");
    const int size = scalarsOf(s->type());
    if (!hasSideEffects(a) && !hasSideEffects(b)) {
        Val va = expr(a);
        Val vb = expr(b);
        Val out = temps(size);
        for (int k = 0; k < size; ++k)
            emit(OP_SEL, out.s[k], va.s[k], vb.s[k], c.s[0]);
        return out;
    }
    Val out = temps(size);
    const int mt = alloc(1), mf = alloc(1);
    // Splits the active lanes by the condition. With active lanes 1 1 0 and a condition of 1 0 1,
    // mt is 1 0 0 and mf is 0 1 0; the inactive lane is in neither, so writes to variables leave
    // it alone.
    emit(OP_AND, mt, cur(), c.s[0]);
    emit(OP_ANDN, mf, cur(), c.s[0]);
    const bool div = !isUni(c.s[0]);
    const Uniformity before = uni_;
    pushMask(mt, div);
    Val va = expr(a);
    // The true value is moved into out for all lanes without a mask. That is harmless only because
    // the false side comes later and replaces just the lanes in mf; the two steps cannot be
    // swapped.
    for (int k = 0; k < size; ++k)
        emit(OP_MOV, out.s[k], va.s[k]);
    popMask();
    const Uniformity afterTrue = uni_;
    // With a divergent condition the false side runs on registers the true side has already
    // changed for some lanes, so it may rely only on what was uniform before and after it. With a
    // uniform condition only one side takes effect, so the false side starts from the state
    // before, and the two outcomes are joined at the end.
    const Uniformity startFalse = div ? andFlags(before, afterTrue) : before;
    uni_ = startFalse;
    pushMask(mf, div);
    Val vb = expr(b);
    for (int k = 0; k < size; ++k)
        emit(OP_SEL, out.s[k], vb.s[k], out.s[k], mf);
    popMask();
    uni_ = div ? andFlags(uni_, startFalse) : andFlags(uni_, afterTrue);
    // The result is marked as varying whatever its moves suggested, because its lanes may come
    // from different sides.
    for (int k = 0; k < size; ++k)
        setUni(out.s[k], false);
    return out;
}

Val Lowering::exprConstruct(TIntermAggregate* a) {
    const TType& t = a->type();
    const TBasicType to = t.getBasicType();
    std::vector<Val> args;
    for (const TIntermTypedPtr& arg : a->arguments())
        args.push_back(expr(arg));
    // The instruction takes and fills blocks given by their first slot, so the argument is packed
    // and four consecutive temporaries receive the result.
    if (a->getOp() == EOpConstructRegion) {
        Val p = packed(args[0]);
        Val out = temps(4);
        emit(OP_RNORM, out.s[0], p.s[0]);
        return out;
    }
    const int need = t.getInstanceSize();
    Val flat;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Arguments are converted one by one, since each may have its own type, then joined into
        // one list of scalars.
        Val c = convert(args[i], a->arguments()[i]->getBasicType(), to);
        flat.s.insert(flat.s.end(), c.s.begin(), c.s.end());
    }
    // A single scalar fills the diagonal and a shared constant zero the rest: for N = 2, x becomes
    // x, 0, 0, x. No instruction is needed, as the same slots are listed several times. This test
    // must precede the broadcast below, which would put x everywhere.
    if (t.isMatrix() && flat.s.size() == 1) {
        const int N = t.getNominalSize();
        Val v;
        const int zero = constF(0.0f);
        for (int c = 0; c < N; ++c)
            for (int r = 0; r < N; ++r)
                v.s.push_back(c == r ? flat.s[0] : zero);
        return v;
    }
    if (flat.s.size() == 1 && need > 1)
        return Val{std::vector<int>(need, flat.s[0])};
    // Surplus components are cut off: four scalars for a three-component result keep the first
    // three.
    flat.s.resize(need);
    return flat;
}

// Inlines the body at the place of the call. Arguments are evaluated into parameter slots, the
// body runs under a mask of its own, and out-parameters are copied back once the caller's mask is
// current again.
Val Lowering::exprCall(TIntermAggregate* a) {
    const FunctionDecl* f = a->function();
    if (!f || !f->definition)
        fail(a, "call to a function without a body");
    // active_ holds the functions whose bodies are being expanded right now; inlining one of them
    // again would never end.
    if (active_.count(f))
        fail(a, "recursive call to '" + f->name + "'");
    struct OutArg {
        LVal lv;
        int slot;
        int size;
    };
    std::vector<OutArg> outs;
    std::vector<std::pair<const Symbol*, int>> binds;
    std::vector<std::pair<const Symbol*, Val>> aliased;
    for (std::size_t i = 0; i < f->params.size() && i < a->arguments().size(); ++i) {
        const Symbol* p = f->params[i];
        const TType& pt = p->type();
        const TIntermTypedPtr& arg = a->arguments()[i];
        if (pt.isSampler()) {
            // A sampler takes no register: the parameter is tied to an image index while
            // compiling.
            images_[p] = imageIndex(arg.get());
            continue;
        }
        const int size = scalarsOf(pt);
        const TQualifier q = pt.getQualifier();
        const int slot = alloc(size);
        if (q == EvqOut || q == EvqInOut) {
            // The target is resolved before the body runs, so an index in it keeps its value from
            // the time of the call even if the callee changes the variables it was made from.
            LVal lv = lvalue(arg);
            if (q == EvqInOut) {
                Val v = load(lv);
                for (int k = 0; k < size; ++k)
                    emit(OP_MOV, slot + k, v.s[k]);
            } else if (pt.isArray()) {
                // One instruction clears a whole array, which would otherwise cost one per scalar
                // and count against the budget.
                emit(OP_ZERON, slot, size);
            } else {
                for (int k = 0; k < size; ++k)
                    emit(OP_ZERO, slot + k);
            }
            outs.push_back(OutArg{lv, slot, size});
        } else {
            Val v = expr(arg);
            // evaluatePixel writes no global, so a parameter the callee never
            // assigns can read the argument where it is
            if (mode_ == Mode::PerPixel && !writtenBy(f).count(p) && static_cast<int>(v.s.size()) == size) {
                aliased.push_back({p, v});
                continue;
            }
            for (int k = 0; k < size; ++k)
                emit(OP_MOV, slot + k, v.s[k]);
        }
        binds.push_back({p, slot});
    }
    // Slots are bound only after all arguments have been lowered. In f(f(x)) the inner call binds
    // the same parameter symbols, and binding earlier would let it replace those of the outer
    // call. An alias left by an earlier inlining is dropped in favour of the slot.
    for (auto& b : binds) {
        aliases_.erase(b.first);
        bindStorage(b.first, b.second);
    }
    for (auto& a : aliased)
        aliases_[a.first] = a.second;
    FnCtx fn;
    // The result starts at zero, so a lane that reaches the end without a return yields 0 rather
    // than an old register value. A void function gets no result slots and returns an empty Val.
    const int rsize = f->returnType.getBasicType() == EbtVoid ? 0 : scalarsOf(f->returnType);
    if (rsize) {
        fn.result = alloc(rsize);
        fn.resultSize = rsize;
        for (int k = 0; k < rsize; ++k)
            emit(OP_ZERO, fn.result + k);
    }
    // A copy of the current mask, so that returns can switch lanes off for the rest of the body
    // without touching the caller's mask.
    const int alive = alloc(1);
    emit(OP_MOV, alive, cur());
    const bool savedFull = full_;
    masks_.push_back(alive);
    fullStack_.push_back(full_);
    fn.aliveDepth = masks_.size() - 1;
    fns_.push_back(fn);
    // The caller's loops are hidden while the body is lowered, so a break or continue in it cannot
    // refer to a loop around the call.
    const std::vector<LoopCtx> savedLoops = loops_;
    loops_.clear();
    active_.insert(f);
    const int savedTail = tailMask_;
    tailMask_ = alive; // a return that ends the body needs no lane bookkeeping
    block(f->definition->body().get(), true);
    tailMask_ = savedTail;
    active_.erase(f);
    loops_ = savedLoops;
    // The body worked on the entry in fns_, not on this local, so the jumps and flags it recorded
    // have to be read back before the entry is popped.
    fn = fns_.back();
    fns_.pop_back();
    // Returns taken by all lanes land here, ahead of the copies back to out-parameters, so an
    // early return still delivers them.
    for (int j : fn.returnJumps)
        patch(j, here());
    // Control can arrive from the end of the body or from a return, and only registers uniform on
    // each of these ways stay uniform.
    if (fn.returnFlags.has)
        uni_ = andFlags(uni_, fn.returnFlags.flags);
    masks_.pop_back();
    fullStack_.pop_back();
    full_ = savedFull;
    // This must follow the removal of the alive mask: lanes that returned early are active again
    // and need their results too. Copies go in parameter order, so a variable passed for two
    // out-parameters ends with the later one.
    for (const OutArg& o : outs) {
        Val v;
        for (int k = 0; k < o.size; ++k)
            v.s.push_back(o.slot + k);
        store(o.lv, v);
    }
    Val r;
    for (int k = 0; k < rsize; ++k)
        r.s.push_back(fn.result + k);
    return r;
}

// Separates inlined calls, built-ins and constructors. The default case throws, so no path leaves
// the switch without a value.
Val Lowering::exprAggregate(TIntermAggregate* a) {
    switch (a->getOp()) {
    case EOpFunctionCall:
        return exprCall(a);
    case EOpBuiltinCall:
        return exprBuiltin(a);
    case EOpConstructFloat:
    case EOpConstructInt:
    case EOpConstructBool:
    case EOpConstructVec:
    case EOpConstructIVec:
    case EOpConstructBVec:
    case EOpConstructMat:
    case EOpConstructRegion:
        return exprConstruct(a);
    default:
        fail(a, std::string("unsupported operator ") + operatorString(a->getOp()));
    }
}

} // namespace Lower
} // namespace VM
} // namespace Tansic
} // namespace QEL
