// Kernels that together use every construct and built-in of the language,
// with the parameters and inputs they run with. Shared by the CPU tests and
// the CPU/GPU agreement tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"

namespace RuntimeTest {

// Holds a table of complete kernel programs for tests to walk, each entry carrying its source and
// what it needs to run. A caller takes an entry from corpus(), compiles its text, with the library
// text where there is one, gives each named input an image, and lets the entry's function fill a
// parameter set before the run. The table is built once and read-only, so tests share it without
// affecting each other. A separate kernel outside the table is meant to run with no parameters
// set, and comes with the pixel it must then produce.
struct CorpusEntry {
    // In each entry this is the same word that is passed to header(), so a failure reported by
    // name points at the kernel of that name. Nothing enforces the match; a new entry has to
    // repeat the word in both places.
    std::string name;
    std::string text;
    // The names must be spelled as the kernel declares them. They do not carry the channel count,
    // which stands only in the text: Channels declares its three inputs as image1, image2 and
    // image3. The list is empty for kernels that compute from outCoord() and parameters alone,
    // such as Generator and UniformFlow.
    std::vector<std::string> inputs; // input names, each gets a test image
    // Test it before calling: an entry written with {} holds no function, and calling an empty
    // std::function throws std::bad_function_call. The entries without one declare no parameters,
    // and the others set every parameter their kernel declares. Dependents are not set here, since
    // the kernel's evaluateDependents() computes them: Gaussian is given only radius and derives
    // taps and weights from it.
    std::function<void(Dravel::ParameterSet&)> parameters; // may be empty
    // Source of a library the kernel imports by name, kept apart from the kernel's own text. The
    // entry named Library uses it both ways, calling Tones::curve qualified and lift unqualified,
    // so name lookup has to work for each. Its constant is used inside the library only: lift(0.5)
    // is 0.5 * 0.9 + 0.1 = 0.55.
    std::string library; // library text, may be empty
};

// The name is pasted in unchecked as the kernel's identifier, so it must be a single valid
// identifier, without spaces or punctuation.
inline std::string header(const std::string& name) {
    // The result ends in a newline and has no brace, so the caller must append a body that opens
    // with one. Adding a line here would move every line number the compiler reports for these
    // kernels.
    return "<languageVersion : 1.0;>\nkernel " + name +
           " < namespace : \"Test\"; vendor : \"Morvane\"; version : 1; >\n";
}

// To add a kernel, append an entry whose five values follow the order of the struct's fields, as
// they are filled by position. Several kernels go to the edges of the language on purpose, with
// indices outside an array, integer division by zero, and side effects behind && and ||, so
// tidying such an expression removes a case from the tests.
inline const std::vector<CorpusEntry>& corpus() {
    // Built on the first call and kept until the program ends; C++ makes that first initialisation
    // safe when threads race for it. Gaussian shows why the numbers matter: radius 7.5 gives taps
    // = 8, so weights 9 to 12 are zero and the pixel loop breaks at i = 9. Its total counts each
    // weight but the first twice, because the pixel loop samples both sides of the centre, and the
    // weights used then add up to 1.
    static const std::vector<CorpusEntry> entries = {
        {"Premultiply", header("Premultiply") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 p = sampleNearest(src, outCoord());
        dst = float4(p.rgb * p.a, p.a);
    }
})",
         {"src"},
         {},
         ""},

        {"Sampling", header("Sampling") + R"({
    input image4 src;
    input image3 other;
    output pixel4 dst;
    parameter float2 shift;
    void evaluatePixel()
    {
        float2 p = outCoord() + shift;
        float4 a = sampleLinear(src, p);
        float3 b = sample(other, p * 0.75);
        float4 c = sampleNearest(src, p - float2(0.3, 0.7));
        float2 ps = pixelSize(src) + pixelSize();
        dst = a * 0.5 + float4(b, 1.0) * 0.25 + c * 0.25 + float4(ps, pixelAspectRatio(other), pixelAspectRatio()) * 0.01;
    }
})",
         {"src", "other"},
         [](Dravel::ParameterSet& s) { setParam(s, "shift", float2(-3.4f, 2.6f)); },
         ""},

        {"Gaussian", header("Gaussian") + R"({
    input image4 src;
    output pixel4 dst;
    parameter float radius;
    dependent float weights[13];
    dependent int taps;
    void evaluateDependents()
    {
        taps = int(ceil(radius));
        if (taps > 12) taps = 12;
        float sigma = max(radius / 3.0, 0.001);
        float total = 0.0;
        for (int i = 0; i <= 12; ++i) {
            weights[i] = i <= taps ? exp(-float(i * i) / (2.0 * sigma * sigma)) : 0.0;
            total += i == 0 ? weights[i] : 2.0 * weights[i];
        }
        for (int i = 0; i <= 12; ++i)
            weights[i] /= total;
    }
    void evaluatePixel()
    {
        float2 c = outCoord();
        float4 sum = sampleNearest(src, c) * weights[0];
        for (int i = 1; i <= 12; i++) {
            if (i > taps)
                break;
            float2 d = float2(float(i), 0.0) * pixelSize(src);
            sum += (sampleNearest(src, c - d) + sampleNearest(src, c + d)) * weights[i];
        }
        dst = sum;
    }
    region needed(region outputRegion, imageRef input) { return outset(outputRegion, float2(float(taps), 0.0)); }
    region changed(region inputRegion, imageRef input) { return outset(inputRegion, float2(float(taps), 0.0)); }
})",
         {"src"},
         [](Dravel::ParameterSet& s) { setParam(s, "radius", 7.5f); },
         ""},

        {"HSLRoundTrip", header("HSLRoundTrip") + R"({
    input image4 src;
    output pixel4 dst;
    parameter float hueShift;
    parameter float saturation;
    float hueToRGB(float p, float q, float t)
    {
        if (t < 0.0) t += 1.0;
        if (t > 1.0) t -= 1.0;
        if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
        if (t < 0.5) return q;
        if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
        return p;
    }
    void toHSL(float3 c, out float3 hsl)
    {
        float hi = max(max(c.r, c.g), c.b);
        float lo = min(min(c.r, c.g), c.b);
        hsl = float3(0.0, 0.0, (hi + lo) * 0.5);
        if (hi == lo)
            return;
        float d = hi - lo;
        hsl.y = hsl.z > 0.5 ? d / (2.0 - hi - lo) : d / (hi + lo);
        if (hi == c.r)
            hsl.x = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
        else if (hi == c.g)
            hsl.x = (c.b - c.r) / d + 2.0;
        else
            hsl.x = (c.r - c.g) / d + 4.0;
        hsl.x /= 6.0;
    }
    float3 fromHSL(float3 hsl)
    {
        if (hsl.y == 0.0)
            return float3(hsl.z);
        float q = hsl.z < 0.5 ? hsl.z * (1.0 + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
        float p = 2.0 * hsl.z - q;
        return float3(hueToRGB(p, q, hsl.x + 1.0 / 3.0), hueToRGB(p, q, hsl.x), hueToRGB(p, q, hsl.x - 1.0 / 3.0));
    }
    void evaluatePixel()
    {
        float4 c = sampleNearest(src, outCoord());
        float3 hsl;
        toHSL(c.rgb, hsl);
        hsl.x = fract(hsl.x + hueShift);
        hsl.y = clamp(hsl.y * saturation, 0.0, 1.0);
        dst = float4(fromHSL(hsl), c.a);
    }
})",
         {"src"},
         [](Dravel::ParameterSet& s) { setParam(s, "hueShift", 0.2f); setParam(s, "saturation", 1.3f); },
         ""},

        {"Blend3", header("Blend3") + R"({
    input image4 a;
    input image4 b;
    input image4 m;
    output pixel4 dst;
    parameter float amount;
    void evaluatePixel()
    {
        float2 p = outCoord();
        float4 x = sampleNearest(a, p);
        float4 y = sampleNearest(b, p);
        float t = sampleNearest(m, p).r * amount;
        float4 s = smoothStep(0.2, 0.8, y);
        dst = mix(x, y * s + step(0.5, x) * 0.1, clamp(t, 0.0, 1.0));
    }
})",
         {"a", "b", "m"},
         [](Dravel::ParameterSet& s) { setParam(s, "amount", 0.8f); },
         ""},

        {"MathBuiltins", header("MathBuiltins") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 v = sampleNearest(src, outCoord());
        float x = v.r * 0.9 + 0.05;
        float4 r = float4(0.0);
        r.x = sin(x) + cos(x) * 0.5 + tan(x * 0.5) + asin(x) * 0.25 + acos(x) * 0.125 + atan(x) + atan(x, v.g + 0.1);
        r.y = exp(x) * 0.1 + exp2(x) * 0.1 + log(x + 1.0) + log2(x + 1.0) + pow(x, 1.7) + sqrt(x) + inverseSqrt(x + 0.5);
        r.z = radians(x * 90.0) + degrees(x) * 0.001 + abs(x - 0.5) + sign(x - 0.5) + floor(x * 7.0) + ceil(x * 3.0)
            + fract(x * 5.3) + mod(x * 9.0, 2.5) + mod(v.gb * 4.0, 1.5).y;
        r.w = min(x, v.g) + max(x, v.b) + clamp(x * 2.0, 0.25, 0.75) + mix(x, v.g, 0.3) + step(0.4, x)
            + smoothStep(0.1, 0.9, x);
        float3 g = normalize(v.rgb + float3(0.1)) + cross(v.rgb, v.gba);
        r += float4(g, length(v) + distance(v.rg, v.ba) + dot(v, v));
        r.xy += min(v.xy, 0.5) + max(v.zw, float2(0.25)) + clamp(v.xy, float2(0.1), float2(0.9)) + mix(v.xy, v.zw, float2(0.25, 0.75));
        r.zw += step(v.xy, float2(0.5)) + smoothStep(float2(0.0), float2(1.0), v.zw) + abs(v.xy - 0.5) + sign(v.zw - 0.5);
        dst = r;
    }
})",
         {"src"},
         {},
         ""},

        {"Integers", header("Integers") + R"({
    input image4 src;
    output pixel4 dst;
    parameter int divisor;
    parameter int2 pair;
    parameter bool flip;
    parameter bool3 mask;
    void evaluatePixel()
    {
        float2 c = outCoord();
        int x = int(c.x) - 20;
        int y = int(c.y);
        int q = x / divisor + x / (y - 2) + (x * 7) / 3 - (-x) / 4;
        int3 v = int3(x, y, q) / int3(3, 0, -2) + abs(int3(x, -y, q)) + sign(int3(x, -y, 0));
        int3 w = clamp(v, -5, 9) + min(v, int3(2)) + max(v, 1) + min(x, y) + clamp(q, pair.x, pair.y);
        bool2 lt = lessThan(int2(x, y), pair);
        bool3 ge = greaterThanEqual(float3(c, 1.0), float3(10.0, 3.0, 1.0));
        bool any1 = any(lt) && !all(ge) || any(not(mask));
        bool3 eq = equal(ge, mask);
        bool4 ne = notEqual(float4(c, c), float4(c.y, c.x, 5.5, 0.0));
        int t = flip ? 1 : 0;
        float4 r = float4(float(q) / 16.0, float(w.x + w.y + w.z) / 32.0, float(int(-2.7) + int(2.7) + t), 0.0);
        if (any1 && eq.x != eq.z || ne.w && lessThanEqual(int2(x), int2(0)).y)
            r.w += 0.5;
        if (all(greaterThan(int2(y, x), int2(1, -3))) && notEqual(lt, bool2(true)).x)
            r.w += 0.25;
        if (x == y || float(x) == c.y) r.w -= 1.0;
        dst = r + float4(bool(t) ? 0.125 : 0.0) + float4(float(true), float(false), 0.0, 0.0);
    }
})",
         {"src"},
         [](Dravel::ParameterSet& s) {
             // Zero on purpose: x / divisor then divides by zero at every pixel, besides the zero
             // in the middle lane of int3(3, 0, -2) and x / (y - 2) where y is 2. Any other value
             // would leave out the case of a zero divisor that is known only at run time.
             setParam(s, "divisor", 0);
             // Serves as the bounds of clamp(q, pair.x, pair.y), so the first must not exceed the
             // second. It is also compared with (x, y): x is the column less 20, so x < -3 holds
             // up to column 16 (x = -4) and fails from column 17 (x = -3).
             setParam(s, "pair", int2(-3, 4));
             // Makes t = 1, so bool(t) adds 0.125 to each lane. The third lane is int(-2.7) +
             // int(2.7) + t, which is -2 + 2 + 1 = 1 when conversion truncates toward zero, but
             // would be 0 if it rounded down.
             setParam(s, "flip", true);
             // The false in the middle makes any(not(mask)) true, so any1 is true at every pixel
             // whatever lt and ge hold. The true in the last lane matches ge.z, which compares 1.0
             // with 1.0, so eq.x != eq.z turns on c.x < 10 alone.
             setParam(s, "mask", bool3(true, false, true));
         },
         ""},

        {"Matrices", header("Matrices") + R"({
    input image4 src;
    output pixel4 dst;
    parameter float2x2 m2;
    parameter float3x3 m3;
    parameter float4x4 m4;
    void evaluatePixel()
    {
        float4 v = sampleNearest(src, outCoord());
        float2x2 a = float2x2(v.x, v.y, v.z, v.w) * m2;
        float2x2 b = float2x2(v.xy, v.zw);
        float3x3 c = float3x3(2.0) + m3;
        float4x4 d = m4 * float4x4(0.5);
        float2 r2 = a * v.xy + v.zw * b + matrixCompMult(a, b)[1];
        float3 r3 = c * v.rgb + v.gba * c;
        c *= m3;
        int k = int(v.x * 3.0);
        r3 += c[k] + c[2].zxy;
        float4 r4 = d * v + v * d;
        a[1] = float2(1.0, 2.0);
        a[k - 1].y += 0.5;
        d[3][k] = 7.0;
        b = -b / 2.0 + a - 1.0;
        dst = float4(r2, r3.x + r3.y, r3.z) * 0.1 + r4 * 0.01 + float4(b[0], b[1]) + float4(d[3].xyz, 0.0) * 0.01;
    }
})",
         {"src"},
         [](Dravel::ParameterSet& s) {
             // Not symmetric (0.5 against -0.25), and neither are the two matrices below, so
             // swapping rows and columns or the operands of a product changes the pixels. An
             // identity or symmetric matrix would hide such a mix-up.
             setParam(s, "m2", float2x2({1.0f, 0.5f, -0.25f, 2.0f}));
             // Used twice in the kernel: added into c, then multiplied in by c *= m3. The products
             // with v are taken before that multiplication and the reads of c[k] and c[2] after
             // it, so r3 depends on both states of c.
             setParam(s, "m3", float3x3({1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 0.5f, -1.0f, 0.25f, 1.0f}));
             // The whole numbers can stand among the floats because a constant that float holds
             // exactly is not a narrowing conversion inside braces; an int variable there would
             // not compile.
             setParam(s, "m4", float4x4({1, 0, 0, 1, 0, 2, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0.25f, 1}));
         },
         ""},

        {"Arrays", header("Arrays") + R"({
    input image4 src;
    output pixel4 dst;
    parameter float curve[8];
    parameter int pick;
    dependent float table[4];
    dependent float3 colours[2];
    void evaluateDependents()
    {
        for (int i = 0; i < 4; ++i)
            table[i] = curve[i * 2] + float(pick);
        colours[0] = float3(curve[1], curve[3], curve[5]);
        colours[pick - 2].y = 0.75;
        table[pick + 10] = 9.0;
    }
    void evaluatePixel()
    {
        float4 v = sampleNearest(src, outCoord());
        int i = int(v.r * 10.0) - 2;
        float local[5];
        local[0] = v.g;
        for (int k = 1; k < 5; ++k)
            local[k] = local[k - 1] * 0.5 + curve[k + i];
        local[i * 3] = -1.0;
        float3 c = colours[i + 1];
        float4 r = float4(local[i], curve[i - 1], table[i], c.x + c.y);
        r.x += v[i] + v[pick];
        dst = r;
    }
})",
         {"src"},
         [](Dravel::ParameterSet& s) {
             // One value for each of the 8 elements declared, all different, so reading a wrong
             // element shows. With pick at 3, table[i] = curve[i * 2] + 3 gives 3.1, 3.3, 3.5 and
             // 3.7, and colours[0] is (0.2, 0.4, 0.6).
             setParam(s, "curve", std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
             // Chosen for the indices it makes: pick - 2 = 1 is the last element of colours, pick
             // + 10 = 13 lies past the 4 elements of table, and v[pick] is the alpha. Changing it
             // moves which accesses are in range.
             setParam(s, "pick", 3);
         },
         ""},

        {"ControlFlow", header("ControlFlow") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 v = sampleNearest(src, outCoord());
        if (v.a < 0.1) {
            dst = float4(1.0, 0.0, 0.0, 1.0);
            return;
        }
        int n = int(v.r * 8.0);
        float acc = 0.0;
        int i = 0;
        while (i < n) {
            i++;
            if (i == 3) continue;
            acc += float(i);
            if (acc > 12.0) break;
        }
        int j = 10;
        do {
            --j;
            acc += 0.125;
        } while (j > n);
        for (int a = 0, b = 5; a < b; a++, b--) {
            if (v.g > 0.5 && a == 1) continue;
            for (int c = 0; c < 3; ++c) {
                if (c > a) break;
                acc += 0.01;
            }
        }
        float side = 0.0;
        bool hit = v.b > 0.3 && (side += 1.0) > 0.0;
        bool other = v.b > 0.6 || (side += 2.0) > 0.0;
        float t = v.g > 0.5 ? (side += 4.0) : (side -= 0.5);
        float4 c = v;
        c.yx = c.xy;
        c.w++;
        c.x--;
        ++c.y;
        float post = c.z++;
        c *= 2.0;
        c -= float4(1.0);
        c /= 4.0;
        c += float4(post);
        dst = float4(acc / 16.0, side + t, float(hit) + float(other) * 2.0, 0.0) + c * 0.1;
    }
})",
         {"src"},
         {},
         ""},

        {"Functions", header("Functions") + R"({
    input image4 src;
    input image2 pair;
    output pixel3 dst;
    float twice(float x) { return 2.0 * x; }
    float2 twice(float2 x) { return x * 2.0; }
    int twice(int x) { return x + x; }
    void swap(inout float a, inout float b) { float t = a; a = b; b = t; }
    void split(float x, out float whole, out float part) { whole = floor(x); part = x - whole; }
    float firstAbove(float4 v, float limit)
    {
        for (int i = 0; i < 4; ++i)
            if (v[i] > limit)
                return float(i);
        return -1.0;
    }
    float3 fetch(image4 img, float2 p, float gain) { return sampleNearest(img, p).rgb * gain; }
    float bump(in float x) { x += 1.0; return x; }
    void evaluatePixel()
    {
        float2 p = outCoord();
        float4 v = sampleNearest(src, p);
        float a = v.r, b = v.g;
        swap(a, b);
        float w, f;
        split(v.b * 5.0, w, f);
        float2 q = sample(pair, p);
        swap(q.x, q.y);
        float k = 0.5;
        float kk = bump(k);
        dst = fetch(src, p + float2(1.0, 0.0), 0.5) + float3(a - b, twice(w) + f, firstAbove(v, 0.5))
            + float3(twice(q), float(twice(2))) * 0.1 + float3(k, kk, 0.0);
    }
})",
         {"src", "pair"},
         {},
         ""},

        {"Library", header("Library") + R"({
    import Tones;
    input image4 src;
    output pixel4 dst;
    parameter float gamma;
    void evaluatePixel()
    {
        float4 v = sampleNearest(src, outCoord());
        dst = float4(Tones::curve(v.rgb, gamma), lift(v.a));
    }
})",
         {"src"},
         [](Dravel::ParameterSet& s) { setParam(s, "gamma", 2.2f); },
         R"(<languageVersion : 1.0;>
