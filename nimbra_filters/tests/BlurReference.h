/*
 * Computes on the CPU, in plain double arithmetic, what the blur kernels are expected to produce,
 * and compares a rendered region with it. A Plane holds the input; each blur function turns its
 * case parameters into a Pass, made of a direction, a support, a weight function and an optional
 * mask, and run applies that Pass to the Plane. Clamping and unpremultiplying come after the
 * weighted sum, because they work on finished pixels. Reads outside a Plane give 0, and that is
 * what shapes the results near the borders. The matches function finally checks a RegionImage
 * against the reference Plane, which has to cover the image's rectangle.
 */
#pragma once
// Double-precision references of the single-direction blur kernels, written
// from their formulas (closed-form weights, the iterated box by convolution),
// and a plane of pixels to run them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "NodeTestSupport.h"

namespace blurref {

using nodetest::PixelFunction;
using nodetest::RegionImage;
using QEL::IntegerRect;

// RGBA pixels over a rectangle; reads outside it are transparent black.
struct Plane {
    IntegerRect rect;
    std::vector<double> px;

    explicit Plane(const IntegerRect& r)
        : rect(r), px(std::size_t(r.width()) * r.height() * 4, 0.0) {}
    bool inside(int x, int y) const {
        return x >= rect.x() && y >= rect.y() && x < int(rect.endX()) && y < int(rect.endY());
    }
    double at(int x, int y, int c) const { return inside(x, y) ? px[index(x, y, c)] : 0.0; }
    // Unlike at, this does no bounds check, so callers must stay inside the rectangle.
    double& ref(int x, int y, int c) { return px[index(x, y, c)]; }
    std::size_t index(int x, int y, int c) const {
        // Rows follow one another with four interleaved channels, relative to the rectangle's
        // origin. In a plane 10 wide starting at (-3, -5), pixel (-1, -4) channel 2 is at (1 * 10
        // + 2) * 4 + 2 = 50.
        return (std::size_t(y - rect.y()) * rect.width() + std::size_t(x - rect.x())) * 4 + std::size_t(c);
    }
};

// The plane a PatternSource of `f` makes (float values, as the GPU reads them).
inline Plane planeOf(const IntegerRect& r, const PixelFunction& f) {
    Plane p(r);
    for (int y = r.y(); y < int(r.endY()); ++y)
        for (int x = r.x(); x < int(r.endX()); ++x)
            for (int c = 0; c < 4; ++c) p.ref(x, y, c) = double(float(f(x, y, c)));
    return p;
}

template <class F>
Plane map(const Plane& in, F&& f) { // f(double4 in/out as array)
    Plane out(in.rect);
    for (int y = in.rect.y(); y < int(in.rect.endY()); ++y)
        for (int x = in.rect.x(); x < int(in.rect.endX()); ++x) {
            // All four channels are copied out first, so f can change them in place while still
            // reading the others, as premultiplying does with alpha.
            double v[4] = {in.at(x, y, 0), in.at(x, y, 1), in.at(x, y, 2), in.at(x, y, 3)};
            f(v);
            for (int c = 0; c < 4; ++c) out.ref(x, y, c) = v[c];
        }
    return out;
}

inline Plane premultiply(const Plane& in) {
    return map(in, [](double* v) {
        for (int c = 0; c < 3; ++c) v[c] *= v[3];
    });
}
inline void unpremultiply(double* v) {
    // At alpha 0 the colour is left as it is instead of being divided, so (0.3, 0.6, 0.9, 0) comes
    // back unchanged.
    if (v[3] != 0.0)
        for (int c = 0; c < 3; ++c) v[c] /= v[3];
}
inline Plane unpremultiplied(const Plane& in) {
    return map(in, [](double* v) { unpremultiply(v); });
}

// One pass along `direction` (0 x, 1 y): out = sum of w(c, |i|) * m(p) * in(p)
// over |i| <= support, divided by the masked weight sum when `normalise` (0
// where that sum is 0).
struct Pass {
    int direction = 0;
    int support = 0;
    std::function<double(int channel, int offset)> weight;
    // The mask receives pixel centres, not pixel indices, and by default accepts each tap.
    std::function<bool(double x, double y)> mask = [](double, double) { return true; };
    bool normalise = false;
};

inline Plane run(const Plane& in, const Pass& pass) {
    Plane out(in.rect);
    for (int y = in.rect.y(); y < int(in.rect.endY()); ++y)
        for (int x = in.rect.x(); x < int(in.rect.endX()); ++x)
            for (int c = 0; c < 4; ++c) {
                double acc = 0.0, nrm = 0.0;
                for (int i = -pass.support; i <= pass.support; ++i) {
                    const int px = x + (pass.direction == 0 ? i : 0), py = y + (pass.direction == 0 ? 0 : i);
                    // A masked tap leaves both sums alone, so the remaining weights are rescaled.
                    // A tap that is merely outside the plane still adds its weight to nrm while
                    // reading 0. With three equal taps on an image of ones, the first column gives
                    // 2/3 without a mask and 1 with a mask that excludes the outside.
                    if (!pass.mask(px + 0.5, py + 0.5)) continue;
                    const double w = pass.weight(c, std::abs(i));
                    acc += w * in.at(px, py, c);
                    nrm += w;
                }
                out.ref(x, y, c) = pass.normalise ? (nrm > 0.0 ? acc / nrm : 0.0) : acc;
            }
    return out;
}

// Pixel centres inside the rectangle (x0, y0, x1, y1) (inset by half a pixel
// when `inset`; the fast blur uses the rectangle itself).
inline std::function<bool(double, double)> boundaryMask(const QEL::float4& b, bool inset) {
    // The inset matters for fractional edges. With x0 = 4.25, pixel 4 has its centre at 4.5: it
    // passes the plain test but fails the inset one, which asks for at least 4.75.
    const double d = inset ? 0.5 : 0.0;
    return [=](double x, double y) { return x >= b.x + d && y >= b.y + d && x <= b.z - d && y <= b.w - d; };
}

inline double sigmaOfRadius(double radius, double maxSigma) {
    // The lower limit keeps sigma above 0, since the Gaussian weights divide by its square. At
    // 0.01 the neighbours' weights vanish and the blur passes pixels through.
    return std::clamp(0.5412309984495576 * std::sqrt(radius) + 0.30401179571822373 * radius, 0.01, maxSigma);
}

// SingleBlur: E^(i^2) normalised over the full support.
inline Plane singleBlur(const Plane& in, double radius, int direction, bool doUnpremultiply) {
    // The cap is 19.20755, so the support reaches at most ceil(48.02) = 49.
    const double sigma = sigmaOfRadius(radius, 50.0 * 0.384151);
    const int support = std::max(2, int(std::ceil(2.5 * sigma)));
    // The centre counts once and each other offset twice, for its two sides. The sum is fixed for
    // the whole image, so near a border the result fades towards transparent black.
    double sum = 1.0;
    for (int k = 1; k <= support; ++k) sum += 2.0 * std::exp(-0.5 * k * k / (sigma * sigma));
    Pass p;
    p.direction = direction;
    p.support = support;
    p.weight = [=](int, int i) { return std::exp(-0.5 * i * i / (sigma * sigma)) / sum; };
    Plane out = run(in, p);
    return doUnpremultiply ? unpremultiplied(out) : out;
}

struct ChannelBlurCase {
    QEL::float4 radius;
    int direction;
    bool repeatEdgePixels;
    // The boundary is consulted only when repeatEdgePixels is set.
    QEL::float4 boundary;
    bool doClampPixels, doUnpremultiply;
};

inline Plane singleChannelBlur(const Plane& in, const ChannelBlurCase& k) {
    const double r[4] = {k.radius.x, k.radius.y, k.radius.z, k.radius.w};
    double sigma[4];
    int support = 2;
    for (int c = 0; c < 4; ++c) {
        sigma[c] = std::clamp(0.541231 * std::sqrt(r[c]) + 0.304012 * r[c], 0.01, 19.234674);
        // All channels share the support of the widest one. Radii (0, 0, 9, 4) give 2.5 * 4.36 =
        // 10.9, so 11 taps to each side, and the narrower channels simply get tiny weights far
        // out.
        support = std::max(support, int(std::ceil(2.5 * sigma[c])));
    }
    Pass p;
    p.direction = k.direction;
    p.support = support;
    p.normalise = true;
    p.weight = [=](int c, int i) { return std::exp(-0.5 * i * i / (sigma[c] * sigma[c])); };
    if (k.repeatEdgePixels) p.mask = boundaryMask(k.boundary, true);
    return map(run(in, p), [&](double* v) {
        // Clamping colour to alpha has to come before the division, so that unpremultiplied colour
        // stays within 0 to 1. The inner max keeps the upper limit from dropping below 0, as
        // std::clamp requires its limits in order.
        if (k.doClampPixels)
            for (int c = 0; c < 3; ++c) v[c] = std::clamp(v[c], 0.0, std::max(v[3], 0.0));
        if (k.doUnpremultiply) unpremultiply(v);
    });
}

// The weights of `n` boxes of width w convolved, from the centre outwards.
inline std::vector<double> iteratedBox(int iRad, int n) {
    const int w = 2 * iRad + 1;
    std::vector<double> k{1.0};
    for (int j = 0; j < n; ++j) {
        // Convolving with a box of width w lengthens the kernel by w - 1, an even number, so the
        // length stays odd and there is a single centre weight.
        std::vector<double> next(k.size() + std::size_t(w) - 1, 0.0);
        for (std::size_t a = 0; a < k.size(); ++a)
            for (int b = 0; b < w; ++b) next[a + std::size_t(b)] += k[a] / w;
        k = next;
    }
    // The kernel is symmetric, so the half from the centre on is enough. Radius 1 and two passes
    // give (1, 2, 3, 2, 1) / 9, of which (3, 2, 1) / 9 is returned.
    return std::vector<double>(k.begin() + std::ptrdiff_t(k.size() / 2), k.end());
}

struct BoxBlurCase {
    int iteration;
    double radius;
    int direction;
    bool repeatEdgePixels;
    QEL::float4 boundary;
    bool doUnpremultiply;
};

inline Plane singleBoxBlur(const Plane& in, const BoxBlurCase& k) {
    Pass p;
    p.direction = k.direction;
    p.normalise = true;
    if (k.repeatEdgePixels) p.mask = boundaryMask(k.boundary, true);
    if (k.iteration <= 4) {
        // The table is indexed by the number of passes and keeps passes times radius within 100
        // taps. Two passes at radius 60 are cut to radius 50, which gives support 100; iteration 0
        // is treated as one pass.
        const int limit[5] = {100, 100, 50, 25, 25};
        const int n = std::max(k.iteration, 1);
        const int iRad = std::min(int(k.radius + 0.5), limit[n]);
        const std::vector<double> w = iteratedBox(iRad, n);
        p.support = int(w.size()) - 1;
        // The weights are captured by value because the vector goes out of scope before run calls
        // this function.
        p.weight = [w](int, int i) { return w[std::size_t(i)]; };
    } else {
        // Beyond four passes a Gaussian stands in for the iterated box. Iteration 12 with radius 6
        // gives sigma sqrt(4) * 6.5 = 13 and support ceil(27.9) = 28.
        const double sigma = std::min(std::sqrt(k.iteration / 3.0) * (k.radius + 0.5), 100.0 / 2.146);
        p.support = int(std::ceil(2.146 * sigma));
        p.weight = [=](int, int i) { return std::exp(-0.5 * i * i / (sigma * sigma)); };
    }
    Plane out = run(in, p);
    return k.doUnpremultiply ? unpremultiplied(out) : out;
}

struct FastBlurCase {
    double radius;
    int direction;
    bool repeatEdgePixels;
    QEL::float4 boundary;
    bool doUnpremultiply;
};

// The quadratic B-spline of half-width 1.5 r.
inline Plane singlePassFastBlur(const Plane& in, const FastBlurCase& k) {
    double r = 0.0;
    // The two lines meet at radius 1.7114047, where both give about 1.0835, so r has no jump
    // there. Radius 9 gives r = 3.81, hence iRad 3 and support 11.
    if (k.radius > 0.0) r = k.radius <= 1.7114047 ? 0.660132 + 0.247394 * k.radius : 0.443908 + 0.373737 * k.radius;
    r = std::min(r, 19.0);
    const int iRad = int(r), support = int(3.0 * r);
    Pass p;
    p.direction = k.direction;
    p.normalise = true;
    p.support = support;
    p.weight = [=](int, int i) {
        // Radius 0 leaves only the centre tap; the formulas below would divide by zero.
        if (r == 0.0) return i == 0 ? 1.0 : 0.0;
        // The two pieces join smoothly: at i = r both give 1 / (4r), and the outer one falls to 0
        // at i = 3r.
        if (i <= iRad) return (3.0 * r * r - i * i) / (8.0 * r * r * r);
        return (3.0 * r - i) * (3.0 * r - i) / (16.0 * r * r * r);
    };
    if (k.repeatEdgePixels) p.mask = boundaryMask(k.boundary, false);
    Plane out = run(in, p);
    return k.doUnpremultiply ? unpremultiplied(out) : out;
}

// Every channel of every pixel of `out` against `ref` (which covers out's rectangle).
inline ::testing::AssertionResult matches(const RegionImage& out, const Plane& ref, double tolerance) {
    if (out.channels != 4) return ::testing::AssertionFailure() << "channels " << out.channels;
    // Without this check, pixels outside the reference would be compared silently with the 0 that
    // Plane::at returns there.
    if (!(out.rect.intersected(ref.rect) == out.rect))
        return ::testing::AssertionFailure() << "the reference does not cover the rectangle " << out.rect.x() << ","
                                             << out.rect.y() << " " << out.rect.width() << "x" << out.rect.height();
    int bad = 0;
    std::ostringstream first;
    for (int y = out.rect.y(); y < int(out.rect.endY()); ++y)
        for (int x = out.rect.x(); x < int(out.rect.endX()); ++x)
            for (unsigned c = 0; c < 4; ++c) {
                const double a = out.at(x, y, c), b = ref.at(x, y, int(c));
                // The comparison is negated so that a NaN on either side counts as a difference;
                // writing it as a plain greater-than would let NaN pass.
                if (!(std::fabs(a - b) <= tolerance * (1.0 + std::fabs(b))) && bad++ == 0)
                    first << "pixel (" << x << ", " << y << ") channel " << c << ": got " << a << ", expected " << b;
            }
    if (bad) return ::testing::AssertionFailure() << bad << " values differ; first at " << first.str();
    return ::testing::AssertionSuccess();
}

// A soft matte with colour, straight alpha; some pixels fully transparent.
inline float matte(int x, int y, int c) {
    if (c == 3) {
        const float a = nodetest::pattern(x, y, 3, 5);
        // Cutting low alpha to 0 leaves the colour channels as they are, so the input has
        // transparent pixels that still carry colour.
        return a < 0.2f ? 0.0f : a;
    }
    return nodetest::pattern(x, y, c, 3);
}

} // namespace blurref
