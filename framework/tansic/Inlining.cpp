#include "tansic/Inlining.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QEL {
namespace Tansic {

namespace {

// Counts stay below this: a doubling chain's nodes outgrow any integer.
constexpr std::uint64_t kCountCap = std::uint64_t(1) << 62;

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return std::min(a + b, kCountCap); // both at most the cap: no wrap
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    return a == 0 || b <= kCountCap / a ? std::min(a * b, kCountCap) : kCountCap;
}

// a 2^levels, for levels of loops however deep
std::uint64_t doubled(std::uint64_t a, std::int64_t levels) {
    return levels >= 62 ? (a ? kCountCap : 0) : times(a, std::uint64_t(1) << levels);
}

// The values of a type (all elements of an array); none for images.
std::int64_t valuesOf(const TType& t) {
    if (t.isSampler() || t.getBasicType() == EbtImageRef)
        return 0;
    const std::int64_t n = t.getBasicType() == EbtRegion ? 4 : t.getInstanceSize();
    return t.isArray() ? n * std::max(1, t.getArraySize()) : n;
}

bool isUniform(const Symbol* s) {
    return s->kind() == SymbolKind::Parameter || s->kind() == SymbolKind::Dependent;
}

// The values of a parameter or dependent read whole (-1) or at one index.
std::uint64_t uniformValuesOf(const std::pair<const Symbol*, int>& read) {
    TType t = read.first->type();
    if (read.second >= 0)
        t.clearArrayness();
    return static_cast<std::uint64_t>(valuesOf(t));
}

// The driver's work, in the units of checkDriverWork (see Inlining.h).
constexpr std::uint64_t kNodeWork = 1;
constexpr std::uint64_t kMatrixProductWork = 4; // a multiply-add
constexpr std::uint64_t kReadWork = 250; // a texel read with its bounds
constexpr std::uint64_t kLinearWork = 4 * kReadWork + 64;
constexpr std::uint64_t kArrayZeroWork = 48; // a value, where an array is declared
constexpr std::uint64_t kArrayArgumentWork = 1; // a value, where an array is passed to a call
constexpr std::uint64_t kArrayIndexShare = 4; // values weighing 1 at each computed index
constexpr std::uint64_t kLiveWork = 12; // a value held in a variable, at most at once
// The values of parameters and dependents read, v, cost the driver about
// 0.12 ms times v squared, float or float4 parameters, one array or many
// alike (64 values 0.4 s, 120 to 128 1.4 to 1.6 s, 240 6.8 to 7.6 s).
constexpr std::uint64_t kUniformWork = 5;
std::uint64_t uniformWork(std::uint64_t values) { return times(kUniformWork, times(values, values)); }
constexpr std::uint64_t kLoopShare = 32; // a node in d loops adds 2^d / this
constexpr std::uint64_t kLoopWork = 120; // a loop, whatever it holds (300 in a row took 1.25 s)

// The accurate forms the GLSL back end emits, a component.
std::uint64_t mathWork(BuiltinId id, std::size_t args) {
    switch (id) {
    case BuiltinId::Pow:
        return 1500;
    case BuiltinId::Exp:
        return 300;
    case BuiltinId::Log:
    case BuiltinId::Log2:
        return 380;
    case BuiltinId::Asin:
        return 100;
    case BuiltinId::Acos:
        return 190;
    case BuiltinId::Atan:
        return args == 2 ? 150 : kNodeWork;
    default:
        return kNodeWork;
    }
}

struct Call {
    const FunctionDecl* callee;
    std::int64_t level; // of the call in the caller's tree
    int line;
    std::int64_t loops; // around the call in the caller
    std::int64_t live; // values held in the caller's variables at the call
};

// What one function's tree holds of itself, its calls left out, found in one
// walk; or, with `watch` set, where it first goes past one of the limits
// given (the callees' figures then taken from `watch`).
struct Extent;
typedef std::unordered_map<const FunctionDecl*, Extent> Extents;

struct Watch {
    const Extents* extents = nullptr;
    std::int64_t loopLimit = -1; // the first loop nested deeper than this
    std::int64_t arrayLimit = -1; // the first declaration taking the arrays past this
    std::uint64_t workLimit = 0; // the first node taking the driver's work past this (0: none)
};

struct Found {
    int line = 0;
    std::string what; // a name to give, when there is one
    explicit operator bool() const { return line > 0 || !what.empty(); }
};

struct FunctionWalker : TIntermWalker {
    explicit FunctionWalker(const FunctionDecl& f, Watch watch = Watch());
    bool visitSymbol(TIntermSymbol* n) override;
    bool visitConstant(TIntermConstantUnion* n) override { return node(n); }
    bool visitUnary(TIntermUnary* n) override { return node(n); }
    bool visitBinary(TIntermBinary* n) override;
    bool visitSwizzle(TIntermSwizzle* n) override { return node(n); }
    bool visitAggregate(TIntermAggregate* n) override;
    bool visitSelection(TIntermSelection* n) override { return node(n); }
    bool visitLoop(TIntermLoop* n) override;
    bool visitBranch(TIntermBranch* n) override { return node(n); }
    bool visitBlock(TIntermBlock* n) override {
        scopes_.push_back(0);
        return node(n);
    }
    bool visitDeclaration(TIntermDeclaration* n) override;
    bool visitFunction(TIntermFunction* n) override { return node(n); }
    void leaveNode(TIntermNode* n) override;

