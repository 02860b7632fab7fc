// Differential fuzzing of the per-pixel machine code against the block
// interpreter. An input starting with "GEN" seeds a generator of random
// well-typed kernels; any other input is a kernel text (libraries before
// lines "@@@", as for the front-end target). A kernel that compiles runs on
// random images and formats on both paths, with several parameter settings
// one after another through one cache of machine code: ordinary values, then
// values on the thresholds the program tests its parameters against and
// either side of them, ±0, NaN, ±inf and the int bounds. A difference in the
// output bytes, or a kernel the machine code refuses, aborts.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dravel/parameters/ParameterSet.h"
#include "pellor/ImageCPU.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"
#include "tansic/ValueTypes.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/runtime/CPURuntime.h"
#include "tansic/runtime/ParameterValues.h"

using namespace QEL;
using namespace QEL::Tansic;

namespace {

struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed)
        : s(seed * 0x9e3779b97f4a7c15ull + 0x1234567ull) {}
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 16);
    }
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % unsigned(n)); }
    bool coin() { return next() & 1; }
    float unit() { return float(next() & 0xffffff) / float(1 << 24); }
};

std::uint64_t hashBytes(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// ---- a generator of random well-typed kernels

class Generator {
public:
    explicit Generator(Rng& r)
        : r_(r) {}

    std::string kernel() {
        std::ostringstream k;
        k << "<languageVersion : 1.0;>\nkernel Gen < namespace : \"Fuzz\"; vendor : \"Morvane\"; version : 1; >\n{\n";
        k << "    input image4 src;\n    input image" << (1 + r_.below(4)) << " aux;\n    output pixel4 dst;\n";
        k << "    parameter float p;\n    parameter int n;\n    parameter float4 q;\n    parameter float table[5];\n"
          << "    parameter bool flag;\n";
        const char* ret[] = {"a * b + p", "max(a, b) - q.x", "sqrt(abs(a)) / (b + 1.5)", "a < b ? a : b * p"};
        k << "    float helper(float a, inout float b) { b = b * 0.5 + a; return " << ret[r_.below(4)] << "; }\n";
        k << "    void evaluatePixel()\n    {\n";
        k << "        float2 c = outCoord();\n        float4 v = sampleNearest(src, c);\n        int i = n;\n";
        k << "        float arr[6];\n        float f = 0.0;\n        bool b = false;\n";
        k << "        f = " << floatExpr(2) << ";\n        b = f > 0.5;\n";
        const int statements = 2 + r_.below(7);
        for (int s = 0; s < statements; ++s)
            k << statement(2, 0);
        if (r_.coin())
            k << mode(2, 0);
        k << "        dst = v + float4(f, float(i), b ? 1.0 : 0.0, arr[" << index(1) << "]);\n";
        k << "    }\n}\n";
        return k.str();
    }

private:
    std::string indent(int d) { return std::string(4 * d, ' '); }
    // The forms of two operands float and int expressions share: the four
    // operators by their draw (0 to 3), then min.
    static constexpr int kMin = 4;
    static std::string arithmetic(int form, const std::string& a, const std::string& b) {
        static const char* const operators[] = {" + ", " - ", " * ", " / "};
        return form == kMin ? "min(" + a + ", " + b + ")" : "(" + a + operators[form] + b + ")";
    }
    std::string floatLit() {
        const char* lits[] = {"0.0", "1.0", "0.5", "-2.0", "3.25", "0.001", "100.0", "-0.75"};
        return lits[r_.below(8)];
    }
    std::string coord() {
        switch (r_.below(4)) {
        case 0:
            return "c";
        case 1:
            return "c + float2(" + floatExpr(0) + ", " + floatExpr(0) + ")";
        case 2:
            return "c * " + floatLit();
        default:
            return "float2(" + floatExpr(1) + ", c.y)";
        }
    }
    std::string floatExpr(int depth) {
        if (depth <= 0) {
            switch (r_.below(7)) {
            case 0:
                return floatLit();
            case 1:
                return "f";
            case 2:
                return "p";
            case 3:
                return "v." + std::string(1, "xyzw"[r_.below(4)]);
            case 4:
                return "c.x";
            case 5:
                return "float(i)";
            default:
                return "q.y";
            }
        }
        const std::string a = floatExpr(depth - 1), b = floatExpr(depth - 1);
        const int form = r_.below(22);
        if (form < 4)
            return arithmetic(form, a, b);
        switch (form) {
        case 4:
            return "-(" + a + ")";
        case 5:
            return arithmetic(kMin, a, b);
        case 6:
            return "max(" + a + ", " + b + ")";
        case 7:
            return "clamp(" + a + ", 0.0, 1.0)";
        case 8:
            return "mix(" + a + ", " + b + ", " + floatExpr(0) + ")";
        case 9:
            return "floor(" + a + ")";
        case 10:
            return "fract(" + a + ")";
        case 11:
            return "mod(" + a + ", " + b + ")";
        case 12: {
            const char* f[] = {"sin", "cos", "sqrt", "exp", "log", "abs", "sign", "ceil", "atan", "exp2", "log2", "inverseSqrt", "tan", "asin", "acos"};
            return std::string(f[r_.below(15)]) + "(" + a + ")";
        }
        case 13:
            return "pow(" + a + ", " + b + ")";
        case 14:
            return "step(" + a + ", " + b + ")";
        case 15:
            return "smoothStep(0.0, 1.0, " + a + ")";
        case 16:
            return "(" + boolExpr(depth - 1) + " ? " + a + " : " + b + ")";
        case 17:
            return "sampleLinear(src, " + coord() + ")." + std::string(1, "rgba"[r_.below(4)]);
        case 18:
            return "table[" + index(depth - 1) + "]";
        case 19:
            return "arr[" + index(depth - 1) + "]";
        case 20:
            return "length(float2(" + a + ", " + b + "))";
        default:
            return "atan(" + a + ", " + b + ")";
        }
    }
    // never a constant (a constant index out of range is a compile error)
    std::string index(int depth) { return "(" + intExpr(depth) + " + n * 0)"; }
    std::string intExpr(int depth) {
        if (depth <= 0) {
            switch (r_.below(4)) {
            case 0:
                return std::to_string(r_.below(9) - 2);
            case 1:
                return "i";
            case 2:
                return "n";
            default:
                return "int(" + floatExpr(0) + " * 4.0)";
            }
        }
        const std::string a = intExpr(depth - 1), b = intExpr(depth - 1);
        const int form = r_.below(7);
        if (form < 4)
            return arithmetic(form, a, b);
        switch (form) {
        case 4:
            return "abs(" + a + ")";
        case 5:
            return arithmetic(kMin, a, b);
        default:
            return "int(" + floatExpr(depth - 1) + ")";
        }
    }
    // A parameter tested against a constant, as a mode or a threshold is:
    // a condition the machine code may be specialised on.
    std::string parameterTest() {
        const char* const ops[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
        const std::string op = ops[r_.below(6)];
        switch (r_.below(4)) {
        case 0: {
            const char* const bounds[] = {"2147483647", "-2147483647"};
            return "(n" + op + (r_.coin() ? std::to_string(r_.below(5) - 1) : bounds[r_.below(2)]) + ")";
        }
        case 1:
            return "(p" + op + (r_.coin() ? floatLit() : std::string(r_.coin() ? "0.0" : "-0.0")) + ")";
        case 2:
            return "(" + floatLit() + op + "q." + std::string(1, "xyzw"[r_.below(4)]) + ")";
        default:
            return r_.coin() ? "flag" : "!flag";
        }
    }
    std::string boolExpr(int depth) {
        switch (r_.below(7)) {
        case 0:
            return "(" + floatExpr(depth) + " < " + floatExpr(depth) + ")";
        case 1:
            return "(" + intExpr(depth) + " == " + intExpr(depth) + ")";
        case 2:
            return "b";
        case 3:
            return "(" + floatExpr(depth) + " >= " + floatLit() + " && b)";
        case 4:
            return "!(" + floatExpr(depth) + " != " + floatExpr(depth) + ")";
        case 5:
            return "(" + intExpr(depth) + " > 1 || " + floatExpr(depth) + " > 0.5)";
        default:
            return parameterTest();
        }
    }
    // Arms picked by parameters, as a kernel's modes are.
    std::string mode(int d, int loopDepth) {
        std::ostringstream s;
        s << indent(d) << "if (n == " << r_.below(4) - 1 << ") {\n"
          << statement(d + 1, loopDepth) << indent(d) << "} else if (" << parameterTest() << ") {\n"
          << statement(d + 1, loopDepth) << indent(d) << "} else {\n"
          << statement(d + 1, loopDepth) << indent(d) << "}\n";
        return s.str();
    }
    std::string statement(int d, int loopDepth) {
        std::ostringstream s;
        switch (r_.below(loopDepth > 0 ? 12 : 10)) {
        case 0:
            s << indent(d) << "f = " << floatExpr(2) << ";\n";
            break;
        case 1:
            s << indent(d) << "f += " << floatExpr(2) << ";\n";
            break;
        case 2:
            s << indent(d) << "i = " << intExpr(2) << ";\n";
            break;
        case 3:
            s << indent(d) << "v."
              << "xyzw"[r_.below(4)] << " = " << floatExpr(2) << ";\n";
            break;
        case 4:
            s << indent(d) << "arr[" << index(1) << "] = " << floatExpr(2) << ";\n";
            break;
        case 5:
            s << indent(d) << "b = " << boolExpr(1) << ";\n";
            break;
        case 6:
            s << indent(d) << "if (" << boolExpr(1) << ") {\n"
              << statement(d + 1, loopDepth);
            if (r_.coin())
                s << indent(d) << "} else {\n"
                  << statement(d + 1, loopDepth);
            s << indent(d) << "}\n";
            break;
        case 7:
            if (d > 4 || r_.coin()) {
                s << indent(d) << "f = helper(" << floatExpr(1) << ", v."
                  << "xyzw"[r_.below(4)] << ");\n";
                break;
            }
            s << indent(d) << "for (int k" << d << " = 0; k" << d << " < " << (1 + r_.below(5)) << "; ++k" << d << ") {\n"
              << statement(d + 1, loopDepth + 1) << statement(d + 1, loopDepth + 1) << indent(d) << "}\n";
            break;
        case 8:
            s << indent(d) << "v = " << (r_.coin() ? "sampleNearest" : "sampleLinear") << "(src, " << coord()
              << ") * " << floatExpr(1) << ";\n";
            break;
        case 9:
            s << mode(d, loopDepth);
            break;
        case 10:
            s << indent(d) << "if (" << boolExpr(1) << ") break;\n";
            break;
        default:
            s << indent(d) << "if (" << boolExpr(1) << ") continue;\n";
            break;
        }
        return s.str();
    }

    Rng& r_;
};

// ---- running both paths

typedef ImageCPU I;

const I::tePixelFormat kFormats[] = {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_BGR8,
                                     I::PIXEL_FORMAT_RGB16, I::PIXEL_FORMAT_LUMINANCE8, I::PIXEL_FORMAT_LUMINANCE_ALPHA8,
                                     I::PIXEL_FORMAT_RGBA16F, I::PIXEL_FORMAT_RGB32F, I::PIXEL_FORMAT_LUMINANCE32F};

boost::shared_ptr<ImageCPU> randomImage(Rng& r, I::tePixelFormat f) {
    const unsigned w = 1 + r.below(40), h = 1 + r.below(9);
    const float2 ps = r.coin() ? float2(1.0f, 1.0f) : float2(0.5f + r.below(4) * 0.5f, 0.5f + r.below(4) * 0.5f);
    boost::shared_ptr<ImageCPU> img(new ImageCPU(f, w, h, ps, r.below(9) - 4, r.below(5) - 2, 0, 0));
    unsigned char* p = static_cast<unsigned char*>(img->pixels());
    const bool isFloat = f == I::PIXEL_FORMAT_RGBA32F || f == I::PIXEL_FORMAT_RGB32F || f == I::PIXEL_FORMAT_LUMINANCE32F;
    for (std::size_t i = 0; i < img->byteCount(); ++i)
        p[i] = static_cast<unsigned char>(r.next());
    if (isFloat) {
        float* q = reinterpret_cast<float*>(p);
        for (std::size_t i = 0; i < img->byteCount() / 4; ++i)
            q[i] = r.unit() * 3.0f - 1.0f;
    } else if (f == I::PIXEL_FORMAT_RGBA16F) {
        for (std::size_t i = 0; i < img->byteCount() / 2; ++i) {
            const half v(r.unit() * 3.0f - 1.0f);
            std::memcpy(p + 2 * i, static_cast<const void*>(&v), 2);
        }
    }
    return img;
}

// ---- parameter settings

// What the program tests its parameters' scalars against, by the scalar's
// place in the uniform table: the machine code is specialised on the outcomes
// of these tests, so values on a threshold and either side of it are the
// ones that tell a wrong outcome.
struct Tests {
    std::map<int, std::vector<std::uint32_t>> constants; // compared with a constant of the program
    std::map<int, std::vector<int>> partners; // compared with another parameter's scalar
    std::set<int> tested; // every scalar tested (booleans too)
};

Tests testsOf(const VM::Code& code) {
    auto isParameter = [&](int u) {
        for (const VM::Binding& b : code.bindings)
            if (b.kind == SymbolKind::Parameter && u >= b.uniform && u < b.uniform + b.nScalars)
                return true;
        return false;
    };
    auto isConstant = [&](int u) {
        for (const VM::Binding& b : code.bindings)
            if (u >= b.uniform && u < b.uniform + b.nScalars)
                return false;
        const int sizes = code.pixelSizeUniform, nSizes = 2 * (code.nInputs + 1);
        return !(sizes >= 0 && u >= sizes && u < sizes + nSizes) && u >= 0 && u < int(code.uniformInit.size());
    };
    Tests t;
    for (const JIT::RunCondition& c : JIT::runConditions(code)) {
        for (int u : {c.ua, c.ub})
            if (isParameter(u))
                t.tested.insert(u);
        if (c.ins < 0)
            continue;
        if (isParameter(c.ua) && isConstant(c.ub))
            t.constants[c.ua].push_back(code.uniformInit[c.ub]);
        if (isParameter(c.ub) && isConstant(c.ua))
            t.constants[c.ub].push_back(code.uniformInit[c.ua]);
        if (isParameter(c.ua) && isParameter(c.ub)) {
            t.partners[c.ua].push_back(c.ub);
            t.partners[c.ub].push_back(c.ua);
        }
    }
    return t;
}

// A scalar of a parameter as the register programs hold it (bools all ones
// or zero): an ordinary value, or (`special`) a value on one of the
// thresholds `near` or either side of it, or an edge of the type.
template <class E>
std::uint32_t scalarFor(Rng& r, bool special, const std::vector<std::uint32_t>& near) {
    const bool onThreshold = special && !near.empty() && r.coin();
    if constexpr (std::is_same_v<E, float>) {
        if (onThreshold) {
            const float t = std::bit_cast<float>(near[r.below(int(near.size()))]);
            const float around[] = {t, std::nextafter(t, -INFINITY), std::nextafter(t, INFINITY), -t};
            return std::bit_cast<std::uint32_t>(around[r.below(4)]);
        }
        if (special) {
            const float edges[] = {0.0f, -0.0f, NAN, -NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX,
                                   FLT_MIN, FLT_TRUE_MIN, 1.0f, -1.0f};
            return std::bit_cast<std::uint32_t>(edges[r.below(int(sizeof edges / sizeof edges[0]))]);
        }
        return std::bit_cast<std::uint32_t>(r.unit() * 8.0f - 4.0f);
    } else if constexpr (std::is_same_v<E, int>) {
        if (onThreshold) // wrapping: a bound's neighbour past it is the other bound
            return near[r.below(int(near.size()))] + std::uint32_t(r.below(3) - 1);
        if (special) {
            const std::int32_t edges[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0, -1, 1};
            return static_cast<std::uint32_t>(edges[r.below(int(sizeof edges / sizeof edges[0]))]);
        }
        return static_cast<std::uint32_t>(r.below(9) - 3);
    } else {
        return r.coin() ? 0xffffffffu : 0u;
    }
}

// The settings one kernel runs with, one after another through one cache of
// machine code: ordinary values first, then each setting the one before with
// the next scalar the program tests (if any) and half the time one other
// moved onto a threshold, beside one, onto another parameter it is compared
// with, or onto an edge (a boolean is flipped).
// Settings then differ in few outcomes, and code kept under a key that
// misses one of them runs for the wrong setting.
class Settings {
public:
    Settings(const Program& prog, const VM::Code& code) : tests_(testsOf(code)) {
        for (const Symbol* s : prog.parameters) {
            Parameter p;
            p.name = s->name();
            p.type = parameterType(s->type());
            p.scalars.assign(std::size_t(p.type.nElements()) * std::max(1, p.type.arraySize()), 0);
            for (const VM::Binding& b : code.bindings)
                if (b.kind == SymbolKind::Parameter && b.name == p.name)
                    for (std::size_t k = 0; k < p.scalars.size() && int(k) < b.nScalars; ++k)
                        at_[b.uniform + int(k)] = {parameters_.size(), k};
            for (std::size_t k = 0; k < p.scalars.size(); ++k)
                scalars_.push_back({parameters_.size(), k});
            parameters_.push_back(p);
        }
        for (int u : tests_.tested)
            if (at_.count(u))
                tested_.push_back(at_[u]);
    }

    // How many settings the kernel runs with: each tested scalar moved about
    // three times (the first setting compiles the code; the others compile
    // again only for outcomes not seen before).
    int count() const { return std::clamp(1 + 3 * int(tested_.size()), 5, 13); }

    void next(Rng& r) {
        if (first_) {
            first_ = false;
            for (const Place& p : scalars_)
                pick(r, p, false);
            return;
        }
        if (!tested_.empty())
            pick(r, tested_[moved_++ % tested_.size()], true);
        if (!scalars_.empty() && (tested_.empty() || r.coin()))
            pick(r, scalars_[r.below(int(scalars_.size()))], true);
    }

    Dravel::ParameterSet parameterSet() const {
        Dravel::ParameterSet set;
        for (const Parameter& p : parameters_)
            set.insert(makeParameter(p.name, p.type, p.scalars.data()));
        return set;
    }

    std::string text() const {
        std::ostringstream os;
        for (const Parameter& p : parameters_) {
            os << p.type.name() << " " << p.name << " =";
            for (std::uint32_t x : p.scalars) {
                char hex[16];
                std::snprintf(hex, sizeof hex, " %08x", x);
                os << hex;
            }
            os << "\n";
        }
        return os.str();
    }

private:
    struct Parameter {
        std::string name;
        Type type{Type::FLOAT};
        std::vector<std::uint32_t> scalars;
    };
    struct Place {
        std::size_t parameter, scalar;
    };

    std::uint32_t& scalarAt(const Place& p) { return parameters_[p.parameter].scalars[p.scalar]; }

    void pick(Rng& r, const Place& place, bool special) {
        int uniform = -1;
        for (const auto& [u, p] : at_)
            if (p.parameter == place.parameter && p.scalar == place.scalar)
                uniform = u;
        std::vector<std::uint32_t> near;
        if (auto c = tests_.constants.find(uniform); c != tests_.constants.end())
            near = c->second;
        if (auto c = tests_.partners.find(uniform); c != tests_.partners.end())
            for (int other : c->second)
                if (at_.count(other))
                    near.push_back(scalarAt(at_[other]));
        const Parameter& p = parameters_[place.parameter];
        visitValueType(p.type.basicType(), [&](auto tag) {
            typedef typename ValueLayout<typename decltype(tag)::type>::Element E;
            // a boolean moved is flipped: its one test then changes outcome
            if (std::is_same_v<E, bool> && special)
                scalarAt(place) = ~scalarAt(place);
            else
                scalarAt(place) = scalarFor<E>(r, special, near);
        });
    }

    const Tests tests_;
    std::vector<Parameter> parameters_;
    std::map<int, Place> at_; // a parameter scalar's place by its uniform
    std::vector<Place> scalars_, tested_;
    std::size_t moved_ = 0; // the tested scalars are moved in turn
    bool first_ = true;
};

// Stops a run that goes on past a limit: a setting that makes a loop of the
// kernel run (nearly) for ever is no finding, on either path.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, limit, [this] { return done_; }))
                  stop_.store(1);
          }) {}
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }
    const std::atomic<std::int32_t>* flag() const { return &stop_; }
    bool passed() const { return stop_.load() != 0; }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<std::int32_t> stop_{0};
    std::thread thread_; // last: it starts once the others are made
};

