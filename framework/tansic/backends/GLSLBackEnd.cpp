/*
 * Prints a kernel's evaluatePixel and the functions it calls as a GLSL 1.20 fragment shader. The
 * compiler constructor runs a Printer over the syntax tree: it gathers the functions, prints their
 * bodies while noting which math helpers they call, then puts uniforms, helpers, bodies and main()
 * together. Images become integer indices into the list of inputs, and generated helper functions
 * do the sampling, integer arithmetic and precise math. Kernels whose loop rounds are not known
 * before the frame get a second text that discards pixels whose loops were cut short. Whatever
 * cannot be printed ends as a PrintError, which the constructor turns into a parameter error.
 */
#include "tansic/backends/GLSLBackEnd.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "qel_core/DecimalText.h"
#include "qel_core/Exceptions.h"
#include "tansic/Inlining.h"

namespace QEL {
namespace Tansic {

namespace {

class PrintError : public std::runtime_error {
public:
    PrintError(int line, const std::string& what)
        : std::runtime_error(what), line(line) {}
    int line;
};

// Gives the element type only: an array's size is not printed, so callers write it after the
// variable's name. A float of nominal size 3 gives vec3, a matrix of size 3 gives mat3.
std::string glslType(const TType& t) {
    // Images travel through the shader as the index of a kernel input. This comes before the size
    // is looked at, or a four-channel image would be taken for a vector.
    if (t.isSampler() || t.getBasicType() == EbtImageRef)
        return "int";
    const int n = t.getNominalSize();
    if (t.isMatrix())
        return "mat" + std::to_string(n);
    switch (t.getBasicType()) {
    case EbtFloat:
        return n == 1 ? "float" : "vec" + std::to_string(n);
    case EbtInt:
        return n == 1 ? "int" : "ivec" + std::to_string(n);
    case EbtBool:
        return n == 1 ? "bool" : "bvec" + std::to_string(n);
    case EbtVoid:
        return "void";
    default:
        throw PrintError(0, std::string("type ") + TType::getBasicString(t.getBasicType()) + " has no GLSL form");
    }
}

// Writes a constant so that GLSL reads it back as a float and so that it can stand next to any
// operator.
std::string floatText(float f) {
    // GLSL 1.20 has no literals for NaN and the infinities, so they are written as divisions by
    // zero.
    if (std::isnan(f))
        return "(0.0 / 0.0)";
    if (std::isinf(f))
        return f > 0 ? "(1.0 / 0.0)" : "(-1.0 / 0.0)";
    // never the locale's decimal comma: GLSL reads "0,5" as two numbers
    std::string s = writeDecimal(f, 9);
    // Without a point or an exponent the text would be an int literal: 2 becomes 2.0, while 1e+20
    // stays as it is.
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    // The parentheses keep a minus sign in front from merging with this one: negating -0.5 must
    // give (-(-0.5)), since --0.5 would read as a decrement.
    if (s[0] == '-')
        s = "(" + s + ")";
    return s;
}

std::string intText(int i) {
    // The minus is an operator and no part of the literal, and 2147483648 alone does not fit an
    // int, so the smallest int is written as a difference.
    if (i == std::numeric_limits<int>::min())
        return "(-2147483647 - 1)";
    return i < 0 ? "(" + std::to_string(i) + ")" : std::to_string(i);
}

// The zero of a type that is no array.
std::string zeroOf(const TType& t) {
    // One scalar argument is enough for vectors, which repeat it, and for matrices, where it fills
    // the diagonal and the rest is zero anyway.
    switch (t.getBasicType()) {
    case EbtFloat:
        return glslType(t) + "(0.0)";
    case EbtInt:
        return glslType(t) + "(0)";
    default:
        return glslType(t) + "(false)";
    }
}

// Helpers for what GLSL 1.20 lacks: int abs/sign/min/max/clamp, safe
// division and clamped indices.
std::string intHelpers() {
    std::ostringstream o;
    // GLSL text: no digit grouping from a host's global C++ locale
    o.imbue(std::locale::classic());
    // vt_ci holds an index in 0 to n - 1: with n = 4, -3 gives 0 and 9 gives 3. vt_idiv returns 0
    // for a zero divisor and negates for -1, so the smallest int is never divided by -1. vt_iclamp
    // applies the upper bound last, so it wins when the bounds cross: a = 5, b = 8, c = 3 gives 3.
    o << "int vt_ci(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }\n"
         "int vt_idiv(int a, int b) { return b == 0 ? 0 : (b == -1 ? -a : a / b); }\n"
         "int vt_iabs(int a) { return a < 0 ? -a : a; }\n"
         "int vt_isign(int a) { return a > 0 ? 1 : (a < 0 ? -1 : 0); }\n"
         "int vt_imin(int a, int b) { return b < a ? b : a; }\n"
         "int vt_imax(int a, int b) { return a < b ? b : a; }\n"
         "int vt_iclamp(int a, int b, int c) { return vt_imin(vt_imax(a, b), c); }\n";
    const char* comp = "xyzw";
    for (int n = 2; n <= 4; ++n) {
        const std::string T = "ivec" + std::to_string(n);
        // Builds a constructor that applies the scalar helper component by component. For n = 2,
        // vt_idiv with arity 2 gives ivec2(vt_idiv(a.x, b.x), vt_idiv(a.y, b.y)).
        auto each = [&](const std::string& fn, int arity) {
            std::string s = T + "(";
            for (int k = 0; k < n; ++k) {
                s += (k ? ", " : "") + fn + "(a." + comp[k];
                if (arity > 1)
                    s += std::string(", b.") + comp[k];
                if (arity > 2)
                    s += std::string(", c.") + comp[k];
                s += ")";
            }
            return s + ")";
        };
        // The vector form comes before the mixed ones, which widen their scalar and call it; GLSL
        // needs a function declared ahead of its use.
        o << T << " vt_idiv(" << T << " a, " << T << " b) { return " << each("vt_idiv", 2) << "; }\n";
        o << T << " vt_idiv(" << T << " a, int b) { return vt_idiv(a, " << T << "(b)); }\n";
        o << T << " vt_idiv(int a, " << T << " b) { return vt_idiv(" << T << "(a), b); }\n";
        o << T << " vt_iabs(" << T << " a) { return " << each("vt_iabs", 1) << "; }\n";
        o << T << " vt_isign(" << T << " a) { return " << each("vt_isign", 1) << "; }\n";
        // The scalar is accepted as second operand only, as in GLSL's own min and max for floats.
        for (const char* f : {"vt_imin", "vt_imax"}) {
            o << T << " " << f << "(" << T << " a, " << T << " b) { return " << each(f, 2) << "; }\n";
            o << T << " " << f << "(" << T << " a, int b) { return " << f << "(a, " << T << "(b)); }\n";
        }
        o << T << " vt_iclamp(" << T << " a, " << T << " b, " << T << " c) { return " << each("vt_iclamp", 3) << "; }\n";
        // Widens both scalar bounds and calls the vector form printed just before.
        o << T << " vt_iclamp(" << T << " a, int b, int c) { return vt_iclamp(a, " << T << "(b), " << T << "(c)); }\n";
    }
    return o.str();
}

// Float-accurate forms of the built-ins whose driver versions miss the
// language's 2e-6 relative bound (Mesa: asin/acos 4e-4, atan(y, x) 2e-5,
// log/log2 7e-6 near 1, pow 5e-6, exp 4e-6). Only those a kernel calls are
// emitted. GLSL 1.20 has no bit access to floats, so exponents are found
// with log2/exp2 and corrected, and numbers are split on fixed grids with
// floor (the compiler may not reassociate those as it may a - (a - b)).
// Special values follow the C library where the CPU runtime gets them.
const char* kMathAsin = R"(float vt_asin(float x)
{
    float a = abs(x);
    bool big = a > 0.5;
    float z = big ? 0.5 * (1.0 - a) : a * a;
    float s = big ? sqrt(z) : a;
    float p = ((((4.2163199048e-2 * z + 2.4181311049e-2) * z + 4.5470025998e-2) * z + 7.4953002686e-2) * z + 1.6666752422e-1) * z * s + s;
    float r = big ? 1.5707963267948966 - 2.0 * p : p;
    return x < 0.0 ? -r : r;
}
)";
// asin(x) = pi/2 - 2 asin(sqrt((1 - x) / 2)) beyond 0.5; out of [-1, 1] the
// square root gives NaN, as on the CPU.
const char* kMathAcos = R"(float vt_acos(float x)
{
    if (x < -0.5) return 3.1415926535897932 - 2.0 * vt_asin(sqrt(0.5 * (1.0 + x)));
    if (x > 0.5) return 2.0 * vt_asin(sqrt(0.5 * (1.0 - x)));
    return 1.5707963267948966 - vt_asin(x);
}
)";
// atan on [0, 1]: above tan(pi/8) through atan(a) = pi/4 + atan((a - 1) / (a + 1)).
const char* kMathAtanUnit = R"(float vt_atanu(float a)
{
    bool big = a > 0.41421356;
    float t = big ? (a - 1.0) / (a + 1.0) : a;
    float z = t * t;
    float p = (((8.05374449538e-2 * z - 1.38776856032e-1) * z + 1.99777106478e-1) * z - 3.33329491539e-1) * z * t + t;
    return big ? 0.78539816339744831 + p : p;
}
)";
// negative, -0 included
const char* kMathNegative = R"(bool vt_negative(float v) { return v < 0.0 || (v == 0.0 && 1.0 / v < 0.0); }
)";
// The quadrant from the signs (of zeros too) as atan2f does; two infinities
// give the diagonal, two zeros an axis.
const char* kMathAtan2 = R"(float vt_atan2(float y, float x)
{
    float ax = abs(x), ay = abs(y);
    float hi = max(ax, ay), lo = min(ax, ay);
    float r = vt_atanu(hi == lo ? (hi == 0.0 ? 0.0 : 1.0) : lo / hi);
    if (ay > ax) r = 1.5707963267948966 - r;
    if (vt_negative(x)) r = 3.1415926535897932 - r;
    r = vt_negative(y) ? -r : r;
    return x == x && y == y ? r : x + y;
}
)";
// v 2^k for a whole k, exactly (the driver's exp2 need not be exact at whole
// numbers): 2^k from the bits of |k|, in two factors so that neither
// overflows or flushes before the product does.
const char* kMathLdexp = R"(float vt_pow2(float a)
{
    float n = abs(a), p = 1.0, f = a < 0.0 ? 0.5 : 2.0;
    for (int i = 0; i < 7; ++i) {
        if (fract(n * 0.5) >= 0.5) p *= f;
        n = floor(n * 0.5);
        f *= f;
    }
    return p;
}
float vt_ldexp(float v, float k)
{
    float k1 = clamp(k, -126.0, 127.0);
    return v * vt_pow2(k1) * vt_pow2(clamp(k - k1, -126.0, 127.0));
}
)";
// exp(r) for |r| <= ln(2) / 2
const char* kMathExpCore = R"(float vt_expr(float r)
{
    return (((((1.9875691500e-4 * r + 1.3981999507e-3) * r + 8.3334519073e-3) * r + 4.1665795894e-2) * r + 1.6666665459e-1) * r + 5.0000001201e-1) * r * r + r + 1.0;
}
)";
// x = k ln2 + r with ln2 in two parts (k ln2hi is exact).
const char* kMathExp = R"(float vt_exp(float x)
{
    if (x > 89.0) return 1.0 / 0.0;
    if (x < -104.0) return 0.0;
    float k = floor(x * 1.44269504 + 0.5);
    float r = (x - k * 0.693359375) + k * 2.12194440e-4;
    return vt_ldexp(vt_expr(r), k);
}
)";
// x = m 2^e with m in [sqrt(1/2), sqrt(2)) for a finite x > 0 (log2 may put
// e one off near a power of two), and log(1 + f) for f = m - 1.
const char* kMathLogCore = R"(float vt_frexp(float x, out float e)
{
    e = floor(log2(x));
    float m = vt_ldexp(x, -e);
    if (m >= 1.41421356) { m *= 0.5; e += 1.0; }
    if (m >= 1.41421356) { m *= 0.5; e += 1.0; }
    if (m < 0.70710678) { m *= 2.0; e -= 1.0; }
    return m;
}
float vt_log1pr(float f)
{
    float z = f * f;
    float y = ((((((((7.0376836292e-2 * f - 1.1514610310e-1) * f + 1.1676998740e-1) * f - 1.2420140846e-1) * f + 1.4249322787e-1) * f - 1.6668057665e-1) * f + 2.0000714765e-1) * f - 2.4999993993e-1) * f + 3.3333331174e-1) * f * z;
    return y - 0.5 * z;
}
)";
// The special cases come first because vt_frexp needs a finite x above zero; only infinity exceeds
// 3.4028235e38. ln 2 is split into 0.693359375 - 2.12194440e-4, and the small parts are summed
// before the large one so that little is lost. For x = 8, e = 3 and f = 0 give -0.00063658 +
// 2.08007813 = 2.0794415.
const char* kMathLog = R"(float vt_log(float x)
{
    if (x == 0.0) return -1.0 / 0.0;
    if (x < 0.0) return 0.0 / 0.0;
    if (x > 3.4028235e38) return x;
    float e;
    float f = vt_frexp(x, e) - 1.0;
    return (f + (vt_log1pr(f) - 2.12194440e-4 * e)) + 0.693359375 * e;
}
)";
// 0.44269504 is log2(e) - 1, so y and f are scaled by the small part and then added once more
// whole, which rounds less than one product with 1.4427. At a power of two f and y are 0 and the
// result is exactly e: x = 8 gives 3.
const char* kMathLog2 = R"(float vt_log2(float x)
{
    if (x == 0.0) return -1.0 / 0.0;
    if (x < 0.0) return 0.0 / 0.0;
    if (x > 3.4028235e38) return x;
    float e;
    float f = vt_frexp(x, e) - 1.0;
    float y = vt_log1pr(f);
    return (((y * 0.44269504088896341 + f * 0.44269504088896341) + y) + f) + e;
}
)";
// pow(x, y) = 2^(y log2 x). log2 x = e + h + l to about 2^-40 (s on a grid
// of 2^-16 times 10 bits of log2(e) is exact; h on a grid of 2^-12, l split
// again on 2^-24), y = 4096 q + r + f1 + f2 (q, r whole,
// f1 on a grid of 2^-12), so that the large products are exact and their
// whole parts go to the exponent, the fractions being summed without loss;
// a product too large to be exact gives a result that overflows anyway.
const char* kMathPow = R"(void vt_acc(inout float n, inout float fr, float t)
{
    float k = floor(t + 0.5);
    fr += t - k;
    float k2 = floor(fr + 0.5);
    fr -= k2;
    n += k + k2;
}
float vt_pow(float x, float y)
{
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    float ax = abs(x), ay = abs(y);
    bool whole = floor(y) == y;
    if (x < 0.0 && !whole) return 0.0 / 0.0;
    float sgn = vt_negative(x) && whole && ay < 16777216.0 && fract(y * 0.5) != 0.0 ? -1.0 : 1.0;
    if (ay > 3.4028235e38) return ax == 1.0 ? 1.0 : ((ax > 1.0) == (y > 0.0) ? 1.0 / 0.0 : 0.0);
    float big = y < 0.0 ? 0.0 : (y > 0.0 ? 1.0 / 0.0 : y);
    float small = y < 0.0 ? 1.0 / 0.0 : (y > 0.0 ? 0.0 : y);
    if (ax == 0.0) return sgn * small;
    if (ax > 3.4028235e38) return sgn * big;
    float e;
    float f = vt_frexp(ax, e) - 1.0;
    // log(1 + f) = 2 atanh(s), s = f / (2 + f) = sh + sl
    float s = f / (2.0 + f);
    float sh = floor(s * 65536.0 + 0.5) * (1.0 / 65536.0);
    float fh = floor(f * 1024.0 + 0.5) * (1.0 / 1024.0);
    float sl = (((f - 2.0 * sh) - sh * fh) - sh * (f - fh)) / (2.0 + f);
    float z = s * s;
    float rest = 2.0 * sl + s * z * (6.6666666667e-1 + z * (4.0e-1 + z * (2.8571428571e-1 + z * (2.2222222222e-1 + z * (1.8181818182e-1 + z * 1.5384615385e-1)))));
    float t = 2.0 * sh * 1.443359375;
    float h = floor(t * 4096.0 + 0.5) * (1.0 / 4096.0);
    float l = (t - h) + (2.0 * sh * -6.6433411104e-4 + rest * 1.4426950409);
    float lh = floor(l * 16777216.0 + 0.5) * (1.0 / 16777216.0);
    float ll = l - lh;
    float yi = floor(y);
    float yf = y - yi;
    float f1 = floor(yf * 4096.0) * (1.0 / 4096.0);
    float f2 = yf - f1;
    float q = floor(yi * (1.0 / 4096.0)) * 4096.0;
    float ri = yi - q;
    float n = 0.0, fr = 0.0;
    vt_acc(n, fr, yi * e);
    vt_acc(n, fr, f1 * e);
    vt_acc(n, fr, yi * h);
    vt_acc(n, fr, f1 * h);
    vt_acc(n, fr, q * lh);
    vt_acc(n, fr, ri * lh);
    vt_acc(n, fr, f2 * e + f2 * h + yf * lh + y * ll);
    return sgn * vt_ldexp(vt_expr(fr * 0.69314718056), n);
}
)";