    std::vector<Call> calls;
    std::int64_t loops = 0; // nested, at most
    std::int64_t arrays = 0; // values in its arrays, its array arguments too
    std::uint64_t work = 0; // the driver's, loops aside
    std::uint64_t loopWork = 0; // nodes, each 2^d in d loops
    std::int64_t live = 0; // values held at once, at most
    // The parameters and dependents read, whole or an element of an array
    // at a constant index (-1 for the whole).
    std::set<std::pair<const Symbol*, int>> uniforms;
    Found found;

private:
    bool node(TIntermNode* n, std::uint64_t w = 0);
    void hold(std::int64_t values);
    void check(TIntermNode* n);

    Watch watch_;
    std::int64_t loopDepth_ = 0;
    std::vector<std::int64_t> scopes_; // values held by each open scope
    std::int64_t held_ = 0;
    std::uint64_t calleeWork_ = 0; // the callees' share so far, watched only
    std::uint64_t uniformsAdded_ = 0; // values of `uniforms`, the callees' too when watched
};

// A function with every call inlined.
struct Extent {
    bool walked = false, done = false;
    std::vector<Call> calls;
    std::uint64_t nodes = 0;
    std::int64_t depth = 0;
    std::int64_t nesting = 0; // calls in the longest chain of nested calls
    std::int64_t loops = 0;
    std::int64_t ownArrays = 0, arrays = 0;
    std::uint64_t work = 0, loopWork = 0;
    std::int64_t live = 0;
    std::set<std::pair<const Symbol*, int>> ownUniforms;
    // The values of parameters and dependents read, each once: the same
    // read again is free to the driver, so calls add each callee's once
    // (over the callees, not the calls; exact for the entry, see measure).
    std::uint64_t uniformValues = 0;
    std::uint64_t driverWork() const {
        return add(add(add(work, loopWork / kLoopShare), times(kLiveWork, live)), uniformWork(uniformValues));
    }
};

FunctionWalker::FunctionWalker(const FunctionDecl& f, Watch watch) : watch_(watch) {
    postVisit_ = true;
    scopes_.push_back(0);
    for (const Symbol* p : f.params) {
        if (p->type().isArray()) {
            arrays += valuesOf(p->type());
            work = add(work, times(kArrayArgumentWork, valuesOf(p->type())));
        } else {
            hold(valuesOf(p->type()));
        }
    }
}

void FunctionWalker::hold(std::int64_t values) {
    scopes_.back() += values;
    held_ += values;
    live = std::max(live, held_);
}

bool FunctionWalker::node(TIntermNode* n, std::uint64_t w) {
    if (w == 0) {
        w = kNodeWork;
        if (const TIntermTyped* t = dynamic_cast<const TIntermTyped*>(n); t && t->type().isMatrix())
            w = t->type().getNominalSize();
    }
    work = add(work, w);
    loopWork = add(loopWork, doubled(1, loopDepth_));
    check(n);
    return true;
}

void FunctionWalker::check(TIntermNode* n) {
    if (!watch_.workLimit || found || !watch_.extents)
        return;
    const std::uint64_t total = add(add(add(add(work, calleeWork_), loopWork / kLoopShare), times(kLiveWork, live)),
                                    uniformWork(uniformsAdded_));
    if (total > watch_.workLimit)
        found.line = n->getLine();
}

bool FunctionWalker::visitSymbol(TIntermSymbol* n) {
    // an array element at a constant index is the binary's (below); one at
    // a computed index the driver reads from memory, at no cost that grows
    // with the values read (Curves reads 1,024 so)
    const TIntermBinary* b = dynamic_cast<const TIntermBinary*>(pParent_);
    const bool element = b && b->left().get() == n && (b->getOp() == EOpIndexDirect || b->getOp() == EOpIndexIndirect) &&
                         n->type().isArray();
    if (isUniform(n->symbol()) && !element && uniforms.insert({n->symbol(), -1}).second)
        uniformsAdded_ = add(uniformsAdded_, uniformValuesOf({n->symbol(), -1}));
    return node(n);
}

bool FunctionWalker::visitBinary(TIntermBinary* n) {
    const TType& l = n->left()->type();
    const std::uint64_t size = std::max(1, l.getNominalSize());
    switch (n->getOp()) {
    case EOpMatrixTimesMatrix:
    case EOpMatrixTimesMatrixAssign:
        return node(n, kMatrixProductWork * size * size * size);
    case EOpMatrixTimesVector:
    case EOpVectorTimesMatrix:
    case EOpVectorTimesMatrixAssign: {
        const std::uint64_t m = std::max(l.getNominalSize(), n->right()->type().getNominalSize());
        return node(n, kMatrixProductWork * m * m);
    }
    case EOpIndexDirect:
        if (const TIntermSymbol* s = dynamic_cast<const TIntermSymbol*>(n->left().get()); s && l.isArray() &&
                                                                                          isUniform(s->symbol()))
            if (const TIntermConstantUnion* c = dynamic_cast<const TIntermConstantUnion*>(n->right().get()))
                if (uniforms.insert({s->symbol(), c->value(0).getIConst()}).second)
                    uniformsAdded_ = add(uniformsAdded_, uniformValuesOf({s->symbol(), 0}));
        return node(n);
    case EOpIndexIndirect:
        // the driver reaches a value of a local array at a computed index
        // through every value of the array
        if (const TIntermSymbol* s = dynamic_cast<const TIntermSymbol*>(n->left().get());
            s && l.isArray() &&
            (s->symbol()->kind() == SymbolKind::Local || s->symbol()->kind() == SymbolKind::FunctionParameter))
            return node(n, add(std::uint64_t(valuesOf(l)) / kArrayIndexShare, 1));
        return node(n);
    default:
        return node(n);
    }
}

bool FunctionWalker::visitAggregate(TIntermAggregate* n) {
    if (n->getOp() == EOpFunctionCall && n->function()) {
        Call c{n->function(), depth_, n->getLine(), loopDepth_, held_};
        calls.push_back(c);
        if (watch_.extents && watch_.workLimit) {
            // the callee's work where it is inlined
            auto it = watch_.extents->find(c.callee);
            if (it != watch_.extents->end()) {
                const Extent& e = it->second;
                calleeWork_ = add(calleeWork_, add(e.work, doubled(e.loopWork, loopDepth_) / kLoopShare));
                live = std::max(live, held_ + e.live);
                uniformsAdded_ = add(uniformsAdded_, e.uniformValues);
            }
        }
        return node(n);
    }
    if (n->getOp() == EOpBuiltinCall && n->builtin()) {
        const BuiltinId id = n->builtin()->id;
        if (id == BuiltinId::SampleNearest)
            return node(n, kReadWork);
        if (id == BuiltinId::SampleLinear || id == BuiltinId::Sample)
            return node(n, kLinearWork);
        const std::uint64_t m = mathWork(id, n->arguments().size());
        if (m != kNodeWork)
            return node(n, times(m, std::max<std::int64_t>(1, valuesOf(n->type()))));
    }
    return node(n);
}

bool FunctionWalker::visitLoop(TIntermLoop* n) {
    node(n, kLoopWork);
    ++loopDepth_;
    loops = std::max(loops, loopDepth_);
    if (watch_.loopLimit >= 0 && loopDepth_ > watch_.loopLimit && !found)
        found.line = n->getLine();
    scopes_.push_back(0); // the header's declarations
    return true;
}

bool FunctionWalker::visitDeclaration(TIntermDeclaration* n) {
    const Symbol* s = n->symbol();
    if (s->kind() == SymbolKind::Constant)
        return node(n); // folded into its uses
    if (!s->type().isArray()) {
        hold(valuesOf(s->type()));
        return node(n);
    }
    // zeroed where it is declared
    arrays += valuesOf(s->type());
    if (watch_.arrayLimit >= 0 && arrays > watch_.arrayLimit && !found) {
        found.line = n->getLine();
        found.what = s->name();
    }
    return node(n, times(kArrayZeroWork, valuesOf(s->type())));
}

void FunctionWalker::leaveNode(TIntermNode* n) {
    if (dynamic_cast<TIntermLoop*>(n))
        --loopDepth_;
    else if (!dynamic_cast<TIntermBlock*>(n))
        return;
    held_ -= scopes_.back();
    scopes_.pop_back();
}

// Every function `entry` reaches, with its tree's extent once inlined.
Extents measure(const FunctionDecl& entry) {
    // callees before callers, without native recursion: a chain of helpers
    // is as long as the text allows
    Extents extents;
    std::vector<const FunctionDecl*> work{&entry};
    while (!work.empty()) {
        const FunctionDecl* f = work.back();
        Extent& e = extents[f];
        if (e.done) {
            work.pop_back();
            continue;
        }
        if (!e.walked) {
            e.walked = true;
            FunctionWalker w(*f);
            if (f->definition)
                f->definition->traverse(&w);
            e.calls = std::move(w.calls);
            e.nodes = static_cast<std::uint64_t>(w.nodeCount_);
            e.depth = w.maxDepth_;
            e.loops = w.loops;
            e.ownArrays = e.arrays = w.arrays;
            e.work = w.work;
            e.loopWork = w.loopWork;
            e.live = w.live;
            e.ownUniforms = std::move(w.uniforms);
            for (const auto& u : e.ownUniforms)
                e.uniformValues = add(e.uniformValues, uniformValuesOf(u));
            for (const Call& c : e.calls)
                if (!extents[c.callee].walked) // a walked callee is done, or a recursion the lowering reports
                    work.push_back(c.callee);
            continue;
        }
        std::int64_t calleeArrays = 0;
        std::set<const FunctionDecl*> callees;
        for (const Call& c : e.calls) {
            if (callees.insert(c.callee).second)
                e.uniformValues = add(e.uniformValues, extents[c.callee].uniformValues);
            const Extent& ce = extents[c.callee];
            e.nodes = add(e.nodes, ce.nodes);
            e.depth = std::max(e.depth, c.level + ce.depth);
            e.nesting = std::max(e.nesting, 1 + ce.nesting);
            e.loops = std::max(e.loops, c.loops + ce.loops);
            calleeArrays = std::max(calleeArrays, ce.arrays);
            e.work = add(e.work, ce.work);
            e.loopWork = add(e.loopWork, doubled(ce.loopWork, c.loops));
            e.live = std::max(e.live, c.live + ce.live);
        }
        e.arrays = std::min<std::int64_t>(e.ownArrays + calleeArrays, kCountCap);
        e.done = true;
        work.pop_back();
    }
    // the entry reads each value once, whichever functions read it
    std::set<std::pair<const Symbol*, int>> read;
    for (const auto& [f, e] : extents)
        read.insert(e.ownUniforms.begin(), e.ownUniforms.end());
    std::uint64_t values = 0;
    for (const auto& u : read)
        values = add(values, uniformValuesOf(u));
    extents[&entry].uniformValues = values;
    return extents;
}

// Follows, from the entry, the calls that lead past a bound (`past`, given
// where the call is and what its callee adds) until one lies past it itself
// (`step` says where the callee starts): the last call followed is blamed.
template <class Past, class Step>
InliningLimit blame(Extents& extents, const FunctionDecl& entry, std::int64_t bound, Past past, Step step,
                    const FunctionDecl** last = nullptr, std::int64_t* at = nullptr) {
    InliningLimit limit;
    limit.line = entry.line;
    std::int64_t where = 0;
    const FunctionDecl* f = &entry;
    // a path of the call graph meets each function once
    std::size_t hops = extents.size();
    while (where <= bound && hops-- > 0) {
        const Call* next = nullptr;
        for (const Call& c : extents[f].calls)
            if (past(where, c, extents[c.callee]) > bound) {
                next = &c;
                break;
            }
        if (!next)
            break;
        limit.line = next->line;
        limit.why = "'" + next->callee->qualifiedName() + "' called here";
        where = step(where, *next);
        f = next->callee;
    }
    if (last)
        *last = f;
    if (at)
        *at = where;
    return limit;
}

// Where in `f` a watched limit is first passed.
Found find(const FunctionDecl& f, const Watch& watch) {
    FunctionWalker w(f, watch);
    if (f.definition)
        f.definition->traverse(&w);
    return w.found;
}

} // namespace

