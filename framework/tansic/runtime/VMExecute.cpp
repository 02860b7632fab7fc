#include "tansic/runtime/VMExecute.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "pellor/ImageCPU.h"

namespace QEL {
namespace Tansic {
namespace VM {

namespace {

inline float u8(std::uint8_t v) { return v * (1.0f / 255.0f); }
inline float u16(std::uint16_t v) { return v * (1.0f / 65535.0f); }

template <int F>
inline void load(const unsigned char* p, float o[4])
{
    typedef ImageCPU I;
    if constexpr (F == I::PIXEL_FORMAT_BGR8) {
        o[0] = u8(p[2]); o[1] = u8(p[1]); o[2] = u8(p[0]); o[3] = 1.0f;
    } else if constexpr (F == I::PIXEL_FORMAT_BGRA8) {
        o[0] = u8(p[2]); o[1] = u8(p[1]); o[2] = u8(p[0]); o[3] = u8(p[3]);
    } else if constexpr (F == I::PIXEL_FORMAT_RGB8) {
        o[0] = u8(p[0]); o[1] = u8(p[1]); o[2] = u8(p[2]); o[3] = 1.0f;
    } else if constexpr (F == I::PIXEL_FORMAT_RGBA8) {
        o[0] = u8(p[0]); o[1] = u8(p[1]); o[2] = u8(p[2]); o[3] = u8(p[3]);
    } else if constexpr (F == I::PIXEL_FORMAT_RGB16 || F == I::PIXEL_FORMAT_RGBA16) {
        std::uint16_t v[4] = {0, 0, 0, 65535};
        std::memcpy(v, p, F == I::PIXEL_FORMAT_RGB16 ? 6 : 8);
        for (int k = 0; k < 4; ++k) o[k] = u16(v[k]);
    } else if constexpr (F == I::PIXEL_FORMAT_RGB32F) {
        std::memcpy(o, p, 12); o[3] = 1.0f;
    } else if constexpr (F == I::PIXEL_FORMAT_RGBA32F) {
        std::memcpy(o, p, 16);
    } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE8) {
        o[0] = o[1] = o[2] = u8(p[0]); o[3] = 1.0f;
    } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE16) {
        std::uint16_t v; std::memcpy(&v, p, 2);
        o[0] = o[1] = o[2] = u16(v); o[3] = 1.0f;
    } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE32F) {
        float v; std::memcpy(&v, p, 4);
        o[0] = o[1] = o[2] = v; o[3] = 1.0f;
    } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE_ALPHA8) {
        o[0] = o[1] = o[2] = u8(p[0]); o[3] = u8(p[1]);
    } else if constexpr (F == I::PIXEL_FORMAT_RGB16F || F == I::PIXEL_FORMAT_RGBA16F) {
        half v[4];
        std::memcpy(v, p, F == I::PIXEL_FORMAT_RGB16F ? 6 : 8);
        o[0] = v[0]; o[1] = v[1]; o[2] = v[2]; o[3] = F == I::PIXEL_FORMAT_RGB16F ? 1.0f : float(v[3]);
    } else {
        o[0] = o[1] = o[2] = o[3] = 0.0f;
    }
}