// Ties the GLSL name that Printer::builtin() records to the text that defines it.
struct MathHelper {
    const char* name; // the GLSL name
    const char* text;
    // Emitted in list order and not followed further, so an entry must name indirect needs too,
    // and before their users: kMathLogCore calls vt_ldexp, hence kMathLdexp stands ahead of it.
    std::vector<const char*> needs; // texts emitted before
};

// The names must match those builtin() puts into math_; a recorded name without an entry here
// would leave the shader calling an undefined function.
const MathHelper kMathHelpers[] = {
    {"vt_asin", kMathAsin, {}},
    {"vt_acos", kMathAcos, {kMathAsin}},
    {"vt_atan2", kMathAtan2, {kMathAtanUnit, kMathNegative}},
    {"vt_exp", kMathExp, {kMathLdexp, kMathExpCore}},
    {"vt_log", kMathLog, {kMathLdexp, kMathLogCore}},
    {"vt_log2", kMathLog2, {kMathLdexp, kMathLogCore}},
    {"vt_pow", kMathPow, {kMathNegative, kMathLdexp, kMathExpCore, kMathLogCore}},
};

// The helpers of `used` with what they need, each once, and their vector
// forms.
std::string mathHelpers(const std::set<std::string>& used) {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    // Compares addresses and not contents, which works because each text is a single constant
    // shared by the entries that need it.
    std::set<const char*> done;
    auto emit = [&](const char* text) {
        if (done.insert(text).second)
            o << text;
    };
    const char* comp = "xyzw";
    for (const MathHelper& h : kMathHelpers) {
        // An unused helper prints nothing, though its text may still come out as another's need:
        // with acos alone, the scalar vt_asin is emitted without its vector forms.
        if (!used.count(h.name))
            continue;
        for (const char* t : h.needs)
            emit(t);
        emit(h.text);
        // These two take a second argument, and their vector forms take it as a vector of the same
        // size.
        const bool binary = std::string(h.name) == "vt_atan2" || std::string(h.name) == "vt_pow";
        for (int n = 2; n <= 4; ++n) {
            const std::string T = "vec" + std::to_string(n);
            // For n = 2 and vt_pow this prints vec2 vt_pow(vec2 a, vec2 b) { return
            // vec2(vt_pow(a.x, b.x), vt_pow(a.y, b.y)); }.
            o << T << " " << h.name << "(" << T << " a" << (binary ? ", " + T + " b" : "") << ") { return " << T << "(";
            for (int k = 0; k < n; ++k)
                o << (k ? ", " : "") << h.name << "(a." << comp[k] << (binary ? std::string(", b.") + comp[k] : "")
                  << ")";
            o << "); }\n";
        }
    }
    return o.str();
}

