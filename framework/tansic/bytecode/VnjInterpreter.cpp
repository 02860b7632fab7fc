/*
 * Runs a register program once per output pixel over untyped 32-bit registers, reading each
 * operand as float, int or mask as the operation demands. The constructor and setParameter prepare
 * initial_, the register state a run starts from; run copies it, adds the images' pixel sizes,
 * then sets the coordinates and calls execute for each pixel, storing the result as RGBA. execute
 * checks only the addresses computed at run time, because read() has already checked the operand
 * fields and jump targets. Bools inside the registers are masks, all ones or zero, while callers
 * and files give them as 1 or 0.
 */
#include "tansic/bytecode/VnjInterpreter.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace QEL {
namespace Tansic {
namespace Vnj {

namespace {

inline float asF(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline std::int32_t asI(std::uint32_t u) {
    return static_cast<std::int32_t>(u);
}
inline std::uint32_t bitsOf(std::int32_t i) {
    return static_cast<std::uint32_t>(i);
}

// Zero and NaN fail both tests and come back as they are, so -0 keeps its sign and NaN stays NaN.
inline float fsign(float x) {
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : x);
}
// Converting a NaN or an out-of-range float to int is undefined in C++, so those cases are settled
// first: NaN gives 0 and the rest saturate. The upper test uses 2147483648 because the largest
// int, 2147483647, has no exact float.
inline std::int32_t ftoi(float f) {
    if (!(f == f))
        return 0;
    if (f >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}
// Division by zero gives 0. Division by -1 is an unsigned negation, since the lowest int divided
// by -1 would overflow; here it wraps back to itself. Other quotients truncate toward zero: -7 / 2
// is -3.
inline std::int32_t idiv(std::int32_t a, std::int32_t b) {
    if (b == 0)
        return 0;
    if (b == -1)
        return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    return a / b;
}
// A NaN x passes through, as both comparisons are false. When lo exceeds hi, hi wins: x = 5, lo =
// 3, hi = 1 gives 1.
inline float fclamp(float x, float lo, float hi) {
    const float t = x < lo ? lo : x;
    return hi < t ? hi : t;
}
// With e0 = 0, e1 = 2, x = 0.5, t is 0.25 and the result 0.0625 * 2.5 = 0.15625. Equal edges
// divide by zero: x below them gives 0, x above gives 1, and x on them gives NaN.
inline float smooth(float e0, float e1, float x) {
    float t = (x - e0) / (e1 - e0);
    t = fclamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
inline std::int32_t wrap(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}

// Component k of an n-channel read: two channels read red and alpha.
inline int component(int n, int k) {
    return n == 2 && k == 1 ? 3 : k;
}

// An input with its reciprocal pixel size, as sampling uses it.
struct Input {
    // Points into the caller's image without owning it, so the image must stay in place for the
    // whole run. The reciprocals are computed once per run, which spares sampling a division.
    const Image* image;
    float isx, isy;
};

// x and y count from the image's own corner, with its offset already taken off. The test is made
// on floats before the casts to int, so huge values and NaN yield null instead of an undefined
// conversion.
inline const float* pixelAt(const Image& img, float x, float y) {
    if (x >= 0.0f && x < float(img.width) && y >= 0.0f && y < float(img.height))
        return img.rgba.data() + (std::size_t(int(y)) * std::size_t(img.width) + std::size_t(int(x))) * 4;
    return nullptr;
}

// World position to pixel: with pixel size 2 and offsetX 1, px = 5 gives floor(2.5) - 1 = column
// 1. Outside the image all n channels are zero.
void sampleNearest(const Input& in, float px, float py, int n, std::uint32_t* out) {
    const Image& img = *in.image;
    const float fx = std::floor(px * in.isx) - float(img.offsetX);
    const float fy = std::floor(py * in.isy) - float(img.offsetY);
    const float* p = pixelAt(img, fx, fy);
    for (int k = 0; k < n; ++k)
        out[k] = p ? bitsOf(p[component(n, k)]) : 0u;
}

// Blends the four pixels whose centres surround the point. Centres lie at half pixels, hence the
// 0.5: at pixel size 1, px = 2.25 gives qx = 1.75, so column 1 weighs 0.25 and column 2 weighs
// 0.75. Each neighbour is looked up separately and counts as zero when outside, so the image fades
// out across its border.
void sampleLinear(const Input& in, float px, float py, int n, std::uint32_t* out) {
    const Image& img = *in.image;
    static const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float qx = px * in.isx - 0.5f, qy = py * in.isy - 0.5f;
    const float x0 = std::floor(qx), y0 = std::floor(qy);
    const float tx = qx - x0, ty = qy - y0;
    const float gx = x0 - float(img.offsetX), gy = y0 - float(img.offsetY);
    const float* a = pixelAt(img, gx, gy);
    const float* b = pixelAt(img, gx + 1.0f, gy);
    const float* c = pixelAt(img, gx, gy + 1.0f);
    const float* d = pixelAt(img, gx + 1.0f, gy + 1.0f);
    a = a ? a : kZero;
    b = b ? b : kZero;
    c = c ? c : kZero;
    d = d ? d : kZero;
    for (int k = 0; k < n; ++k) {
        const int ch = component(n, k);
        const float lo = a[ch] + (b[ch] - a[ch]) * tx;
        const float hi = c[ch] + (d[ch] - c[ch]) * tx;
        out[k] = bitsOf(lo + (hi - lo) * ty);
    }
}

// Runs the program for one pixel; false when it indexes outside its registers.
TANSIC_ALL_CASES_BEGIN
bool execute(const Instruction* code, std::uint32_t* r, std::size_t nRegs, const Input* inputs) {
// F(a) means the register numbered by the instruction's field a, read as a float; I(a) reads it as
// an int. Operands are read before the result is stored, so d may be the same register as a
// source.
#define F(x) asF(r[in.x])
#define I(x) asI(r[in.x])
#define SETF(v) r[in.d] = bitsOf(static_cast<float>(v))
#define SETI(v) r[in.d] = bitsOf(static_cast<std::int32_t>(v))
// comparisons: all ones or zero, and-ed with register c in the masked form
#define CMP(read, expr)                                    \
    {                                                      \
        const auto a = read(r[in.a]);                      \
        const auto b = read(r[in.b]);                      \
        const std::uint32_t v = (expr) ? 0xffffffffu : 0u; \
        r[in.d] = in.aux ? (v & r[in.c]) : v;              \
        break;                                             \
    }
    // pc already points to the next instruction when the current one runs, so a jump simply
    // replaces it. There is no bound on pc here: read() accepts only forward jumps inside the
    // program and an END as the last instruction, which also makes the loop finish.
    for (std::size_t pc = 0;;) {
        const Instruction& in = code[pc++];
        switch (static_cast<Op>(in.op)) {
        case OP_END:
            return true;
        case OP_MOV:
            r[in.d] = r[in.a];
            break;
        case OP_SEL:
            // Works bit by bit: c all ones picks a, c zero picks b. A mask of plain 1 would mix
            // the two values' bits, which is why bools are held as all ones.
            r[in.d] = (r[in.a] & r[in.c]) | (r[in.b] & ~r[in.c]);
            break;
        case OP_ZERO:
            r[in.d] = 0;
            break;
        case OP_FADD:
            SETF(F(a) + F(b));
            break;
        case OP_FSUB:
            SETF(F(a) - F(b));
            break;
        case OP_FMUL:
            SETF(F(a) * F(b));
            break;
        case OP_FDIV:
            SETF(F(a) / F(b));
            break;
        case OP_FNEG:
            SETF(-F(a));
            break;
        case OP_FMAD: {
            const float p = F(a) * F(b);
            SETF(p + F(c));
            break;
        }
        case OP_FMIN: {
            const float a = F(a), b = F(b);
            // If either operand is NaN the comparison is false and a is the result, so the order
            // of operands matters; std::fmin would return the other number. FMAX follows the same
            // rule.
            SETF(b < a ? b : a);
            break;
        }
        case OP_FMAX: {
            const float a = F(a), b = F(b);
            SETF(a < b ? b : a);
            break;
        }
        case OP_FABS:
            SETF(std::fabs(F(a)));
            break;
        case OP_FSIGN:
            SETF(fsign(F(a)));
            break;
        case OP_FFLOOR:
            SETF(std::floor(F(a)));
            break;
        case OP_FCEIL:
            // The ceiling by way of floor: 2.3 gives -floor(-2.3) = 3.
            SETF(-std::floor(-F(a)));
            break;
        case OP_FFRACT: {
            const float a = F(a);
            // Measured from the floor, so negative values also count upward: -0.25 gives 0.75.
            SETF(a - std::floor(a));
            break;
        }
        case OP_FMOD: {
            const float a = F(a), b = F(b);
            // Uses floor, not truncation, so the result follows the sign of b: -1 mod 3 has q = -1
            // and p = -3, giving 2, where std::fmod gives -1.
            const float q = std::floor(a / b);
            const float p = b * q;
            SETF(a - p);
            break;
        }
        case OP_FSQRT:
            SETF(std::sqrt(F(a)));
            break;
        case OP_FRSQRT:
            SETF(1.0f / std::sqrt(F(a)));
            break;
        case OP_FSIN:
            SETF(std::sin(F(a)));
            break;
        case OP_FCOS:
            SETF(std::cos(F(a)));
            break;
        case OP_FTAN:
            SETF(std::tan(F(a)));
            break;
        case OP_FASIN:
            SETF(std::asin(F(a)));
            break;
        case OP_FACOS:
            SETF(std::acos(F(a)));
            break;
        case OP_FATAN:
            SETF(std::atan(F(a)));
            break;
        case OP_FATAN2:
            SETF(std::atan2(F(a), F(b)));
            break;
        case OP_FPOW:
            SETF(std::pow(F(a), F(b)));
            break;
        case OP_FEXP:
            SETF(std::exp(F(a)));
            break;
        case OP_FEXP2:
            SETF(std::exp2(F(a)));
            break;
        case OP_FLOG:
            SETF(std::log(F(a)));
            break;
        case OP_FLOG2:
            SETF(std::log2(F(a)));
            break;
        case OP_FSTEP:
            // a is the edge and b the value tested; b equal to a gives 1, and a NaN in either
            // gives 0.
            SETF(F(b) >= F(a) ? 1.0f : 0.0f);
            break;
        case OP_FCLAMP:
            SETF(fclamp(F(a), F(b), F(c)));
            break;
        case OP_FMIX: {
            const float a = F(a), b = F(b), c = F(c);
            const float t = (b - a) * c;
            SETF(a + t);
            break;
        }
        case OP_FSMOOTH:
            SETF(smooth(F(a), F(b), F(c)));
            break;
        case OP_FLT:
            // CMP carries its own break, so these cases need none. With a NaN operand FNE is true
            // and the other five float comparisons are false.
            CMP(asF, a < b)
        case OP_FLE:
            CMP(asF, a <= b)
        case OP_FGT:
            CMP(asF, a > b)
        case OP_FGE:
            CMP(asF, a >= b)
        case OP_FEQ:
            CMP(asF, a == b)
        case OP_FNE:
            CMP(asF, a != b)
        case OP_ILT:
            CMP(asI, a < b)
        case OP_ILE:
            CMP(asI, a <= b)
        case OP_IGT:
            CMP(asI, a > b)
        case OP_IGE:
            CMP(asI, a >= b)
        case OP_IEQ:
            CMP(asI, a == b)
        case OP_INE:
            CMP(asI, a != b)
        case OP_IADD:
            // Add, subtract, multiply and negate work on the unsigned words, where overflow wraps;
            // on signed ints it would be undefined. The low 32 bits are the same either way.
            r[in.d] = r[in.a] + r[in.b];
            break;
        case OP_ISUB:
            r[in.d] = r[in.a] - r[in.b];
            break;
        case OP_IMUL:
            r[in.d] = r[in.a] * r[in.b];
            break;
        case OP_IDIV:
            SETI(idiv(I(a), I(b)));
            break;
        case OP_INEG:
            r[in.d] = 0u - r[in.a];
            break;
        case OP_IMIN: {
            const std::int32_t a = I(a), b = I(b);
            SETI(b < a ? b : a);
            break;
        }
        case OP_IMAX: {
            const std::int32_t a = I(a), b = I(b);
            SETI(a < b ? b : a);
            break;
        }
        case OP_IABS:
            // The lowest int has no positive counterpart and stays as it is.
            SETI(I(a) < 0 ? wrap(0u - r[in.a]) : I(a));
            break;
        case OP_ISIGN:
            SETI(I(a) > 0 ? 1 : (I(a) < 0 ? -1 : 0));
            break;
        case OP_AND:
            r[in.d] = r[in.a] & r[in.b];
            break;
        case OP_OR:
            r[in.d] = r[in.a] | r[in.b];
            break;
        case OP_ANDN:
            r[in.d] = r[in.a] & ~r[in.b];
            break;
        case OP_NOT:
            r[in.d] = ~r[in.a];
            break;
        case OP_ITOF:
            SETF(float(I(a)));
            break;
        case OP_FTOI:
            SETI(ftoi(F(a)));
            break;
        case OP_BTOF:
            // Any nonzero word counts as true, not just all ones.
            SETF(r[in.a] ? 1.0f : 0.0f);
            break;
        case OP_BTOI:
            SETI(r[in.a] ? 1 : 0);
            break;
        case OP_FTOB:
            // -0 equals zero and becomes false; NaN differs from zero and becomes true.
            r[in.d] = F(a) != 0.0f ? 0xffffffffu : 0u;
            break;
        case OP_ITOB:
            r[in.d] = r[in.a] ? 0xffffffffu : 0u;
            break;
        case OP_IDXCLAMP: {
            // b and c are numbers held in the instruction, not registers: a is clamped to 0..b-1,
            // then scaled by c. With b = 4 and c = 3, an index of 9 gives 3 * 3 = 9 and -2 gives
            // 0. The product is taken in 64 bits because 65534 * 65535 does not fit an int.
            const std::int32_t a = I(a), hi = std::int32_t(in.b) - 1;
            // a wrapped product: a file may hold any bounds; GATHER checks the address
            r[in.d] = static_cast<std::uint32_t>(std::int64_t(a < 0 ? 0 : (a > hi ? hi : a)) * std::int64_t(in.c));
            break;
        }
        case OP_GATHER: {
            // Field a is itself the base register's number, and register b adds a signed offset.
            // The address is known only now, so it is checked here, in 64 bits so that the sum
            // cannot overflow.
            const std::int64_t at = std::int64_t(in.a) + I(b);
            if (at < 0 || at >= std::int64_t(nRegs))
                return false;
            r[in.d] = r[at];
            break;
        }
        case OP_SCATTER: {
            // A zero mask skips the address check along with the write, so an index that is out of
            // range in an inactive branch does not stop the run.
            if (!r[in.c])
                break;
            const std::int64_t at = std::int64_t(in.d) + I(b);
            if (at < 0 || at >= std::int64_t(nRegs))
                return false;
            r[at] = r[in.a];
            break;
        }
        case OP_JMP:
            pc = in.d;
            break;
        case OP_JZ:
            if (!r[in.a])
                pc = in.d;
            break;
        case OP_SAMPLEN:
            // c is the input's number and aux the count of channels, written to consecutive
            // registers from d on. The coordinates are passed by value, so those registers may
            // overlap a and b.
            sampleNearest(inputs[in.c], F(a), F(b), in.aux, r + in.d);
            break;
        case OP_SAMPLEL:
            sampleLinear(inputs[in.c], F(a), F(b), in.aux, r + in.d);
            break;
        default:
            return false;
        }
    }
#undef F
#undef I
#undef SETF
#undef SETI
#undef CMP
}
TANSIC_ALL_CASES_END

} // namespace

// The order decides who wins: registers start at zero, then take the initial values, then the
// parameter defaults. Defaults go through setParameter so that a bool 1 becomes a mask; its error
// is dropped because read() has checked the same counts, ranges and bools.
Interpreter::Interpreter(const Program& program)
    : program_(program), initial_(std::size_t(program.registerCount), 0u) {
    for (const auto& iv : program_.initialValues)
        if (iv.first < initial_.size())
            initial_[iv.first] = iv.second;
    for (const Parameter& p : program_.parameters) {
        std::string ignored;
        setParameter(p.name, p.defaultValue.scalars, ignored);
    }
}

// Makes all its checks before the first write, so a failed call leaves initial_ as it was. The new
// values apply to later runs.
bool Interpreter::setParameter(const std::string& name, const std::vector<std::uint32_t>& scalars,
                               std::string& error) {
    for (const Parameter& p : program_.parameters) {
        if (p.name != name)
            continue;
        const int type = p.defaultValue.type;
        const bool isBool = type == VT_BOOL || type == VT_BOOL2 || type == VT_BOOL3 || type == VT_BOOL4;
        if (scalars.size() != p.defaultValue.scalars.size()) {
            error = "parameter '" + name + "' takes " + std::to_string(p.defaultValue.scalars.size()) + " values";
            return false;
        }
        if (std::size_t(p.firstRegister) + scalars.size() > initial_.size()) {
            error = "parameter '" + name + "' lies outside the registers";
            return false;
        }
        for (std::uint32_t s : scalars)
            if (isBool && s > 1) {
                error = "parameter '" + name + "' is a bool: 0 or 1";
                return false;
            }
        // Bools become the masks that SEL and the comparisons work with; {1, 0} is stored as all
        // ones, then zero. Ints and floats keep their bits.
        for (std::size_t k = 0; k < scalars.size(); ++k)
            initial_[p.firstRegister + k] = isBool ? (scalars[k] ? 0xffffffffu : 0u) : scalars[k];
        return true;
    }
    error = "no parameter '" + name + "'";
    return false;
}

// Works on a copy of initial_, so one run leaves nothing behind for the next. A failure inside the
// pixel loop leaves the output resized and only partly computed.
bool Interpreter::run(const std::vector<Image>& inputs, Image& output, std::string& error) const {
    const Program& p = program_;
    if (inputs.size() != p.inputs.size()) {
        error = "the program takes " + std::to_string(p.inputs.size()) + " inputs, not " +
                std::to_string(inputs.size());
        return false;
    }
    // Negative sizes are refused before the casts, which would turn them into huge numbers. The
    // limit is 2^28 pixels, for example 16384 by 16384.
    auto sizeOk = [](const Image& img) {
        return img.width >= 0 && img.height >= 0 && std::size_t(img.width) * std::size_t(img.height) <= (1u << 28);
    };
    std::vector<std::uint32_t> regs = initial_;
    std::vector<Input> views(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Image& img = inputs[i];
        if (!sizeOk(img) || img.rgba.size() != std::size_t(img.width) * std::size_t(img.height) * 4) {
            error = "input '" + p.inputs[i].name + "' has " + std::to_string(img.rgba.size()) +
                    " values for its size";
            return false;
        }
        views[i] = {&img, 1.0f / img.pixelSizeX, 1.0f / img.pixelSizeY};
        // Two registers per image, inputs first and the output last: with two inputs the output's
        // pair is at offsets 4 and 5. read() has checked that the whole block fits.
        regs[p.pixelSizeRegister + 2 * i] = bitsOf(img.pixelSizeX);
        regs[p.pixelSizeRegister + 2 * i + 1] = bitsOf(img.pixelSizeY);
    }
    if (!sizeOk(output)) {
        error = "the output's size is out of range";
        return false;
    }
    const std::size_t nOut = inputs.size();
    regs[p.pixelSizeRegister + 2 * nOut] = bitsOf(output.pixelSizeX);
    regs[p.pixelSizeRegister + 2 * nOut + 1] = bitsOf(output.pixelSizeY);
    output.rgba.assign(std::size_t(output.width) * std::size_t(output.height) * 4, 0.0f);

    std::uint32_t* r = regs.data();
    const int n = p.output.channels;
    for (int y = 0; y < output.height; ++y) {
        // The pixel's centre in world units: offsetY = -2, y = 0 and pixel size 2 give -1.5 * 2 =
        // -3. The sum is 64-bit because offset plus y could overflow an int.
        const float wy = (float(std::int64_t(output.offsetY) + y) + 0.5f) * output.pixelSizeY;
        for (int x = 0; x < output.width; ++x) {
            // Only this mask and the two coordinates are set anew for each pixel; other registers
            // keep what the previous pixel left in them.
            r[0] = 0xffffffffu; // the pixel's live mask
            r[p.outCoordRegister] = bitsOf((float(std::int64_t(output.offsetX) + x) + 0.5f) * output.pixelSizeX);
            r[p.outCoordRegister + 1] = bitsOf(wy);
            if (!execute(p.code.data(), r, regs.size(), views.data())) {
                error = "the program indexes outside its registers at pixel " + std::to_string(x) + ", " +
                        std::to_string(y);
                return false;
            }
            const float* c = reinterpret_cast<const float*>(r + p.outputRegister);
            float* o = output.rgba.data() + (std::size_t(y) * std::size_t(output.width) + std::size_t(x)) * 4;
            float v[4];
            // Copies just n floats, since the output registers may be the last ones; the rest of v
            // stays unset and unused.
            std::memcpy(v, c, sizeof(float) * std::size_t(n));
            // Widens the result to RGBA: one or two channels repeat the first as grey, and a
            // second one is alpha, matching how two-channel reads pick red and alpha. Without an
            // alpha channel the pixel is opaque.
            switch (n) {
            case 1:
                o[0] = o[1] = o[2] = v[0];
                o[3] = 1.0f;
                break;
            case 2:
                o[0] = o[1] = o[2] = v[0];
                o[3] = v[1];
                break;
            case 3:
                o[0] = v[0];
                o[1] = v[1];
                o[2] = v[2];
                o[3] = 1.0f;
                break;
            default:
                std::memcpy(o, v, sizeof v);
                break;
            }
        }
    }
    error.clear();
    return true;
}

} // namespace Vnj
} // namespace Tansic
} // namespace QEL
