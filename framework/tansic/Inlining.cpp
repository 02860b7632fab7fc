#include "tansic/Inlining.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace QEL {
namespace Tansic {

namespace {

struct Call {
    const FunctionDecl* callee;
    std::int64_t level; // of the call in the caller's tree
    int line;
};

// The calls in one function's tree, with their levels, and its nodes.
struct CallWalker : TIntermWalker {
    std::vector<Call> calls;
    bool visitAggregate(TIntermAggregate* a) override {
        if (a->getOp() == EOpFunctionCall && a->function())
            calls.push_back({a->function(), depth_, a->getLine()});
        return true;
    }
};

// Counts stay below this: a doubling chain's nodes outgrow any integer.
constexpr std::uint64_t kCountCap = std::uint64_t(1) << 62;

struct Extent {
    bool walked = false, done = false;
    std::vector<Call> calls;
    // with every call inlined
    std::uint64_t nodes = 0;
    std::int64_t depth = 0;
    std::int64_t nesting = 0; // calls in the longest chain of nested calls
};

// Every function `entry` reaches, with its tree's extent once inlined.
typedef std::unordered_map<const FunctionDecl*, Extent> Extents;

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
            if (f->definition) {
                CallWalker w;
                f->definition->traverse(&w);
                e.calls = std::move(w.calls);
                e.nodes = static_cast<std::uint64_t>(w.nodeCount_);
                e.depth = w.maxDepth_;
            }
            for (const Call& c : e.calls)
                if (!extents[c.callee].walked) // a walked callee is done, or a recursion the lowering reports
                    work.push_back(c.callee);
            continue;
        }
        for (const Call& c : e.calls) {
            const Extent& ce = extents[c.callee];
            e.nodes = std::min(e.nodes + ce.nodes, kCountCap);
            e.depth = std::max(e.depth, c.level + ce.depth);
            e.nesting = std::max(e.nesting, 1 + ce.nesting);
        }
        e.done = true;
        work.pop_back();
    }
    return extents;
}

// Follows, from the entry, the calls that lead past a bound (`past`, given
// where the call is and what its callee adds) until one lies past it itself
// (`step` says where the callee starts): the last call followed is blamed.
template <class Past, class Step>
InliningLimit blame(Extents& extents, const FunctionDecl& entry, std::int64_t bound, Past past, Step step) {
    InliningLimit limit;
    limit.line = entry.line;
    std::int64_t at = 0;
    // a path of the call graph meets each function once
    std::size_t hops = extents.size();
    for (const FunctionDecl* f = &entry; at <= bound && hops-- > 0;) {
        const Call* next = nullptr;
        for (const Call& c : extents[f].calls)
            if (past(at, c, extents[c.callee]) > bound) {
                next = &c;
                break;
            }
        if (!next)
            break;
        limit.line = next->line;
        limit.why = "'" + next->callee->qualifiedName() + "' called here";
        at = step(at, *next);
        f = next->callee;
    }
    return limit;
}

} // namespace

InlinedTree inlinedTree(const FunctionDecl& entry) {
    Extents extents = measure(entry);
    const Extent& all = extents[&entry];
    return InlinedTree{all.nodes, all.depth, all.nesting};
}

InliningLimit checkInlining(const FunctionDecl& entry, std::uint64_t nodeBudget) {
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
    if (nodeBudget > 0 && all.nodes > nodeBudget) {
        // the innermost call that alone goes past the budget, if one does
        auto past = [](std::int64_t, const Call&, const Extent& callee) { return std::int64_t(callee.nodes); };
        auto step = [](std::int64_t, const Call&) { return std::int64_t(0); };
        InliningLimit limit = blame(extents, entry, std::int64_t(nodeBudget), past, step);
        limit.why = "the program is too large once its calls are inlined: more than " + std::to_string(nodeBudget) +
                    " tree nodes" + (limit.why.empty() ? std::string() : " (" + limit.why + " has more on its own)");
        return limit;
    }
    return InliningLimit();
}

} // namespace Tansic
} // namespace QEL
