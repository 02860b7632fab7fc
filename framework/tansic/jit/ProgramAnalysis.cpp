#include "tansic/jit/ProgramAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tansic/jit/Comparisons.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

using namespace VM;

const Group* groupOf(const std::vector<Group>& groups, int r) {
    for (const Group& g : groups)
        if (r >= g.base && r < g.base + g.size)
            return &g;
    return nullptr;
}

std::vector<char> runtimeUniforms(const Code& code) {
    const int n = static_cast<int>(code.uniformInit.size());
    std::vector<char> r(n, 0);
    for (const Binding& bd : code.bindings)
        for (int k = 0; k < bd.nScalars; ++k)
            if (bd.uniform + k >= 0 && bd.uniform + k < n)
                r[bd.uniform + k] = 1;
    for (int k = 0; k < 2 * (code.nInputs + 1); ++k)
        if (code.pixelSizeUniform + k >= 0 && code.pixelSizeUniform + k < n)
            r[code.pixelSizeUniform + k] = 1;
    return r;
}

bool isComparison(int op) {
    // only a comparison has a masked form, which takes its mask in c
    const OpInfo* info = opInfo(unsigned(op));
    return info && info->kinds[3] == 'm';
}

int laneOperands(const Instr& in) {
    const OpInfo* info = opInfo(in.op);
    switch (info ? info->uniformity : OpUniformity::Varying) {
    case OpUniformity::Uniform:
        return 0;
    case OpUniformity::FromA:
        return 1;
    case OpUniformity::FromAB:
        return isComparison(in.op) && (in.n & kMaskedCompare) ? 7 : 3;
    case OpUniformity::FromABC:
        return 7;
    default:
        return -1;
    }
}

namespace {

// How many registers from d an instruction names as its result: none for
// jumps, the end and a scatter (whose registers are computed), a sample's
// components, a region's four slots, an array's zero its run.
int namedWrites(const Instr& in) {
    const OpInfo* info = opInfo(in.op);
    if (!info)
        return 4;
    switch (info->uniformity) {
    case OpUniformity::None:
        return 0;
    case OpUniformity::Region:
        return 4;
    default:
        return info->kinds[0] == 's' ? in.n : in.op == OP_ZERON ? in.a : 1;
    }
}

bool writesIndexed(const Instr& in) {
    const OpInfo* info = opInfo(in.op);
    return info && info->indexed == 'd';
}

} // namespace

int writtenCount(const Instr& in, int nRegs) {
    return writesIndexed(in) ? nRegs : namedWrites(in);
}

std::map<int, int> fixedPreloads(const Code& code, const std::function<int(const Instr&)>& count) {
    std::vector<char> written(code.nRegs, 0);
    auto write = [&](int from, int to) {
        for (int r = std::max(0, from); r < std::min(to, code.nRegs); ++r)
            written[r] = 1;
    };
    for (const Instr& in : code.ins)
        write(in.d, in.d + count(in));
    write(MASK_SLOT, MASK_SLOT + 1);
    if (code.outCoordSlot >= 0)
        write(code.outCoordSlot, code.outCoordSlot + 2);
    std::map<int, int> fixed;
    for (const auto& pl : code.preloads)
        if (pl.first >= 0 && pl.first < code.nRegs && !written[pl.first] && pl.second >= 0 &&
            pl.second < static_cast<int>(code.uniformInit.size()))
            fixed[pl.first] = pl.second;
    return fixed;
}

namespace {

// The largest value a clamped index register can hold at instruction
// `before`: the compiler makes it with IDXCLAMP, plus IADD for nested indices,
// just before its use.
int maxIndex(const Code& code, int reg, int before, int depth) {
    if (depth > 16)
        throw Unsupported("index too deep");
    for (int j = before - 1; j >= 0; --j) {
        const Instr& in = code.ins[j];
        // registers written at a computed index are elements, never an index
        if (reg < in.d || reg >= in.d + namedWrites(in))
            continue;
        if (in.op == OP_IDXCLAMP)
            return std::max(0, in.b - 1) * in.c;
        if (in.op == OP_IADD && in.a != in.b)
            return maxIndex(code, in.a, j, depth + 1) + maxIndex(code, in.b, j, depth + 1);
        break;
    }
    throw Unsupported("lane-dependent index of unknown range");
}

} // namespace