// Declares the sampler and the geometry uniforms of each input, then functions that take the
// input's index and pick the right one by comparison. The numbers in the uniform names are
// positions in Program::inputs, the same that imageIndex() returns, and whoever runs the shader
// has to set them by that order.
std::string samplingHelpers(int nInputs) {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    for (int i = 0; i < nInputs; ++i) {
        // q is a whole pixel position; relative to the origin it must lie within vt_size,
        // otherwise the result is transparent black. The half added hits the texel's centre:
        // origin 10, q = 12 and a texture width of 256 read at 2.5 / 256. Dividing by vt_texSize
        // and not vt_size allows a texture larger than the image.
        o << "uniform sampler2D vt_tex" << i << ";\n"
          << "uniform vec2 vt_origin" << i << ";\n"
          << "uniform vec2 vt_size" << i << ";\n"
          << "uniform vec2 vt_texSize" << i << ";\n"
          << "uniform vec2 vt_pixelSize" << i << ";\n"
          << "uniform vec2 vt_invPixelSize" << i << ";\n"
          << "vec4 vt_fetch" << i << "(vec2 q)\n{\n"
          << "    vec2 g = q - vt_origin" << i << ";\n"
          // "inside" with ordered comparisons, which a NaN fails, as on the CPU
          << "    if (g.x >= 0.0 && g.y >= 0.0 && g.x < vt_size" << i << ".x && g.y < vt_size" << i << ".y)\n"
          << "        return texture2D(vt_tex" << i << ", (g + 0.5) / vt_texSize" << i << ");\n"
          << "    return vec4(0.0);\n}\n";
    }
    // Prints a function that returns the numbered uniform for index i. An index without an input
    // yields a pixel size of 1 by 1, so products and ratios made with it stay finite.
    auto chain = [&](const std::string& ret, const std::string& what, const std::string& call) {
        o << ret << " " << what << "\n{\n";
        for (int i = 0; i < nInputs; ++i)
            o << "    if (i == " << i << ") return " << call << i << (call.back() == '(' ? "" : "") << ";\n";
        o << "    return " << (ret == "vec4" ? "vec4(0.0)" : "vec2(1.0)") << ";\n}\n";
    };
    // Defined even for a kernel without inputs, where it just returns zero, because the two
    // samplers below call it.
    o << "vec4 vt_fetch(int i, vec2 q)\n{\n";
    for (int i = 0; i < nInputs; ++i)
        o << "    if (i == " << i << ") return vt_fetch" << i << "(q);\n";
    o << "    return vec4(0.0);\n}\n";
    chain("vec2", "vt_ps(int i)", "vt_pixelSize");
    chain("vec2", "vt_invPs(int i)", "vt_invPixelSize");
    // Pixel k covers k to k + 1, so nearest takes the floor, while linear first subtracts 0.5 to
    // measure from pixel centres. With pixel size 1 and x = 2.3, nearest reads pixel 2; linear
    // gets q = 1.8, b = 1, t = 0.8 and mixes 0.2 of pixel 1 with 0.8 of pixel 2. Blending the
    // fetches here makes neighbours beyond the image's edge count as zero.
    o << "vec4 vt_nearest(int i, vec2 p)\n{\n"
         "    return vt_fetch(i, floor(p * vt_invPs(i)));\n}\n"
         "vec4 vt_linear(int i, vec2 p)\n{\n"
         "    vec2 q = p * vt_invPs(i) - 0.5;\n"
         "    vec2 b = floor(q);\n"
         "    vec2 t = q - b;\n"
         "    vec4 a = vt_fetch(i, b);\n"
         "    vec4 c = vt_fetch(i, b + vec2(1.0, 0.0));\n"
         "    vec4 d = vt_fetch(i, b + vec2(0.0, 1.0));\n"
         "    vec4 e = vt_fetch(i, b + vec2(1.0, 1.0));\n"
         "    vec4 lo = a + (c - a) * t.x;\n"
         "    vec4 hi = d + (e - d) * t.x;\n"
         "    return lo + (hi - lo) * t.y;\n}\n";
    return o.str();
}

