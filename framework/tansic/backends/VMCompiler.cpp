#include "tansic/backends/VMCompiler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {
namespace VM {

namespace {

// Constant slots are numbered from here while compiling and moved above the
// working registers at the end.
constexpr int kConstBase = 1 << 24;

std::uint32_t fbits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct Val {
    std::vector<int> s;  // one slot per scalar component
};

struct LVal {
    std::vector<int> s;  // static slots
    bool dyn = false;    // slot(lane) = base + idx[lane] + offs[k]
    int base = -1;
    int idx = -1;
    std::vector<int> offs;
    int span = 0;        // registers from base that a dynamic index may reach
    std::size_t size() const { return dyn ? offs.size() : s.size(); }
};

// Per working register: whether every lane holds the same value.
typedef std::vector<char> Uniformity;

Uniformity andFlags(const Uniformity& a, const Uniformity& b)
{
    Uniformity r(std::max(a.size(), b.size()), 0);
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = i < a.size() && i < b.size() && a[i] && b[i];
    return r;
}

struct FlagJoin {
    bool has = false;
    Uniformity flags;
    void add(const Uniformity& f)
    {
        flags = has ? andFlags(flags, f) : f;
        has = true;
    }
};

struct LoopCtx {
    std::size_t aliveDepth = 0;  // index of the loop's alive mask in the mask stack
    std::size_t contDepth = 0;   // index of the continue mask
    // A loop whose condition and exits are the same for every lane runs
    // without masks: break and continue are jumps.
    bool unmasked = false;
    bool needMasked = false;     // a lane-dependent exit was found: compile again with masks
    std::vector<int> breakJumps, contJumps;
    FlagJoin breakFlags, contFlags;
};

struct FnCtx {
    std::size_t aliveDepth;
    int result = -1;
    int resultSize = 0;
    bool killed = false;  // a return may have switched lanes off
    std::vector<int> returnJumps;  // returns taken by every lane at once
    FlagJoin returnFlags;
};

bool consecutive(const std::vector<int>& s)
{
    for (std::size_t k = 1; k < s.size(); ++k)
        if (s[k] != s[0] + static_cast<int>(k))
            return false;
    return true;
}

int scalarsOf(const TType& t)
{
    int n = t.getBasicType() == EbtRegion ? 4 : t.getInstanceSize();
    if (t.isArray())
        n *= std::max(1, t.getArraySize());
    return n;
}

// Whether evaluating a node may write a variable.
struct SideEffects : TIntermWalker {
    bool found = false;
    bool visitBinary(TIntermBinary* b) override
    {
        switch (b->getOp()) {
        case EOpAssign: case EOpAddAssign: case EOpSubAssign: case EOpMulAssign: case EOpDivAssign:
        case EOpMatrixTimesMatrixAssign: case EOpVectorTimesMatrixAssign:
            found = true;
            return false;
        default:
            return !found;
        }
    }
    bool visitUnary(TIntermUnary* u) override
    {
        switch (u->getOp()) {
        case EOpPostIncrement: case EOpPostDecrement: case EOpPreIncrement: case EOpPreDecrement:
            found = true;
            return false;
        default:
            return !found;
        }
    }
    bool visitAggregate(TIntermAggregate* a) override
    {
        if (a->getOp() == EOpFunctionCall)
            found = true;
        return !found;
    }
};

const Symbol* rootSymbol(const TIntermTyped* n)
{
    while (n) {
        if (auto* s = dynamic_cast<const TIntermSymbol*>(n))
            return s->symbol();
        if (auto* w = dynamic_cast<const TIntermSwizzle*>(n))
            n = w->operand().get();
        else if (auto* b = dynamic_cast<const TIntermBinary*>(n))
            n = (b->getOp() == EOpIndexDirect || b->getOp() == EOpIndexIndirect) ? b->left().get() : nullptr;
        else
            n = nullptr;
    }
    return nullptr;
}

// The symbols a function body assigns (directly, or as out arguments).
struct WrittenSymbols : TIntermWalker {
    std::set<const Symbol*> symbols;
    bool visitBinary(TIntermBinary* b) override
    {
        switch (b->getOp()) {
        case EOpAssign: case EOpAddAssign: case EOpSubAssign: case EOpMulAssign: case EOpDivAssign:
        case EOpMatrixTimesMatrixAssign: case EOpVectorTimesMatrixAssign:
            symbols.insert(rootSymbol(b->left().get()));
            break;
        default:
            break;
        }
        return true;
    }
    bool visitUnary(TIntermUnary* u) override
    {
        switch (u->getOp()) {
        case EOpPostIncrement: case EOpPostDecrement: case EOpPreIncrement: case EOpPreDecrement:
            symbols.insert(rootSymbol(u->operand().get()));
            break;
        default:
            break;
        }
        return true;
    }
    bool visitAggregate(TIntermAggregate* a) override
    {
        if (a->getOp() == EOpFunctionCall && a->function()) {
            const FunctionDecl* f = a->function();
            for (std::size_t i = 0; i < f->params.size() && i < a->arguments().size(); ++i) {
                const TQualifier q = f->params[i]->type().getQualifier();
                if (q == EvqOut || q == EvqInOut)
                    symbols.insert(rootSymbol(a->arguments()[i].get()));
            }
        }
        return true;
    }
};

bool hasSideEffects(const TIntermNodePtr& n)
{
    if (!n)
        return false;
    SideEffects w;
    n->traverse(&w);
    return w.found;
}

class Lowering {
public:
    Lowering(const Program& prog, Mode mode) : prog_(prog), mode_(mode) {}

