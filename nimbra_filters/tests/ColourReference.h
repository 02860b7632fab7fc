/*
 * Computes the picture a filter should give from input planes and settings, with one free function
 * per filter or filter stage. Work that needs just the pixel's own values goes through map, whose
 * lambda changes four doubles in place; work that needs the position, neighbours or a second plane
 * goes through generate and reads the untouched inputs. The helpers near the top (bilinear and
 * nearest reads, HLS conversion) serve several filters, so a change there moves many expected
 * results. No state is kept between calls. The one tie between stages is the choke pair: the
 * second reads the two reaches that the first leaves in red and green.
 */
#pragma once
// Double-precision references of the colour, keying, keyer, ramp and liquify
// kernels, written from their formulas, over the planes of BlurReference.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "BlurReference.h"

namespace colourref {

using blurref::map;
using blurref::Plane;

typedef std::array<double, 3> D3;
typedef std::array<double, 4> D4;

inline double clamp01(double v) {
    return std::min(std::max(v, 0.0), 1.0);
}
// Uses floor, so negatives wrap upwards: -0.25 gives 0.75. The hue arithmetic below relies on
// this.
inline double fract(double v) {
    return v - std::floor(v);
}
// t is not limited, so values outside 0..1 extrapolate; callers clamp where that matters.
inline double mix(double a, double b, double t) {
    return a + (b - a) * t;
}
inline double luma(const double* v) {
    return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
}

// Bilinear read at world position (x, y): pixel centres at i + 0.5, reads
// outside the plane transparent black.
inline D4 linearAt(const Plane& p, double x, double y) {
    // Moves pixel centres onto whole numbers: x = 3.5 becomes 3 and reads pixel 3 alone, while x =
    // 4 becomes 3.5 and takes half of pixels 3 and 4.
    const double qx = x - 0.5, qy = y - 0.5;
    // floor, not a plain cast, keeps the weights in 0..1 left of the first centre: -0.3 gives
    // index -1 and weight 0.7.
    const int ix = int(std::floor(qx)), iy = int(std::floor(qy));
    const double fx = qx - ix, fy = qy - iy;
    D4 r{};
    for (int c = 0; c < 4; ++c)
        r[c] = mix(mix(p.at(ix, iy, c), p.at(ix + 1, iy, c), fx), mix(p.at(ix, iy + 1, c), p.at(ix + 1, iy + 1, c), fx), fy);
    return r;
}
inline D4 nearestAt(const Plane& p, double x, double y) {
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    return {p.at(ix, iy, 0), p.at(ix, iy, 1), p.at(ix, iy, 2), p.at(ix, iy, 3)};
}

// Every output pixel from its centre: f(x, y, out[4]).
template <class F>
Plane generate(const blurref::IntegerRect& rect, F&& f) {
    Plane out(rect);
    for (int y = rect.y(); y < int(rect.endY()); ++y)
        for (int x = rect.x(); x < int(rect.endX()); ++x) {
            // f receives whole pixel indices and adds the 0.5 itself; channels it leaves alone
            // come out as zero.
            double v[4] = {0, 0, 0, 0};
            f(x, y, v);
            for (int c = 0; c < 4; ++c) out.ref(x, y, c) = v[c];
        }
    return out;
}

// ---- colour correction

inline Plane brightnessContrast(const Plane& in, double brightness, double contrast) {
    const double sb = brightness / 255.0, sc = contrast * 0.005;
    // The result is a straight line through (x1, y1) and (x2, y2). Positive contrast pulls the
    // input ends together, negative contrast the output ends. Contrast 50 with brightness 0 gives
    // x1 = 0.25, x2 = 0.75, so slope 2 and intercept -0.5; contrast -50 gives slope 0.5 and
    // intercept 0.25.
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    if (sc >= 0) {
        x1 = sc - sb, x2 = 1 - sc - sb;
    } else {
        y1 = -sc + sb, y2 = 1 + sc + sb;
    }
    // At contrast 100 both input ends meet and the slope would divide by zero, so the line becomes
    // a step and c holds the step's position instead of the intercept.
    const bool threshold = std::fabs(x2 - x1) < 1e-9;
    const double slope = threshold ? 0.0 : (y2 - y1) / (x2 - x1);
    const double c = threshold ? x1 : y2 - slope * x2;
    return map(in, [&](double* v) {
        for (int i = 0; i < 3; ++i) v[i] = threshold ? (v[i] > c ? 1.0 : 0.0) : slope * v[i] + c;
    });
}

inline Plane tint(const Plane& in, D3 black, D3 white, double amount, bool clampInput) {
    if (clampInput)
        for (int i = 0; i < 3; ++i) black[i] = clamp01(black[i]), white[i] = clamp01(white[i]);
    return map(in, [&](double* v) {
        // Taken before the loop, because the loop overwrites the channels it is computed from. The
        // colour then moves by amount towards the point at l between black and white; alpha stays.
        const double l = luma(v);
        for (int i = 0; i < 3; ++i) v[i] += amount * (black[i] + (white[i] - black[i]) * l - v[i]);
    });
}

// Tables by channel; an empty table is the identity.
inline Plane curves(const Plane& in, const std::array<std::vector<double>, 4>& tables) {
    return map(in, [&](double* v) {
        for (int c = 0; c < 4; ++c) {
            if (tables[c].empty()) continue;
            const double p = v[c] * 255.0;
            // The lower entry stops at 254 so that entry i + 1 exists in a table of 256. t is not
            // held: v = 1.2 gives p = 306, i = 254 and t = 52, which extends the last segment in a
            // straight line.
            const double i = std::min(std::max(std::floor(p), 0.0), 254.0);
            const double t = p - i;
            const std::vector<double>& tb = tables[c];
            v[c] = tb[std::size_t(i)] + t * (tb[std::size_t(i) + 1] - tb[std::size_t(i)]);
        }
    });
}

// Mirrors the curve for negative values, where pow with a fractional exponent would give NaN.
inline double signedPow(double t, double k) {
    return (t < 0 ? -1.0 : 1.0) * std::pow(std::fabs(t), k);
}
inline Plane exposure(const Plane& in, D3 exposure, D3 offset, D3 gamma, double working, bool individual, bool bypass) {
    // When the channels are not individual, red's three settings drive green and blue too.
    if (!individual) exposure = {exposure[0], exposure[0], exposure[0]}, offset = {offset[0], offset[0], offset[0]},
                     gamma = {gamma[0], gamma[0], gamma[0]};
    const double w = bypass ? 1.0 : working;
    return map(in, [&](double* v) {
        for (int i = 0; i < 3; ++i) {
            // The value is raised to the working gamma, scaled in stops and offset, then taken
            // back by the inverse power together with the user's gamma. With w = 2, exposure 2, no
            // offset and gamma 1, 0.5 becomes 0.25, then 1, and ends at 1. gamma and w must not be
            // zero.
            const double lin = signedPow(v[i], w) * std::pow(2.0, exposure[i]) + offset[i];
            v[i] = signedPow(lin, (1.0 / gamma[i]) / w);
        }
    });
}

// ---- colour balance

inline Plane colourBalance(const Plane& in, const D3& shadow, const D3& mid, const D3& high, bool preserve) {
    const double EPS = 0.00001;
    D3 s, m, h;
    for (int i = 0; i < 3; ++i) s[i] = shadow[i] / 255.0, m[i] = mid[i] / 255.0, h[i] = high[i] / 255.0;
    auto lo = [](const D3& v) { return std::min({v[0], v[1], v[2]}); };
    auto hi = [](const D3& v) { return std::max({v[0], v[1], v[2]}); };
    const double middle = (lo(m) + hi(m)) / 2;
    D3 S, M, H;
    for (int i = 0; i < 3; ++i) {
        // With preserve, a setting counts relative to the other channels, so three equal sliders
        // in each range give S = 0, M = 0, H = 1 and change no colour. Otherwise a shadow of -51
        // gives S = 0.2 and lowers M by 0.1.
        if (preserve) {
            S[i] = hi(s) - s[i], M[i] = m[i] - middle, H[i] = 1 - h[i] + lo(h);
        } else {
            const double sp = -s[i], hp = -h[i];
            M[i] = m[i] - (sp + hp) / 2, S[i] = std::max(0.0, sp), H[i] = std::min(1.0, 1 + hp);
        }
    }
    struct Ch {
        double S, H, dx, fDx, fG, gamma, x1, y1, s0, s1;
    };
    std::array<Ch, 3> ch;
    for (int i = 0; i < 3; ++i) {
        Ch& k = ch[i];
        k.S = S[i], k.H = H[i];
        // Kept at EPS or more, since the ratio below divides by it even when the high end has
        // fallen to or under the low end.
        k.dx = std::max(H[i] - S[i], EPS);
        k.fDx = k.dx == 1.0 ? 1 : 0;
        // M = 100/255 gives a gamma of about 0.5, M = 0 exactly 1 and M = -100/255 about 2.
        k.gamma = std::exp(-0.6931 * M[i] / (100.0 / 255.0));
        k.fG = k.dx <= 0.01 || k.gamma == 1.0 ? 1 : 0;
        // x1 is where the curve changes from a cubic to the plain power; gamma 0.5 puts it at
        // about 2^-3 = 0.125. Close to gamma 1 the exponent would divide by nearly zero, so EPS
        // stands in for it.
        k.x1 = k.gamma >= 0.985 && k.gamma <= 1.015 ? EPS : std::exp(0.6931 * (1 + 1 / k.gamma / (k.gamma - 1)));
        k.y1 = std::pow(std::fabs(k.x1), k.gamma);
        k.s0 = std::exp(0.6931 / k.gamma);
        k.s1 = k.gamma * k.y1 / k.x1;
    }
    auto G = [&](const Ch& k, double c) {
        // For gamma below 1 the power is infinitely steep at zero. The cubic instead leaves zero
        // with slope s0 and arrives at y1 when c = x1, so the two parts meet in value.
        if (k.gamma <= 1 && c >= EPS && c + EPS <= k.x1) {
            const double B = c / k.x1, C = 1 - B;
            return k.s0 * k.x1 * B * C * C + k.y1 * B * B * (2 - B + C - k.s1 * k.x1 * C);
        }
        return std::pow(std::fabs(c), k.gamma);
    };
    return map(in, [&](double* v) {
        for (int c = 0; c < 4; ++c) v[c] = clamp01(v[c]);
        for (int i = 0; i < 3; ++i) {
            const Ch& k = ch[i];
            const double c = v[i];
            const double ratio = (c - k.S) / k.dx;
            const double inside = k.S <= c && c <= k.H ? 1 : 0;
            // The flags leave one of three terms: the straight ratio when fG is set, the curve on
            // c when the range is exactly 1 wide, or the curve on the ratio otherwise. Below S the
            // result is zero.
            const double L = inside * k.fG * ratio + k.fDx * (1 - k.fG) * G(k, c) + inside * (1 - k.fG) * (1 - k.fDx) * G(k, ratio);
            const double top = k.H <= c ? 1 : 0;
            // A collapsed range drops L altogether, leaving a step from 0 to 1 at H.
            const double kk = k.H >= k.S + EPS ? 1 : 0;
            v[i] = (1 - top) * L * kk + top;
        }
    });
}

// HLS as (hue, lightness, saturation). `lastWins`: the balance's tie rule
// (the last channel holding the maximum); otherwise the first wins.
inline D3 rgbToHls(const double* c, bool lastWins) {
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    const double l = (mx + mn) / 2;
    double s = mx - mn, h = 0;
    if (mx != mn) {
        // For values beyond 0..1 the divisor can be zero: a maximum of 1.5 with a minimum of 0.5
        // gives 2 - 2. The saturation then stays the plain difference.
        const double divisor = l <= 0.5 ? mx + mn : 2 - mx - mn;
        if (divisor != 0) s /= divisor;
        int sector = -1;
        for (int i = 0; i < 3; ++i)
            if (c[i] == mx && (lastWins || sector < 0)) sector = i;
        const double d = sector == 0 ? c[1] - c[2] : sector == 1 ? c[2] - c[0]
                                                                 : c[0] - c[1];
        h = (d / (mx - mn) + 2.0 * sector) / 6.0;
        if (h < 0) h += 1;
    }
    return {h, l, s};
}
inline double hlsValue(double m1, double m2, double x) {
    // Over the six sixths of the circle the value climbs from m1 to m2, holds for two, falls back
    // and stays at m1 for two.
    const double h = fract(x) * 6;
    return h < 1 ? mix(m1, m2, h) : h < 3 ? m2
                                : h < 4   ? mix(m1, m2, 4 - h)
                                          : m1;
}
inline D3 hlsToRgb(const D3& hls, bool lessOrEqual = false) {
    const double h = hls[0], l = hls[1], s = hls[2];
    if (s == 0) return {l, l, l};
    // At l = 0.5 both formulas give (1 + s) / 2, so the flag can alter the rounding alone.
    const bool low = lessOrEqual ? l <= 0.5 : l < 0.5;
    const double m2 = low ? (1 + s) * l : s + l - s * l;
    const double m1 = 2 * l - m2;
    // The channels read one curve a third of a turn apart. Hue 0, lightness 0.5, saturation 1
    // gives m1 = 0 and m2 = 1, hence (1, 0, 0).
    return {hlsValue(m1, m2, h + 1.0 / 3), hlsValue(m1, m2, h), hlsValue(m1, m2, h + 2.0 / 3)};
}

inline Plane colourBalanceHLS(const Plane& in, double hue, double saturation, double lightness) {
    return map(in, [&](double* v) {
        // Lightness comes first and moves the RGB values towards 0 or 1: +50 turns 0.4 into 0.7,
        // -50 turns it into 0.2. Hue and saturation are then taken from the moved colour.
        for (int i = 0; i < 3; ++i) v[i] = lightness < 0 ? v[i] * (1 + lightness * 0.01) : v[i] + (1 - v[i]) * lightness * 0.01;
        D3 hls = rgbToHls(v, true);
        hls[0] = fract(hls[0] + std::fmod(hue, 360.0) / 360.0);
        double t = hls[2] * saturation * 0.01;
        // Raising and lowering are not symmetrical. With saturation 50, s = 0.4 gives t = 0.2,
        // then 0.3, so s ends at 0.7; with -50, t = -0.2 and s ends at 0.2. A grey pixel has t = 0
        // and stays grey.
        if (t > 0) t = saturation * 0.01 - t;
        hls[2] += t;
        const D3 rgb = hlsToRgb(hls);
        for (int i = 0; i < 3; ++i) v[i] = rgb[i];
    });
}

// ---- alpha, keying and edges

inline Plane alphaLevels(const Plane& in, double b, double w, double outBlack, double outWhite, double gamma) {
    // Crossed points meet halfway and the ramp becomes a step; the comparisons below then catch
    // every ordinary value, so b == w is not divided by.
    if (b > w) b = w = (b + w) / 2;
    const double g = gamma > 0 ? 1 / gamma : 10;
    return map(in, [&](double* v) {
        double a = v[3] <= b ? 0.0 : v[3] >= w ? 1.0
                                               : (v[3] - b) / (w - b);
        // With b = 0.2, w = 0.6 and gamma 2, an alpha of 0.3 gives 0.25 and then 0.5. The output
        // ends may be reversed, which inverts the matte.
        a = std::pow(a, g);
        v[3] = clamp01(a * (outWhite - outBlack) + outBlack);
    });
}

inline Plane bevel(const Plane& in, double thickness, double angle, double intensity, const D3& colour) {
    const double f = fract(std::fmod(std::fmod(angle, 360.0) + 360.0, 360.0) / 360.0);
    std::array<std::pair<double, double>, 7> off;
    for (int i = 0; i < 7; ++i) {
        // Seven directions 15 degrees apart, from the angle plus 225 degrees to the angle plus 315
        // degrees.
        const double a = fract(f + 0.625 + i / 24.0) * 2 * M_PI;
        off[i] = {std::cos(a) * thickness, std::sin(a) * thickness};
    }
    return generate(in.rect, [&](int x, int y, double* v) {
        const double px = x + 0.5, py = y + 0.5;
        const D4 c = linearAt(in, px, py);
        double accum = 0;
        // Each direction adds the difference in alpha between two opposite points, so an area of
        // even alpha gets no shading. The ceil factor is 0 where the pixel itself is fully
        // transparent and 1 for other alphas up to 1.
        for (const auto& o : off)
            accum += (linearAt(in, px - o.first, py - o.second)[3] - linearAt(in, px + o.first, py + o.second)[3]) * std::ceil(c[3]);
        accum *= intensity / 7.0;
        for (int i = 0; i < 3; ++i) v[i] = clamp01(c[i] + accum * colour[i]);
        v[3] = c[3];
    });
}

struct Levels {
    double inBlack = 0, inWhite = 1, outBlack = 0, outWhite = 1, gamma = 1;
};
// The levels come by value because crossed input points are merged here. Unlike alphaLevels, just
// a gamma of exactly zero gets the exponent 10.
inline double levelOf(double x, Levels l) {
    if (l.inBlack > l.inWhite) l.inBlack = l.inWhite = (l.inBlack + l.inWhite) / 2;
    const double g = l.gamma != 0 ? 1 / l.gamma : 10;
    x = x <= l.inBlack ? 0.0 : x >= l.inWhite ? 1.0
                                              : (x - l.inBlack) / (l.inWhite - l.inBlack);
    return clamp01(std::pow(x, g) * (l.outWhite - l.outBlack) + l.outBlack);
}
struct DifferenceKey {
    int view = 0, accuracy = 1;
    D3 key{0, 0, 1};
    Levels partialA, partialB, matte;
};
inline Plane differenceKey(const Plane& in, const DifferenceKey& k) {
    const Levels identity;
    // Views 5, 1 and 3 show the final matte and the two partial mattes before their own levels, so
    // the matching set is replaced by one that changes nothing within 0..1.
    const Levels A = k.view == 5 ? identity : k.matte;
    const Levels F = k.view == 1 ? identity : k.partialA;
    const Levels B = k.view == 3 ? identity : k.partialB;
    const double keyHue = rgbToHls(k.key.data(), false)[0];
    return map(in, [&](double* v) {
        if (k.view == 0) return;
        double r[4] = {v[0], v[1], v[2], v[3]};
        if (k.accuracy == 2) {
            D3 hls = rgbToHls(v, false);
            // Turns the hue so that the key colour lands on blue (2/3), whatever it was; from here
            // on r[2] measures the key.
            hls[0] = fract(hls[0] + 2.0 / 3 - keyHue);
            const D3 rgb = hlsToRgb(hls);
            for (int i = 0; i < 3; ++i) r[i] = rgb[i];
        } else {
            // The cheaper way swaps whole channels, taking the key as green for hues over 60 up to
            // 180 degrees, blue over 180 up to 300, and red otherwise. A grey key has hue 0 and
            // counts as red.
            const double d = keyHue * 360;
            if (d > 60 && d <= 180)
                r[0] = v[2], r[1] = v[0], r[2] = v[1];
            else if (!(d > 180 && d <= 300))
                r[0] = v[1], r[1] = v[2], r[2] = v[0];
        }
        // Joins the partial mattes so that either can make the pixel opaque: 0.5 and 0.5 give
        // 0.75. With plain levels, a pure key pixel (0, 0, 1) gives 0 in both and so drops out.
        const double m = levelOf(1 - (1 - levelOf(r[0], F)) * (1 - levelOf(1 - r[2], B)), A);
        double a = 0;
        switch (k.view) {
        case 1:
        case 2:
            a = levelOf(r[0], F) * r[3];
            break;
        case 3:
        case 4:
            a = levelOf(1 - r[2], B) * r[3];
            break;
        case 7:
            v[3] = m * v[3];
            return;
        case 8:
            for (int i = 0; i < 4; ++i) v[i] = r[i];
            return;
        default:
            a = m * v[3];
        }
        v[0] = v[1] = v[2] = a;
        v[3] = 1;
    });
}

inline Plane findEdges(const Plane& in, const D4& bnd, double blend, bool invert) {
    // The inset keeps clamped positions inside the last pixel: a bound of 23 becomes 22.995, which
    // nearestAt floors to 22, while 23 itself would read outside.
    const double b0 = bnd[0] + 0.005, b1 = bnd[1] + 0.005, b2 = bnd[2] - 0.005, b3 = bnd[3] - 0.005;
    return generate(in.rect, [&](int x, int y, double* v) {
        auto P = [&](int dx, int dy, bool premultiplied = true) {
            const double px = std::min(std::max(x + 0.5 + dx, b0), b2), py = std::min(std::max(y + 0.5 + dy, b1), b3);
            D4 s = nearestAt(in, px, py);
            if (premultiplied)
                for (int i = 0; i < 3; ++i) s[i] *= s[3];
            return s;
        };
        const D4 centre = P(0, 0);
        double e[4];
        e[3] = centre[3];
        for (int i = 0; i < 3; ++i) {
            const double gx = 2 * (P(1, 0)[i] - P(-1, 0)[i]) + P(1, -1)[i] + P(1, 1)[i] - P(-1, -1)[i] - P(-1, 1)[i];
            const double gy = 2 * (P(0, 1)[i] - P(0, -1)[i]) + P(-1, 1)[i] + P(1, 1)[i] - P(-1, -1)[i] - P(1, -1)[i];
            // Flat areas keep the full alpha and strong gradients sink to 0, which is the inverted
            // look; without invert the next step flips it so that edges are bright. Holding e to
            // 0..alpha keeps it a valid premultiplied colour.
            e[i] = std::min(std::max(e[3] - std::sqrt(gx * gx + gy * gy), 0.0), e[3]);
            if (!invert) e[i] = e[3] - e[i];
        }
        for (int i = 0; i < 4; ++i) e[i] = mix(e[i], centre[i], blend);
        if (e[3] != 0)
            for (int i = 0; i < 3; ++i) e[i] /= e[3];
        const D4 straight = P(0, 0, false);
        // At full blend the input is returned directly, since colour under zero alpha was lost
        // when it was premultiplied and cannot be divided back.
        for (int i = 0; i < 4; ++i) v[i] = blend == 1.0 ? straight[i] : e[i];
    });
}

inline Plane sharpen(const Plane& in, double amount) {
    // The weights satisfy C + 4S = 1, so flat areas do not change: amount 16 gives C = 2 and S =
    // -0.25. Alpha is sharpened along with the premultiplied colour.
    const double C = 1 + amount / 16, S = (1 - C) / 4;
    const Plane pre = blurref::premultiply(in);
    return generate(in.rect, [&](int x, int y, double* v) {
        for (int c = 0; c < 4; ++c)
            v[c] = C * pre.at(x, y, c) + S * (pre.at(x + 1, y, c) + pre.at(x - 1, y, c) + pre.at(x, y + 1, c) + pre.at(x, y - 1, c));
        blurref::unpremultiply(v);
    });
}

// ---- ramp and composite

struct RampSettings {
    double start[2] = {0, 0}, end[2] = {1024, 1024};
    D4 startColor{0, 0, 0, 0}, endColor{1, 1, 1, 1};
    int shape = 0;
    double blend = 0, aspect = 1;
};
// Without dither (scatter 0).
inline Plane ramp(const Plane& in, const RampSettings& r) {
    double vx = r.end[0] - r.start[0], vy = r.end[1] - r.start[1];
    // Equal end points would leave a zero length to divide by, so a unit vector along x is used.
    // The check is repeated after the aspect, which can bring a horizontal ramp to zero.
    if (vx == 0 && vy == 0) vx = 1;
    vx *= r.aspect;
    if (vx * vx + vy * vy == 0) vx = 1, vy = 0;
    const double len2 = vx * vx + vy * vy;
    return generate(in.rect, [&](int x, int y, double* v) {
        const double qx = x + 0.5, qy = y + 0.5;
        const double dx = (qx - r.start[0]) * r.aspect, dy = qy - r.start[1];
        // Shape 1 is the distance from the start over the ramp's length; other shapes project onto
        // its direction. From (0, 0) to (23, 0), pixel 11 has its centre at 11.5 and gives t =
        // 0.5.
        double t = r.shape == 1 ? std::sqrt(dx * dx + dy * dy) / std::sqrt(len2) : (dx * vx + dy * vy) / len2;
        t = clamp01(t);
        for (int c = 0; c < 4; ++c) {
            // Alpha comes from the input, so the alphas of the two ramp colours have no effect.
            const double colour = c == 3 ? in.at(x, y, 3) : mix(r.startColor[c], r.endColor[c], t);
            v[c] = mix(colour, in.at(x, y, c), r.blend);
        }
    });
}

// Straight `top` over straight `bottom` (or the top alone).
inline Plane simpleComposite(const Plane& top, const Plane& bottom, bool swap, bool passThrough) {
    const Plane& t = swap ? bottom : top;
    const Plane& b = swap ? top : bottom;
    return generate(top.rect, [&](int x, int y, double* v) {
        const double ta = t.at(x, y, 3), ba = b.at(x, y, 3);
        // With passThrough false the pixel is t alone, after the swap, with its colour left
        // straight.
        if (!passThrough) {
            for (int c = 0; c < 4; ++c) v[c] = t.at(x, y, c);
            return;
        }
        // the bottom over the premultiplied top; alpha t.a + b.a - t.a b.a
        for (int c = 0; c < 3; ++c) v[c] = t.at(x, y, c) * ta * (1 - ba) + b.at(x, y, c) * ba;
        // b covers t here: with ta = 1 and ba = 0.25 the colour is 0.75 t + 0.25 b and alpha is 1.
        // The colour stays premultiplied.
        v[3] = ba + (1 - ba) * ta;
    });
}

// ---- invert, colour key, matrices

inline D3 hslOf(const double* c) {
    const D3 hls = rgbToHls(c, false);
    return {hls[0], hls[2], hls[1]};
}
inline D3 yiqOf(const double* c) {
    return {0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2], 0.596 * c[0] - 0.275 * c[1] - 0.321 * c[2],
            0.212 * c[0] - 0.523 * c[1] + 0.311 * c[2]};
}
inline Plane invert(const Plane& in, int space, const D4& C0, const D4& C1, double blend) {
    return map(in, [&](double* v) {
        double n[4];
        if (space == 0) {
            // Offset plus scale: C0 = 1 with C1 = -1 gives 1 - v. Alpha is changed in this space
            // alone; the other two copy it.
            for (int c = 0; c < 4; ++c) n[c] = C0[c] + C1[c] * v[c];
        } else if (space == 1) {
            const D3 hsl = hslOf(v);
            D3 h{C0[0] + C1[0] * hsl[0], C0[1] + C1[1] * hsl[1], C0[2] + C1[2] * hsl[2]};
            // hslOf swapped lightness and saturation, so they are swapped back for hlsToRgb. The
            // hue has to be wrapped, as 1 - h or a shift can leave 0..1.
            const D3 rgb = hlsToRgb({fract(h[0]), h[2], h[1]}, true);
            n[0] = rgb[0], n[1] = rgb[1], n[2] = rgb[2], n[3] = v[3];
        } else {
            const D3 yiq = yiqOf(v);
            double m[3];
            for (int c = 0; c < 3; ++c) m[c] = C0[c] + C1[c] * yiq[c];
            n[0] = m[0] + 0.95568806036115671171 * m[1] + 0.61985809445637075388 * m[2];
            n[1] = m[0] - 0.27158179694405859326 * m[1] - 0.64687381613840131330 * m[2];
            n[2] = m[0] - 1.1081773266826619523 * m[1] + 1.7050645599191817149 * m[2];
            n[3] = v[3];
        }
        // The clamp applies to the new value and not to the input, so blend 1 returns high-range
        // pixels essentially unchanged.
        for (int c = 0; c < 4; ++c) v[c] = mix(clamp01(n[c]), v[c], blend);
    });
}