library Tones
{
    const float LIFT = 0.1;
    float3 curve(float3 c, float g) { return pow(max(c, float3(0.0)), float3(1.0 / g)); }
    float lift(float x) { return x * (1.0 - LIFT) + LIFT; }
})"},

        {"Generator", header("Generator") + R"({
    output pixel4 dst;
    parameter float4 colour;
    parameter float scale;
    void evaluatePixel()
    {
        float2 p = outCoord() * scale;
        float checker = mod(floor(p.x) + floor(p.y), 2.0);
        dst = colour * checker + float4(fract(p), 0.0, 1.0) * (1.0 - checker);
    }
    region generated() { return region(float4(0.0, 0.0, 64.0, 32.0)); }
})",
         {},
         [](Dravel::ParameterSet& s) { setParam(s, "colour", float4(0.2f, 0.4f, 0.6f, 1.0f)); setParam(s, "scale", 0.25f); },
         ""},

        {"UniformFlow", header("UniformFlow") + R"({
    output pixel4 dst;
    parameter int count;
    float firstSteps(int n)
    {
        if (n > 7)
            return -1.0;
        float s = 0.0;
        for (int i = 0; i < n; ++i)
            s += float(i);
        return s;
    }
    void evaluatePixel()
    {
        float x = outCoord().x;
        float acc = 0.0;
        for (int i = 0; i < 10; ++i) {
            if (i >= count) break;
            acc += 1.0;
        }
        float v = 0.0;
        for (int i = 0; i < 4; ++i)
            v = v * 2.0 + x;
        int k = 0;
        while (k < 100) {
            k++;
            if (float(k) > x) break;
        }
        float w = 1.0;
        int j = 0;
        do {
            w *= 0.5;
            j++;
            if (j == 2) continue;
            w += 0.125;
        } while (j < count);
        if (count > 3)
            w += 2.0;
        dst = float4(acc + firstSteps(count), v, float(k), w);
    }
})",
         {},
         [](Dravel::ParameterSet& s) { setParam(s, "count", 4); },
         ""},

        {"Channels", header("Channels") + R"({
    input image1 grey;
    input image2 la;
    input image3 rgb;
    output pixel2 dst;
    void evaluatePixel()
    {
        float2 p = outCoord();
        float g = sampleNearest(grey, p);
        float2 l = sampleLinear(la, p + float2(0.25, 0.5));
        float3 c = sampleNearest(rgb, p);
        dst = float2(g + c.b, l.y * 0.5 + l.x * 0.25);
    }
})",
         {"grey", "la", "rgb"},
         {},
         ""},
    };
    // The reference stays valid for the rest of the program, so callers may keep it or pointers to
    // entries. For checking UniformFlow by hand, with count = 4: acc is 4 and firstSteps(4) is 0 +
    // 1 + 2 + 3 = 6, so the first lane is 10; v is 15 * x; w is 2.265625, where the continue at j
    // = 2 skips one addition of 0.125 but still reaches the loop's test.
    return entries;
}

// Parameters of several types with defaults, none set by the host: each run
// must read the defaults (zero where there is none); the dependent is
// computed from a parameter's default. dst = (0.25, -3, 0.125, 4.25).
inline const char* kDefaultsKernel = R"(<languageVersion : 1.0;>
kernel Defaults {
    output pixel4 dst;
    parameter float f < defaultValue : 0.25; >;
    parameter int i < minValue : -5; maxValue : 5; defaultValue : -3; >;
    parameter bool b < defaultValue : true; >;
    parameter float2 v < defaultValue : float2(0.5, 0.125); >;
    parameter float2x2 m < defaultValue : float2x2(1.0, 2.0, 3.0, 4.0); >;
    parameter float a[3] < defaultValue : 0.75; >;
    parameter float none;
    dependent float d;
    void evaluateDependents() { d = f * 2.0; }
    void evaluatePixel() { dst = float4(f + none, float(i), b ? v.y : -1.0, m[1][0] + a[2] + d); }
})";
inline const float kDefaultsExpected[4] = {0.25f, -3.0f, 0.125f, 4.25f};

} // namespace RuntimeTest