    Code run(const FunctionDecl& entry);

private:
    // ---- registers and instructions
    int alloc(int n)
    {
        const int r = top_;
        top_ += n;
        maxTop_ = std::max(maxTop_, top_);
        return r;
    }
    int emit(Op op, int d = 0, int a = 0, int b = 0, int c = 0, int n = 0)
    {
        Instr in;
        in.op = op;
        in.n = static_cast<std::uint16_t>(n);
        in.d = d;
        in.a = a;
        in.b = b;
        in.c = c;
        code_.ins.push_back(in);
        track(in);
        return static_cast<int>(code_.ins.size()) - 1;
    }
    bool isUni(int s) const
    {
        return s >= kConstBase || (s >= 0 && s < static_cast<int>(uni_.size()) && uni_[s]);
    }
    void setUni(int s, bool u)
    {
        if (s < 0 || s >= kConstBase)
            return;
        if (s >= static_cast<int>(uni_.size()))
            uni_.resize(s + 1, 0);
        uni_[s] = u;
    }
    void track(const Instr& in)
    {
        switch (in.op) {
        case OP_END: case OP_JMP: case OP_JNONE: case OP_SCATTER:
            return;
        case OP_ZERO:
            setUni(in.d, true);
            return;
        case OP_SAMPLEN: case OP_SAMPLEL:
            for (int k = 0; k < in.n; ++k)
                setUni(in.d + k, false);
            return;
        case OP_GATHER: case OP_GATHERU:
            setUni(in.d, false);
            return;
        case OP_RUNION: case OP_RINTER: case OP_ROUTSET: case OP_RXF2: case OP_RXF3: case OP_RISEMPTY:
        case OP_REQ: case OP_RNORM: case OP_RDOD:
            for (int k = 0; k < 4; ++k)
                setUni(in.d + k, false);
            return;
        case OP_MOV: case OP_FNEG: case OP_FABS: case OP_FSIGN: case OP_FFLOOR: case OP_FCEIL: case OP_FFRACT:
        case OP_FSQRT: case OP_FRSQRT: case OP_FSIN: case OP_FCOS: case OP_FTAN: case OP_FASIN: case OP_FACOS:
        case OP_FATAN: case OP_FEXP: case OP_FEXP2: case OP_FLOG: case OP_FLOG2: case OP_INEG: case OP_IABS:
        case OP_ISIGN: case OP_NOT: case OP_ITOF: case OP_FTOI: case OP_BTOF: case OP_BTOI: case OP_FTOB:
        case OP_ITOB: case OP_IDXCLAMP:
            setUni(in.d, isUni(in.a));
            return;
        case OP_SEL: case OP_FMAD: case OP_FCLAMP: case OP_FMIX: case OP_FSMOOTH:
            setUni(in.d, isUni(in.a) && isUni(in.b) && isUni(in.c));
            return;
        default:
            setUni(in.d, isUni(in.a) && isUni(in.b));
            return;
        }
    }
    int here() const { return static_cast<int>(code_.ins.size()); }
    void patch(int at, int target) { code_.ins[at].d = target; }
    int addUniform(std::uint32_t v)
    {
        code_.uniformInit.push_back(v);
        return static_cast<int>(code_.uniformInit.size()) - 1;
    }
    int constBits(std::uint32_t bits)
    {
        auto it = consts_.find(bits);
        if (it != consts_.end())
            return it->second;
        const int slot = kConstBase + static_cast<int>(constList_.size());
        constList_.push_back(bits);
        consts_[bits] = slot;
        return slot;
    }
    int constF(float f) { return constBits(fbits(f)); }
    int constI(int i) { return constBits(static_cast<std::uint32_t>(i)); }
    int constB(bool b) { return constBits(b ? 0xffffffffu : 0u); }

    int cur() const { return masks_.back(); }
    bool full() const { return full_; }

    [[noreturn]] void fail(const TIntermNode* n, const std::string& what)
    {
        throw LoweringError(n ? n->getLine() : 0, what);
    }

    // ---- values
    Val temps(int n)
    {
        Val v;
        const int b = alloc(n);
        for (int k = 0; k < n; ++k)
            v.s.push_back(b + k);
        return v;
    }
    Val packed(const Val& v)
    {
        if (consecutive(v.s) && (v.s.empty() || v.s[0] < kConstBase))
            return v;
        Val t = temps(static_cast<int>(v.s.size()));
        for (std::size_t k = 0; k < v.s.size(); ++k)
            emit(OP_MOV, t.s[k], v.s[k]);
        return t;
    }
    Val unary(Op op, const Val& a)
    {
        Val r = temps(static_cast<int>(a.s.size()));
        for (std::size_t k = 0; k < a.s.size(); ++k)
            emit(op, r.s[k], a.s[k]);
        return r;
    }
    // component-wise with broadcast of one-component operands
    Val nary(Op op, const std::vector<const Val*>& args)
    {
        std::size_t n = 1;
        for (const Val* a : args)
            n = std::max(n, a->s.size());
        Val r = temps(static_cast<int>(n));
        for (std::size_t k = 0; k < n; ++k) {
            int o[3] = {0, 0, 0};
            for (std::size_t i = 0; i < args.size(); ++i)
                o[i] = args[i]->s.size() == 1 ? args[i]->s[0] : args[i]->s[k];
            emit(op, r.s[k], o[0], o[1], o[2]);
        }
        return r;
    }
    Val binary(Op op, const Val& a, const Val& b) { return nary(op, {&a, &b}); }
    Val ternary(Op op, const Val& a, const Val& b, const Val& c) { return nary(op, {&a, &b, &c}); }
    int reduce(Op op, const Val& v)
    {
        if (v.s.size() == 1)
            return v.s[0];
        const int r = alloc(1);
        emit(op, r, v.s[0], v.s[1]);
        for (std::size_t k = 2; k < v.s.size(); ++k)
            emit(op, r, r, v.s[k]);
        return r;
    }
    int dot(const Val& a, const Val& b)
    {
        const int r = alloc(1);
        emit(OP_FMUL, r, a.s[0], b.s[0]);
        for (std::size_t k = 1; k < a.s.size(); ++k)
            emit(OP_FMAD, r, a.s[k], b.s[k], r);
        return r;
    }
    Val scalar(int slot)
    {
        Val v;
        v.s.push_back(slot);
        return v;
    }

    // ---- masks
    // `divergent`: lanes may differ in whether they run the masked code.
    void pushMask(int m, bool divergent = true)
    {
        masks_.push_back(m);
        fullStack_.push_back(full_);
        full_ = full_ && !divergent;
    }
    void popMask()
    {
        masks_.pop_back();
        full_ = fullStack_.back();
        fullStack_.pop_back();
    }
    // Switches the lanes of the current mask off in every mask from the top
    // of the stack down to `depth`.
    void killDownTo(std::size_t depth)
    {
        // the masks below the top contain it: clear them first, the top last
        const int top = cur();
        for (std::size_t i = depth; i + 1 < masks_.size(); ++i)
            if (masks_[i] != top)
                emit(OP_ANDN, masks_[i], masks_[i], top);
        // a branch that ends here never reads its mask again
        if (top != tailMask_)
            emit(OP_ZERO, top);
        setUni(top, false);
    }