// Calls f with the format as a compile-time constant.
template <class Fn>
inline void withFormat(int format, Fn&& f)
{
    typedef ImageCPU I;
    switch (format) {
    case I::PIXEL_FORMAT_BGR8: f(std::integral_constant<int, I::PIXEL_FORMAT_BGR8>()); break;
    case I::PIXEL_FORMAT_BGRA8: f(std::integral_constant<int, I::PIXEL_FORMAT_BGRA8>()); break;
    case I::PIXEL_FORMAT_RGB8: f(std::integral_constant<int, I::PIXEL_FORMAT_RGB8>()); break;
    case I::PIXEL_FORMAT_RGBA8: f(std::integral_constant<int, I::PIXEL_FORMAT_RGBA8>()); break;
    case I::PIXEL_FORMAT_RGB16: f(std::integral_constant<int, I::PIXEL_FORMAT_RGB16>()); break;
    case I::PIXEL_FORMAT_RGBA16: f(std::integral_constant<int, I::PIXEL_FORMAT_RGBA16>()); break;
    case I::PIXEL_FORMAT_RGB32F: f(std::integral_constant<int, I::PIXEL_FORMAT_RGB32F>()); break;
    case I::PIXEL_FORMAT_RGBA32F: f(std::integral_constant<int, I::PIXEL_FORMAT_RGBA32F>()); break;
    case I::PIXEL_FORMAT_LUMINANCE8: f(std::integral_constant<int, I::PIXEL_FORMAT_LUMINANCE8>()); break;
    case I::PIXEL_FORMAT_LUMINANCE16: f(std::integral_constant<int, I::PIXEL_FORMAT_LUMINANCE16>()); break;
    case I::PIXEL_FORMAT_LUMINANCE32F: f(std::integral_constant<int, I::PIXEL_FORMAT_LUMINANCE32F>()); break;
    case I::PIXEL_FORMAT_LUMINANCE_ALPHA8: f(std::integral_constant<int, I::PIXEL_FORMAT_LUMINANCE_ALPHA8>()); break;
    case I::PIXEL_FORMAT_RGB16F: f(std::integral_constant<int, I::PIXEL_FORMAT_RGB16F>()); break;
    case I::PIXEL_FORMAT_RGBA16F: f(std::integral_constant<int, I::PIXEL_FORMAT_RGBA16F>()); break;
    default: f(std::integral_constant<int, 0>()); break;
    }
}

inline float fsign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : x); }