// Picks a sample's channels in the layout main() writes them: one channel from red, two from red
// and alpha. Four need no swizzle.
const char* channelSwizzle(int n) {
    switch (n) {
    case 1:
        return ".r";
    case 2:
        return ".ra";
    case 3:
        return ".rgb";
    default:
        return "";
    }
}

// True for a non-empty block that holds nothing but declarations. Such a block is printed without
// braces, since its names would otherwise end with it and be unknown to the statements that
// follow.
bool isDeclarationGroup(const TIntermNode* n) {
    const TIntermBlock* b = dynamic_cast<const TIntermBlock*>(n);
    if (!b || b->statements().empty())
        return false;
    for (const TIntermNodePtr& s : b->statements())
        if (!dynamic_cast<const TIntermDeclaration*>(s.get()))
            return false;
    return true;
}

// Holds the state of one printing: the function order, the math helpers met and the loop numbers
// all pile up during print(), so a second text needs a fresh Printer.
class Printer {
public:
    // `watchLoops`: the form that discards the pixels whose loops the driver cut
    explicit Printer(const Program& prog, bool watchLoops = false)
        : prog_(prog), watchLoops_(watchLoops) {}
    std::string print();

private:
    // The prefix keeps kernel names apart from GLSL's keywords and built-ins and from the vt_
    // helpers.
    std::string name(const Symbol* s) const { return "k_" + s->name(); }
    // Since images are printed as int, overloads that differ just in an image's channel count
    // would get the same GLSL signature. The counts therefore go into the name: blur taking a
    // four-channel image becomes k_blur_img4.
    std::string functionName(const FunctionDecl* f) const {
        std::string n = "k_" + (f->library.empty() ? "" : f->library + "_") + f->name;
        for (const Symbol* p : f->params)
            if (p->type().isSampler())
                n += "_img" + std::to_string(p->type().getNominalSize());
        return n;
    }
    // Used for the prototype as well as the definition, so the two cannot drift apart. A parameter
    // that is neither out nor inout gets no qualifier, which GLSL takes as in.
    std::string signature(const FunctionDecl* f) const {
        std::string s = glslType(f->returnType) + " " + functionName(f) + "(";
        for (std::size_t i = 0; i < f->params.size(); ++i) {
            const Symbol* p = f->params[i];
            const TQualifier q = p->type().getQualifier();
            s += i ? ", " : "";
            s += q == EvqOut ? "out " : q == EvqInOut ? "inout "
                                                      : "";
            TType e = p->type();
            // glslType() gives the element type, and the size follows the name below.
            e.clearArrayness();
            s += glslType(e) + " " + name(p);
            if (p->type().isArray())
                s += "[" + std::to_string(p->type().getArraySize()) + "]";
        }
        return s + ")";
    }
    void collect(const FunctionDecl* f);
    std::string expr(const TIntermTyped* n);
    std::string constant(const TIntermConstantUnion* c);
    std::string builtin(const TIntermAggregate* a);
    void statement(const TIntermNode* n, int indent, std::ostringstream& o);
    void watchedLoop(const TIntermLoop* l, int indent, std::ostringstream& o);
    // Returns -1 for anything but a kernel input. A function's own image parameter is such a case:
    // in the shader it is an int variable that already holds an index, so it is printed by name.
    int imageIndex(const TIntermTyped* n) const {
        const TIntermSymbol* s = dynamic_cast<const TIntermSymbol*>(n);
        if (s && s->symbol()->kind() == SymbolKind::Input)
            for (std::size_t i = 0; i < prog_.inputs.size(); ++i)
                if (prog_.inputs[i] == s->symbol())
                    return int(i);
        return -1;
    }