std::vector<Group> findGroups(const Code& code) {
    std::vector<Group> groups;
    // intervals of registers reached by lane-dependent indices, merged
    std::vector<std::pair<int, int>> spans;
    for (std::size_t i = 0; i < code.ins.size(); ++i) {
        const Instr& in = code.ins[i];
        const OpInfo* info = opInfo(in.op);
        if (!info || info->indexed == '-')
            continue;
        const int base = info->indexed == 'a' ? in.a : in.d;
        const int top = base + maxIndex(code, in.b, static_cast<int>(i), 0);
        if (base < 0 || top >= code.nRegs)
            throw Unsupported("indexed registers out of range");
        spans.push_back({base, top + 1});
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& s : spans) {
        if (!groups.empty() && s.first < groups.back().base + groups.back().size) {
            Group& g = groups.back();
            g.size = std::max(g.size, s.second - g.base);
        } else {
            Group g;
            g.base = s.first;
            g.size = s.second - s.first;
            groups.push_back(g);
        }
    }
    // read-only runs of consecutive uniforms are read from the table itself
    std::map<int, int> preload(code.preloads.begin(), code.preloads.end());
    std::vector<char> written(code.nRegs, 0);
    for (const Instr& in : code.ins) {
        if (writesIndexed(in)) {
            for (Group& g : groups)
                if (in.d >= g.base && in.d < g.base + g.size)
                    for (int k = 0; k < g.size; ++k)
                        written[g.base + k] = 1;
        } else {
            for (int k = 0; k < namedWrites(in); ++k)
                if (in.d + k >= 0 && in.d + k < code.nRegs)
                    written[in.d + k] = 1;
        }
    }
    written[MASK_SLOT] = 1;
    for (int k = 0; k < 2; ++k)
        if (code.outCoordSlot >= 0)
            written[code.outCoordSlot + k] = 1;
    for (Group& g : groups) {
        auto first = preload.find(g.base);
        bool ok = first != preload.end();
        for (int k = 0; ok && k < g.size; ++k) {
            auto it = preload.find(g.base + k);
            ok = it != preload.end() && it->second == first->second + k && !written[g.base + k];
        }
        if (ok) {
            g.fromUniforms = true;
            g.uniform = first->second;
        }
    }
    return groups;
}

// Every instruction runs on all lanes (control flow branches on whole
// vectors, masks are data), so a register whose every write is lane-by-lane
// arithmetic of such registers holds the same value in all lanes: a fixed
// point that starts from all registers and drops those written otherwise.
std::vector<char> uniformRegisters(const Code& code, const std::vector<Group>& groups) {
    std::vector<char> uniform(code.nRegs, 1);
    bool changed = false;
    auto drop = [&](int r) {
        if (r >= 0 && r < code.nRegs && uniform[r]) {
            uniform[r] = 0;
            changed = true;
        }
    };
    for (int r = 0; r < code.nRegs; ++r)
        if (groupOf(groups, r))
            drop(r);
    drop(MASK_SLOT);
    drop(code.outCoordSlot); // x varies along the chunk; y is the row's
    auto uniformAt = [&](int r) { return r < 0 || r >= code.nRegs || uniform[r]; };
    do {
        changed = false;
        for (const Instr& in : code.ins) {
            if (namedWrites(in) == 0)
                continue; // a scatter's group is never uniform
            const int reads = laneOperands(in);
            if (reads < 0) {
                for (int k = 0; k < std::max<int>(4, in.n); ++k)
                    drop(in.d + k);
            } else if (((reads & 1) && !uniformAt(in.a)) || ((reads & 2) && !uniformAt(in.b)) ||
                       ((reads & 4) && !uniformAt(in.c))) {
                drop(in.d);
            }
        }
    } while (changed);
    return uniform;
}

namespace {

// How a register's lanes hold x: the same value in all (uniform), the
// pixel's x times a scale plus a uniform (known or not), or unknown.
struct XShape {
    enum Kind { Unknown, Uniform, Linear } kind = Unknown;
    bool known = false; // the scale of a linear shape
    double scale = 1.0;
    static XShape linear(bool known, double scale) { return {Linear, known, scale}; }
};

} // namespace

