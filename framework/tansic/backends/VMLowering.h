// The lowering of a typed tree to a register program, shared by the files
// of the register-program compiler: values as register lists, masks for
// lane-dependent control flow, uniformity of registers. Internal header.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tansic/backends/VMCompiler.h"

namespace QEL {
namespace Tansic {
namespace VM {
namespace Lower {

// Constant slots are numbered from here while compiling and moved above the
// working registers at the end.
constexpr int kConstBase = 1 << 24;

inline std::uint32_t fbits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct Val {
    std::vector<int> s; // one slot per scalar component
};

struct LVal {
    std::vector<int> s; // static slots
    bool dyn = false; // slot(lane) = base + idx[lane] + offs[k]
    int base = -1;
    int idx = -1;
    std::vector<int> offs;
    int span = 0; // registers from base that a dynamic index may reach
    std::size_t size() const { return dyn ? offs.size() : s.size(); }
};

// Per working register: whether every lane holds the same value.
typedef std::vector<char> Uniformity;

// Uniform where both are.
Uniformity andFlags(const Uniformity& a, const Uniformity& b);

struct FlagJoin {
    bool has = false;
    Uniformity flags;
    void add(const Uniformity& f) {
        flags = has ? andFlags(flags, f) : f;
        has = true;
    }
};

struct LoopCtx {
    std::size_t aliveDepth = 0; // index of the loop's alive mask in the mask stack
    std::size_t contDepth = 0; // index of the continue mask
    // A loop whose condition and exits are the same for every lane runs
    // without masks: break and continue are jumps.
    bool unmasked = false;
    bool needMasked = false; // a lane-dependent exit was found: compile again with masks
    std::vector<int> breakJumps, contJumps;
    FlagJoin breakFlags, contFlags;
};

// What a loop settled on when it was last compiled, for the next time the
// same loop is compiled as part of a loop around it compiled again: the
// uniform values it may start from (a loop compiled again only loses
// uniform values, so the loop settles where it did or below), and the same
// of the loops in its body, in the order they were met.
struct LoopMemo {
    int topMark = -1; // the registers below this existed before the loop
    bool masked = false;
    Uniformity entry;
    std::vector<LoopMemo> inner;
};

struct FnCtx {
    std::size_t aliveDepth;
    int result = -1;
    int resultSize = 0;
    bool killed = false; // a return may have switched lanes off
    std::vector<int> returnJumps; // returns taken by every lane at once
    FlagJoin returnFlags;
};

inline bool consecutive(const std::vector<int>& s) {
    for (std::size_t k = 1; k < s.size(); ++k)
        if (s[k] != s[0] + static_cast<int>(k))
            return false;
    return true;
}

inline int scalarsOf(const TType& t) {
    int n = t.getBasicType() == EbtRegion ? 4 : t.getInstanceSize();
    if (t.isArray())
        n *= std::max(1, t.getArraySize());
    return n;
}

class Lowering {
    friend struct BuiltinLowering;

public:
    // `inlines`: the entry calls functions of the kernel or its libraries.
    Lowering(const Program& prog, Mode mode, std::size_t budget, bool inlines)
        : prog_(prog), mode_(mode), budget_(budget), inlines_(inlines) {}

