#pragma once
// Double-precision references of the noise libraries, the fractal sums and
// the legacy fractal kernel, written from their formulas.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace noiseref {

struct V2 {
    double x = 0, y = 0;
};
inline V2 operator+(V2 a, V2 b) {
    return {a.x + b.x, a.y + b.y};
}
inline V2 operator-(V2 a, V2 b) {
    return {a.x - b.x, a.y - b.y};
}
inline V2 operator*(V2 a, double s) {
    return {a.x * s, a.y * s};
}
// A 2x2 matrix by columns (a, b), (c, d).
struct M2 {
    double a, b, c, d;
    V2 operator*(V2 v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
};

inline double fmodFloor(double x, double y) {
    return x - y * std::floor(x / y);
}
inline double smooth(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
inline double mixd(double a, double b, double t) {
    return a + (b - a) * t;
}
inline double fade(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}
inline std::array<double, 4> bspline(double t) {
    const double s = 1 - t;
    return {s * s * s / 6, 0.5 * t * t * t - t * t + 2.0 / 3, -0.5 * t * t * t + 0.5 * t * t + 0.5 * t + 1.0 / 6, t * t * t / 6};
}

// ---- table dialect ----
struct TableNoise {
    std::vector<float> table; // 64 x 64, row-major
    int type = 0;

    double T(double i, double j) const {
        const int x = int(fmodFloor(i, 64)), y = int(fmodFloor(j, 64));
        return table[std::size_t(y * 64 + x)];
    }
    double bilinear(V2 i, double wx, double wy) const {
        return mixd(mixd(T(i.x, i.y), T(i.x + 1, i.y), wx), mixd(T(i.x, i.y + 1), T(i.x + 1, i.y + 1), wx), wy);
    }
    double spline(V2 i, const std::array<double, 4>& cx, const std::array<double, 4>& cy) const {
        double r = 0;
        for (int w = -1; w <= 2; ++w) {
            double row = 0;
            for (int u = -1; u <= 2; ++u) row += T(i.x + u, i.y + w) * cx[std::size_t(u + 1)];
            r += row * cy[std::size_t(w + 1)];
        }
        return r;
    }
    double splineAt(V2 x) const {
        const V2 i{std::floor(x.x), std::floor(x.y)};
        return spline(i, bspline(x.x - i.x), bspline(x.y - i.y));
    }
    double N(V2 x) const {
        const V2 i{std::floor(x.x), std::floor(x.y)};
        const double fx = x.x - i.x, fy = x.y - i.y;
        switch (type) {
        case 0:
            return T(i.x, i.y);
        case 1:
            return bilinear(i, fx, fy);
        case 2:
            return bilinear(i, smooth(0, 1, fx), smooth(0, 1, fy));
        default:
            return splineAt(x);
        }
    }
    double D(V2 x, V2& d) const {
        const V2 i{std::floor(x.x), std::floor(x.y)};
        const double fx = x.x - i.x, fy = x.y - i.y;
        switch (type) {
        case 0: {
            const double v = N(x + V2{0.5, 0.5});
            d = {0.1 * N(x + V2{17.5, 93.5}), 0.1 * N(x + V2{3.5, 73.5})};
            return v;
        }
        case 1: {
            const double v = N(x);
            d = {N(x + V2{0.2, 0}) - v, N(x + V2{0, 0.2}) - v};
            return v;
        }
        case 2: {
            const double sx = smooth(0, 1, fx), sy = smooth(0, 1, fy);
            const double v = bilinear(i, sx, sy);
            d = {150 * (bilinear(i, sx + 0.001, sy) - v), 150 * (bilinear(i, sx, sy + 0.001) - v)};
            return v;
        }
        default: {
            const auto cx = bspline(fx), cy = bspline(fy);
            const double v = spline(i, cx, cy);
            d = {400 * (spline(i, bspline(fx + 0.001), cy) - v), 400 * (spline(i, cx, bspline(fy + 0.001)) - v)};
            return v;
        }
        }
    }
    double soft(V2 x) const { return 0.5 * splineAt(x) + 0.5; }
};

// ---- gradient dialect ----
struct GradientNoise {
    std::vector<unsigned char> perm; // 1024 bytes
    std::vector<float> grad; // 1024 x 3
    int type = 0;

    double P(double x) const { return 253.0 * perm[std::size_t(std::floor(x + 0.5001))] / 255.0; }
    double corner(double h, double dx, double dy, double dz) const {
        const std::size_t k = std::size_t(std::floor(h + 0.5001));
        return grad[3 * k] * dx + grad[3 * k + 1] * dy + grad[3 * k + 2] * dz;
    }
    double lattice(V2 loc, double e, int kind) const {
        const double q[3] = {loc.x, loc.y, e};
        double l0[3], l1[3], d[3];
        for (int c = 0; c < 3; ++c) {
            l0[c] = fmodFloor(std::floor(q[c]), 253);
            l1[c] = fmodFloor(l0[c] + 1, 253);
            d[c] = q[c] - std::floor(q[c]);
        }
        double g[2][2][2];
        for (int X = 0; X < 2; ++X) {
            const double hX = P(X ? l1[0] : l0[0]);
            for (int Y = 0; Y < 2; ++Y) {
                const double hXY = P(hX + (Y ? l1[1] : l0[1]));
                for (int Z = 0; Z < 2; ++Z) g[X][Y][Z] = corner(P(hXY + (Z ? l1[2] : l0[2])), d[0] - X, d[1] - Y, d[2] - Z);
            }
        }
        double wx = d[0], wy = d[1];
        if (kind == 1) wx = smooth(0, 1, d[0]), wy = smooth(0, 1, d[1]);
        if (kind == 2) wx = fade(d[0]), wy = fade(d[1]);
        const double wz = fade(d[2]);
        auto along = [&](int Z) {
            return mixd(mixd(g[0][0][Z], g[1][0][Z], wx), mixd(g[0][1][Z], g[1][1][Z], wx), wy);
        };
        return mixd(along(0), along(1), wz);
    }
    double block(V2 loc, double e) const {
        const double q[3] = {loc.x, loc.y, e};
        double l0[3], d[3];
        for (int c = 0; c < 3; ++c) {
            l0[c] = fmodFloor(std::floor(q[c]), 253);
            d[c] = q[c] - std::floor(q[c]);
        }
        const double h00 = P(P(l0[0]) + l0[1]);
        const double g0 = corner(P(h00 + l0[2]), d[0], d[1], d[2]);
        const double g1 = corner(P(h00 + l0[2] + 1), d[0], d[1], d[2] - 1);
        return mixd(g0, g1, fade(d[2]));
    }
    double N(V2 x, double e) const { return type == 0 ? block(x, e) : lattice(x, e, type - 1); }
    double D(V2 x, double e, V2& d) const {
        double v = 0;
        if (type == 0) {
            v = N(x + V2{0.5, 0.5}, e);
            d = {0.1 * N(x + V2{17.5, 93.5}, e), 0.1 * N(x + V2{3.5, 73.5}, e)};
        } else if (type == 1) {
            v = N(x, e);
            d = {N(x + V2{0.2, 0}, e) - v, N(x + V2{0, 0.2}, e) - v};
        } else {
            v = N(x, e);
            d = {150 * (N(x + V2{0.001, 0}, e) - v), 150 * (N(x + V2{0, 0.001}, e) - v)};
        }
        return v;
    }
    double soft(V2 x, double e) const { return 0.5 * lattice(x, e, 2) + 0.5; }
};

inline double overflowRef(int type, double alpha, double brightness, bool invert, bool deep32) {
    double r = alpha + brightness;
    switch (type) {
    case 0:
        r = std::clamp(r, 0.0, 1.0);
        break;
    case 1: {
        double t = 2 * std::fabs(r - 0.5);
        t = t - t * t / (t + 1);
        if (r < 0.5) t = -t;
        r = std::clamp(0.5 * t + 0.5, 0.0, 1.0);
        break;
    }
    case 2:
        r = std::fabs(fmodFloor(r - 1, 2) - 1);
        break;
    default:
        if (!deep32) r = std::clamp(r, 0.0, 1.0);
    }
    return invert ? 1 - r : r;
}

inline double adjustAmountRef(int type, double amount, int octave, double amp, double fraction) {
    if (type == 0 || type == 4 || type == 5 || type == 6 || type == 13 || type == 16) {
        double div = 1, a = 1;
        for (int j = 0; j < octave; ++j) div += a, a *= amp;
        if (fraction > 0) div += a * fraction;
        return amount * (type == 16 ? 6.0 : 1.0) / div;
    }
    return type == 12 ? 4 * amount : amount;
}

// getFractal of both dialects: N(x, e), D(x, e, d) and the soft spline S(x, e).
struct FractalArgs {
    V2 coord, majorOffset, globalOffset, subLocation;
    double ampoctave = 0.7, freqoctav = 1 / 0.56, octaveFraction = 0, amount = 1, evolution = 0, turbulence = 0;
    M2 subRotation{1, 0, 0, 1}, majorRotation{1, 0, 0, 1};
    int octave = 0;
};

inline double fractalRef(int type, bool gradient, const FractalArgs& A, const std::function<double(V2, double)>& N,
                         const std::function<double(V2, double, V2&)>& D, const std::function<double(V2, double)>& S) {
    auto weird = [](double x) { return 2 - 2 / (1 + x); };
    V2 p = A.majorRotation * (A.coord - A.majorOffset);
    V2 of = A.globalOffset, sof = A.subLocation;
    double e = 0;
    if (gradient) {
        p = p + A.globalOffset;
        of = {};
        e = A.evolution + 1;
    }
    const V2 p0 = p;
    V2 d{}, k{}, q = p0;
    double dscale = type == 14 ? 2 * A.ampoctave : (type == 15 || type == 16) ? A.ampoctave
                                                                              : 1.0;
    double alpha = 0, s = 0, f = 0, div = 1;
    if (type == 1 || type == 2 || type == 3 || type == 8 || type == 9) alpha = 1;
    if (type == 11 || type == 12) alpha = S(p0, e);
    if (type == 14) alpha = 0.5 + 0.5 * N(p0 + V2{191, 137}, e);
    if (type == 15) alpha = std::fabs(N(p0 + V2{191, 137}, e));
    if (type == 9) {
        p.x += N({p0.x + 91, p0.y}, e);
        p.y += N({p0.y + 37, p0.x}, e);
    }
    if (type == 10) f = A.ampoctave * (0.95 + 0.16 * std::pow(1 - std::fabs(N(p0, e)), 7));
    if (type == 13) {
        const double soft = S(p0, e);
        s = 4 * soft * soft + 1;
    }
    auto rule = [&](V2 z, double w, bool fraction) {
        switch (type) {
        case 0:
            alpha += N(z, e) * w;
            break;
        case 1: {
            const double n = N(z, e);
            alpha *= 1 - n * n * w;
            break;
        }
        case 2:
            alpha *= 1 - smooth(0, 1, std::fabs(N(z, e))) * w;
            break;
        case 3:
            alpha *= 1 - weird(std::fabs(N(z, e))) * w;
            break;
        case 4:
        case 5:
        case 6: {
            if (fraction && !gradient) {
                alpha += N(z, e) * w;
                break;
            }
            const V2 t = d;
            alpha += D(z, e, d) * w;
            if (type == 5) d.x += t.y, d.y -= t.x;
            if (type == 6) d.y = -d.y;
            break;
        }
        case 7:
            alpha = std::max(std::fabs(N(z, e)) * w, alpha);
            break;
        case 8:
            alpha *= 1 - weird(std::fabs(N(z + k, e))) * w;
            break;
        case 10:
            alpha += (smooth(-0.15, 0.15, N(z, e)) - 0.5) * w;
            break;
        case 13: {
            const double kk = std::floor(s);
            alpha += mixd(N(z * kk, e), N(z * (kk + 1), e), s - kk) * w;
            break;
        }
        case 14:
            alpha += alpha * (1 - alpha) * (0.5 - std::fabs(N(z, e))) * w;
            break;
        case 15:
            alpha += alpha * std::fabs(N(z, e)) * w;
            break;
        case 16:
            D(z, e, d);
            alpha += std::max(std::fabs(d.x), std::fabs(d.y)) * w;
            break;
        default:
            alpha *= 1 - std::fabs(N(z, e)) * w; // 9, 11, 12
        }
    };
    for (int a = 1; a <= 10 && a <= A.octave; ++a) {
        const double w = dscale;
        const V2 z = p + of;
        if (type == 8) k = gradient ? V2{N(q, e), N({q.y, -q.x}, e)} : V2{N(q, e), N({q.x, -q.y}, e)};
        rule(z, w, false);
        if (type == 10)
            div += w, dscale *= f;
        else
            dscale *= A.ampoctave;
        if (type == 8) q = q + V2{alpha * dscale, alpha * dscale};
        if (gradient) {
            if (type == 4 || type == 5)
                p = (p + d) * A.freqoctav;
            else if (type == 6)
                p = (p + V2{1.5 * d.y, 1.5 * d.x}) * A.freqoctav;
            else
                p = p * A.freqoctav;
            e *= A.turbulence;
        } else {
            of = of + sof;
            sof = sof * A.freqoctav;
            p = A.subRotation * p;
            if (type == 4 || type == 5) p = p + d;
            if (type == 6) p = p + V2{1.5 * d.y, 1.5 * d.x};
        }
    }
    if (A.octaveFraction > 0 || type == 15) {
        if (type == 8) k = V2{N(q, e), N({q.y, -q.x}, e)};
        rule(p + of, dscale * A.octaveFraction, true);
    }
    switch (type) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 13:
        return alpha * A.amount + 0.5;
    case 7:
    case 12:
    case 16:
        return A.amount * alpha;
    case 8:
        return A.amount * (0.992156 - alpha);
    case 10:
        return A.amount * (alpha / div) + 0.5;
    default:
        return A.amount * (1 - alpha);
    }
}

} // namespace noiseref
