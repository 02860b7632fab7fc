/*
 * Computes, one pixel at a time, what a blend mode gives for a source and a backdrop in straight
 * (unpremultiplied) RGBA. The small vector helpers feed blend, which picks a formula by mode
 * number; modes 3 to 26 work out a blended colour B and hand it to composite, which weights it by
 * the two alphas. harness calls blend and can then combine the result with the backdrop through
 * normal. pairs supplies inputs, the same list on each call. No state is kept between calls, so a
 * result depends on its arguments alone.
 */
#pragma once
// The blend modes written out from their formulas, independent of the kernel
// texts: the reference the blend kernels are held to on the CPU and the GPU.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace blendref {

struct V3 {
    float r, g, b;
};
struct Px {
    float r, g, b, a;
    V3 rgb() const { return {r, g, b}; }
};

inline V3 map(V3 v, float (*f)(float)) {
    return {f(v.r), f(v.g), f(v.b)};
}
template <class F>
V3 zip(V3 a, V3 b, F f) {
    return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)};
}
inline V3 add(V3 a, V3 b) {
    return zip(a, b, [](float x, float y) { return x + y; });
}
inline V3 sub(V3 a, V3 b) {
    return zip(a, b, [](float x, float y) { return x - y; });
}
inline V3 mul(V3 a, V3 b) {
    return zip(a, b, [](float x, float y) { return x * y; });
}
inline V3 scale(V3 a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}
inline V3 all(float s) {
    return {s, s, s};
}
// A NaN stays NaN: its comparisons are false, and std::max and std::min then return their first
// argument. With the arguments swapped it would become a bound and go unnoticed.
inline float clamp01(float x) {
    return std::min(std::max(x, 0.0f), 1.0f);
}
inline V3 clamp01(V3 v) {
    return {clamp01(v.r), clamp01(v.g), clamp01(v.b)};
}
inline float step(float e, float x) {
    return x >= e ? 1.0f : 0.0f;
}
inline V3 step(V3 e, V3 x) {
    return zip(e, x, [](float a, float b) { return step(a, b); });
}
// Doubles as the joint coverage of two alphas: 0.5 and 0.25 give 0.625. For alphas in 0..1 it is 0
// only where both are 0, so it serves as the test before dividing by coverage.
inline float scr(float a, float b) {
    return a + b - a * b;
}
inline V3 scr(V3 a, V3 b) {
    return sub(add(a, b), mul(a, b));
}
// The weights sum to 1, so adding k to all three channels raises the luminance by k. setLum and
// modes 20 and 21 depend on that.
inline float lum(V3 c) {
    return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}
