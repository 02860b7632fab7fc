#include "tansic/jit/CompileWork.h"

#include <algorithm>
#include <limits>
#include <map>

#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

using namespace VM;

namespace {

// The registers an operand names: kinds 'r' and 'm' one, 'q' a region's four,
// 's' (the result of a sample) the components.
int operandWidth(char kind, const Instr& in) {
    switch (kind) {
    case 'r':
        return 1;
    case 'm':
        return (in.n & kMaskedCompare) ? 1 : 0;
    case 'q':
        return 4;
    case 's':
        return in.n;
    default:
        return 0;
    }
}

// An instruction's share of LLVM's time: a copy or a zero between values
// costs nothing once registers are values, but not to or from memory; a
// read or write at a computed index into a function's own storage costs
// many (400 of them took 1.4 s, 800 2.9 s), one into the uniform table few;
// a loop's back edge some (500 loops of two turns took 0.9 to 1.5 s).
int weight(const Instr& in, int at, const std::vector<Group>& groups, const std::vector<char>& inGroup) {
    auto inMemory = [&](int r) { return r >= 0 && r < static_cast<int>(inGroup.size()) && inGroup[r]; };
    switch (in.op) {
    case OP_END:
        return 0;
    case OP_MOV:
        return inMemory(in.d) || inMemory(in.a) ? 1 : 0;
    case OP_ZERO:
        return inMemory(in.d) ? 1 : 0;
    case OP_ZERON:
        return 1;
    case OP_GATHER:
    case OP_SCATTER: {
        const Group* g = groupOf(groups, in.op == OP_GATHER ? in.a : in.d);
        return g && !g->fromUniforms ? 56 : 4;
    }
    case OP_SAMPLEN:
    case OP_SAMPLEL:
    case OP_GATHERU:
        return 4;
    case OP_JMP:
    case OP_JNONE:
        return in.d <= at ? 40 : 1;
    default:
        return 1;
    }
}

struct Loop {
    int head, end; // instructions of the loop, its backward jump last
    int parent = -1; // the loop around it
};

} // namespace

CompileWork compileWork(const Code& code, const std::vector<Group>& groups) {
    const int n = static_cast<int>(code.ins.size());
    const int nRegs = code.nRegs;
    CompileWork w;
    // memory or constants, not values
    std::vector<char> inGroup(std::max(0, nRegs), 0);
    for (const Group& g : groups)
        for (int r = std::max(0, g.base); r < std::min(nRegs, g.base + g.size); ++r)
            inGroup[r] = 1;
    std::vector<char> stored = inGroup;
    constexpr int kNone = std::numeric_limits<int>::max();
    std::vector<int> first(std::max(0, nRegs), kNone), last(std::max(0, nRegs), -1);
    auto touch = [&](int r, int at) {
        if (r < 0 || r >= nRegs || stored[r])
            return;
        first[r] = std::min(first[r], at);
        last[r] = std::max(last[r], at);
    };
    // the program's constants are the code's constants; the values the
    // runtime writes are held from the start
    const std::vector<char> runtime = runtimeUniforms(code);
    const std::map<int, int> fixed =
        fixedPreloads(code, [&](const Instr& in) { return writtenCount(in, nRegs); });
    for (const auto& [r, u] : fixed)
        if (r >= 0 && r < nRegs && !runtime[u])
            stored[r] = 1;
    for (const auto& pl : code.preloads)
        touch(pl.first, 0);
    std::vector<Loop> loops;
    for (int i = 0; i < n; ++i) {
        const Instr& in = code.ins[i];
        const OpInfo* info = opInfo(in.op);
        if (!info)
            continue;
        w.instructions += weight(in, i, groups, inGroup);
        if ((in.op == OP_JMP || in.op == OP_JNONE) && in.d >= 0 && in.d <= i)
            loops.push_back({in.d, i});
        const std::int32_t fields[4] = {in.d, in.a, in.b, in.c};
        for (int f = 0; f < 4; ++f) {
            const int width = in.op == OP_ZERON && f == 0 ? in.a : operandWidth(info->kinds[f], in);
            for (int k = 0; k < width; ++k)
                touch(fields[f] + k, i);
        }
    }
    // Loops nest: each one's parent is the innermost loop around it. A
    // register that holds a value from before a loop and is used in it
    // holds it all through the loop, and through every loop around it that
    // began after the value did.
    std::sort(loops.begin(), loops.end(), [](const Loop& a, const Loop& b) {
        return a.head != b.head ? a.head < b.head : a.end > b.end;
    });
    // one sweep: the loops open at each instruction form a stack
    std::vector<int> inner(std::max(0, n), -1); // the innermost loop around each instruction
    std::vector<int> open;
    std::size_t next = 0;
    for (int i = 0; i < n; ++i) {
        while (!open.empty() && loops[open.back()].end < i)
            open.pop_back();
        for (; next < loops.size() && loops[next].head <= i; ++next) {
            loops[next].parent = open.empty() ? -1 : open.back();
            open.push_back(static_cast<int>(next));
        }
        inner[i] = open.empty() ? -1 : open.back();
    }
    std::vector<std::int64_t> delta(std::size_t(std::max(0, n)) + 2, 0);
    for (int r = 0; r < nRegs; ++r) {
        if (last[r] < 0)
            continue;
        int end = last[r];
        int widest = -1;
        for (int k = end < n ? inner[end] : -1; k >= 0 && loops[k].head > first[r]; k = loops[k].parent)
            widest = k;
        if (widest >= 0)
            end = std::max(end, loops[widest].end);
        delta[first[r]] += 1;
        delta[std::size_t(end) + 1] -= 1;
    }
    std::int64_t live = 0;
    for (std::size_t i = 0; i < delta.size(); ++i) {
        live += delta[i];
        w.liveAtOnce = std::max(w.liveAtOnce, live);
    }
    return w;
}

CompileWork compileWork(const Code& code) {
    std::vector<Group> groups;
    try {
        groups = findGroups(code);
    } catch (const Unsupported&) {
    }
    return compileWork(code, groups);
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