bool isFloatFormat(int f) {
    return f == I::PIXEL_FORMAT_RGB32F || f == I::PIXEL_FORMAT_RGBA32F || f == I::PIXEL_FORMAT_LUMINANCE32F ||
           f == I::PIXEL_FORMAT_RGB16F || f == I::PIXEL_FORMAT_RGBA16F;
}

bool sameFloat(const unsigned char* a, const unsigned char* b, unsigned size) {
    if (std::memcmp(a, b, size) == 0)
        return true;
    float x, y;
    if (size == 4) {
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
    } else {
        half hx, hy;
        std::memcpy(static_cast<void*>(&hx), a, 2);
        std::memcpy(static_cast<void*>(&hy), b, 2);
        x = hx;
        y = hy;
    }
    // which NaN comes out of two NaNs depends on operand order
    return std::isnan(x) && std::isnan(y);
}

[[noreturn]] void fail(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "machine code and interpreter disagree: %s\n---- kernel\n%s\n----\n", what.c_str(), text.c_str());
    std::abort();
}


void runKernel(const boost::shared_ptr<Kernel>& k, const std::string& text, Rng& r) {
    const Program& prog = k->program();
    if (!prog.findEntry(EntryPoint::EvaluatePixel) || prog.outputs.empty())
        return;
    boost::shared_ptr<const CPUPerFrameCompiledFunctions> perFrame;
    boost::shared_ptr<const CPUPerPixelCompiledFunctions> functions;
    // code shared through a library too, as the node library shares it; half
    // the kernels (by their text) run the fast code, half the optimised
    const bool fast = (hashBytes(text) >> 7) & 1;
    const auto library = std::make_shared<JIT::MachineCodeLibrary>(
        64, std::make_shared<JIT::CodeGenerators>(fast ? JIT::CodeGenerators::Tiers::FastOnly
                                                       : JIT::CodeGenerators::Tiers::Optimised));
    try {
        perFrame = CPUPerFrameFunctionsBackEndCompiler(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED)
                       .perFrameCompiledFunctions();
        functions = CPUPerPixelFunctionsBackEndCompiler(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library)
                        .perPixelCompiledFunctions();
    } catch (const ExceptionBase&) {
        return; // not translatable: no per-pixel code to compare
    }
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    std::vector<int> inFormats;
    for (const Symbol* s : prog.inputs) {
        const I::tePixelFormat f = kFormats[r.below(int(sizeof kFormats / sizeof kFormats[0]))];
        inFormats.push_back(f);
        set->setInput(s->name(), randomImage(r, f));
    }
    const I::tePixelFormat of = kFormats[r.below(int(sizeof kFormats / sizeof kFormats[0]))];
    const unsigned w = 1 + r.below(45), h = 1 + r.below(7);
    const float2 ps = r.coin() ? float2(1.0f, 1.0f) : float2(1.5f, 0.75f);
    const int ox = r.below(11) - 5, oy = r.below(5) - 2;
    Settings settings(prog, functions->code());
    for (int setting = 0; setting < settings.count(); ++setting) {
        settings.next(r);
        const Dravel::ParameterSet params = settings.parameterSet();
        Dravel::ParameterSet deps;
        try {
            InputOutputImagePixelSizeSet sizes;
            CPUPerFrameRuntime(perFrame).evaluateDependents(params, deps, sizes);
        } catch (const ExceptionBase&) {
            continue; // no dependents for these values: nothing to run
        }
        boost::shared_ptr<ImageCPU> outs[2];
        bool stopped = false;
        for (int path = 0; path < 2 && !stopped; ++path) {
            outs[path].reset(new ImageCPU(of, w, h, ps, ox, oy, 0, 0));
            std::memset(outs[path]->pixels(), 0, outs[path]->byteCount());
            set->setOutput(prog.outputs[0]->name(), outs[path]);
            CPUPerPixelRuntime rt(functions);
            rt.setInterpreted(path == 1);
            // far beyond any run of these images that ends, the first compile included
            const Deadline deadline(std::chrono::seconds(10));
            rt.setStopFlag(deadline.flag());
            try {
                rt.run(params, deps, set, IntegerRect(0, 0, int(w), int(h)));
            } catch (const ExceptionBase&) {
                if (!deadline.passed())
                    throw;
                stopped = true;
            }
        }
        if (stopped)
            continue;
        const std::string where = "setting " + std::to_string(setting) + ":\n" + settings.text();
        if (!functions->machineCode().lastError().empty())
            fail("no machine code: " + functions->machineCode().lastError() + "\n" + where, text);
        const unsigned bpp = outs[0]->bytesPerPixel();
        const unsigned nc = ImageCPU::ChannelCount(of);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                for (unsigned c = 0; c < nc; ++c) {
                    const unsigned size = bpp / nc;
                    const unsigned char* a = static_cast<const unsigned char*>(outs[0]->pixels()) + y * outs[0]->rowBytes() + x * bpp + c * size;
                    const unsigned char* b = static_cast<const unsigned char*>(outs[1]->pixels()) + y * outs[1]->rowBytes() + x * bpp + c * size;
                    if (isFloatFormat(of) ? !sameFloat(a, b, size) : std::memcmp(a, b, size) != 0)
                        fail("pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                                 " output format " + std::to_string(of) + ", " + where,
                             text);
                }
    }
    if (functions->machineCode().function(inFormats, of) == nullptr)
        fail("no machine code: " + functions->machineCode().lastError(), text);
}

} // namespace

void runDifferential(const std::string& input) {
    Rng r(hashBytes(input));
    if (input.compare(0, 3, "GEN") == 0) {
        Generator g(r);
        const std::string text = g.kernel();
        boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(text, {}, Definitions()).kernel();
        if (!k->isValid()) {
            std::ostringstream os;
            os << k->errorsAndWarnings();
            fail("generated kernel does not compile: " + os.str(), text);
        }
        runKernel(k, text, r);
        return;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = input.find("\n@@@\n", start);
        if (sep == std::string::npos) {
            parts.push_back(input.substr(start));
            break;
        }
        parts.push_back(input.substr(start, sep - start));
        start = sep + 5;
    }
    boost::shared_ptr<FunctionLibrary> lib;
    if (parts.size() > 1) {
        std::vector<std::string> libs(parts.begin(), parts.end() - 1);
        lib = LibraryFrontEndCompiler(libs, Definitions()).functionLibrary();
        if (!lib->isValid())
            lib.reset();
    }
    boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(parts.back(), lib, Definitions()).kernel();
    if (k->isValid())
        runKernel(k, input, r);
}

#ifndef TANSIC_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runDifferential(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
#endif
