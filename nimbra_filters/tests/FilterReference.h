/*
 * Computes the expected images for the kernel cases, each as a plain function from planes and
 * parameters to a new plane. The functions work out their constants first (weights, angles,
 * windows) and then pass a per-pixel formula to each(), which calls it at every pixel centre; the
 * formula reads its inputs through nearest() or linear(). Colours are averaged as premultiplied
 * values, and the blurs that need straight colours divide by alpha at the end with
 * unpremultiplied(). The huesat functions share one encoding of shifts into 0 ... 1, and the glow
 * composites share render() for the matte colouring. Nothing is kept between calls.
 */
#pragma once
// Double-precision references of the other built-in kernels (directional
// and radial blurs, choker, defringe, glow, shadow, unsharp mask,
// hue/saturation), written from their formulas.
#include <array>
#include <cmath>

#include "BlurReference.h"

namespace blurref {

// Red, green, blue and alpha; index 3 is used as alpha throughout.
typedef std::array<double, 4> Px;

inline Px pixel(const Plane& p, int x, int y) {
    return {p.at(x, y, 0), p.at(x, y, 1), p.at(x, y, 2), p.at(x, y, 3)};
}
// floor and not a plain cast, since positions left of or above zero occur: -0.5 belongs to pixel
// -1, while a cast would give 0.
inline Px nearest(const Plane& p, double x, double y) {
    return pixel(p, int(std::floor(x)), int(std::floor(y)));
}
// Between the four pixels whose centres surround (x, y).
inline Px linear(const Plane& p, double x, double y) {
    // Pixel centres lie at .5, so x = 3.5 gives fraction 0 and returns pixel 3 itself, and x = 4.0
    // gives the even mix of pixels 3 and 4.
    const double fx = x - 0.5 - std::floor(x - 0.5), fy = y - 0.5 - std::floor(y - 0.5);
    const int x0 = int(std::floor(x - 0.5)), y0 = int(std::floor(y - 0.5));
    Px r{};
    for (int c = 0; c < 4; ++c)
        r[c] = (1 - fy) * ((1 - fx) * p.at(x0, y0, c) + fx * p.at(x0 + 1, y0, c)) +
               fy * ((1 - fx) * p.at(x0, y0 + 1, c) + fx * p.at(x0 + 1, y0 + 1, c));
    return r;
}
// With zero alpha there is nothing to divide by, and the colours are returned as they are.
inline Px unpremultiplied(Px v) {
    if (v[3] != 0.0)
        for (int c = 0; c < 3; ++c) v[c] /= v[3];
    return v;
}

// out(x, y) = f(x + 0.5, y + 0.5) over the rectangle of `like`.
template <class F>
Plane each(const Plane& like, F&& f) {
    Plane out(like.rect);
    for (int y = like.rect.y(); y < int(like.rect.endY()); ++y)
        for (int x = like.rect.x(); x < int(like.rect.endX()); ++x) {
            const Px v = f(x + 0.5, y + 0.5);
            // Written at image coordinates, not at offsets from the corner, so a rectangle that
            // does not start at 0 works too.
            for (int c = 0; c < 4; ++c) out.ref(x, y, c) = v[c];
        }
    return out;
}

inline Plane directionalBlur(const Plane& in, double direction, double length) {
    // The lower limit lets length 0 through without a division by zero: at 0.01 the neighbours
    // weigh exp(-5000), which leaves the pixel unchanged. Length 6 gives sigma 2.548 and, below, a
    // support of 6 pixels each way.
    const double sigma = std::clamp(length * 0.4246609, 0.01, 42.46609);
    const int support = std::max(2, int(std::ceil(2.146 * sigma)));
    // The centre counts once and each other tap twice, for its two sides. Dividing by this sum
    // makes the truncated weights add up to 1, so flat areas keep their value.
    double sum = 1.0;
    for (int k = 1; k <= support; ++k) sum += 2.0 * std::exp(-0.5 * k * k / (sigma * sigma));
    const double a = std::fmod(direction, 360.0) * M_PI / 180.0, dx = std::cos(a), dy = std::sin(a);
    return each(in, [&](double x, double y) {
        Px acc{};
        for (int i = -support; i <= support; ++i) {
            // One pixel per step along the direction, so slanted directions fall between pixels
            // and need linear().
            const Px s = linear(in, x + i * dx, y + i * dy);
            const double w = std::exp(-0.5 * i * i / (sigma * sigma)) / sum;
            for (int c = 0; c < 4; ++c) acc[c] += w * s[c];
        }
        return unpremultiplied(acc);
    });
}

// Samples at -n ... n angle steps about the centre, clamped to the boundary.
inline Plane radialSpin(const Plane& in, double amount, double cx, double cy, const QEL::float4& b) {
    const double theta = amount * M_PI / 180.0;
    // About one step per pixel of arc at half the boundary's width: 20 degrees over a width of 20
    // give 0.349 * 10, rounded up to 4, hence 9 samples. Amount 0 gives n = 0, a single sample,
    // and 127 caps the count at 255.
    const int n = std::min(int(std::ceil(std::fabs(theta) * std::max((b.z - b.x) * 0.5, 0.0))), 127);
    // The angle is divided by the number of samples, not of gaps, so 20 degrees with 9 samples
    // step by 2.22 and reach 8.89 to each side, not 10.
    const double delta = theta / (2 * n + 1);
    return each(in, [&](double x, double y) {
        Px acc{};
        for (int k = -n; k <= n; ++k) {
            const double c = std::cos(k * delta), s = std::sin(k * delta), rx = x - cx, ry = y - cy;
            // Half a pixel inside the boundary linear() gives the outer neighbour weight 0, so
            // nothing from outside mixes in. The boundary must be at least one pixel wide, or the
            // limits of the clamp cross.
            const double px = std::clamp(c * rx - s * ry + cx, b.x + 0.5, b.z - 0.5);
            const double py = std::clamp(s * rx + c * ry + cy, b.y + 0.5, b.w - 0.5);
            const Px v = linear(in, px, py);
            for (int ch = 0; ch < 4; ++ch) acc[ch] += v[ch] / (2 * n + 1);
        }
        return unpremultiplied(acc);
    });
}

inline Plane radialZoom(const Plane& in, double amount, double cx, double cy, const QEL::float4& b) {
    const double w = b.z - b.x, h = b.w - b.y;
    // The centre is scaled to a size two pixels smaller. Together with the added 1 in rx, a centre
    // at half the width cancels out: cx = 10 of 20 gives 9, and 9 + (x + 1 - 10) is x again at
    // scale 1.
    const double ifx = (w > 0 ? cx / w : 0.0) * (w - 2.0), ify = (h > 0 ? cy / h : 0.0) * (h - 2.0);
    const double range = amount / 200.0;
    return each(in, [&](double x, double y) {
        const double rx = x + 1.0 - cx, ry = y + 1.0 - cy;
        // More samples far from the centre, where the zoom moves further: at distance 10 and
        // amount 300 there are 15. The value keeps its fraction for the step below; only the loop
        // count is cut to a whole number.
        const double samples = std::clamp(std::hypot(rx, ry) * range, 4.0, 255.0);
        const int count = int(samples);
        const double step = 1024.0 / samples;
        double index = 0.0;
        Px acc{};
        for (int i = 0; i < count; ++i) {
            // The index runs from 0 towards 1024, so the scale goes from 1 - amount / 400 up to
            // nearly 1 + amount / 400. For amount 300 it starts at 0.25 and stays below 1.75.
            const double s = 1.0 + (index - 512.0) * amount / (1024.0 * 200.0);
            index = std::fmod(index + step, 1024.0);
            const Px v = linear(in, std::clamp(ifx + rx * s, b.x + 0.5, b.z - 0.5), std::clamp(ify + ry * s, b.y + 0.5, b.w - 0.5));
            for (int ch = 0; ch < 4; ++ch) acc[ch] += v[ch];
        }
        // By the samples actually summed, not by the fractional count, so that a flat image stays
        // flat.
        for (double& v : acc) v /= count;
        return unpremultiplied(acc);
    });
}

// Taps at -50 ... 50 on pixel centres.
inline Plane simpleGauss(const Plane& in, double radius, int direction) {
    double weights[101];
    double total = 0.0;
    for (int i = 0; i < 101; ++i) {
        // The added 1 keeps radius 0 from dividing by zero. The curve drops to nearly 0 at radius
        // + 1 pixels and would turn negative beyond, hence the clamp; at radius 0 the direct
        // neighbours weigh only about 0.0002.
        const double location = std::fabs(i - 50.0) / (radius + 1.0);
        weights[i] = std::clamp(1.0 - 1.102 * (1.0 - std::exp(-2.378 * location * location)), 0.0, 1.0);
        total += weights[i];
    }
    return each(in, [&](double x, double y) {
        Px acc{};
        for (int i = 0; i < 101; ++i) {
            const Px v = nearest(in, x + (direction == 0 ? i - 50 : 0), y + (direction == 0 ? 0 : i - 50));
            for (int c = 0; c < 4; ++c) acc[c] += weights[i] * v[c] / total;
        }
        // Returned as summed: unlike the directional and radial blurs, there is no division by
        // alpha here.
        return acc;
    });
}

inline Plane chokeRemap(const Plane& src, const Plane& blurred, double choke, bool showMatte) {
    // A window of half-width b about a target alpha. Choke 100 gives 0.8745 with b = 0.003765;
    // choke 0 takes b = 1, so that after clamping the window is 0 ... 1 and the alpha passes
    // unchanged.
    const double target = choke > 0 ? 0.8745 : 0.1255, b = choke != 0 ? 0.3765 / std::fabs(choke) : 1.0;
    const double black = std::clamp(target - b, 0.0, 1.0), white = std::clamp(target + b, 0.0, 1.0);
    return each(src, [&](double x, double y) {
        Px s = nearest(src, x, y);
        // The colours stay those of the source; only the alpha comes from the blurred image,
        // stretched from the window to 0 ... 1.
        s[3] = std::clamp((nearest(blurred, x, y)[3] - black) / (white - black), 0.0, 1.0);
        return showMatte ? Px{s[3], s[3], s[3], 1.0} : s;
    });
}

// Premultiplied in and out: the most opaque neighbour along the axis,
// weakened by (255 - i) / 255, until an opaque one is met.
inline Plane defringe(const Plane& in, int direction) {
    // Looks outward on both sides at once and keeps the strongest candidate so far in `s`,
    // starting with the pixel itself.
    return each(in, [&](double x, double y) {
        Px s = nearest(in, x, y);
        if (s[3] == 1.0) return s;
        for (int i = 1; i <= 254; ++i) {
            const double att = 1.0 - i / 255.0;
            Px a = nearest(in, x + (direction == 0 ? i : 0), y + (direction == 0 ? 0 : i));
            Px b = nearest(in, x - (direction == 0 ? i : 0), y - (direction == 0 ? 0 : i));
            // Taken before the weakening below, after which an opaque neighbour would no longer
            // read as 1 and the search would not stop.
            const double alpha = std::max(a[3], b[3]);
            for (int c = 0; c < 4; ++c) {
                a[c] *= att;
                b[c] *= att;
            }
            // Strict comparisons: on a tie the nearer pixel stays, and at the same distance the
            // positive side wins. An opaque pixel 51 away counts as 0.8, so it replaces only what
            // is weaker than that.
            if (s[3] < a[3]) s = a;
            if (s[3] < b[3]) s = b;
            // Stops after the comparison, so the opaque neighbour itself has had its chance.
            if (alpha == 1.0) break;
        }
        return s;
    });
}

inline Plane channelThreshold(const Plane& in, int channel, int glowColor, double threshold) {
    const double W = 16.0 / 255.0;
    // A ramp of 16/255 to each side of the threshold, cut off at 0 and 1. Threshold 0.3 gives
    // 0.237 ... 0.363 and maps 0.3 itself to 0.5. Thresholds from 0 to 1 keep black below white,
    // as the clamp in the ramp requires.
    const double black = threshold < W ? 0.0 : threshold - W, white = threshold > 1.0 - W ? 1.0 : threshold + W;
    auto ramp = [&](double v) {
        const double t = white - black;
        return t != 0.0 ? (std::clamp(v, black, white) - black) / t : 0.5;
    };
    return each(in, [&](double x, double y) {
        Px p = nearest(in, x, y);
        if (channel == 0) return Px{0, 0, 0, ramp(p[3])};
        if (glowColor == 0) return Px{ramp(p[0]), ramp(p[1]), ramp(p[2]), p[3]};
        // Luminance of the premultiplied colour; the weights add up to 1, so opaque white gives 1
        // before the ramp.
        return Px{0, 0, 0, ramp(p[3] * (0.3 * p[0] + 0.6 * p[1] + 0.1 * p[2]))};
    });
}

inline Plane unsharpComposite(const Plane& original, const Plane& blurred, double amount, double threshold) {
    return each(original, [&](double x, double y) {
        Px s = nearest(original, x, y);
        const Px b = nearest(blurred, x, y);
        // Leaves before the premultiplying and clamping, so the source comes back exactly,
        // including the colours of transparent pixels.
        if (amount * s[3] == 0.0) return s;
        // The blurred image is premultiplied already; the original has to be brought to the same
        // form before the two are subtracted.
        for (int c = 0; c < 3; ++c) s[c] *= s[3];
        for (int c = 0; c < 4; ++c) {
            const double d = (b[c] - s[c]) * amount;
            // The threshold is also taken off the difference, so there is no jump where sharpening
            // sets in. With s = 0.6, b = 0.5, amount 2.5 and threshold 0.1, d is -0.25, of which
            // -0.15 remains, and s becomes 0.75. Alpha goes through the same steps.
            if (std::fabs(d) >= threshold) s[c] -= d - (d > 0 ? 1.0 : d < 0 ? -1.0
                                                                            : 0.0) *
                                                           threshold;
            s[c] = std::clamp(s[c], 0.0, 1.0);
        }
        if (s[3] == 0.0) return Px{0, 0, 0, 0}; // sharpened to no coverage
        return unpremultiplied(s);
    });
}

inline Plane compositeShadow(const Plane& src1, const Plane& src2, double distance, double angle, const QEL::float3& color,
                             double opacity, bool shadowOnly) {
    // Turns the angle so that 0 gives the offset (0, -distance) and 90 gives (distance, 0).
    const double a = (90.0 - std::fmod(angle, 360.0)) * M_PI / 180.0;
    const double ox = distance * std::cos(a), oy = -distance * std::sin(a);
    return each(src1, [&](double x, double y) {
        // Reading at the position minus the offset moves the shadow by plus the offset. Only the
        // alpha read here survives the next line.
        Px shadow = linear(src2, x - ox, y - oy);
        shadow = {color.x, color.y, color.z, shadow[3] * opacity};
        if (shadowOnly) return shadow;
        const Px s = nearest(src1, x, y);
        // Coverage of source and shadow together: 0.5 over 0.5 gives 0.75.
        const double outA = 1.0 - (1.0 - s[3]) * (1.0 - shadow[3]);
        Px r{};
        for (int c = 0; c < 3; ++c) {
            const double v = shadow[c] * shadow[3] + (s[c] - shadow[c] * shadow[3]) * s[3];
            // Where neither covers the pixel the colour is set to white, as there is no alpha to
            // divide by.
            r[c] = outA != 0.0 ? v / outA : 1.0;
        }
        r[3] = outA;
        return r;
    });
}

// Hue/saturation: the encoded adjustment image (hue in turns; hue shift,
// saturation factor and lightness shift, each encoded).
namespace huesat {

// Brings x to the nearest equivalent around 0: with 360, 300 becomes -60, 400 becomes 40 and 180
// stays 180.
inline double circleRange(double x, double full) {
    x = x - full * std::floor(x / full);
    if (x > full * 0.5) return x - full;
    if (x < -full * 0.5) return x + full;
    return x;
}
inline double mapLightness(double c, double m) {
    return m < 0 ? c * (1 + m) : c + (1 - c) * m;
}
// 0 gives factor 1, -0.5 gives 0.5 and 0.3 gives about 1.43. At 1 the quotient is 255 and the cap
// of 127 applies, which keeps the encoded value, factor / 127, within 1.
inline double saturationFactor(double s) {
    return s > 0 ? std::min(127.0, 255.0 / (255.0 - 254.0 * s)) : 1.0 + s;
}
// (hue, crude saturation, doubled lightness); `chain`: one if/else chain
// (the exits), else separate tests (the entry).
inline std::array<double, 3> hls(double r, double g, double b, bool chain) {
    const double lo = std::min({r, g, b}), hi = std::max({r, g, b}), S = hi - lo;
    double H = 0.0;
    if (S != 0.0) {
        double base = 0, diff = 0;
        // The two forms differ only when two channels share the maximum: the chain takes the
        // first, the separate tests the last. The hue is the same but for rounding, for example
        // 1/6 for red = green either way.
        if (chain) {
            if (r == hi)
                diff = g - b;
            else if (g == hi)
                base = 2, diff = b - r;
            else
                base = 4, diff = r - g;
        } else {
            if (r == hi) base = 0, diff = g - b;
            if (g == hi) base = 2, diff = b - r;
            if (b == hi) base = 4, diff = r - g;
        }
        H = (diff / S + base) / 6.0;
        // Reds leaning to blue come out negative and are moved up by a turn: -1/6 becomes 5/6.
        if (H < 0) H += 1;
    }
    // The sum is not halved; exit() works with this doubled lightness and halves it when it
    // rebuilds the colour.
    return {H, S, hi + lo};
}

inline Plane entry(const Plane& in, const QEL::float3& level) {
    const double sat = saturationFactor(level.y * 0.01) / 127.0;
    // A shift in turns is stored as (shift + 2) / 4: 40 degrees become 0.111 turns and then 0.528.
    const double hue = (circleRange(level.x, 360.0) / 360.0 + 2.0) * 0.25, light = level.z * 0.01;
    return each(in, [&](double x, double y) {
        const Px c = nearest(in, x, y);
        const auto h = hls(mapLightness(c[0], light), mapLightness(c[1], light), mapLightness(c[2], light), false);
        // Only the hue varies from pixel to pixel. The last value is an encoded lightness shift of
        // 0, not an alpha; the master lightness has already gone into the colours before the hue
        // is taken.
        return Px{h[0], hue, sat, 0.5};
    });
}

// Value at x of the line from (x1, y1) to (x2, y2) on a hue circle of length 1, or `v` when x is
// off the line, so that calls can be chained.
inline double line(double x, double x1, double x2, double y1, double y2, double v) {
    if (x2 < x1) x2 += 1;
    const double dx = x2 - x1;
    if (dx == 0) return x == x1 ? y1 : v;
    // A line that passes 1 is tested in two parts. From 345 to 15 degrees, x2 becomes 1.042: the
    // first part covers 0.958 up to 1, the second 0 up to 0.042 with x moved up by a turn. Without
    // a wrap the second part is empty for hues from 0.
    const double last = std::min(1.0, x2);
    x1 = std::max(x1, 0.0);
    if (x1 <= x && x < last) return y1 + (y2 - y1) * (x - x1) / dx;
    if (last - 1 <= x && x < x2 - 1) return y1 + (y2 - y1) * (x + 1 - x1) / dx;
    return v;
}

// A trapezoid of height t: rising from b0 to b1, level to b2, falling to b3. For 315, 345, 15, 45
// the hues 330, 0 and 30 get t/2, t and t/2.
inline double bandWeight(double x, const QEL::float4& range, double t) {
    const double b0 = range.x / 360.0, b1 = range.y / 360.0, b2 = range.z / 360.0, b3 = range.w / 360.0;
    double v = 0;
    if (b0 != b1) v = line(x, b0, b1, 0, t, v);
    v = line(x, b1, b2, t, t, v);
    if (b2 != b3) v = line(x, b2, b3, t, 0, v);
    // The end of the band, moved up a turn when the band wraps; the last line returns 0 for hues
    // outside it, in the same two parts as line().
    const double X = b0 < b3 ? b3 : b3 + 1, end = std::min(1.0, X);
    return (b0 <= x && x < end) || (end - 1 <= x && x < X - 1) ? v : 0.0;
}

inline Plane repeat(const Plane& in, const QEL::float3& level, const QEL::float4& range, double masterSat) {
    const double h = circleRange(level.x, 360.0) / 360.0;
    // The change to add so that masterSat at full weight becomes masterSat times the factor: 0.5
    // with saturation 100 gives 63.5 - 0.5 = 63.
    const double d = std::min(127.0, masterSat * saturationFactor(level.y * 0.01) - masterSat), l = level.z * 0.01;
    return each(in, [&](double x, double y) {
        const Px e = nearest(in, x, y);
        // Decodes, adds the weighted change, and limits to what the encoding can hold; the return
        // encodes again. The hue e[0] passes through unchanged, so repeated passes all select by
        // the same original hue.
        const double hs = std::clamp(4 * e[1] - 2 + bandWeight(e[0], range, h), -2.0, 2.0);
        const double sf = std::clamp(127 * e[2] + bandWeight(e[0], range, d), 0.0, 127.0);
        const double ls = std::clamp(2 * e[3] - 1 + bandWeight(e[0], range, l), -1.0, 1.0);
        return Px{e[0], (hs + 2) * 0.25, sf / 127.0, (ls + 1) * 0.5};
    });
}

inline Plane exit(const Plane& image, const Plane& ramp, const QEL::float3& level, bool limit) {
    const double light = level.z * 0.01;
    return each(image, [&](double x, double y) {
        const Px c = nearest(image, x, y), k = nearest(ramp, x, y);
        const auto h = hls(mapLightness(c[0], light), mapLightness(c[1], light), mapLightness(c[2], light), true);
        // 4k - 2 decodes the shift, the extra 2 keeps the sum from going negative, and the whole
        // turns are then dropped.
        double H = h[0] + 4 * k[1] - 2 + 2;
        H -= std::floor(H);
        double S = h[1], L = h[2];
        // The lightness shift is scaled by the saturation, so greys do not move. With S = 0.4 and
        // k[3] = 0.65, dl is 0.12: L rises by 0.12 and S falls to 0.28 before the saturation
        // factor applies.
        const double dl = (2 * k[3] - 1) * S;
        L += dl;
        S -= std::fabs(dl);
        S *= 127 * k[2];
        // With doubled lightness L the channels span (L - S) / 2 to (L + S) / 2; this limit keeps
        // both ends within 0 ... 1.
        if (limit) S = std::min(S, L > 1 ? 2 - L : L);
        const int n = int(H * 6);
        const double m = (L - S) / 2;
        // Largest, middle and smallest channel for a distance hh from a pure red, green or blue.
        // The branches below pick the distance and the channel order for each sixth of the circle:
        // H = 0.25 gives n = 1 and hh = 1/12, so red is halfway, green largest and blue smallest.
        auto P = [&](double hh) { return std::array<double, 3>{S + m, m + 6 * hh * S, m}; };
        std::array<double, 3> rgb{};
        std::array<double, 3> p;
        if (n < 1)
            rgb = P(H);
        else if (n == 1)
            p = P(1.0 / 3 - H), rgb = {p[1], p[0], p[2]};
        else if (n == 2)
            p = P(H - 1.0 / 3), rgb = {p[2], p[0], p[1]};
        else if (n == 3)
            p = P(2.0 / 3 - H), rgb = {p[2], p[1], p[0]};
        else if (n == 4)
            p = P(H - 2.0 / 3), rgb = {p[1], p[2], p[0]};
        else
            p = P(1 - H), rgb = {p[0], p[2], p[1]};
        return Px{rgb[0], rgb[1], rgb[2], c[3]};
    });
}

inline Plane colourise(const Plane& in, const QEL::float3& level) {
    const double hue = (level.x - 360.0 * std::floor(level.x / 360.0)) / 360.0, S = level.y * 0.01, lz = level.z * 0.01;
    // One channel for its place on the hue circle: up over the first sixth, high until one half,
    // down until two thirds, then low. Red and blue use it a third of a turn ahead and behind.
    auto value = [](double m1, double m2, double h) {
        const double h6 = (h - std::floor(h)) * 6;
        return h6 < 1 ? m1 + (m2 - m1) * h6 : h6 < 3 ? m2
                                          : h6 < 4   ? m1 + (m2 - m1) * (4 - h6)
                                                     : m1;
    };
    return each(in, [&](double x, double y) {
        const Px c = nearest(in, x, y);
        double l = (std::min({c[0], c[1], c[2]}) + std::max({c[0], c[1], c[2]})) / 2;
        l = lz > 0 ? l + (1 - l) * lz : l - l * -lz;
        // m1 and m2 lie evenly around the lightness; with S = 0 they are equal and the result is
        // grey.
        const double m2 = l < 0.5 ? (1 + S) * l : S + l - S * l, m1 = 2 * l - m2;
        return Px{value(m1, m2, hue + 1.0 / 3), value(m1, m2, hue), value(m1, m2, hue + 2.0 / 3), c[3]};
    });
}

} // namespace huesat

// The glow composites: ramp colouring of the matte, and (CompositeGlow)
// the blend with the source and the stacking.
namespace glow {

// phase is in degrees. color 1 ramps between the two colours, 2 shows the shifted alpha as grey,
// others keep the matte's own colour. repeat 1 and 3 swap the colours, 2 and 3 run there and back.
// deep32 drops the upper limit on colours.
struct Settings {
    double midpoint = 0.5, phase = 0, scale = 1;
    QEL::float3 colorA = QEL::float3(1.0f), colorB = QEL::float3(0.0f);
    int repeat = 0, color = 0, compositeOriginal = 1, operation = 1;
    bool deep32 = false;
};

// Two straight pieces that meet at the average colour at `mid`. From 0 to 1 with mid 0.25, c =
// 0.125 gives 0.25 and c = 0.625 gives 0.75. The slope of a piece without length is set to 0 to
// avoid dividing by zero.
inline double rampPiece(double c, double start, double end, double mid) {
    const double m = (start + end) / 2, d1 = mid > 0 ? (m - start) / mid : 0, d2 = mid < 1 ? (end - m) / (1 - mid) : 0;
    return c < mid ? start + c * d1 : m + (c - mid) * d2;
}

inline Px render(const Settings& g, const Px& v) {
    const double mid = 1 - g.midpoint, phase = g.phase / 360.0 - std::floor(g.phase / 360.0);
    if (g.color == 1 || g.color == 2) {
        const double a = std::clamp(v[3], 0.0, 1.0);
        double c = a + phase;
        // Exactly 1 is kept, so an opaque pixel without phase reaches the end of the ramp;
        // wrapped, it would land on the start colour.
        if (c != 1.0) c -= std::floor(c);
        Px r{c, c, c, a * g.scale};
        if (g.color == 1) {
            const bool forward = g.repeat == 0 || g.repeat == 2;
            const double s[3] = {forward ? g.colorA.x : g.colorB.x, forward ? g.colorA.y : g.colorB.y, forward ? g.colorA.z : g.colorB.z};
            const double e[3] = {forward ? g.colorB.x : g.colorA.x, forward ? g.colorB.y : g.colorA.y, forward ? g.colorB.z : g.colorA.z};
            // Folds the ramp: 0.25 and 0.75 both give 0.5, and both ends return to the start
            // colour.
            const double u = (g.repeat == 2 || g.repeat == 3) ? (c < 0.5 ? 2 * c : 2 * (1 - c)) : c;
            for (int k = 0; k < 3; ++k) r[k] = rampPiece(u, s[k], e[k], mid);
        }
        if (g.deep32)
            r[3] = std::clamp(r[3], 0.0, 1.0);
        else
            for (double& x : r) x = std::clamp(x, 0.0, 1.0);
        return r;
    }
    // Here the scale brightens the colours and leaves alpha alone, whereas the ramp branch above
    // scales the alpha.
    Px r{v[0] * g.scale, v[1] * g.scale, v[2] * g.scale, std::clamp(v[3], 0.0, 1.0)};
    if (!g.deep32)
        for (int k = 0; k < 3; ++k) r[k] = std::clamp(r[k], 0.0, 1.0);
    return r;
}

// f over b by the operation; the result premultiplied.
inline Px blend(const Settings& g, const Px& f, const Px& b) {
    Px fp = f, bp = b;
    for (int k = 0; k < 3; ++k) fp[k] *= f[3], bp[k] *= b[3];
    const double alpha = f[3] + (1 - f[3]) * b[3];
    // Returns the background with its own alpha, not the combined one.
    if (g.operation == 0) return bp;
    Px r{0, 0, 0, alpha};
    if (g.operation == 1) {
        for (int k = 0; k < 4; ++k) r[k] = fp[k] + (1 - f[3]) * bp[k];
        return r;
    }
    for (int k = 0; k < 3; ++k) {
        // F and B are premultiplied, fs is the straight colour; the formulas need both. fs is
        // capped at 1 because deep colours may exceed it.
        const double F = fp[k], B = bp[k], fs = std::min(f[k], 1.0), fa = f[3];
        double v;
        switch (g.operation) {
        case 2:
            // Capped at the combined alpha, so that the straight colour does not exceed 1 after
            // the division.
            v = g.deep32 ? F + B : std::min(F + B, alpha);
            break;
        case 3:
            v = (1 - fa) * B + F * B;
            break;
        case 5:
            v = F + B - F * B;
            break;
        case 6: {
            const double t1 = 2 * fs * B, t2 = 1 - 2 * (1 - fs) * (1 - B);
            v = (1 - fa) * B + fa * (B >= 0.5 ? t2 : t1);
            break;
        }
        case 7: {
            const double t1 = B + fa * (2 * fs - 1) * (std::sqrt(B) - B), t0 = B + fa * (2 * fs - 1) * (B - B * B);
            v = fs >= 0.5 ? t1 : t0;
            break;
        }
        case 8: {
            const double t1 = B + fa * (2 * fs - 1) * (1 - B), t0 = B + fa * (2 * fs - 1) * B;
            v = fs >= 0.5 ? t1 : t0;
            break;
        }
        case 9:
            v = B + (std::min(fs, B) - B) * fa;
            break;
        case 10:
            v = B + (std::max(fs, B) - B) * fa;
            break;
        case 11:
            v = std::fabs(F - B);
            break;
        case 16:
            // The test comes first so that F = 1 never divides by zero. F = 0.5 over B = 0.25
            // gives 0.5, over 0.6 it gives 1.
            v = 1 - F <= B ? 1.0 : B / (1 - F);
            break;
        case 17: {
            const double divisor = 1 - fa * (1 - fs), dividend = 1 - B;
            // For an opaque f of 0.5, B = 0.8 gives 1 - 0.2 / 0.5 = 0.6, and B of 0.5 or less
            // gives 0.
            v = 1 - (divisor <= dividend ? 1.0 : dividend / divisor);
            break;
        }
        case 18:
            v = F + B - 2 * F * B;
            break;
        default:
            v = B + (F - B) * fa;
            break;
        }
        r[k] = v;
    }
    return r;
}

inline Plane composite2(const Plane& matte, const Settings& g) {
    return each(matte, [&](double x, double y) { return render(g, nearest(matte, x, y)); });
}

inline Plane composite(const Plane& source, const Plane& matte, const Settings& g) {
    return each(source, [&](double x, double y) {
        const Px gl = render(g, nearest(matte, x, y)), o = nearest(source, x, y);
        const double k = std::clamp(double(g.compositeOriginal), 0.0, 1.0);
        // The source is the upper layer and the glow the lower, so operation 0 leaves the glow
        // alone.
        const Px c1 = unpremultiplied(blend(g, o, gl));
        if (g.compositeOriginal == 2) return c1;
        Px c_1, c_2;
        // k swaps the layers: at 1 the source (c_2) lies over the blend, at 0 the blend lies over
        // the source. Stacking 2 has already returned the plain blend.
        for (int i = 0; i < 4; ++i) c_1[i] = o[i] * (1 - k) + c1[i] * k, c_2[i] = o[i] * k + c1[i] * (1 - k);
        const double a = c_2[3] + c_1[3] * (1 - c_2[3]);
        Px r{0, 0, 0, a};
        for (int i = 0; i < 3; ++i) {
            const double v = c_2[i] * c_2[3] + (c_1[i] - c_2[i] * c_2[3]) * c_1[3];
            r[i] = a != 0 ? v / a : v;
        }
        return r;
    });
}

} // namespace glow

} // namespace blurref