    // ---- storage
    void write(int slot, int v)
    {
        if (slot == v)
            return;
        if (full())
            emit(OP_MOV, slot, v);
        else
            emit(OP_SEL, slot, v, slot, cur());
    }
    void store(const LVal& lv, Val v)
    {
        if (!lv.dyn) {
            // read every source before any write when they share slots
            std::set<int> dst(lv.s.begin(), lv.s.end());
            bool overlap = false;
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
                if (full() && v.s.size() == lv.s.size() && forward(src, lv.s[k]))
                    continue;
                write(lv.s[k], src);
            }
        } else {
            for (std::size_t k = 0; k < lv.offs.size(); ++k)
                emit(OP_SCATTER, lv.base + lv.offs[k], v.s[v.s.size() == 1 ? 0 : k], lv.idx, cur());
            // any element may now differ between lanes
            for (int i = 0; i < lv.span; ++i)
                setUni(lv.base + i, false);
        }
    }
    // Retargets the instruction that produced temporary `src` (in this
    // statement) to write `dst` instead, when nothing after it reads either.
    bool forward(int src, int dst)
    {
        if (src < stmtTop_ || src >= kConstBase || dst == src)
            return false;
        for (int j = here() - 1; j >= stmtStart_; --j) {
            Instr& in = code_.ins[j];
            // jumps, and instructions writing several registers, end the search
            if (in.op == OP_JMP || in.op == OP_JNONE || in.op == OP_SAMPLEN || in.op == OP_SAMPLEL ||
                in.op == OP_SCATTER || (in.op >= OP_RUNION && in.op <= OP_RDOD))
                return false;
            const bool reads = in.a == src || in.b == src || in.c == src || in.a == dst || in.b == dst ||
                               in.c == dst || in.d == dst;
            if (in.d == src) {
                if (in.op == OP_IDXCLAMP || in.op == OP_GATHER || in.op == OP_GATHERU)
                    return false;
                // instructions after j neither read src nor touch dst (checked below)
                for (int t = j + 1; t < here(); ++t) {
                    const Instr& u = code_.ins[t];
                    if (u.a == src || u.b == src || u.c == src || u.a == dst || u.b == dst || u.c == dst ||
                        u.d == dst)
                        return false;
                }
                in.d = dst;
                setUni(dst, isUni(src));
                return true;
            }
            (void)reads;
        }
        return false;
    }
    // A sample written by one instruction straight into `size` consecutive slots.
    bool forwardBlock(const Val& v, int dst, int size)
    {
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
    // A jump over a few straight-line instructions costs more than running
    // them with their lanes masked: remove it.
    void dropShortSkip(int at)
    {
        const int n = here() - at - 1;
        if (n > 3)
            return;
        for (int i = at + 1; i < here(); ++i)
            if (code_.ins[i].op == OP_JMP || code_.ins[i].op == OP_JNONE)
                return;
        code_.ins.erase(code_.ins.begin() + at);
    }
    // d = mask & cond; when cond is a comparison just made, in one instruction.
    void maskedCondition(int d, int mask, int cond)
    {
        if (here() > stmtStart_ && cond >= stmtTop_ && cond < kConstBase) {
            Instr& in = code_.ins[here() - 1];
            const bool compare = (in.op >= OP_FLT && in.op <= OP_FNE) || (in.op >= OP_ILT && in.op <= OP_INE);
            if (compare && in.d == cond && in.n == 0) {
                in.d = d;
                in.c = mask;
                in.n = kMaskedCompare;
                setUni(d, isUni(in.a) && isUni(in.b) && isUni(mask));
                return;
            }
        }
        emit(OP_AND, d, mask, cond);
    }
    Val load(const LVal& lv)
    {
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
    void bindStorage(const Symbol* s, int slot)
    {
        vars_[s] = slot;
    }
    const std::set<const Symbol*>& writtenBy(const FunctionDecl* f)
    {
        auto it = written_.find(f);
        if (it != written_.end())
            return it->second;
        WrittenSymbols w;
        if (f->definition)
            f->definition->traverse(&w);
        return written_[f] = w.symbols;
    }
    Val symbolValue(const TIntermSymbol* n)
    {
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
    int imageIndex(const TIntermNode* node)
    {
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

    // ---- compilation
    LVal lvalue(const TIntermTypedPtr& n);
    Val expr(const TIntermTypedPtr& n);
    Val exprBinary(TIntermBinary* b);
    Val exprUnary(TIntermUnary* u);
    Val exprAggregate(TIntermAggregate* a);
    Val exprBuiltin(TIntermAggregate* a);
    Val exprConstruct(TIntermAggregate* a);
    Val exprCall(TIntermAggregate* a);
    Val exprSelection(TIntermSelection* s);
    Val arith(TOperator op, const TType& lt, const Val& l, const TType& rt, const Val& r, const TType& result);
    Val indexValue(const TIntermBinary* b, const Val& base);
    Val convert(const Val& v, TBasicType from, TBasicType to);

    Val topExpr(const TIntermTypedPtr& n)
    {
        const int savedStart = stmtStart_, savedTop = stmtTop_;
        stmtStart_ = here();
        stmtTop_ = top_;
        Val v = expr(n);
        stmtStart_ = savedStart;
        stmtTop_ = savedTop;
        return v;
    }
    void statement(const TIntermNodePtr& n);
    void block(const TIntermBlock* b, bool scoped);
    void declaration(const TIntermDeclaration* d);
    void selection(const TIntermSelection* s);
    void loop(const TIntermLoop* l);
    void branch(const TIntermBranch* b);

    const Program& prog_;
    Mode mode_;
    Code code_;
    int top_ = 1;
    int maxTop_ = 1;
    std::map<std::uint32_t, int> consts_;
    std::vector<std::uint32_t> constList_;
    std::map<const Symbol*, int> vars_;
    std::map<const Symbol*, Val> aliases_;  // read-only in-parameters: the argument's own value
    std::map<const FunctionDecl*, std::set<const Symbol*>> written_;
    std::map<const Symbol*, int> images_;
    std::vector<int> masks_;
    std::vector<bool> fullStack_;
    bool full_ = true;
    std::vector<LoopCtx> loops_;
    std::vector<FnCtx> fns_;
    std::set<const FunctionDecl*> active_;
    int pixelSizeSlot_ = -1;
    Uniformity uni_;
    int tailMask_ = -1;  // mask of the if-branch whose last statement is being compiled
    int stmtStart_ = 0;  // first instruction of the current expression statement
    int stmtTop_ = 1;    // first temporary of the current expression statement
};

Val Lowering::convert(const Val& v, TBasicType from, TBasicType to)
{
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

LVal Lowering::lvalue(const TIntermTypedPtr& n)
{
    if (TIntermSymbol* s = dynamic_cast<TIntermSymbol*>(n.get())) {
        LVal lv;
        lv.s = symbolValue(s).s;
        return lv;
    }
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
            const int count = static_cast<int>(in.size()) / std::max(1, E);
            if (b->getOp() == EOpIndexDirect) {
                const TIntermConstantUnion* c = dynamic_cast<const TIntermConstantUnion*>(b->right().get());
                int i = c ? c->value(0).getIConst() : 0;
                i = std::clamp(i, 0, std::max(0, count - 1));
                LVal lv = in;
                if (in.dyn)
                    lv.offs.assign(in.offs.begin() + i * E, in.offs.begin() + (i + 1) * E);
                else
                    lv.s.assign(in.s.begin() + i * E, in.s.begin() + (i + 1) * E);
                return lv;
            }
            Val iv = expr(b->right());
            const int idx = alloc(1);
            emit(OP_IDXCLAMP, idx, iv.s[0], count, E);
            LVal lv;
            lv.dyn = true;
            if (in.dyn) {
                if (!consecutive(in.offs))
                    fail(n.get(), "cannot index this expression as an assignment target");
                emit(OP_IADD, idx, idx, in.idx);
                lv.base = in.base + in.offs[0];
                lv.span = in.span - in.offs[0];
            } else {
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

Val Lowering::indexValue(const TIntermBinary* b, const Val& base)
{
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
    Val p = packed(base);
    const int idx = alloc(1);
    emit(OP_IDXCLAMP, idx, iv.s[0], count, E);
    Val r = temps(E);
    for (int k = 0; k < E; ++k)
        emit(OP_GATHER, r.s[k], p.s[0] + k, idx);
    return r;
}

Val Lowering::arith(TOperator op, const TType& lt, const Val& l, const TType& rt, const Val& r, const TType& result)
{
    const bool isInt = result.getBasicType() == EbtInt;
    switch (op) {
    case EOpAdd: return binary(isInt ? OP_IADD : OP_FADD, l, r);
    case EOpSub: return binary(isInt ? OP_ISUB : OP_FSUB, l, r);
    case EOpMul: return binary(isInt ? OP_IMUL : OP_FMUL, l, r);
    case EOpDiv: return binary(isInt ? OP_IDIV : OP_FDIV, l, r);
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

Val Lowering::expr(const TIntermTypedPtr& n)
{
    TIntermTyped* t = n.get();
    if (!t)
        throw LoweringError(0, "missing expression");
    if (TIntermConstantUnion* c = dynamic_cast<TIntermConstantUnion*>(t)) {
        Val v;
        const int size = scalarsOf(c->type());
        for (int k = 0; k < size; ++k) {
            const constUnion& u = c->value(k);
            switch (u.getType()) {
            case EbtFloat: v.s.push_back(constF(u.getFConst())); break;
            case EbtInt: v.s.push_back(constI(u.getIConst())); break;
            default: v.s.push_back(constB(u.getBConst())); break;
            }
        }
        return v;
    }
    if (TIntermSymbol* s = dynamic_cast<TIntermSymbol*>(t))
        return symbolValue(s);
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

Val Lowering::exprBinary(TIntermBinary* b)
{
    const TOperator op = b->getOp();
    switch (op) {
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
    case EOpVectorTimesMatrixAssign: {
        Val r = expr(b->right());
        LVal lv = lvalue(b->left());
        Val l = load(lv);
        TOperator bop = op == EOpAddAssign ? EOpAdd : op == EOpSubAssign ? EOpSub : op == EOpDivAssign ? EOpDiv
                      : op == EOpMatrixTimesMatrixAssign ? EOpMatrixTimesMatrix
                      : op == EOpVectorTimesMatrixAssign ? EOpVectorTimesMatrix : EOpMul;
        Val v = arith(bop, b->left()->type(), l, b->right()->type(), r, b->left()->type());
        store(lv, v);
        return lv.dyn ? v : load(lv);
    }
    case EOpIndexDirect:
    case EOpIndexIndirect:
        return indexValue(b, expr(b->left()));
    case EOpComma:
        expr(b->left());
        return expr(b->right());
    case EOpLogicalAnd:
    case EOpLogicalOr: {
        Val l = expr(b->left());
        const bool isAnd = op == EOpLogicalAnd;
        Val r;
        if (!hasSideEffects(b->right())) {
            r = expr(b->right());
        } else {
            const int m = alloc(1);
            emit(isAnd ? OP_AND : OP_ANDN, m, cur(), l.s[0]);
            const Uniformity before = uni_;
            const int skip = emit(OP_JNONE, 0, m);
            pushMask(m, !isUni(l.s[0]));
            r = expr(b->right());
            popMask();
            patch(skip, here());
            uni_ = andFlags(uni_, before);
        }
        Val out = temps(1);
        emit(isAnd ? OP_AND : OP_OR, out.s[0], l.s[0], r.s[0]);
        return out;
    }
    case EOpEqual:
    case EOpNotEqual: {
        const TType& lt = b->left()->type();
        Val l = expr(b->left());
        Val r = expr(b->right());
        int eq;
        if (lt.getBasicType() == EbtRegion) {
            Val pl = packed(l), pr = packed(r);
            eq = alloc(1);
            emit(OP_REQ, eq, pl.s[0], pr.s[0]);
        } else {
            const bool isFloat = lt.getBasicType() == EbtFloat && !lt.isSampler();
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
        if (op == EOpLessThan) o = isInt ? OP_ILT : OP_FLT;
        else if (op == EOpGreaterThan) o = isInt ? OP_IGT : OP_FGT;
        else if (op == EOpLessThanEqual) o = isInt ? OP_ILE : OP_FLE;
        else o = isInt ? OP_IGE : OP_FGE;
        return binary(o, l, r);
    }
    default: {
        // x * y + z in one dispatch (two roundings, as written)
        if (op == EOpAdd && b->type().getBasicType() == EbtFloat) {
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

Val Lowering::exprUnary(TIntermUnary* u)
{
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
        LVal lv = lvalue(u->operand());
        Val old = load(lv);
        const bool inc = op == EOpPostIncrement || op == EOpPreIncrement;
        Val one = scalar(isInt ? constI(1) : constF(1.0f));
        Val nv = binary(isInt ? (inc ? OP_IADD : OP_ISUB) : (inc ? OP_FADD : OP_FSUB), old, one);
        if (op == EOpPostIncrement || op == EOpPostDecrement) {
            Val keep = old;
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

Val Lowering::exprSelection(TIntermSelection* s)
{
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
    emit(OP_AND, mt, cur(), c.s[0]);
    emit(OP_ANDN, mf, cur(), c.s[0]);
    const bool div = !isUni(c.s[0]);
    const Uniformity before = uni_;
    pushMask(mt, div);
    Val va = expr(a);
    for (int k = 0; k < size; ++k)
        emit(OP_MOV, out.s[k], va.s[k]);
    popMask();
    const Uniformity afterTrue = uni_;
    const Uniformity startFalse = div ? andFlags(before, afterTrue) : before;
    uni_ = startFalse;
    pushMask(mf, div);
    Val vb = expr(b);
    for (int k = 0; k < size; ++k)
        emit(OP_SEL, out.s[k], vb.s[k], out.s[k], mf);
    popMask();
    uni_ = div ? andFlags(uni_, startFalse) : andFlags(uni_, afterTrue);
    for (int k = 0; k < size; ++k)
        setUni(out.s[k], false);
    return out;
}

Val Lowering::exprConstruct(TIntermAggregate* a)
{
    const TType& t = a->type();
    const TBasicType to = t.getBasicType();
    std::vector<Val> args;
    for (const TIntermTypedPtr& arg : a->arguments())
        args.push_back(expr(arg));
    if (a->getOp() == EOpConstructRegion) {
        Val p = packed(args[0]);
        Val out = temps(4);
        emit(OP_RNORM, out.s[0], p.s[0]);
        return out;
    }
    const int need = t.getInstanceSize();
    Val flat;
    for (std::size_t i = 0; i < args.size(); ++i) {
        Val c = convert(args[i], a->arguments()[i]->getBasicType(), to);
        flat.s.insert(flat.s.end(), c.s.begin(), c.s.end());
    }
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
    flat.s.resize(need);
    return flat;
}

Val Lowering::exprCall(TIntermAggregate* a)
{
    const FunctionDecl* f = a->function();
    if (!f || !f->definition)
        fail(a, "call to a function without a body");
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
            images_[p] = imageIndex(arg.get());
            continue;
        }
        const int size = scalarsOf(pt);
        const TQualifier q = pt.getQualifier();
        const int slot = alloc(size);
        if (q == EvqOut || q == EvqInOut) {
            LVal lv = lvalue(arg);
            if (q == EvqInOut) {
                Val v = load(lv);
                for (int k = 0; k < size; ++k)
                    emit(OP_MOV, slot + k, v.s[k]);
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
    for (auto& b : binds) {
        aliases_.erase(b.first);
        bindStorage(b.first, b.second);
    }
    for (auto& a : aliased)
        aliases_[a.first] = a.second;
    FnCtx fn;
    const int rsize = f->returnType.getBasicType() == EbtVoid ? 0 : scalarsOf(f->returnType);
    if (rsize) {
        fn.result = alloc(rsize);
        fn.resultSize = rsize;
        for (int k = 0; k < rsize; ++k)
            emit(OP_ZERO, fn.result + k);
    }
    const int alive = alloc(1);
    emit(OP_MOV, alive, cur());
    const bool savedFull = full_;
    masks_.push_back(alive);
    fullStack_.push_back(full_);
    fn.aliveDepth = masks_.size() - 1;
    fns_.push_back(fn);
    const std::vector<LoopCtx> savedLoops = loops_;
    loops_.clear();
    active_.insert(f);
    const int savedTail = tailMask_;
    tailMask_ = alive;  // a return that ends the body needs no lane bookkeeping
    block(f->definition->body().get(), true);
    tailMask_ = savedTail;
    active_.erase(f);
    loops_ = savedLoops;
    fn = fns_.back();
    fns_.pop_back();
    for (int j : fn.returnJumps)
        patch(j, here());
    if (fn.returnFlags.has)
        uni_ = andFlags(uni_, fn.returnFlags.flags);
    masks_.pop_back();
    fullStack_.pop_back();
    full_ = savedFull;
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

Val Lowering::exprAggregate(TIntermAggregate* a)
{
    switch (a->getOp()) {
    case EOpFunctionCall:
        return exprCall(a);
    case EOpBuiltinCall:
        return exprBuiltin(a);
    case EOpConstructFloat: case EOpConstructInt: case EOpConstructBool: case EOpConstructVec:
    case EOpConstructIVec: case EOpConstructBVec: case EOpConstructMat: case EOpConstructRegion:
        return exprConstruct(a);
    default:
        fail(a, std::string("unsupported operator ") + operatorString(a->getOp()));
    }
}

Val Lowering::exprBuiltin(TIntermAggregate* a)
{
    const BuiltinFunction* bf = a->builtin();
    if (!bf)
        fail(a, "unknown built-in");
    const std::string& name = bf->name;
    const auto& argNodes = a->arguments();
    const bool isInt = !argNodes.empty() && argNodes[0]->getBasicType() == EbtInt;

    // image access first: its image argument has no value
    if (name == "sampleNearest" || name == "sampleLinear" || name == "sample") {
        const int img = imageIndex(argNodes[0].get());
        Val p = expr(argNodes[1]);
        const int n = a->type().getNominalSize();
        Val out = temps(n);
        emit(name == "sampleNearest" ? OP_SAMPLEN : OP_SAMPLEL, out.s[0], p.s[0], p.s[1], img, n);
        code_.usesSampling = true;
        return out;
    }
    if (name == "pixelSize" || name == "pixelAspectRatio") {
        int which = static_cast<int>(prog_.inputs.size());  // the output
        if (!argNodes.empty())
            which = imageIndex(argNodes[0].get());
        const int base = pixelSizeSlot_ + 2 * which;
        if (name == "pixelSize")
            return Val{{base, base + 1}};
        Val out = temps(1);
        emit(OP_FDIV, out.s[0], base, base + 1);
        return out;
    }
    if (name == "outCoord")
        return Val{{code_.outCoordSlot, code_.outCoordSlot + 1}};
    if (name == "dod") {
        Val idx;
        if (argNodes[0]->type().isSampler())
            idx = scalar(constI(imageIndex(argNodes[0].get())));
        else
            idx = expr(argNodes[0]);
        Val out = temps(4);
        emit(OP_RDOD, out.s[0], idx.s[0]);
        return out;
    }
    const float inf = std::numeric_limits<float>::infinity();
    if (name == "nowhere")
        return Val{{constF(inf), constF(inf), constF(-inf), constF(-inf)}};
    if (name == "everywhere")
        return Val{{constF(-inf), constF(-inf), constF(inf), constF(inf)}};

    std::vector<Val> args;
    for (const TIntermTypedPtr& n : argNodes)
        args.push_back(expr(n));

    if (name == "union" || name == "intersect") {
        Val l = packed(args[0]), r = packed(args[1]);
        Val out = temps(4);
        emit(name == "union" ? OP_RUNION : OP_RINTER, out.s[0], l.s[0], r.s[0]);
        return out;
    }
    if (name == "outset" || name == "inset") {
        Val r = packed(args[0]);
        Val d = name == "inset" ? unary(OP_FNEG, args[1]) : packed(args[1]);
        Val out = temps(4);
        emit(OP_ROUTSET, out.s[0], r.s[0], d.s[0]);
        return out;
    }
    if (name == "transform") {
        Val m = packed(args[0]), r = packed(args[1]);
        Val out = temps(4);
        emit(argNodes[0]->getNominalSize() == 2 ? OP_RXF2 : OP_RXF3, out.s[0], m.s[0], r.s[0]);
        return out;
    }
    if (name == "bounds")
        return args[0];
    if (name == "isEmpty") {
        Val r = packed(args[0]);
        Val out = temps(1);
        emit(OP_RISEMPTY, out.s[0], r.s[0]);
        return out;
    }

    struct Simple {
        const char* name;
        Op f, i;
    };
    static const Simple simple[] = {
        {"sin", OP_FSIN, OP_END},     {"cos", OP_FCOS, OP_END},       {"tan", OP_FTAN, OP_END},
        {"asin", OP_FASIN, OP_END},   {"acos", OP_FACOS, OP_END},     {"exp", OP_FEXP, OP_END},
        {"exp2", OP_FEXP2, OP_END},   {"log", OP_FLOG, OP_END},       {"log2", OP_FLOG2, OP_END},
        {"sqrt", OP_FSQRT, OP_END},   {"inverseSqrt", OP_FRSQRT, OP_END}, {"floor", OP_FFLOOR, OP_END},
        {"ceil", OP_FCEIL, OP_END},   {"fract", OP_FFRACT, OP_END},   {"abs", OP_FABS, OP_IABS},
        {"sign", OP_FSIGN, OP_ISIGN}, {"pow", OP_FPOW, OP_END},       {"mod", OP_FMOD, OP_END},
        {"min", OP_FMIN, OP_IMIN},    {"max", OP_FMAX, OP_IMAX},      {"step", OP_FSTEP, OP_END},
        {"mix", OP_FMIX, OP_END},     {"smoothStep", OP_FSMOOTH, OP_END}, {"matrixCompMult", OP_FMUL, OP_END},
    };
    for (const Simple& s : simple) {
        if (name != s.name)
            continue;
        const Op op = isInt ? s.i : s.f;
        std::vector<const Val*> ps;
        for (const Val& v : args)
            ps.push_back(&v);
        return nary(op, ps);
    }
    if (name == "atan") {
        if (args.size() == 1)
            return unary(OP_FATAN, args[0]);
        return binary(OP_FATAN2, args[0], args[1]);
    }
    if (name == "radians" || name == "degrees") {
        const float k = name == "radians" ? 3.14159265358979323846f / 180.0f : 180.0f / 3.14159265358979323846f;
        return binary(OP_FMUL, args[0], scalar(constF(k)));
    }
    if (name == "clamp") {
        if (isInt) {
            Val t = binary(OP_IMAX, args[0], args[1]);
            return binary(OP_IMIN, t, args[2]);
        }
        return ternary(OP_FCLAMP, args[0], args[1], args[2]);
    }
    if (name == "dot")
        return scalar(dot(args[0], args[1]));
    if (name == "length") {
        Val out = temps(1);
        emit(OP_FSQRT, out.s[0], dot(args[0], args[0]));
        return out;
    }
    if (name == "distance") {
        Val d = binary(OP_FSUB, args[0], args[1]);
        Val out = temps(1);
        emit(OP_FSQRT, out.s[0], dot(d, d));
        return out;
    }
    if (name == "normalize") {
        const int len = alloc(1);
        emit(OP_FSQRT, len, dot(args[0], args[0]));
        return binary(OP_FDIV, args[0], scalar(len));
    }
    if (name == "cross") {
        const Val& x = args[0];
        const Val& y = args[1];
        Val out = temps(3);
        const int t = alloc(1);
        for (int k = 0; k < 3; ++k) {
            const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
            emit(OP_FMUL, out.s[k], x.s[i1], y.s[i2]);
            emit(OP_FMUL, t, x.s[i2], y.s[i1]);
            emit(OP_FSUB, out.s[k], out.s[k], t);
        }
        return out;
    }
    struct Cmp {
        const char* name;
        Op f, i;
    };
    static const Cmp cmps[] = {
        {"lessThan", OP_FLT, OP_ILT},        {"lessThanEqual", OP_FLE, OP_ILE}, {"greaterThan", OP_FGT, OP_IGT},
        {"greaterThanEqual", OP_FGE, OP_IGE}, {"equal", OP_FEQ, OP_IEQ},        {"notEqual", OP_FNE, OP_INE},
    };
    for (const Cmp& c : cmps)
        if (name == c.name)
            return binary(argNodes[0]->getBasicType() == EbtFloat ? c.f : c.i, args[0], args[1]);
    if (name == "any")
        return scalar(reduce(OP_OR, args[0]));
    if (name == "all")
        return scalar(reduce(OP_AND, args[0]));
    if (name == "not")
        return unary(OP_NOT, args[0]);
    fail(a, "unsupported built-in '" + name + "'");
}

// ---- statements

// A declaration, or a group of declarators (which shares the enclosing scope).
bool isDeclarationLike(const TIntermNode* n)
{
    if (dynamic_cast<const TIntermDeclaration*>(n))
        return true;
    const TIntermBlock* b = dynamic_cast<const TIntermBlock*>(n);
    if (!b || b->statements().empty())
        return false;
    for (const TIntermNodePtr& s : b->statements())
        if (!dynamic_cast<const TIntermDeclaration*>(s.get()))
            return false;
    return true;
}

void Lowering::statement(const TIntermNodePtr& n)
{
    if (!n)
        return;
    TIntermNode* p = n.get();
    if (auto* b = dynamic_cast<TIntermBlock*>(p)) {
        block(b, !isDeclarationLike(b));
        return;
    }
    if (auto* d = dynamic_cast<TIntermDeclaration*>(p)) {
        declaration(d);
        return;
    }
    if (auto* s = dynamic_cast<TIntermSelection*>(p)) {
        if (!s->isTernary()) {
            selection(s);
            return;
        }
    }
    if (auto* l = dynamic_cast<TIntermLoop*>(p)) {
        loop(l);
        return;
    }
    if (auto* b = dynamic_cast<TIntermBranch*>(p)) {
        branch(b);
        return;
    }
    if (dynamic_cast<TIntermTyped*>(p)) {
        const int saved = top_;
        topExpr(boost::static_pointer_cast<TIntermTyped>(n));
        top_ = saved;
        return;
    }
    fail(p, "unsupported statement");
}

void Lowering::block(const TIntermBlock* b, bool scoped)
{
    if (!b)
        return;
    const int scopeTop = top_;
    const int tail = tailMask_;
    for (std::size_t i = 0; i < b->statements().size(); ++i) {
        const TIntermNodePtr& s = b->statements()[i];
        tailMask_ = i + 1 == b->statements().size() ? tail : -1;
        // declarations keep their registers until the end of the scope
        const int saved = top_;
        statement(s);
        if (!isDeclarationLike(s.get()))
            top_ = saved;
    }
    tailMask_ = tail;
    if (scoped)
        top_ = scopeTop;
}

void Lowering::declaration(const TIntermDeclaration* d)
{
    const Symbol* s = d->symbol();
    if (s->kind() == SymbolKind::Constant) {
        // constants are folded into their uses; give them storage anyway for
        // any reference that kept the symbol
        const int size = scalarsOf(s->type());
        const int slot = alloc(size);
        bindStorage(s, slot);
        const boost::shared_array<constUnion>& v = s->constValue();
        for (int k = 0; k < size; ++k) {
            int c = constF(0.0f);
            if (v) {
                const constUnion& u = v[k];
                c = u.getType() == EbtFloat ? constF(u.getFConst()) : u.getType() == EbtInt ? constI(u.getIConst())
                                                                                         : constB(u.getBConst());
            }
            emit(OP_MOV, slot + k, c);
        }
        return;
    }
    const int size = scalarsOf(s->type());
    const int slot = alloc(size);
    const int after = top_;
    if (d->initializer()) {
        const int savedStart = stmtStart_, savedTop = stmtTop_;
        stmtStart_ = here();
        stmtTop_ = top_;
        Val v = expr(d->initializer());
        if (!(full() && forwardBlock(v, slot, size)))
            for (int k = 0; k < size; ++k) {
                const int src = v.s[v.s.size() == 1 ? 0 : k];
                if (!(full() && static_cast<int>(v.s.size()) == size && forward(src, slot + k)))
                    emit(OP_MOV, slot + k, src);
            }
        stmtStart_ = savedStart;
        stmtTop_ = savedTop;
    } else {
        for (int k = 0; k < size; ++k)
            emit(OP_ZERO, slot + k);
    }
    bindStorage(s, slot);
    top_ = after;
}

void Lowering::selection(const TIntermSelection* s)
{
    Val c = topExpr(s->condition());
    const bool div = !isUni(c.s[0]);
    const int mt = alloc(1);
    maskedCondition(mt, cur(), c.s[0]);
    int mf = -1;
    if (s->falseBlock()) {
        mf = alloc(1);
        emit(OP_ANDN, mf, cur(), mt);  // cur & ~(cur & c)
    }
    const Uniformity before = uni_;
    const int skipThen = emit(OP_JNONE, 0, mt);
    pushMask(mt, div);
    const int tail = tailMask_;
    {
        const int saved = top_;
        tailMask_ = mt;
        statement(s->trueBlock());
        top_ = saved;
    }
    tailMask_ = tail;
    popMask();
    patch(skipThen, here());
    if (div)
        dropShortSkip(skipThen);
    // Lane-dependent branches both run, one after the other, on the same
    // registers; a uniform branch runs alone or not at all.
    const Uniformity startElse = div ? andFlags(before, uni_) : before;
    const Uniformity afterTrue = uni_;
    uni_ = startElse;
    if (s->falseBlock()) {
        const int skipElse = emit(OP_JNONE, 0, mf);
        pushMask(mf, div);
        const int saved = top_;
        tailMask_ = mf;
        statement(s->falseBlock());
        tailMask_ = tail;
        top_ = saved;
        popMask();
        patch(skipElse, here());
        if (div)
            dropShortSkip(skipElse);
    }
    uni_ = div ? andFlags(uni_, startElse) : andFlags(uni_, afterTrue);
}

void Lowering::loop(const TIntermLoop* l)
{
    const int scopeTop = top_;
    if (l->init())
        statement(l->init());
    // the loop may be compiled again: with masks, or with fewer uniform values
    const std::size_t codeMark = code_.ins.size();
    const int topMark = top_;
    const std::vector<bool> fullStackMark = fullStack_;
    const bool fullMark = full_;
    const std::vector<FnCtx> fnsMark = fns_;
    Uniformity entry = uni_;
    bool masked = !full_;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            code_.ins.resize(codeMark);
            top_ = topMark;
            fullStack_ = fullStackMark;
            full_ = fullMark;
            fns_ = fnsMark;
        }
        if (attempt >= 6) {
            masked = true;
            std::fill(entry.begin(), entry.end(), 0);
        }
        uni_ = entry;
        LoopCtx ctx;
        ctx.unmasked = !masked;
        Uniformity backEdge;
        if (masked) {
            const int alive = alloc(1);
            const int cont = alloc(1);
            emit(OP_MOV, alive, cur());
            pushMask(alive);
            ctx.aliveDepth = masks_.size() - 1;
            const int head = here();
            if (l->loopType() != ELoopDoWhile && l->condition()) {
                const int saved = top_;
                const int savedStart = stmtStart_, savedTop = stmtTop_;
                stmtStart_ = here();
                stmtTop_ = top_;
                Val c = expr(l->condition());
                maskedCondition(alive, alive, c.s[0]);
                stmtStart_ = savedStart;
                stmtTop_ = savedTop;
                top_ = saved;
            }
            const int exitJump = emit(OP_JNONE, 0, alive);
            emit(OP_MOV, cont, alive);
            pushMask(cont);
            ctx.contDepth = masks_.size() - 1;
            loops_.push_back(ctx);
            {
                const int saved = top_;
                statement(l->body());
                top_ = saved;
            }
            loops_.pop_back();
            popMask();
            if (l->step()) {
                const int saved = top_;
                topExpr(l->step());
                top_ = saved;
            }
            if (l->loopType() == ELoopDoWhile && l->condition()) {
                const int saved = top_;
                Val c = topExpr(l->condition());
                emit(OP_AND, alive, alive, c.s[0]);
                top_ = saved;
            }
            backEdge = uni_;
            emit(OP_JMP, head);
            patch(exitJump, here());
            popMask();
        } else {
            const int head = here();
            int exitJump = -1;
            bool varyingCond = false;
            if (l->loopType() != ELoopDoWhile && l->condition()) {
                const int saved = top_;
                Val c = topExpr(l->condition());
                varyingCond = !isUni(c.s[0]);
                exitJump = emit(OP_JNONE, 0, c.s[0]);
                top_ = saved;
            }
            loops_.push_back(ctx);
            {
                const int saved = top_;
                statement(l->body());
                top_ = saved;
            }
            ctx = loops_.back();
            loops_.pop_back();
            for (int j : ctx.contJumps)
                patch(j, here());
            if (ctx.contFlags.has)
                uni_ = andFlags(uni_, ctx.contFlags.flags);
            if (l->step()) {
                const int saved = top_;
                topExpr(l->step());
                top_ = saved;
            }
            int doExit = -1;
            if (l->loopType() == ELoopDoWhile && l->condition()) {
                const int saved = top_;
                Val c = topExpr(l->condition());
                varyingCond = varyingCond || !isUni(c.s[0]);
                doExit = emit(OP_JNONE, 0, c.s[0]);
                top_ = saved;
            }
            backEdge = uni_;
            emit(OP_JMP, head);
            if (exitJump >= 0)
                patch(exitJump, here());
            if (doExit >= 0)
                patch(doExit, here());
            for (int j : ctx.breakJumps)
                patch(j, here());
            if (varyingCond || ctx.needMasked) {
                masked = true;
                continue;
            }
        }
        // values that change from uniform to lane-dependent around the loop
        bool changed = false;
        for (std::size_t i = 0; i < entry.size(); ++i)
            if (entry[i] && !(i < backEdge.size() && backEdge[i])) {
                entry[i] = 0;
                changed = true;
            }
        if (changed && attempt < 6)
            continue;
        uni_ = andFlags(entry, backEdge);
        if (ctx.breakFlags.has)
            uni_ = andFlags(uni_, ctx.breakFlags.flags);
        break;
    }
    top_ = scopeTop;
}

void Lowering::branch(const TIntermBranch* b)
{
    switch (b->branchType()) {
    case EBranchBreak:
    case EBranchContinue: {
        if (loops_.empty())
            fail(b, "'break' or 'continue' outside a loop");
        LoopCtx& loop = loops_.back();
        const bool isBreak = b->branchType() == EBranchBreak;
        if (loop.unmasked) {
            if (!full()) {
                loop.needMasked = true;  // lanes leave at different times
                break;
            }
            (isBreak ? loop.breakJumps : loop.contJumps).push_back(emit(OP_JMP, 0));
            (isBreak ? loop.breakFlags : loop.contFlags).add(uni_);
            break;
        }
        killDownTo(isBreak ? loop.aliveDepth : loop.contDepth);
        break;
    }
    case EBranchReturn: {
        // the value may call functions, which grow fns_: look the context up after
        Val v;
        if (b->expression())
            v = topExpr(b->expression());
        FnCtx& fn = fns_.back();
        for (int k = 0; k < fn.resultSize && !v.s.empty(); ++k)
            write(fn.result + k, v.s[v.s.size() == 1 ? 0 : k]);
        if (full()) {
            // every lane returns here
            fn.returnJumps.push_back(emit(OP_JMP, 0));
            fn.returnFlags.add(uni_);
            break;
        }
        for (LoopCtx& loop : loops_)
            loop.needMasked = loop.needMasked || loop.unmasked;
        killDownTo(fn.aliveDepth);
        fn.killed = true;
        // the rest of the function runs only for lanes that did not return
        full_ = false;
        for (std::size_t i = fn.aliveDepth; i < fullStack_.size(); ++i)
            fullStack_[i] = false;
        break;
    }
    }
}

Code Lowering::run(const FunctionDecl& entry)
{
    code_ = Code();
    code_.nInputs = static_cast<int>(prog_.inputs.size());
    for (const Symbol* in : prog_.inputs)
        code_.inputChannels.push_back(in->type().getNominalSize());
    // parameters and dependents
    auto bindGlobal = [&](const Symbol* s) {
        Binding b;
        b.name = s->name();
        b.type = parameterType(s->type());
        b.kind = s->kind();
        b.scalar = s->type().getBasicType();
        b.nScalars = scalarsOf(s->type());
        b.uniform = static_cast<int>(code_.uniformInit.size());
        code_.uniformInit.resize(code_.uniformInit.size() + b.nScalars, 0u);
        b.slot = alloc(b.nScalars);
        b.preload = !(mode_ == Mode::Dependents && s->kind() == SymbolKind::Dependent);
        if (b.preload)
            for (int k = 0; k < b.nScalars; ++k) {
                code_.preloads.push_back({b.slot + k, b.uniform + k});
                setUni(b.slot + k, true);
            }
        bindStorage(s, b.slot);
        code_.bindings.push_back(b);
    };
    for (const Symbol* s : prog_.parameters)
        bindGlobal(s);
    for (const Symbol* s : prog_.dependents)
        bindGlobal(s);
    // pixel sizes of the inputs and the output
    const int nSizes = 2 * (code_.nInputs + 1);
    code_.pixelSizeUniform = static_cast<int>(code_.uniformInit.size());
    pixelSizeSlot_ = alloc(nSizes);
    for (int k = 0; k < nSizes; ++k) {
        code_.uniformInit.push_back(fbits(1.0f));
        code_.preloads.push_back({pixelSizeSlot_ + k, code_.pixelSizeUniform + k});
        setUni(pixelSizeSlot_ + k, true);
    }
    code_.outCoordSlot = alloc(2);  // written per block by the per-pixel runtime
    if (mode_ == Mode::PerPixel && !prog_.outputs.empty()) {
        const Symbol* o = prog_.outputs[0];
        code_.outputChannels = o->type().getNominalSize();
        code_.outputSlot = alloc(code_.outputChannels);
        bindStorage(o, code_.outputSlot);
        for (int k = 0; k < code_.outputChannels; ++k)
            emit(OP_ZERO, code_.outputSlot + k);
    }
    if (mode_ == Mode::Dependents)
        for (const Binding& b : code_.bindings)
            if (!b.preload)
                for (int k = 0; k < b.nScalars; ++k)
                    emit(OP_ZERO, b.slot + k);
    for (const Symbol* p : entry.params) {
        const int size = scalarsOf(p->type());
        const int slot = alloc(size);
        code_.argSlots.push_back(slot);
        bindStorage(p, slot);
    }
    FnCtx fn;
    if (entry.returnType.getBasicType() != EbtVoid) {
        fn.resultSize = scalarsOf(entry.returnType);
        fn.result = alloc(fn.resultSize);
        for (int k = 0; k < fn.resultSize; ++k)
            emit(OP_ZERO, fn.result + k);
        code_.resultSlot = fn.result;
        code_.resultSize = fn.resultSize;
    }
    masks_.push_back(MASK_SLOT);
    fullStack_.push_back(true);
    full_ = true;
    fn.aliveDepth = 0;
    fns_.push_back(fn);
    active_.insert(&entry);
    if (entry.definition)
        block(entry.definition->body().get(), true);
    for (int j : fns_.back().returnJumps)
        patch(j, here());
    emit(OP_END);

    // constants go above the working registers
    const int constBase = maxTop_;
    auto reloc = [&](std::int32_t& f) {
        if (f >= kConstBase)
            f = constBase + (f - kConstBase);
    };
    for (Instr& in : code_.ins) {
        if (in.op == OP_JMP || in.op == OP_JNONE) {
            reloc(in.a);
            continue;
        }
        reloc(in.d);
        reloc(in.a);
        reloc(in.b);
        if (in.op != OP_IDXCLAMP)
            reloc(in.c);
    }
    for (std::size_t k = 0; k < constList_.size(); ++k) {
        const int u = addUniform(constList_[k]);
        code_.preloads.push_back({constBase + static_cast<int>(k), u});
    }
    code_.nRegs = constBase + static_cast<int>(constList_.size());
    // every register operand must lie inside the register file
    for (const Instr& in : code_.ins) {
        const bool jump = in.op == OP_JMP || in.op == OP_JNONE;
        const std::int32_t fields[4] = {jump ? 0 : in.d, in.a, in.op == OP_IDXCLAMP ? 0 : in.b,
                                        in.op == OP_IDXCLAMP || in.op == OP_SAMPLEN || in.op == OP_SAMPLEL ? 0 : in.c};
        const int width = in.op == OP_SAMPLEN || in.op == OP_SAMPLEL ? std::max<int>(1, in.n) : 1;
        for (int f = 0; f < 4; ++f)
            if (fields[f] < 0 || fields[f] + (f == 0 ? width : 1) > code_.nRegs)
                throw LoweringError(0, "internal error: register operand out of range (op " + std::to_string(in.op) + " " + std::to_string(in.d) + " " + std::to_string(in.a) + " " + std::to_string(in.b) + " " + std::to_string(in.c) + " at " + std::to_string(&in - code_.ins.data()) + " of " + std::to_string(code_.nRegs) + ")");
    }
    return code_;
}

} // namespace

Code lowerEntry(const Program& kernel, const FunctionDecl& entry, Mode mode)
{
    Lowering l(kernel, mode);
    return l.run(entry);
}

} // namespace VM
} // namespace Tansic
} // namespace QEL
