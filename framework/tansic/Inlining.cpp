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
};

std::string nameOf(const FunctionDecl* f) {
    return "'" + f->qualifiedName() + "'";
}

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
        }
        e.done = true;
        work.pop_back();
    }
    return extents;
}

} // namespace

InlinedTree inlinedTree(const FunctionDecl& entry) {
    Extents extents = measure(entry);
    const Extent& all = extents[&entry];
    return InlinedTree{all.nodes, all.depth};
}

InliningLimit checkInlining(const FunctionDecl& entry, std::uint64_t nodeBudget) {
    Extents extents = measure(entry);
    // Blame the innermost call that alone goes past the bound: follow, from
    // the entry, a call that goes past it as long as there is one.
    auto blame = [&](auto over) {
        InliningLimit limit;
        limit.line = entry.line;
        std::int64_t at = 0;
        for (const FunctionDecl* f = &entry;;) {
            const Call* next = nullptr;
            for (const Call& c : extents[f].calls)
                if (over(at + c.level, extents[c.callee])) {
                    next = &c;
                    break;
                }
            if (!next)
                return limit;
            limit.line = next->line;
            limit.why = nameOf(next->callee);
            at += next->level;
            f = next->callee;
        }
    };
    const Extent& all = extents[&entry];
    if (all.depth > kMaxInlinedDepth) {
        InliningLimit limit = blame([](std::int64_t level, const Extent& callee) {
            return level <= kMaxInlinedDepth && level + callee.depth > kMaxInlinedDepth;
        });
        limit.why = "calls nest too deeply to inline: " + (limit.why.empty() ? nameOf(&entry) : limit.why) +
                    " called here takes the program past " + std::to_string(kMaxInlinedDepth) +
                    " levels of nested expressions and calls";
        return limit;
    }
    if (nodeBudget > 0 && all.nodes > nodeBudget) {
        InliningLimit limit = blame([&](std::int64_t, const Extent& callee) { return callee.nodes > nodeBudget; });
        limit.why = "the program is too large once its calls are inlined: more than " + std::to_string(nodeBudget) +
                    " tree nodes" + (limit.why.empty() ? std::string() : " (" + limit.why + ", called here, has more on its own)");
        return limit;
    }
    return InliningLimit();
}

} // namespace Tansic
} // namespace QEL