InlinedTree inlinedTree(const FunctionDecl& entry) {
    Extents extents = measure(entry);
    const Extent& all = extents[&entry];
    return InlinedTree{all.nodes, all.depth, all.nesting, all.loops, all.arrays, all.driverWork()};
}

InliningLimit checkInlining(const FunctionDecl& entry) {
    Extents extents = measure(entry);
    const Extent& all = extents[&entry];
    const std::string tooDeep = "calls nest too deeply to inline: ";
    if (all.nesting > kMaxInlinedCalls) {
        auto past = [](std::int64_t at, const Call&, const Extent& callee) { return at + 1 + callee.nesting; };
        auto step = [](std::int64_t at, const Call&) { return at + 1; };
        InliningLimit limit = blame(extents, entry, kMaxInlinedCalls, past, step);
        limit.why = tooDeep + limit.why + " is nested more than " + std::to_string(kMaxInlinedCalls) + " calls deep";
        return limit;
    }
    if (all.depth > kMaxInlinedDepth) {
        auto past = [](std::int64_t at, const Call& c, const Extent& callee) { return at + c.level + callee.depth; };
        auto step = [](std::int64_t at, const Call& c) { return at + c.level; };
        InliningLimit limit = blame(extents, entry, kMaxInlinedDepth, past, step);
        limit.why = tooDeep + limit.why + " takes the program past " + std::to_string(kMaxInlinedDepth) +
                    " levels of nested expressions and calls";
        return limit;
    }
    if (all.loops > kMaxNestedLoops) {
        // the calls whose loops, with those around them, go too deep; then
        // the first loop of the last callee that does
        auto past = [](std::int64_t at, const Call& c, const Extent& callee) { return at + c.loops + callee.loops; };
        auto step = [](std::int64_t at, const Call& c) { return at + c.loops; };
        const FunctionDecl* f = nullptr;
        std::int64_t at = 0;
        InliningLimit limit = blame(extents, entry, kMaxNestedLoops, past, step, &f, &at);
        const std::string nested = " more than " + std::to_string(kMaxNestedLoops) + " loops deep";
        Watch watch;
        watch.loopLimit = kMaxNestedLoops - at;
        if (const Found loop = find(*f, watch)) {
            limit.line = loop.line;
            limit.why = "the loop here is nested" + nested;
        } else {
            limit.why += " takes the loops" + nested;
        }
        limit.why = "the loops nest too deeply to compile: " + limit.why;
        return limit;
    }
    if (all.arrays > kMaxArrayValues) {
        // a callee whose arrays alone are too many, or the call or
        // declaration that takes the arrays of a function past the bound
        const std::string past = " takes the program past " + std::to_string(kMaxArrayValues) +
                                 " values in arrays at once";
        InliningLimit limit;
        const FunctionDecl* f = &entry;
        for (std::size_t hops = extents.size(); hops-- > 0;) {
            const Extent& e = extents[f];
            const Call* alone = nullptr;
            for (const Call& c : e.calls)
                if (extents[c.callee].arrays > kMaxArrayValues) {
                    alone = &c;
                    break;
                }
            if (!alone)
                break;
            f = alone->callee;
        }
        const Extent& e = extents[f];
        Watch watch;
        watch.arrayLimit = kMaxArrayValues;
        if (const Found own = find(*f, watch)) {
            limit.line = own.line;
            limit.why = "the array '" + own.what + "' declared here" + past;
        } else {
            limit.line = f->line;
            limit.why = "the array arguments of '" + f->qualifiedName() + "'" + past;
            for (const Call& c : e.calls)
                if (e.ownArrays + extents[c.callee].arrays > kMaxArrayValues) {
                    limit.line = c.line;
                    limit.why = "'" + c.callee->qualifiedName() + "' called here" + past;
                    break;
                }
        }
        limit.why = "the arrays are too large to compile: " + limit.why;
        return limit;
    }
    return InliningLimit();
}