struct ColourKey {
    int colourSpace = 0, viewMode = 0, keyOperation = 0;
    D3 key{0, 1, 0};
    double tolerance = 0.2, softness = 0.1;
};
inline Plane colourKey(const Plane& in, const ColourKey& k) {
    double tol = k.tolerance, soft = k.softness;
    D3 key = k.key;
    if (k.colourSpace == 0) {
        tol *= 1.732, soft *= 2;
    } else if (k.colourSpace == 1) {
        tol *= 0.5, soft *= 0.289;
        // Just the hue is replaced, as the distance in this space uses no other component of the
        // key.
        key[0] = hslOf(k.key.data())[0];
    } else {
        tol *= 3.6, soft *= 5.3;
        key = yiqOf(k.key.data());
        key[1] *= 2.096, key[2] *= 2.475;
    }
    // d is a squared distance, so the softness is a width in squared units. The defaults in space
    // 0 give tol2 of about 0.12 and soft 0.2: alpha is 0 up to d = 0.12 and 1 from about 0.32.
    // Zero softness uses a steep slope instead of dividing by zero.
    const double tol2 = tol * tol, inv = soft == 0 ? 101 : 1 / soft;
    return map(in, [&](double* v) {
        double d = 0;
        if (k.colourSpace == 0) {
            for (int c = 0; c < 3; ++c) d += (v[c] - key[c]) * (v[c] - key[c]);
        } else if (k.colourSpace == 1) {
            double h = std::fabs(hslOf(v)[0] - key[0]);
            // Hue is a circle: 0.95 and 0.05 differ by 0.1, not 0.9.
            h = std::min(h, 1 - h);
            d = h * h;
        } else {
            const D3 yiq = yiqOf(v);
            const double di = yiq[1] * 2.096 - key[1], dq = yiq[2] * 2.475 - key[2];
            d = di * di + dq * dq;
        }
        const double alpha = clamp01((d - tol2) * inv);
        if (k.viewMode == 1) return;
        if (k.keyOperation == 0) {
            if (k.viewMode == 0)
                v[3] *= alpha;
            else
                v[0] = v[1] = v[2] = alpha * v[3], v[3] = 1;
        } else {
            // The other operation fills instead of cutting: at the key colour the result is
            // opaque, far from it the pixel's alpha stays. Alpha 0.4 halfway along the ramp gives
            // 0.7.
            const double t = 1 - alpha * (1 - v[3]);
            if (k.viewMode == 0)
                v[3] = t;
            else
                v[0] = v[1] = v[2] = t, v[3] = 1;
        }
    });
}