    const Program& prog_;
    const bool watchLoops_;
    // What break and continue must know about the loop they leave or repeat.
    struct WatchedLoop {
        int id;
        std::string continues; // what a `continue` does first: a do-while's test
    };
    std::vector<WatchedLoop> loops_; // the watched loops being printed, innermost last
    // Never goes back, so nested and neighbouring loops get different vt_go names.
    int loopCount_ = 0;
    std::vector<const FunctionDecl*> order_; // callees first
    std::set<const FunctionDecl*> seen_;
    std::set<std::string> math_; // accurate math helpers called
};

// Walks the calls depth first and appends a function after its callees. Marking it as seen before
// the descent lists a shared callee once and would also end a cycle of calls.
void Printer::collect(const FunctionDecl* f) {
    if (!f || seen_.count(f))
        return;
    seen_.insert(f);
    for (const CallSite& c : f->calls)
        collect(c.callee);
    order_.push_back(f);
}

// A scalar is printed bare and anything larger as a constructor with its components in stored
// order, such as vec3(1.0, 0.5, (-2.0)).
std::string Printer::constant(const TIntermConstantUnion* c) {
    const TType& t = c->type();
    const int n = t.getInstanceSize();
    auto one = [&](int k) {
        const constUnion& u = c->value(k);
        switch (u.getType()) {
        case EbtFloat:
            return floatText(u.getFConst());
        case EbtInt:
            return intText(u.getIConst());
        default:
            return std::string(u.getBConst() ? "true" : "false");
        }
    };
    // The array test matters for an array of one element, which has to reach the error below and
    // not pass as a scalar.
    if (n == 1 && !t.isArray())
        return one(0);
    if (t.isArray())
        throw PrintError(c->getLine(), "array constants have no GLSL form");
    std::string s = glslType(t) + "(";
    for (int k = 0; k < n; ++k)
        s += (k ? ", " : "") + one(k);
    return s + ")";
}

// Special cases come first; a math built-in that none of them claims is printed as a GLSL call of
// the same name.
std::string Printer::builtin(const TIntermAggregate* a) {
    typedef BuiltinId Id;
    const BuiltinId id = a->builtin()->id;
    const std::string& n = a->builtin()->name;
    const auto& args = a->arguments();
    auto arg = [&](std::size_t i) { return expr(args[i].get()); };
    auto list = [&]() {
        std::string s;
        for (std::size_t i = 0; i < args.size(); ++i)
            s += (i ? ", " : "") + arg(i);
        return s;
    };
    auto imageArg = [&](std::size_t i) {
        const int idx = imageIndex(args[i].get());
        return idx >= 0 ? std::to_string(idx) : arg(i);
    };
    // Plain Sample is treated as linear. The helpers return a vec4, so the swizzle cuts it to the
    // channels of the result type: a three-channel sample of input 0 gives vt_linear(0, p).rgb.
    if (id == Id::SampleNearest || id == Id::SampleLinear || id == Id::Sample)
        return "vt_" + std::string(id == Id::SampleNearest ? "nearest" : "linear") + "(" + imageArg(0) + ", " + arg(1) +
               ")" + channelSwizzle(a->type().getNominalSize());
    // gl_FragCoord lies at pixel centres, so with origin 0 and pixel size 1 the first pixel has
    // coordinate 0.5. This is the position the samplers expect, where multiplying by the inverse
    // pixel size gives pixel units again.
    if (id == Id::OutCoord)
        return "((gl_FragCoord.xy + vt_outOrigin) * vt_outPixelSize)";
    // Without an argument the question is about the output, with one about that image.
    if (id == Id::PixelSize)
        return args.empty() ? "vt_outPixelSize" : "vt_ps(" + imageArg(0) + ")";
    if (id == Id::PixelAspectRatio) {
        const std::string ps = args.empty() ? "vt_outPixelSize" : "vt_ps(" + imageArg(0) + ")";
        return "(" + ps + ".x / " + ps + ".y)";
    }
    // The first argument decides; for an int or int vector the name becomes vt_i plus the
    // built-in's, as in vt_iabs, and intHelpers() defines it.
    const bool isInt = !args.empty() && args[0]->getBasicType() == EbtInt;
    if (isInt && (id == Id::Abs || id == Id::Sign || id == Id::Min || id == Id::Max || id == Id::Clamp))
        return "vt_i" + n + "(" + list() + ")";
    if (id == Id::SmoothStep)
        return "smoothstep(" + list() + ")";
    if (id == Id::InverseSqrt)
        return "inversesqrt(" + list() + ")";
    // atan with one argument is not caught here and stays GLSL's own; the form with two becomes
    // vt_atan2.
    if (id == Id::Asin || id == Id::Acos || id == Id::Exp || id == Id::Log || id == Id::Log2 || id == Id::Pow ||
        (id == Id::Atan && args.size() == 2)) {
        const std::string f = id == Id::Atan ? "vt_atan2" : "vt_" + n;
        // print() reads this set after the bodies are printed, to know which helper texts to emit.
        math_.insert(f);
        return f + "(" + list() + ")";
    }
    // Whatever is left and is no math function has no meaning inside a pixel's program.
    if (a->builtin()->cls != BuiltinClass::Math)
        throw PrintError(a->getLine(), "'" + n + "' is not available per pixel");
    return n + "(" + list() + ")";
}