inline float minc(V3 c) {
    return std::min(std::min(c.r, c.g), c.b);
}
inline float maxc(V3 c) {
    return std::max(std::max(c.r, c.g), c.b);
}
inline V3 mix(V3 a, V3 b, float t) {
    return add(a, scale(sub(b, a), t));
}
// Zero has its own result instead of counting as positive; mode 24 needs it for a backdrop of
// exactly 0.5.
inline float signf(float x) {
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

const Px kTransparent{0.0f, 0.0f, 0.0f, 0.0f};

// C(S, D, B); transparent black where both alphas are 0.
inline Px composite(Px S, Px D, V3 B) {
    const float cover = scr(S.a, D.a);
    if (cover == 0.0f) return kTransparent;
    // The final weights are S.a(1 - D.a), S.a D.a and D.a(1 - S.a) for S, B and D, each over
    // cover, and sum to 1. With alphas 0.5 and 0.25, m is 0.8 and the result alpha 0.625.
    const float m = S.a / cover;
    const V3 s = add(scale(S.rgb(), 1.0f - D.a), scale(B, D.a));
    const V3 c = mix(D.rgb(), s, m);
    return {c.r, c.g, c.b, D.a + (1.0f - D.a) * S.a};
}

inline Px normal(Px S, Px D) {
    const float cover = scr(S.a, D.a);
    if (cover == 0.0f) return kTransparent;
    const float f = (S.a - S.a * D.a) / cover;
    const V3 c = mix(D.rgb(), S.rgb(), f);
    return {c.r, c.g, c.b, D.a + (1.0f - D.a) * S.a};
}

// Ascending order by value (ties keep their order: the swaps are strict).
inline V3 sorted(V3 c) {
    if (c.r > c.g) std::swap(c.r, c.g);
    if (c.g > c.b) std::swap(c.g, c.b);
    // The first pair needs a second look, since the middle swap may have brought the smallest
    // value into g: 0.9, 0.5, 0.1 becomes 0.5, 0.9, 0.1, then 0.5, 0.1, 0.9, and only here 0.1,
    // 0.5, 0.9.
    if (c.r > c.g) std::swap(c.r, c.g);
    return c;
}

// Pulls channels back into 0..1 by scaling them about L, which keeps the luminance when L is that
// of c. With L 0.3 and a minimum of -0.1 the factor is 0.3 / 0.4 = 0.75 and the minimum lands on
// 0. Both extremes are measured before either rescale, so when both limits are passed the two
// factors multiply.
inline V3 clipLum(V3 c, float L) {
    const V3 s = sorted(c);
    if (s.r < 0.0f) c = add(all(L), scale(sub(c, all(L)), L / (L - s.r)));
    if (s.b > 1.0f) c = add(all(L), scale(sub(c, all(L)), (1.0f - L) / (s.b - L)));
    return c;
}

inline V3 setLum(V3 c, float L) {
    return clipLum(add(c, all(L - lum(c))), L);
}

// Saturation set by the channel ranks: min -> 0, max -> s, mid scaled.
inline V3 setSat(V3 c, float s) {
    // The pointers lead into the by-value parameter, and results go to out, so the ranks and
    // values read here are not disturbed by the writes.
    float* ch[3] = {&c.r, &c.g, &c.b};
    int idx[3] = {0, 1, 2};
    // same three conditional swaps as the sort, on indices
    if (*ch[idx[0]] > *ch[idx[1]]) std::swap(idx[0], idx[1]);
    if (*ch[idx[1]] > *ch[idx[2]]) std::swap(idx[1], idx[2]);
    if (*ch[idx[0]] > *ch[idx[1]]) std::swap(idx[0], idx[1]);
    const float lo = *ch[idx[0]], mid = *ch[idx[1]], hi = *ch[idx[2]];
    float out[3] = {0.0f, 0.0f, 0.0f};
    // A grey has no spread and stays 0 in all channels, which also avoids 0 / 0. Otherwise, for
    // example, (0.2, 0.8, 0.5) with s = 0.3 gives (0, 0.3, 0.15): the middle is 0.3 * 0.3 / 0.6.
    if (hi > lo) {
        out[idx[1]] = (mid - lo) * s / (hi - lo);
        out[idx[2]] = s;
    }
    return {out[0], out[1], out[2]};
}

// The same rescaling as clipLum, but about the colour's own luminance, so the caller must have
// shifted B to the wanted luminance first.
inline V3 colourClip(V3 B) {
    const float L = lum(B), n = minc(B), x = maxc(B);
    if (n < 0.0f) B = add(all(L), scale(sub(B, all(L)), L / (L - n)));
    if (x > 1.0f) B = add(all(L), scale(sub(B, all(L)), (1.0f - L) / (x - L)));
    return B;
}

// The same tiny term above and below makes 0 / 0 come out as 1. A nonzero value over 0 becomes
// huge, and the callers clamp it.
inline V3 safeDivide(V3 n, V3 d) {
    return zip(n, d, [](float a, float b) { return (a + 1.17549435e-15f) / (b + 1.17549435e-15f); });
}
// Here the term is in the divisor alone, so 0 / 0 gives 0, unlike safeDivide. The two cannot be
// exchanged without changing the modes at black and white.
inline V3 safeDivideClamp(V3 n, V3 d) {
    return clamp01(zip(n, d, [](float a, float b) { return a / (b + 1.17549435e-5f); }));
}

inline Px blend(int mode, Px S, Px D) {
    const V3 s = S.rgb(), d = D.rgb();
    const V3 one = all(1.0f), half = all(0.5f);
    switch (mode) {
    case 0:
        return S;
    case 1:
        return normal(S, D);
    case 2:
        return kTransparent;
    case 3:
        return composite(S, D, zip(s, d, [](float a, float b) { return std::min(a, b); }));
    case 4:
        return composite(S, D, mul(d, s));
    case 5:
        // With s 0.6 and d 0.5 this is 1 - 0.4 / 0.5 = 0.2. A black backdrop gives 0, except under
        // a source channel of 1, where the numerator is 0 and the result 1.
        return composite(S, D, clamp01(sub(one, safeDivideClamp(sub(one, s), d))));
    case 6:
        // Equals max(s + d - 1, 0) without a clamp: s 0.6 and d 0.7 give 0.6 - min(0.3, 0.6) =
        // 0.3.
        return composite(S, D, sub(s, zip(sub(one, d), s, [](float a, float b) { return std::min(a, b); })));
    case 7: {
        // k is 1 when d is no brighter than s, so the whole darker colour is taken, not the darker
        // channels. Equal luminances choose d, here and in mode 12.
        const float k = step(lum(d), lum(s));
        return composite(S, D, add(scale(s, 1.0f - k), scale(d, k)));
    }
    case 8:
        return composite(S, D, zip(s, d, [](float a, float b) { return std::max(a, b); }));
    case 9:
        return composite(S, D, sub(add(s, d), mul(s, d)));
    case 10:
        return composite(S, D, clamp01(safeDivideClamp(s, sub(one, d))));
    case 11:
        return composite(S, D, add(s, zip(d, sub(one, s), [](float a, float b) { return std::min(a, b); })));
    case 12: {
        const float k = step(lum(s), lum(d));
        return composite(S, D, add(scale(s, 1.0f - k), scale(d, k)));
    }
    case 13: {
        // The source picks the branch per channel: a doubled multiply below 0.5, a screen with 2s
        // - 1 from 0.5 up. Mode 15 is the same with s and d exchanged.
        const V3 k = step(half, s);
        return composite(S, D, add(mul(k, scr(clamp01(sub(scale(s, 2.0f), one)), d)), mul(sub(one, k), clamp01(scale(mul(s, d), 2.0f)))));
    }
    case 14: {
        const V3 k = step(half, d);
        const V3 burn = mul(s, sub(one, s));
        // The two pieces meet at 0.25, where both give 0.5. zip stands in for a one-argument map,
        // so the second argument is ignored.
        const V3 g = zip(s, s, [](float f, float) { return f < 0.25f ? ((16.0f * f - 12.0f) * f + 4.0f) * f : std::sqrt(f); });
        const V3 dodge = sub(g, s);
        return composite(S, D, add(sub(s, mul(mul(sub(one, k), sub(one, scale(d, 2.0f))), burn)), mul(mul(k, sub(scale(d, 2.0f), one)), dodge)));
    }
    case 15: {
        const V3 k = step(half, d);
        return composite(S, D, add(mul(k, scr(clamp01(sub(scale(d, 2.0f), one)), s)), mul(sub(one, k), clamp01(scale(mul(s, d), 2.0f)))));
    }
    case 16:
        return composite(S, D, zip(s, d, [](float a, float b) { return std::fabs(a - b); }));
    case 17:
        return composite(S, D, sub(add(s, d), scale(mul(s, d), 2.0f)));
    case 18: {
        const V3 o = sorted(s);
        // Takes the hue from d, and saturation and luminance from s. The saturation must be set
        // first, because setSat moves the luminance and setLum then restores it.
        return composite(S, D, setLum(setSat(d, o.b - o.r), lum(s)));
    }
    case 19: {
        const V3 o = sorted(d);
        return composite(S, D, setLum(setSat(s, o.b - o.r), lum(s)));
    }
    case 20:
        return composite(S, D, colourClip(add(d, all(lum(s) - lum(d)))));
    case 21:
        return composite(S, D, colourClip(add(s, all(lum(d) - lum(s)))));
    case 22: {
        const V3 k = step(half, d);
        // At d = 0 and s = 1 safeDivide sees 0 / 0 and returns 1, so lo is 0. The upper branch
        // likewise gives 1 at d = 1 and s = 0.
        const V3 lo = sub(one, clamp01(safeDivide(sub(one, s), scale(d, 2.0f))));
        const V3 hi = clamp01(safeDivide(s, sub(one, sub(scale(d, 2.0f), one))));
        return composite(S, D, add(mul(k, hi), mul(sub(one, k), lo)));
    }
    case 23:
        return composite(S, D, clamp01(sub(add(s, scale(d, 2.0f)), all(256.0f / 255.0f))));
    case 24: {
        // Below 0.5 the result is min(s, 2d), above it max(s, 2d - 1), and at exactly 0.5 it is s.
        // w is 1 where the backdrop's term wins: s 0.8 and d 0.3 give h 0, q 0, w 1 and so 0.6.
        const V3 h = step(half, d);
        const V3 q = step(scale(s, 0.5f), sub(d, scale(h, 0.5f)));
        const V3 w = add(sub(one, h), mul(map(sub(d, half), signf), q));
        return composite(S, D, add(mul(sub(scale(d, 2.0f), h), w), mul(sub(one, w), s)));
    }
    case 25: {
        // A threshold with a ramp 1/255 wide: channels below lo give 0, those at least 1/255 above
        // it give 1. With s and d both 0.5, lo is 0.49804 and the result 0.5.
        const V3 lo = scale(sub(one, d), 254.0f / 255.0f);
        return composite(S, D, clamp01(scale(mul(step(lo, s), sub(s, lo)), 255.0f)));
    }
    case 26:
        return composite(S, D, clamp01(add(s, d)));
    case 27:
        return {S.r, S.g, S.b, S.a * D.a};
    case 28:
        return {S.r, S.g, S.b, S.a * D.a * lum(d)};
    case 29:
        return {S.r, S.g, S.b, S.a * (1.0f - D.a)};
    case 30:
        return {S.r, S.g, S.b, S.a * (1.0f - D.a * lum(d))};
    case 31: {
        const float i = (1.0f - S.a) * D.a, o = scr(S.a, D.a);
        if (o == 0.0f) return kTransparent;
        const V3 c = scale(add(scale(s, i), d), 1.0f / o);
        return {c.r, c.g, c.b, o};
    }
    case 32: {
        const Px n = normal(S, D);
        if (n.a == 0.0f) return kTransparent;
        // The alpha is a plain sum without a clamp, so two opaque pixels give 2.
        return {n.r, n.g, n.b, S.a + D.a};
    }
    case 33: {
        const V3 c = zip(s, d, [](float a, float b) { return std::fabs(a - b); });
        return {c.r, c.g, c.b, S.a};
    }
    default:
        return kTransparent;
    }
}

// The harness: the mode, then for compositeResult 0 or 1 the normal composite.
inline Px harness(int mode, Px S, Px D, int compositeResult) {
    Px r = blend(mode, S, D);
    // A value of 2 returns the raw blend. Otherwise c works as a switch and must be 0 or 1: 0 puts
    // the backdrop over the blend result, 1 puts the result over the backdrop, as normal lays its
    // second argument on top.
    if (compositeResult != 2) {
        const float c = float(compositeResult);
        const Px s{c * D.r + (1 - c) * r.r, c * D.g + (1 - c) * r.g, c * D.b + (1 - c) * r.b, c * D.a + (1 - c) * r.a};
        const Px d{c * r.r + (1 - c) * D.r, c * r.g + (1 - c) * D.g, c * r.b + (1 - c) * D.b, c * r.a + (1 - c) * D.a};
        r = normal(s, d);
    }
    return r;
}

// Source and backdrop pairs: edge cases of the modes, both alphas 0, and a
// spread of ordinary values.
struct Pair {
    Px S, D;
};

// Nine fixed pairs and 55 generated ones make 64, which fills an 8 by 8 image in the pair layout.
inline std::vector<Pair> pairs() {
    std::vector<Pair> list = {
        {{0.2f, 0.6f, 0.9f, 1.0f}, {0.7f, 0.1f, 0.4f, 1.0f}}, // both opaque
        {{0.2f, 0.6f, 0.9f, 0.0f}, {0.7f, 0.1f, 0.4f, 0.0f}}, // both transparent
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {{0.5f, 0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}}, // linearLight: 0.5 - 1/255
        {{0.59f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.3f, 0.0f, 1.0f}}, // equal luminances
        {{0.25f, 1.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.75f, 0.25f}},
        {{1.0f, 1.0f, 1.0f, 0.3f}, {0.0f, 0.0f, 0.0f, 0.0f}}, // only the source covers
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.3f, 0.8f, 0.1f, 0.6f}}, // only the backdrop covers
        {{0.9f, 0.1f, 0.5f, 1.0f}, {0.9f, 0.1f, 0.5f, 1.0f}}, // equal colours
    };
    // deterministic spread
    std::uint32_t h = 12345u;
    auto next = [&h] {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on each
        // platform.
        h = h * 1664525u + 1013904223u;
        return float((h >> 8) & 0xffff) / 65535.0f;
    };
    for (int i = 0; i < 55; ++i) {
        Pair p;
        // A braced list is evaluated left to right, which fixes the order of the draws. An opaque
        // alpha draws nothing, so changing the 5 or the 7 below shifts the pairs that follow too.
        p.S = {next(), next(), next(), i % 5 == 0 ? 1.0f : next()};
        p.D = {next(), next(), next(), i % 7 == 0 ? 1.0f : next()};
        list.push_back(p);
    }
    return list;
}

} // namespace blendref