// M applied to the colour as a column vector; m[row][column].
inline Plane colourMatrix(const Plane& in, const double m[4][4]) {
    return map(in, [&](double* v) {
        // The rows all need the original values, which the loop overwrites.
        const double s[4] = {v[0], v[1], v[2], v[3]};
        for (int r = 0; r < 4; ++r) v[r] = m[r][0] * s[0] + m[r][1] * s[1] + m[r][2] * s[2] + m[r][3] * s[3];
    });
}

// ---- keyer stages

struct KeyerSettings {
    double cMin = 0, cRange = 0.5, colorCurve = 0.5, noise = 0, aRange = 0.5, edgeSoftness = 0.5, shadow = 0.5,
           highLight = 0.5, spill = 0.25, sensitivity = 0.5;
};
inline std::vector<double> keyerCurve(double start, double range, double shape, bool zero) {
    std::vector<double> t(512, 0.0);
    if (zero) return t;
    // The table falls from 1 to 0 between start / 2 and range. Start 0, range 0.5 and shape 0.5
    // give 1 at entry 0, about 0.5 at entry 128 and 0 from entry 256. A shape over 0.5 holds the
    // curve high for longer, a lower one makes it drop sooner.
    const double s1 = 1 + 32 * (shape - 0.5), s2 = 1 + 32 * (0.5 - shape);
    const double lo = start / 2;
    double w = range - lo;
    // An empty or reversed span becomes a near step instead of a division by zero.
    w = w <= 0 ? 10000 : 1 / w;
    for (int i = 0; i < 512; ++i) {
        double a = clamp01((i / 511.0 - lo) * w);
        if (shape > 0.5) a = std::pow(a, s1);
        a = 1 - a;
        if (shape < 0.5) a = std::pow(a, s2);
        t[std::size_t(i)] = a;
    }
    return t;
}
// Inputs: the foreground and the clean reference.
inline Plane keyer(const Plane& front, const Plane& reference, const KeyerSettings& k) {
    const double cMinNorm = 0.5 * k.cMin, noiseNorm = 0.5 * k.noise, edgeNorm = 0.4 + 0.2 * k.edgeSoftness,
                 colorNorm = 0.4 + 0.2 * k.colorCurve;
    const std::vector<double> desat = keyerCurve(cMinNorm, k.cRange, colorNorm, cMinNorm == 0 && k.cRange == 0);
    const std::vector<double> alphaGen = keyerCurve(noiseNorm, k.aRange, edgeNorm, k.noise == 0 && k.aRange == 0);
    std::vector<double> lightDark(512, 0.0);
    // Entry 128 stands for equal brightness and holds 1; the table falls to either side at a rate
    // set by shadow below and highLight above. With shadow 0.3, entry 64 is 0.4 and entry 0 is 0.
    // Entries from 256 on stay 0, which makes the pixel opaque.
    for (int i = 0; i < 256; ++i) {
        const double a = i < 128 ? std::min((1 - i / 128.0) * 4 * k.shadow, 1.0) : std::min(((i - 128) / 128.0) * 4 * k.highLight, 1.0);
        lightDark[std::size_t(i)] = 1 - a;
    }
    const double eps = 1.17549435e-15;
    return generate(front.rect, [&](int x, int y, double* v) {
        double R[3], F[3];
        for (int c = 0; c < 3; ++c) R[c] = reference.at(x, y, c), F[c] = front.at(x, y, c);
        const double lumR = (R[0] + R[1] + R[2]) / 3 + eps, lumF = (F[0] + F[1] + F[2]) / 3 + eps;
        double r[3], d[3], dd = 0, rr = 0;
        for (int c = 0; c < 3; ++c) {
            // Dividing by the mean removes brightness, so the same colour under dimmer light gives
            // a difference near zero. eps keeps black pixels from dividing by zero.
            r[c] = R[c] / lumR;
            d[c] = F[c] / lumF - r[c];
            dd += d[c] * d[c];
            rr += r[c] * r[c];
        }
        double u[3], ur = 0;
        for (int c = 0; c < 3; ++c) u[c] = d[c] / (std::sqrt(dd) + eps), ur += u[c] * r[c];
        const double len = std::sqrt(rr) + eps;
        // When the difference points the same way as the reference colour, the index is lowered
        // and the pixel is keyed more strongly; differences pointing away are left alone by the
        // max.
        const double cc = std::max(ur / len, 0.0) * dd * k.sensitivity;
        const double index = clamp01(std::sqrt(dd) / len - cc);
        const std::size_t entry = std::size_t(int(511 * index));
        const double kk = desat[entry];
        for (int c = 0; c < 3; ++c) {
            // Where kk is high the colour is first pushed along the difference, away from the
            // reference, and then drawn to the foreground's grey; at kk = 1 just the grey is left.
            const double colour = u[c] * (kk * k.spill) + F[c];
            v[c] = colour + (lumF - colour) * kk;
        }
        // Equal brightness gives 512 * 0.25 = entry 128, and a foreground brighter by 1 gives
        // entry 256. Large differences are held to the table's ends.
        const int light = std::min(std::max(int(512 * ((lumF - lumR) / 4 + 0.25)), 0), 511);
        v[3] = 1 - alphaGen[entry] * lightDark[std::size_t(light)];
    });
}