// Returns the text of a subtree. Operators are wrapped in parentheses, so the tree's own grouping
// holds and GLSL's precedence plays no part.
std::string Printer::expr(const TIntermTyped* n) {
    if (!n)
        throw PrintError(0, "missing expression");
    if (auto* c = dynamic_cast<const TIntermConstantUnion*>(n))
        return constant(c);
    if (auto* s = dynamic_cast<const TIntermSymbol*>(n)) {
        // An input image has no variable of its own in the shader; its use turns into the plain
        // index number.
        const int idx = imageIndex(n);
        if (idx >= 0)
            return std::to_string(idx);
        return name(s->symbol());
    }
    if (auto* w = dynamic_cast<const TIntermSwizzle*>(n)) {
        // Offsets pick letters: 2 and 0 on v give (k_v).zx.
        std::string s = "(" + expr(w->operand().get()) + ").";
        for (int o : w->offsets())
            s += "xyzw"[o];
        return s;
    }
    if (auto* u = dynamic_cast<const TIntermUnary*>(n)) {
        const std::string e = expr(u->operand().get());
        switch (u->getOp()) {
        case EOpNegative:
            return "(-" + e + ")";
        case EOpPositive:
            return e;
        case EOpLogicalNot:
            return "(!" + e + ")";
        case EOpPostIncrement:
            return "(" + e + "++)";
        case EOpPostDecrement:
            return "(" + e + "--)";
        case EOpPreIncrement:
            return "(++" + e + ")";
        case EOpPreDecrement:
            return "(--" + e + ")";
        default:
            break;
        }
        throw PrintError(n->getLine(), std::string("operator ") + operatorString(u->getOp()));
    }
    if (auto* b = dynamic_cast<const TIntermBinary*>(n)) {
        const TIntermTyped* l = b->left().get();
        const TIntermTyped* r = b->right().get();
        // The basic type is the same for a scalar and a vector, so an int vector divided by an int
        // also takes the integer path.
        const bool intDiv = l->getBasicType() == EbtInt;
        const char* op = nullptr;
        switch (b->getOp()) {
        case EOpAdd:
            op = "+";
            break;
        case EOpSub:
            op = "-";
            break;
        // GLSL uses one sign for these products and chooses the kind by the operand types.
        case EOpMul:
        case EOpMatrixTimesMatrix:
        case EOpMatrixTimesVector:
        case EOpVectorTimesMatrix:
            op = "*";
            break;
        case EOpDiv:
            // Goes through the helper, whose overloads cover scalars, vectors and mixtures of
            // both, so that a zero divisor has a defined result.
            if (intDiv)
                return "vt_idiv(" + expr(l) + ", " + expr(r) + ")";
            op = "/";
            break;
        case EOpEqual:
            op = "==";
            break;
        case EOpNotEqual:
            op = "!=";
            break;
        case EOpLessThan:
            op = "<";
            break;
        case EOpGreaterThan:
            op = ">";
            break;
        case EOpLessThanEqual:
            op = "<=";
            break;
        case EOpGreaterThanEqual:
            op = ">=";
            break;
        case EOpLogicalAnd:
            op = "&&";
            break;
        case EOpLogicalOr:
            op = "||";
            break;
        case EOpAssign:
            op = "=";
            break;
        case EOpAddAssign:
            op = "+=";
            break;
        case EOpSubAssign:
            op = "-=";
            break;
        case EOpMulAssign:
        case EOpMatrixTimesMatrixAssign:
        case EOpVectorTimesMatrixAssign:
            op = "*=";
            break;
        case EOpDivAssign:
            // GLSL has no compound form that calls a helper, so a /= b on ints becomes (k_a =
            // vt_idiv(k_a, k_b)).
            if (intDiv) {
                const std::string lv = expr(l);
                return "(" + lv + " = vt_idiv(" + lv + ", " + expr(r) + "))";
            }
            op = "/=";
            break;
        case EOpComma:
            op = ",";
            break;
        // Printed without a clamp, unlike the indirect form below.
        case EOpIndexDirect:
            return expr(l) + "[" + expr(r) + "]";
        // The index is held within the array, vector or matrix columns. For an array of 4, a[i]
        // becomes k_a[vt_ci(k_i, 4)], and i = 9 reaches element 3.
        case EOpIndexIndirect: {
            const TType& lt = l->type();
            const int count = lt.isArray() ? lt.getArraySize() : lt.getNominalSize();
            return expr(l) + "[vt_ci(" + expr(r) + ", " + std::to_string(count) + ")]";
        }
        default:
            throw PrintError(n->getLine(), std::string("operator ") + operatorString(b->getOp()));
        }
        return "(" + expr(l) + " " + op + " " + expr(r) + ")";
    }
    if (auto* a = dynamic_cast<const TIntermAggregate*>(n)) {
        std::string args;
        auto list = [&]() {
            std::string s;
            for (std::size_t i = 0; i < a->arguments().size(); ++i)
                s += (i ? ", " : "") + expr(a->arguments()[i].get());
            return s;
        };
        switch (a->getOp()) {
        case EOpBuiltinCall:
            return builtin(a);
        case EOpFunctionCall:
            if (!a->function())
                throw PrintError(a->getLine(), "call without a function");
            return functionName(a->function()) + "(" + list() + ")";
        case EOpConstructRegion:
            throw PrintError(a->getLine(), "regions are not available per pixel");
        // The remaining operators are printed as constructors of the node's type, so a float3
        // built from two arguments becomes vec3(x, y) with those arguments.
        default:
            return glslType(a->type()) + "(" + list() + ")";
        }
    }
    // In an expression a selection is a ternary. A branch that is absent or no expression makes
    // the cast null, and expr(nullptr) throws.
    if (auto* s = dynamic_cast<const TIntermSelection*>(n))
        return "(" + expr(s->condition().get()) + " ? " +
               expr(dynamic_cast<const TIntermTyped*>(s->trueBlock().get())) + " : " +
               expr(dynamic_cast<const TIntermTyped*>(s->falseBlock().get())) + ")";
    throw PrintError(n->getLine(), "unsupported expression");
}