InliningLimit checkDriverWork(const FunctionDecl& entry, std::uint64_t budget) {
    if (InliningLimit limit = checkInlining(entry))
        return limit;
    Extents extents = measure(entry);
    const Extent& all = extents[&entry];
    if (all.driverWork() <= budget)
        return InliningLimit();
    // the innermost call whose callee alone goes past the budget, if one
    // does; then the node of that function where its work does
    auto past = [](std::int64_t, const Call&, const Extent& callee) {
        return static_cast<std::int64_t>(callee.driverWork());
    };
    auto step = [](std::int64_t, const Call&) { return std::int64_t(0); };
    const FunctionDecl* f = nullptr;
    InliningLimit limit = blame(extents, entry, static_cast<std::int64_t>(budget), past, step, &f);
    const std::string more = "the program is too large for the graphics driver: more than " +
                             std::to_string(budget) + " units of its work" +
                             (all.nesting > 0 ? " once its calls are inlined" : "");
    if (!limit.why.empty()) {
        limit.why = more + " (" + limit.why + " has more on its own)";
        return limit;
    }
    Watch watch;
    watch.extents = &extents;
    watch.workLimit = budget;
    if (const Found at = find(*f, watch))
        limit.line = at.line;
    limit.why = more;
    return limit;
}

} // namespace Tansic
} // namespace QEL