bool mayRun(const Code& code, const std::vector<Group>& groups, const std::vector<char>& uniform, int reg,
            std::size_t at) {
    // the registers each instruction writes (a scatter, within its group)
    auto count = [&](const Instr& in) {
        if (writesIndexed(in))
            for (const Group& g : groups)
                if (in.d >= g.base && in.d < g.base + g.size)
                    return g.base + g.size - in.d;
        return writtenCount(in, code.nRegs);
    };
    // registers that keep their uniform all through the program, and the
    // program's constants among them
    const std::map<int, int> fixed = fixedPreloads(code, count);
    std::map<int, float> constants;
    const std::vector<char> runtime = runtimeUniforms(code);
    for (const auto& [reg, u] : fixed)
        if (!runtime[u]) {
            float f;
            std::memcpy(&f, &code.uniformInit[u], 4);
            constants[reg] = f;
        }
    auto uniformReg = [&](int r) { return r >= 0 && r < code.nRegs && (uniform[r] || fixed.count(r)); };
    // The value a register holds at instruction `before`, from its last write
    // before it in program order (a loop's other writes are the same kind of
    // value in the kernels this is for; a wrong guess costs speed only).
    std::function<XShape(int, std::size_t, int)> shape = [&](int r, std::size_t before, int depth) -> XShape {
        if (r < 0 || r >= code.nRegs || depth > 24)
            return {};
        if (uniformReg(r))
            return {XShape::Uniform};
        for (std::size_t j = before; j-- > 0;) {
            const Instr& in = code.ins[j];
            if (r < in.d || r >= in.d + count(in))
                continue;
            if (laneOperands(in) < 0)
                return {};
            auto scaled = [&](XShape x, int factor, bool divide) -> XShape {
                if (x.kind != XShape::Linear || !uniformReg(factor))
                    return {};
                auto c = constants.find(factor);
                if (c == constants.end() || !x.known)
                    return XShape::linear(false, 1.0);
                return XShape::linear(true, divide ? x.scale / c->second : x.scale * c->second);
            };
            auto plusUniform = [&](XShape a, XShape b) -> XShape {
                if (a.kind == XShape::Uniform && b.kind == XShape::Uniform)
                    return {XShape::Uniform};
                if (a.kind == XShape::Linear && b.kind == XShape::Uniform)
                    return a;
                if (b.kind == XShape::Linear && a.kind == XShape::Uniform)
                    return b;
                return {};
            };
            switch (in.op) {
            case OP_MOV:
            case OP_FFLOOR:
            case OP_FCEIL:
                return shape(in.a, j, depth + 1);
            case OP_FNEG: {
                XShape x = shape(in.a, j, depth + 1);
                x.scale = -x.scale;
                return x;
            }
            case OP_FADD:
                return plusUniform(shape(in.a, j, depth + 1), shape(in.b, j, depth + 1));
            case OP_FSUB: {
                const XShape b = shape(in.b, j, depth + 1);
                return b.kind == XShape::Uniform ? plusUniform(shape(in.a, j, depth + 1), b) : XShape{};
            }
            case OP_FMUL:
                if (uniformReg(in.b))
                    return scaled(shape(in.a, j, depth + 1), in.b, false);
                if (uniformReg(in.a))
                    return scaled(shape(in.b, j, depth + 1), in.a, false);
                return {};
            case OP_FDIV:
                return uniformReg(in.b) ? scaled(shape(in.a, j, depth + 1), in.b, true) : XShape{};
            case OP_FMAD: {
                XShape m = uniformReg(in.b)   ? scaled(shape(in.a, j, depth + 1), in.b, false)
                           : uniformReg(in.a) ? scaled(shape(in.b, j, depth + 1), in.a, false)
                                              : XShape{};
                return plusUniform(m, shape(in.c, j, depth + 1));
            }
            default:
                return {};
            }
        }
        // not written before: the chunk's x, or what the chunk starts with
        if (r == code.outCoordSlot)
            return XShape::linear(true, 1.0);
        return {};
    };
    const XShape x = shape(reg, at, 0);
    return !(x.kind == XShape::Uniform || (x.kind == XShape::Linear && x.known && x.scale != 1.0));
}

namespace {

// More conditions than this make a key of many outcomes and few arms each.
constexpr std::size_t kMaxRunConditions = 48;

} // namespace

std::vector<RunCondition> runConditions(const VM::Code& code) {
    const std::vector<char> runtime = runtimeUniforms(code);
    // registers that hold a uniform all through the program (without the
    // groups, a scatter counts as writing every register from its base on)
    const std::map<int, int> fixed =
        fixedPreloads(code, [&](const Instr& in) { return writtenCount(in, code.nRegs); });

    std::vector<RunCondition> found;
    for (const Binding& bd : code.bindings) {
        if (bd.scalar != EbtBool || bd.slot < 0 || !bd.preload)
            continue;
        for (int k = 0; k < bd.nScalars && found.size() < kMaxRunConditions; ++k) {
            auto f = fixed.find(bd.slot + k);
            if (f != fixed.end() && f->second == bd.uniform + k) {
                RunCondition t;
                t.reg = f->first;
                t.ua = f->second;
                found.push_back(t);
            }
        }
    }
    for (std::size_t i = 0; i < code.ins.size() && found.size() < kMaxRunConditions; ++i) {
        const Instr& in = code.ins[i];
        if (!isComparison(in.op))
            continue;
        auto a = fixed.find(in.a), b = fixed.find(in.b);
        if (a == fixed.end() || b == fixed.end() || !(runtime[a->second] || runtime[b->second]))
            continue;
        RunCondition t;
        t.ins = static_cast<std::int32_t>(i);
        t.ua = a->second;
        t.ub = b->second;
        found.push_back(t);
    }
    return found;
}

std::vector<std::uint32_t> runOutcomes(const VM::Code& code, const std::vector<RunCondition>& conditions,
                                       const std::uint32_t* uniforms) {
    std::vector<std::uint32_t> r;
    r.reserve(conditions.size());
    for (const RunCondition& t : conditions)
        r.push_back(t.ins < 0 ? uniforms[t.ua] : compareBits(comparePredicate(code.ins[t.ins].op), uniforms[t.ua], uniforms[t.ub]) ? 1u : 0u);
    return r;
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