// Writes one statement with its line ends; indent counts steps of four blanks. A null node writes
// nothing, so callers that need a statement after a header add a lone semicolon themselves.
void Printer::statement(const TIntermNode* n, int indent, std::ostringstream& o) {
    if (!n)
        return;
    const std::string pad(indent * 4, ' ');
    if (auto* b = dynamic_cast<const TIntermBlock*>(n)) {
        // Printed at the same indent and in the enclosing scope, so the variables stay visible
        // afterwards.
        if (isDeclarationGroup(b)) {
            for (const TIntermNodePtr& s : b->statements())
                statement(s.get(), indent, o);
            return;
        }
        o << pad << "{\n";
        for (const TIntermNodePtr& s : b->statements())
            statement(s.get(), indent + 1, o);
        o << pad << "}\n";
        return;
    }
    if (auto* d = dynamic_cast<const TIntermDeclaration*>(n)) {
        const Symbol* s = d->symbol();
        if (s->kind() == SymbolKind::Constant)
            return; // uses are folded
        // Locals are always given a value: the initialiser if there is one, otherwise zero,
        // because GLSL leaves an unset variable undefined.
        TType e = s->type();
        e.clearArrayness();
        o << pad << glslType(e) << " " << name(s);
        if (s->type().isArray()) {
            // zeroed by a loop: a text the size of the array took the driver
            // minutes to read (arrays have no initialisers)
            const int n = s->type().getArraySize();
            o << "[" << n << "];\n"
              << pad << "for (int vt_z = 0; vt_z < " << n << "; ++vt_z)\n"
              << pad << "    " << name(s) << "[vt_z] = " << zeroOf(e) << ";\n";
            return;
        }
        o << " = " << (d->initializer() ? expr(d->initializer().get()) : zeroOf(e)) << ";\n";
        return;
    }
    if (auto* s = dynamic_cast<const TIntermSelection*>(n)) {
        // A ternary used as a statement is skipped here and reaches the expression case further
        // down.
        if (!s->isTernary()) {
            o << pad << "if (" << expr(s->condition().get()) << ")\n";
            statement(s->trueBlock().get(), indent + 1, o);
            if (!s->trueBlock())
                o << pad << "    ;\n";
            if (s->falseBlock()) {
                o << pad << "else\n";
                statement(s->falseBlock().get(), indent + 1, o);
            }
            return;
        }
    }
    if (auto* l = dynamic_cast<const TIntermLoop*>(n)) {
        // In the watched form one function prints the three kinds of loop, so the plain texts
        // below are not used.
        if (watchLoops_) {
            watchedLoop(l, indent, o);
            return;
        }
        switch (l->loopType()) {
        case ELoopFor: {
            // the header's declarations go in a scope of their own
            o << pad << "{\n";
            // Printed ahead of the loop and not in its header, since the initial part may be a
            // group of declarations that takes several lines.
            if (l->init())
                statement(l->init().get(), indent + 1, o);
            o << pad << "    for (; " << (l->condition() ? expr(l->condition().get()) : "true") << "; "
              << (l->step() ? expr(l->step().get()) : "") << ")\n";
            statement(l->body().get(), indent + 2, o);
            if (!l->body())
                o << pad << "        ;\n";
            o << pad << "}\n";
            return;
        }
        case ELoopWhile:
            o << pad << "while (" << expr(l->condition().get()) << ")\n";
            statement(l->body().get(), indent + 1, o);
            if (!l->body())
                o << pad << "    ;\n";
            return;
        case ELoopDoWhile:
            o << pad << "do\n";
            if (l->body())
                statement(l->body().get(), indent + 1, o);
            else
                o << pad << "    ;\n";
            o << pad << "while (" << expr(l->condition().get()) << ");\n";
            return;
        }
    }
    if (auto* b = dynamic_cast<const TIntermBranch*>(n)) {
        switch (b->branchType()) {
        case EBranchBreak:
            // Clearing the flag first tells the code after the loop that the kernel itself left
            // it. A break belongs to the innermost loop, which is the last on the stack.
            if (watchLoops_ && !loops_.empty())
                o << pad << "{ vt_go" << loops_.back().id << " = false; break; }\n";
            else
                o << pad << "break;\n";
            return;
        case EBranchContinue:
            // In a do-while the test sits at the end of the body, where continue would jump past
            // it, so it is repeated here. For the other kinds the text is empty, as their test
            // opens the next round.
            if (watchLoops_ && !loops_.empty() && !loops_.back().continues.empty())
                o << pad << "{ " << loops_.back().continues << " continue; }\n";
            else
                o << pad << "continue;\n";
            return;
        // Needs no flag: a return also skips the line after the loop that marks the pixel.
        case EBranchReturn:
            o << pad << "return";
            if (b->expression())
                o << " " << expr(b->expression().get());
            o << ";\n";
            return;
        }
    }
    // An expression as a statement, such as an assignment or a call. It comes last because the
    // cases above handle nodes with a form of their own.
    if (auto* t = dynamic_cast<const TIntermTyped*>(n)) {
        o << pad << expr(t) << ";\n";
        return;
    }
    throw PrintError(n->getLine(), "unsupported statement");
}

// A loop that says whether the driver cut it: `vt_goN` holds the loop's
// last test, a `break` clears it, and the loop ends by itself only where
// the test fails; a loop that ends with it set was ended by the driver
// after a round whose test held, and the pixel is marked. (A flag set only
// where the loop ends would not do: the driver's compiler sees no other way
// out of the loop and takes it as set.) The rounds are the loop's own, so
// the driver cuts it where it cuts the plain one.
void Printer::watchedLoop(const TIntermLoop* l, int indent, std::ostringstream& o) {
    const std::string pad(indent * 4, ' ');
    // Takes the number that the push below stores and then advances, so breaks inside the body
    // clear this same flag.
    const std::string go = "vt_go" + std::to_string(loopCount_);
    const std::string test = l->condition() ? expr(l->condition().get()) : "true";
    // For a condition i < 10 in the first loop this reads vt_go0 = (k_i < 10); if (!vt_go0) break;
    const std::string ends = go + " = " + test + "; if (!" + go + ") break;";
    // Must happen before the body is printed, because statement() looks here for the loop a break
    // or continue belongs to; the pop at the end gives the outer loop back.
    loops_.push_back({loopCount_++, l->loopType() == ELoopDoWhile ? ends : ""});
    o << pad << "{\n";
    if (l->loopType() == ELoopFor && l->init())
        statement(l->init().get(), indent + 1, o);
    o << pad << "    bool " << go << " = true;\n";
    // The step stays in the header so that continue still runs it, while the condition moves into
    // the body, where its result can be kept.
    o << pad << "    for (; ; " << (l->loopType() == ELoopFor && l->step() ? expr(l->step().get()) : "") << ")\n";
    o << pad << "    {\n";
    // for and while test before the body, do-while after it.
    if (l->loopType() != ELoopDoWhile)
        o << pad << "        " << ends << "\n";
    statement(l->body().get(), indent + 2, o);
    if (l->loopType() == ELoopDoWhile)
        o << pad << "        " << ends << "\n";
    o << pad << "    }\n";
    // vt_cut is a global of the shader, so a loop inside a called function marks the pixel as
    // well.
    o << pad << "    if (" << go << ")\n" << pad << "        vt_cut = true;\n" << pad << "}\n";
    loops_.pop_back();
}