// The clamped bilinear read of the choke and mip stages.
inline D4 clampedAt(const Plane& p, const D4& bounds, double x, double y) {
    // Stops half a pixel inside the bounds, so the bilinear read at the border does not mix in
    // pixels beyond it.
    return linearAt(p, std::min(std::max(x, bounds[0] + 0.5), bounds[2] - 0.5), std::min(std::max(y, bounds[1] + 0.5), bounds[3] - 0.5));
}
// The minimum walk: (min one step short, min at full reach) of all channels.
inline std::pair<D4, D4> chokeWalk(const Plane& in, const D4& bounds, double mode, double px, double py, double dx, double dy) {
    D4 min1 = linearAt(in, px, py), min2 = min1;
    auto take = [&](int n) {
        const D4 a = clampedAt(in, bounds, px + n * dx, py + n * dy), b = clampedAt(in, bounds, px - n * dx, py - n * dy);
        for (int c = 0; c < 4; ++c) min2[c] = std::min({min1[c], a[c], b[c]});
    };
    take(1);
    // The last step taken is the first that reaches past mode: 2.5 runs n = 2 and 3, so min1
    // covers 2 steps and min2 covers 3, and blending them by 0.5 gives the reach between.
    for (int n = 2; n <= 4 && mode >= n - 1; ++n) {
        min1 = min2;
        take(n);
    }
    return {min1, min2};
}
inline Plane choke1(const Plane& in, double choke, double dx, double dy, const D4& bounds) {
    const double mode = std::min(4 * choke, 4.0);
    return generate(in.rect, [&](int x, int y, double* v) {
        const auto m = chokeWalk(in, bounds, mode, x + 0.5, y + 0.5, dx, dy);
        // Red holds the alpha minimum one step short and green the one at full reach, the layout
        // choke2 reads.
        v[0] = m.first[3], v[1] = m.second[3], v[2] = v[3] = 0;
    });
}
inline Plane choke2(const Plane& chokeResult, const Plane& colour, double choke, double dx, double dy, const D4& bounds) {
    double mode = 4 * choke, blend = 0;
    if (mode >= 4)
        mode = 4, blend = 1;
    else
        blend = fract(mode);
    return generate(colour.rect, [&](int x, int y, double* v) {
        // Continues both minima along its own direction. choke has to equal the value given to
        // choke1, or red and green would stand for other reaches than the walk and the blend here.
        const auto m = chokeWalk(chokeResult, bounds, mode, x + 0.5, y + 0.5, dx, dy);
        for (int c = 0; c < 3; ++c) v[c] = colour.at(x, y, c);
        v[3] = mix(m.first[0], m.second[1], blend);
    });
}
// Half resolution: output pixels over `out`.
inline Plane alphaMip(const Plane& in, const D4& bounds, const blurref::IntegerRect& out) {
    return generate(out, [&](int x, int y, double* v) {
        // The four reads fall on pixel corners and each averages 2 x 2 pixels, so away from the
        // borders an output pixel is the even mean of 4 x 4. Output 0 would read at 0 and 2 along
        // x; the clamp moves the first to 0.5.
        const double px = 2 * (x + 0.5), py = 2 * (y + 0.5);
        for (int c = 0; c < 4; ++c) v[c] = 0;
        for (int sx : {-1, 1})
            for (int sy : {-1, 1}) {
                const D4 s = clampedAt(in, bounds, px + sx, py + sy);
                for (int c = 0; c < 4; ++c) v[c] += s[c] / 4;
            }
    });
}
inline Plane interpMip(const Plane& blurInput, const Plane& mip1, const Plane& mip2, double mixValue, double scale1, double scale2) {
    return generate(blurInput.rect, [&](int x, int y, double* v) {
        const double px = x + 0.5, py = y + 0.5;
        // Positions, not indices, are divided: with scale 2, pixel 9 reads the mip at 9.5 / 2 =
        // 4.75. The mips supply alpha alone; colour comes from blurInput.
        const D4 s0 = linearAt(mip1, px / scale1, py / scale1), s1 = linearAt(mip2, px / scale2, py / scale2);
        const D4 s2 = linearAt(blurInput, px, py);
        v[0] = s2[0], v[1] = s2[1], v[2] = s2[2], v[3] = mix(s0[3], s1[3], mixValue);
    });
}
inline Plane alphaRemap(const Plane& in, double a, double b) {
    // Equals alpha * (1 + a) + a * b, without a clamp: a = 1 and b = -0.25 turn 0.5 into 0.75, and
    // a = 0 changes nothing.
    return map(in, [&](double* v) { v[3] += v[3] * a + a * b; });
}
inline Plane kravoComposite(const Plane& detail, const Plane& background, bool compositeBackground) {
    return generate(detail.rect, [&](int x, int y, double* v) {
        for (int c = 0; c < 4; ++c) v[c] = detail.at(x, y, c);
        if (!compositeBackground) return;
        // v already holds the detail colour, which is treated as straight and weighted by its own
        // alpha; the result is opaque.
        for (int c = 0; c < 3; ++c) v[c] = mix(background.at(x, y, c), v[c], detail.at(x, y, 3));
        v[3] = 1;
    });
}

// ---- liquify: the mesh's vector is (red, alpha) of its plane, one per 4 x 4 pixels.
inline Plane liquify(const Plane& picture, const Plane& mesh, double percentage, double ox, double oy, bool zero) {
    return generate(picture.rect, [&](int x, int y, double* v) {
        const double px = x + 0.5, py = y + 0.5, mx = px - ox, my = py - oy;
        double dx = 0, dy = 0;
        // Pixels left of or above the mesh's origin do not move, and past its far edges the read
        // returns zero, which has the same effect.
        if (mx >= 0 && my >= 0 && !zero) {
            // One mesh cell spans 4 pixels, so its vector applies exactly at its middle: mx = 2
            // becomes 0.5, the centre of cell 0. Between the middles it is interpolated.
            const D4 m = linearAt(mesh, mx / 4, my / 4);
            dx = m[0], dy = m[3];
        }
        // The vector says where to read from, so the picture appears to shift the opposite way.
        // percentage is a plain factor, with 1 for the full vector, and reads off the picture are
        // transparent.
        const D4 s = linearAt(picture, px + dx * percentage, py + dy * percentage);
        for (int c = 0; c < 4; ++c) v[c] = s[c];
    });
}

} // namespace colourref