inline std::int32_t ftoi(float f)
{
    // truncation toward zero; NaN gives 0 and values beyond int saturate
    if (!(f == f))
        return 0;
    if (f >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

inline std::int32_t idiv(std::int32_t a, std::int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    return a / b;
}

inline float smooth(float e0, float e1, float x)
{
    float t = (x - e0) / (e1 - e0);
    t = std::fmin(std::fmax(t, 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Region helpers on x0 y0 x1 y1.
inline bool rEmpty(const float* r) { return !(r[2] > r[0]) || !(r[3] > r[1]); }
inline void rSetEmpty(float* r)
{
    r[0] = r[1] = std::numeric_limits<float>::infinity();
    r[2] = r[3] = -std::numeric_limits<float>::infinity();
}

template <int L>
struct Machine {
    std::uint32_t* regs;
    float* F(int s) const { return reinterpret_cast<float*>(regs + std::size_t(s) * L); }
    std::int32_t* I(int s) const { return reinterpret_cast<std::int32_t*>(regs + std::size_t(s) * L); }
    std::uint32_t* U(int s) const { return regs + std::size_t(s) * L; }
};

template <int L>
void sampleNearest(const Machine<L>& m, const Instr& in, const ImageView& img)
{
    const float* px = m.F(in.a);
    const float* py = m.F(in.b);
    const int n = in.n;
    float* out[4];
    for (int k = 0; k < n; ++k)
        out[k] = m.F(in.d + k);
    const float isx = 1.0f / img.pixelSizeX, isy = 1.0f / img.pixelSizeY;
    const float w = float(img.width), h = float(img.height);
    const float ox = float(img.offsetX), oy = float(img.offsetY);
    withFormat(img.format, [&](auto fmt) {
        for (int l = 0; l < L; ++l) {
            const float fx = std::floor(px[l] * isx) - ox;
            const float fy = std::floor(py[l] * isy) - oy;
            float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (fx >= 0.0f && fx < w && fy >= 0.0f && fy < h)
                load<decltype(fmt)::value>(img.pixels + std::size_t(int(fy)) * img.rowBytes +
                                               std::size_t(int(fx)) * img.bytesPerPixel, v);
            for (int k = 0; k < n; ++k)
                out[k][l] = v[channelComponent(n, k)];
        }
    });
}

template <int L>
void sampleLinear(const Machine<L>& m, const Instr& in, const ImageView& img)
{
    const float* px = m.F(in.a);
    const float* py = m.F(in.b);
    const int n = in.n;
    float* out[4];
    for (int k = 0; k < n; ++k)
        out[k] = m.F(in.d + k);
    const float isx = 1.0f / img.pixelSizeX, isy = 1.0f / img.pixelSizeY;
    const float w = float(img.width), h = float(img.height);
    const float ox = float(img.offsetX), oy = float(img.offsetY);
    withFormat(img.format, [&](auto fmt) {
        auto fetch = [&](float x, float y, float v[4]) {
            if (x >= 0.0f && x < w && y >= 0.0f && y < h) {
                load<decltype(fmt)::value>(img.pixels + std::size_t(int(y)) * img.rowBytes +
                                               std::size_t(int(x)) * img.bytesPerPixel, v);
            } else {
                v[0] = v[1] = v[2] = v[3] = 0.0f;
            }
        };
        for (int l = 0; l < L; ++l) {
            const float qx = px[l] * isx - 0.5f, qy = py[l] * isy - 0.5f;
            const float x0 = std::floor(qx), y0 = std::floor(qy);
            const float tx = qx - x0, ty = qy - y0;
            const float gx = x0 - ox, gy = y0 - oy;
            float a[4], b[4], c[4], d[4];
            fetch(gx, gy, a);
            fetch(gx + 1.0f, gy, b);
            fetch(gx, gy + 1.0f, c);
            fetch(gx + 1.0f, gy + 1.0f, d);
            for (int k = 0; k < n; ++k) {
                const int ch = channelComponent(n, k);
                const float lo = a[ch] + (b[ch] - a[ch]) * tx;
                const float hi = c[ch] + (d[ch] - c[ch]) * tx;
                out[k][l] = lo + (hi - lo) * ty;
            }
        }
    });
}

#define LANES for (int l = 0; l < L; ++l)
#define F1(expr)                                       \
    {                                                  \
        float* d = m.F(in.d);                          \
        const float* a = m.F(in.a);                    \
        LANES d[l] = (expr);                           \
    }                                                  \
    break;
#define F2(expr)                                       \
    {                                                  \
        float* d = m.F(in.d);                          \
        const float* a = m.F(in.a);                    \
        const float* b = m.F(in.b);                    \
        LANES d[l] = (expr);                           \
    }                                                  \
    break;
#define F3(expr)                                       \
    {                                                  \
        float* d = m.F(in.d);                          \
        const float* a = m.F(in.a);                    \
        const float* b = m.F(in.b);                    \
        const float* c = m.F(in.c);                    \
        LANES d[l] = (expr);                           \
    }                                                  \
    break;
#define FCMP(expr)                                     \
    {                                                  \
        std::int32_t* d = m.I(in.d);                   \
        const float* a = m.F(in.a);                    \
        const float* b = m.F(in.b);                    \
        LANES d[l] = (expr) ? -1 : 0;                  \
    }                                                  \
    break;
#define I1(expr)                                       \
    {                                                  \
        std::int32_t* d = m.I(in.d);                   \
        const std::int32_t* a = m.I(in.a);             \
        LANES d[l] = (expr);                           \
    }                                                  \
    break;
#define I2(expr)                                       \
    {                                                  \
        std::int32_t* d = m.I(in.d);                   \
        const std::int32_t* a = m.I(in.a);             \
        const std::int32_t* b = m.I(in.b);             \
        LANES d[l] = (expr);                           \
    }                                                  \
    break;
#define U2(expr)                                       \
    {                                                  \
        std::uint32_t* d = m.U(in.d);                  \
        const std::uint32_t* a = m.U(in.a);            \
        const std::uint32_t* b = m.U(in.b);            \
        LANES d[l] = (expr);                           \
    }                                                  \
    break;

inline std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapMul(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

template <int L>
inline __attribute__((always_inline)) void run(const Code& code, Env& env)
{
    const Machine<L> m{env.regs};
    const Instr* prog = code.ins.data();
    const std::uint32_t* uni = env.uniforms;
    for (std::size_t pc = 0;;) {
        const Instr& in = prog[pc++];
        switch (in.op) {
        case OP_END:
            return;
        case OP_MOV: {
            std::uint32_t* d = m.U(in.d);
            const std::uint32_t* a = m.U(in.a);
            if (d != a)
                std::memcpy(d, a, sizeof(std::uint32_t) * L);
            break;
        }
        case OP_SEL: {
            std::uint32_t* d = m.U(in.d);
            const std::uint32_t* a = m.U(in.a);
            const std::uint32_t* b = m.U(in.b);
            const std::uint32_t* c = m.U(in.c);
            LANES d[l] = (a[l] & c[l]) | (b[l] & ~c[l]);
            break;
        }
        case OP_ZERO:
            std::memset(m.U(in.d), 0, sizeof(std::uint32_t) * L);
            break;
        case OP_FADD: F2(a[l] + b[l])
        case OP_FSUB: F2(a[l] - b[l])
        case OP_FMUL: F2(a[l] * b[l])
        case OP_FDIV: F2(a[l] / b[l])
        case OP_FNEG: F1(-a[l])
        case OP_FMAD: F3(a[l] * b[l] + c[l])
        case OP_FMIN: F2(b[l] < a[l] ? b[l] : a[l])
        case OP_FMAX: F2(a[l] < b[l] ? b[l] : a[l])
        case OP_FABS: F1(std::fabs(a[l]))
        case OP_FSIGN: F1(fsign(a[l]))
        case OP_FFLOOR: F1(std::floor(a[l]))
        case OP_FCEIL: F1(std::ceil(a[l]))
        case OP_FFRACT: F1(a[l] - std::floor(a[l]))
        case OP_FMOD: F2(a[l] - b[l] * std::floor(a[l] / b[l]))
        case OP_FSQRT: F1(std::sqrt(a[l]))
        case OP_FRSQRT: F1(1.0f / std::sqrt(a[l]))
        case OP_FSIN: F1(std::sin(a[l]))
        case OP_FCOS: F1(std::cos(a[l]))
        case OP_FTAN: F1(std::tan(a[l]))
        case OP_FASIN: F1(std::asin(a[l]))
        case OP_FACOS: F1(std::acos(a[l]))
        case OP_FATAN: F1(std::atan(a[l]))
        case OP_FATAN2: F2(std::atan2(a[l], b[l]))
        case OP_FPOW: F2(std::pow(a[l], b[l]))
        case OP_FEXP: F1(std::exp(a[l]))
        case OP_FEXP2: F1(std::exp2(a[l]))
        case OP_FLOG: F1(std::log(a[l]))
        case OP_FLOG2: F1(std::log2(a[l]))
        case OP_FSTEP: F2(b[l] >= a[l] ? 1.0f : 0.0f)
        case OP_FCLAMP: F3(std::fmin(std::fmax(a[l], b[l]), c[l]))
        case OP_FMIX: F3(a[l] + (b[l] - a[l]) * c[l])
        case OP_FSMOOTH: F3(smooth(a[l], b[l], c[l]))
        case OP_FLT: FCMP(a[l] < b[l])
        case OP_FLE: FCMP(a[l] <= b[l])
        case OP_FGT: FCMP(a[l] > b[l])
        case OP_FGE: FCMP(a[l] >= b[l])
        case OP_FEQ: FCMP(a[l] == b[l])
        case OP_FNE: FCMP(a[l] != b[l])
        case OP_IADD: I2(wrapAdd(a[l], b[l]))
        case OP_ISUB: I2(wrapSub(a[l], b[l]))
        case OP_IMUL: I2(wrapMul(a[l], b[l]))
        case OP_IDIV: I2(idiv(a[l], b[l]))
        case OP_INEG: I1(wrapSub(0, a[l]))
        case OP_IMIN: I2(b[l] < a[l] ? b[l] : a[l])
        case OP_IMAX: I2(a[l] < b[l] ? b[l] : a[l])
        case OP_IABS: I1(a[l] < 0 ? wrapSub(0, a[l]) : a[l])
        case OP_ISIGN: I1(a[l] > 0 ? 1 : (a[l] < 0 ? -1 : 0))
        case OP_ILT: I2(a[l] < b[l] ? -1 : 0)
        case OP_ILE: I2(a[l] <= b[l] ? -1 : 0)
        case OP_IGT: I2(a[l] > b[l] ? -1 : 0)
        case OP_IGE: I2(a[l] >= b[l] ? -1 : 0)
        case OP_IEQ: I2(a[l] == b[l] ? -1 : 0)
        case OP_INE: I2(a[l] != b[l] ? -1 : 0)
        case OP_AND: U2(a[l] & b[l])
        case OP_OR: U2(a[l] | b[l])
        case OP_ANDN: U2(a[l] & ~b[l])
        case OP_NOT: {
            std::uint32_t* d = m.U(in.d);
            const std::uint32_t* a = m.U(in.a);
            LANES d[l] = ~a[l];
            break;
        }
        case OP_ITOF: {
            float* d = m.F(in.d);
            const std::int32_t* a = m.I(in.a);
            LANES d[l] = float(a[l]);
            break;
        }
        case OP_FTOI: {
            std::int32_t* d = m.I(in.d);
            const float* a = m.F(in.a);
            LANES d[l] = ftoi(a[l]);
            break;
        }
        case OP_BTOF: {
            float* d = m.F(in.d);
            const std::int32_t* a = m.I(in.a);
            LANES d[l] = a[l] ? 1.0f : 0.0f;
            break;
        }
        case OP_BTOI: I1(a[l] ? 1 : 0)
        case OP_FTOB: {
            std::int32_t* d = m.I(in.d);
            const float* a = m.F(in.a);
            LANES d[l] = a[l] != 0.0f ? -1 : 0;
            break;
        }
        case OP_ITOB: I1(a[l] ? -1 : 0)
        case OP_IDXCLAMP: {
            std::int32_t* d = m.I(in.d);
            const std::int32_t* a = m.I(in.a);
            const std::int32_t hi = in.b - 1, stride = in.c;
            LANES d[l] = (a[l] < 0 ? 0 : (a[l] > hi ? hi : a[l])) * stride;
            break;
        }
        case OP_GATHER: {
            std::uint32_t* d = m.U(in.d);
            const std::int32_t* idx = m.I(in.b);
            const std::uint32_t* base = m.U(in.a);
            LANES d[l] = base[std::size_t(idx[l]) * L + l];
            break;
        }
        case OP_SCATTER: {
            std::uint32_t* base = m.U(in.d);
            const std::int32_t* idx = m.I(in.b);
            const std::uint32_t* v = m.U(in.a);
            const std::uint32_t* mask = m.U(in.c);
            LANES if (mask[l]) base[std::size_t(idx[l]) * L + l] = v[l];
            break;
        }
        case OP_GATHERU: {
            std::uint32_t* d = m.U(in.d);
            const std::int32_t* idx = m.I(in.b);
            const std::uint32_t* base = uni + in.a;
            LANES d[l] = base[idx[l]];
            break;
        }
        case OP_JMP:
            pc = std::size_t(in.d);
            break;
        case OP_JNONE: {
            const std::uint32_t* a = m.U(in.a);
            std::uint32_t any = 0;
            LANES any |= a[l];
            if (!any)
                pc = std::size_t(in.d);
            break;
        }
        case OP_SAMPLEN:
        case OP_SAMPLEL: {
            if (in.c < 0 || in.c >= env.nImages || !env.images[in.c].pixels) {
                for (int k = 0; k < in.n; ++k)
                    std::memset(m.U(in.d + k), 0, sizeof(std::uint32_t) * L);
                break;
            }
            if (in.op == OP_SAMPLEN)
                sampleNearest<L>(m, in, env.images[in.c]);
            else
                sampleLinear<L>(m, in, env.images[in.c]);
            break;
        }
        case OP_RUNION:
        case OP_RINTER:
        case OP_ROUTSET:
        case OP_RXF2:
        case OP_RXF3:
        case OP_RISEMPTY:
        case OP_REQ:
        case OP_RNORM:
        case OP_RDOD:
            for (int l = 0; l < L; ++l) {
                auto at = [&](int s) -> float& { return m.F(s)[l]; };
                float a[4], b[4], r[4];
                switch (in.op) {
                case OP_RUNION:
                    for (int k = 0; k < 4; ++k) { a[k] = at(in.a + k); b[k] = at(in.b + k); }
                    if (rEmpty(a)) std::memcpy(r, b, sizeof r);
                    else if (rEmpty(b)) std::memcpy(r, a, sizeof r);
                    else {
                        r[0] = std::fmin(a[0], b[0]); r[1] = std::fmin(a[1], b[1]);
                        r[2] = std::fmax(a[2], b[2]); r[3] = std::fmax(a[3], b[3]);
                    }
                    if (rEmpty(r)) rSetEmpty(r);
                    break;
                case OP_RINTER:
                    for (int k = 0; k < 4; ++k) { a[k] = at(in.a + k); b[k] = at(in.b + k); }
                    r[0] = std::fmax(a[0], b[0]); r[1] = std::fmax(a[1], b[1]);
                    r[2] = std::fmin(a[2], b[2]); r[3] = std::fmin(a[3], b[3]);
                    if (rEmpty(a) || rEmpty(b) || rEmpty(r)) rSetEmpty(r);
                    break;
                case OP_ROUTSET: {
                    for (int k = 0; k < 4; ++k) a[k] = at(in.a + k);
                    const float dx = at(in.b), dy = at(in.b + 1);
                    if (rEmpty(a)) { rSetEmpty(r); break; }
                    r[0] = a[0] - dx; r[1] = a[1] - dy; r[2] = a[2] + dx; r[3] = a[3] + dy;
                    if (rEmpty(r)) rSetEmpty(r);
                    break;
                }
                case OP_RXF2:
                case OP_RXF3: {
                    const int N = in.op == OP_RXF2 ? 2 : 3;
                    for (int k = 0; k < 4; ++k) a[k] = at(in.b + k);
                    if (rEmpty(a)) { rSetEmpty(r); break; }
                    auto M = [&](int row, int col) { return at(in.a + col * N + row); };
                    const float cx[4] = {a[0], a[2], a[2], a[0]}, cy[4] = {a[1], a[1], a[3], a[3]};
                    rSetEmpty(r);
                    for (int k = 0; k < 4; ++k) {
                        float x = M(0, 0) * cx[k] + M(0, 1) * cy[k];
                        float y = M(1, 0) * cx[k] + M(1, 1) * cy[k];
                        if (N == 3) { x += M(0, 2); y += M(1, 2); }
                        r[0] = std::fmin(r[0], x); r[1] = std::fmin(r[1], y);
                        r[2] = std::fmax(r[2], x); r[3] = std::fmax(r[3], y);
                    }
                    if (rEmpty(r)) rSetEmpty(r);
                    break;
                }
                case OP_RISEMPTY:
                    for (int k = 0; k < 4; ++k) a[k] = at(in.a + k);
                    m.I(in.d)[l] = rEmpty(a) ? -1 : 0;
                    continue;
                case OP_REQ: {
                    for (int k = 0; k < 4; ++k) { a[k] = at(in.a + k); b[k] = at(in.b + k); }
                    const bool ea = rEmpty(a), eb = rEmpty(b);
                    m.I(in.d)[l] = (ea && eb) || (!ea && !eb && a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]) ? -1 : 0;
                    continue;
                }
                case OP_RNORM:
                    for (int k = 0; k < 4; ++k) r[k] = at(in.a + k);
                    if (rEmpty(r)) rSetEmpty(r);
                    break;
                default: {  // OP_RDOD
                    const std::int32_t i = m.I(in.a)[l];
                    if (i >= 0 && i < env.nDomains && env.domains)
                        std::memcpy(r, env.domains + 4 * i, sizeof r);
                    else
                        rSetEmpty(r);
                    break;
                }
                }
                for (int k = 0; k < 4; ++k)
                    at(in.d + k) = r[k];
            }
            break;
        default:
            return;
        }
    }
}

} // namespace

__attribute__((target_clones("avx2", "default"))) void executeBlock(const Code& code, Env& env)
{
    run<kBlockLanes>(code, env);
}

void executeSingle(const Code& code, Env& env)
{
    run<1>(code, env);
}

void loadPixel(const ImageView& img, int x, int y, float rgba[4])
{
    withFormat(img.format, [&](auto fmt) {
        load<decltype(fmt)::value>(img.pixels + std::size_t(y) * img.rowBytes + std::size_t(x) * img.bytesPerPixel, rgba);
    });
}

} // namespace VM
} // namespace Tansic
} // namespace QEL