// Builds the whole shader in the order GLSL needs, with declarations ahead of their uses:
// uniforms, helpers, the output variable, prototypes, functions, main(). Throws PrintError when
// the kernel cannot be printed.
std::string Printer::print() {
    const FunctionDecl* entry = prog_.findEntry(EntryPoint::EvaluatePixel);
    if (!entry || prog_.outputs.empty())
        throw PrintError(0, "the kernel has no evaluatePixel or no output");
    // the driver's compiler inlines every call; what it costs is weighed first
    if (const InliningLimit limit = checkDriverWork(*entry))
        throw PrintError(limit.line, limit.why);
    collect(entry);
    std::ostringstream o;
    o.imbue(std::locale::classic());
    o << "#version 120\n"
         "uniform vec2 vt_outOrigin;\n"
         "uniform vec2 vt_outPixelSize;\n";
    // Parameters and dependents are values set from outside under their k_ names; an array's size
    // goes after the name.
    auto uniform = [&](const Symbol* s) {
        TType e = s->type();
        e.clearArrayness();
        o << "uniform " << glslType(e) << " " << name(s);
        if (s->type().isArray())
            o << "[" << s->type().getArraySize() << "]";
        o << ";\n";
    };
    for (const Symbol* s : prog_.parameters)
        uniform(s);
    for (const Symbol* s : prog_.dependents)
        uniform(s);
    if (watchLoops_)
        o << "bool vt_cut; // a loop of this pixel was cut\n";
    // the bodies first: they tell which math helpers to emit
    std::ostringstream body;
    // statement() streams array sizes straight into this stream, so a size of 1024 must not come
    // out as 1,024.
    body.imbue(std::locale::classic());
    // Only the first output is printed. It is a global that evaluatePixel assigns and main()
    // reads.
    const Symbol* out = prog_.outputs[0];
    body << glslType(out->type()) << " " << name(out) << ";\n";
    // Prototypes for the gathered functions come first, so calls resolve whatever the order of the
    // definitions.
    for (const FunctionDecl* f : order_)
        body << signature(f) << ";\n";
    for (const FunctionDecl* f : order_) {
        body << signature(f) << "\n";
        if (f->definition && f->definition->body())
            statement(f->definition->body().get(), 0, body);
        else
            body << "{\n}\n";
    }
    o << intHelpers();
    o << mathHelpers(math_);
    // The count must come from the same list imageIndex() searches, or an index in the bodies
    // would have no sampler.
    o << samplingHelpers(static_cast<int>(prog_.inputs.size()));
    o << body.str();
    const int n = out->type().getNominalSize();
    const std::string v = name(out);
    o << "void main()\n{\n";
    if (watchLoops_)
        o << "    vt_cut = false;\n";
    // The output starts at zero, so a path through evaluatePixel that never writes it still gives
    // a defined pixel.
    o << "    " << v << " = " << zeroOf(out->type()) << ";\n    " << functionName(entry) << "();\n";
    // Spreads the output over RGBA. One channel becomes an opaque grey and two become grey with
    // alpha, so (0.5, 0.25) is written as (0.5, 0.5, 0.5, 0.25); three channels get alpha 1.
    switch (n) {
    case 1:
        o << "    gl_FragColor = vec4(" << v << ", " << v << ", " << v << ", 1.0);\n";
        break;
    case 2:
        o << "    gl_FragColor = vec4(" << v << ".xxx, " << v << ".y);\n";
        break;
    case 3:
        o << "    gl_FragColor = vec4(" << v << ", 1.0);\n";
        break;
    default:
        o << "    gl_FragColor = " << v << ";\n";
        break;
    }
    // Tested after the entry function has returned, when its loops have had their chance to set
    // the mark. A discarded pixel leaves the framebuffer as it was.
    if (watchLoops_)
        o << "    if (vt_cut)\n        discard;\n";
    o << "}\n";
    return o.str();
}

} // namespace

// Passes vertices on without a transform, so they have to be given in clip coordinates. The text
// is made once and the reference stays valid until the program ends.
const std::string& GLSLPerPixelCompiledFunctions::vertexSource() {
    static const std::string s = "#version 120\nvoid main()\n{\n    gl_Position = gl_Vertex;\n}\n";
    return s;
}

// Produces the plain shader, the loop information and, where needed, the watched shader. Null is
// tested before isValid() and name() are used.
GLSLPerPixelFunctionsBackEndCompiler::GLSLPerPixelFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel) {
    if (!kernel)
        QEL_THROW_PARAMETER("no kernel to compile");
    if (!kernel->isValid())
        QEL_THROW_PARAMETER("kernel '" + kernel->name() + "' has errors and cannot be compiled");
    std::string source, watched;
    GLSLLoopRounds rounds;
    try {
        Printer p(kernel->program());
        source = p.print();
        rounds = GLSLLoopRounds::of(kernel->program());
        // A kernel without loops, or with rounds known before the frame, leaves the watched text
        // empty. The second form gets its own Printer because the first one's loop numbers and
        // function list are already filled.
        if (rounds.hasLoops() && !rounds.knownBeforeFrame())
            watched = Printer(kernel->program(), true).print();
    } catch (const PrintError& e) {
        QEL_THROW_PARAMETER("kernel '" + kernel->name() + "', line " + std::to_string(e.line) + ": " + e.what());
    }
    functions_.reset(new GLSLPerPixelCompiledFunctions(source, kernel->kernelInterface(), rounds, watched));
}

} // namespace Tansic
} // namespace QEL