    Code run(const FunctionDecl& entry);

private:
    // ---- registers and instructions
    int alloc(int n) {
        const int r = top_;
        top_ += n;
        maxTop_ = std::max(maxTop_, top_);
        return r;
    }
    int emit(Op op, int d = 0, int a = 0, int b = 0, int c = 0, int n = 0) {
        if (++produced_ > budget_)
            throw LoweringError(line_, "the program has more than " + std::to_string(budget_) + " instructions" +
                                           (inlines_ ? " once its calls are inlined" : ""));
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
    bool isUni(int s) const {
        return s >= kConstBase || (s >= 0 && s < static_cast<int>(uni_.size()) && uni_[s]);
    }
    void setUni(int s, bool u) {
        if (s < 0 || s >= kConstBase)
            return;
        if (s >= static_cast<int>(uni_.size()))
            uni_.resize(s + 1, 0);
        uni_[s] = u;
    }
    void track(const Instr& in);
    int here() const { return static_cast<int>(code_.ins.size()); }
    void patch(int at, int target) { code_.ins[at].d = target; }
    int addUniform(std::uint32_t v) {
        code_.uniformInit.push_back(v);
        return static_cast<int>(code_.uniformInit.size()) - 1;
    }
    int constBits(std::uint32_t bits);
    int constF(float f) { return constBits(fbits(f)); }
    int constI(int i) { return constBits(static_cast<std::uint32_t>(i)); }
    int constB(bool b) { return constBits(b ? 0xffffffffu : 0u); }

    int cur() const { return masks_.back(); }
    bool full() const { return full_; }

    [[noreturn]] void fail(const TIntermNode* n, const std::string& what) {
        throw LoweringError(n ? n->getLine() : 0, what);
    }

    // ---- values
    Val temps(int n);
    Val packed(const Val& v);
    Val unary(Op op, const Val& a);
    // component-wise with broadcast of one-component operands
    Val nary(Op op, const std::vector<const Val*>& args);
    Val binary(Op op, const Val& a, const Val& b) { return nary(op, {&a, &b}); }
    Val ternary(Op op, const Val& a, const Val& b, const Val& c) { return nary(op, {&a, &b, &c}); }
    int reduce(Op op, const Val& v);
    int dot(const Val& a, const Val& b);
    Val scalar(int slot) {
        Val v;
        v.s.push_back(slot);
        return v;
    }

    // ---- masks
    // `divergent`: lanes may differ in whether they run the masked code.
    void pushMask(int m, bool divergent = true) {
        masks_.push_back(m);
        fullStack_.push_back(full_);
        full_ = full_ && !divergent;
    }
    void popMask() {
        masks_.pop_back();
        full_ = fullStack_.back();
        fullStack_.pop_back();
    }
    // Switches the lanes of the current mask off in every mask from the top
    // of the stack down to `depth`.
    void killDownTo(std::size_t depth);

    // ---- storage
    void write(int slot, int v) {
        if (slot == v)
            return;
        if (full())
            emit(OP_MOV, slot, v);
        else
            emit(OP_SEL, slot, v, slot, cur());
    }
    void store(const LVal& lv, Val v);
    // Retargets the instruction that produced temporary `src` (in this
    // statement) to write `dst` instead, when nothing after it reads either.
    bool forward(int src, int dst);
    // A sample written by one instruction straight into `size` consecutive slots.
    bool forwardBlock(const Val& v, int dst, int size);
    // A jump over a few straight-line instructions costs more than running
    // them with their lanes masked: remove it.
    void dropShortSkip(int at);
    // d = mask & cond; when cond is a comparison just made, in one instruction.
    void maskedCondition(int d, int mask, int cond);
    Val load(const LVal& lv);
    void bindStorage(const Symbol* s, int slot) {
        vars_[s] = slot;
    }
    const std::set<const Symbol*>& writtenBy(const FunctionDecl* f);
    Val symbolValue(const TIntermSymbol* n);
    int imageIndex(const TIntermNode* node);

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

    Val topExpr(const TIntermTypedPtr& n);
    void statement(const TIntermNodePtr& n);
    void block(const TIntermBlock* b, bool scoped);
    void declaration(const TIntermDeclaration* d);
    void selection(const TIntermSelection* s);
    void loop(const TIntermLoop* l);
    void branch(const TIntermBranch* b);

    const Program& prog_;
    Mode mode_;
    // Instructions produced so far, those of a loop compiled again included,
    // less those removed for good; the budget bounds the work and memory of
    // inlining before it is done.
    std::size_t budget_;
    bool inlines_;
    std::size_t produced_ = 0;
    int line_ = 0; // of the entry function's statement being lowered
    Code code_;
    int top_ = 1;
    int maxTop_ = 1;
    std::map<std::uint32_t, int> consts_;
    std::vector<std::uint32_t> constList_;
    std::map<const Symbol*, int> vars_;
    std::map<const Symbol*, Val> aliases_; // read-only in-parameters: the argument's own value
    std::map<const FunctionDecl*, std::set<const Symbol*>> written_;
    std::map<const Symbol*, int> images_;
    std::vector<int> masks_;
    std::vector<bool> fullStack_;
    bool full_ = true;
    std::vector<LoopCtx> loops_;
    // The loops met so far in the body of the loop being compiled (or in
    // the program), and the next one's place: without them every loop
    // around a loop compiled again multiplied its attempts.
    std::vector<LoopMemo> topLoops_;
    std::vector<LoopMemo>* memos_ = &topLoops_;
    std::size_t nextMemo_ = 0;
    std::vector<FnCtx> fns_;
    std::set<const FunctionDecl*> active_;
    int pixelSizeSlot_ = -1;
    Uniformity uni_;
    int tailMask_ = -1; // mask of the if-branch whose last statement is being compiled
    int stmtStart_ = 0; // first instruction of the current expression statement
    int stmtTop_ = 1; // first temporary of the current expression statement
};

} // namespace Lower
} // namespace VM
} // namespace Tansic
} // namespace QEL
