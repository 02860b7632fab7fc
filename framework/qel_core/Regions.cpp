/*
 * Implements rectangle arithmetic for the image plane in which emptiness and infinite sides are
 * ordinary values. Intersecting, outsetting, translating and transforming a float rectangle all
 * store the canonical empty rectangle when nothing is left, so later unions start from clean
 * bounds. Region functions copy their first region argument and run the matching member on the
 * copy, which forwards to the rectangle inside. Pixel rectangles are separate and intersect in
 * 64-bit integers.
 */
#include "qel_core/Regions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace QEL {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// a * b where 0 * inf counts as 0: a zero matrix entry ignores an infinite side.
float mul(float a, float b) {
    // IEEE arithmetic gives NaN for 0 * inf. With this rule the identity matrix maps the infinite
    // plane to itself, since 1 * -inf + 0 * -inf stays -inf.
    return (a == 0.0f || b == 0.0f) ? 0.0f : a * b;
}

// Bounds of mapped corner coordinates. An infinite plane mapped through a
// rotation gives inf - inf; such an axis is unbounded both ways.
void boundAxis(const float (&v)[4], float& lo, float& hi) {
    // Starting with the bounds reversed lets the first coordinate set both of them.
    lo = kInf;
    hi = -kInf;
    for (float c : v) {
        // Needs its own test because std::min and std::max would keep the old bound when c is NaN,
        // silently dropping that corner.
        if (std::isnan(c)) {
            lo = -kInf;
            hi = kInf;
            return;
        }
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
}

} // namespace

BoundingRect::BoundingRect()
    : min_(kInf, kInf), max_(-kInf, -kInf) {}

BoundingRect::BoundingRect(const float2& minimum, const float2& maximum)
    : min_(minimum), max_(maximum) {}

BoundingRect::BoundingRect(float x0, float y0, float x1, float y1)
    : min_(x0, y0), max_(x1, y1) {}

BoundingRect BoundingRect::infinitePlane() {
    return BoundingRect(-kInf, -kInf, kInf, kInf);
}

float2 BoundingRect::corner(unsigned int i) const {
    // Only the low two bits count, so index 4 is corner 0 again.
    switch (i & 3) {
    case 0:
        return min_;
    case 1:
        return float2(max_.x, min_.y);
    case 2:
        return max_;
    default:
        return float2(min_.x, max_.y);
    }
}

bool BoundingRect::isEmpty() const {
    // Written so that NaN coordinates count as empty.
    return !(max_.x > min_.x) || !(max_.y > min_.y);
}

bool BoundingRect::isInfinitePlane() const {
    return min_.x == -kInf && min_.y == -kInf && max_.x == kInf && max_.y == kInf;
}

bool BoundingRect::isFinite() const {
    // The emptiness test also rules out rectangles with finite coordinates but no area, such as
    // (2, 0) - (2, 3).
    return !isEmpty() && std::isfinite(min_.x) && std::isfinite(min_.y) && std::isfinite(max_.x) &&
           std::isfinite(max_.y);
}

float BoundingRect::width() const {
    // Without the test, the canonical empty rectangle would have width -inf - inf = -inf.
    return isEmpty() ? 0.0f : max_.x - min_.x;
}
float BoundingRect::height() const {
    return isEmpty() ? 0.0f : max_.y - min_.y;
}
float BoundingRect::area() const {
    return isEmpty() ? 0.0f : width() * height();
}

// Replaces leftover coordinates of an empty rectangle, which would otherwise distort a later
// include of a point.
void BoundingRect::normaliseEmpty() {
    if (isEmpty()) *this = BoundingRect();
}

// A point with a NaN in either coordinate is skipped whole. The result is not normalised: after
// one point minimum equals maximum, which counts as empty, yet those coordinates must survive for
// the next point to extend them.
BoundingRect& BoundingRect::include(const float2& p) {
    if (std::isnan(p.x) || std::isnan(p.y)) return *this;
    min_.x = std::min(min_.x, p.x);
    min_.y = std::min(min_.y, p.y);
    max_.x = std::max(max_.x, p.x);
    max_.y = std::max(max_.y, p.y);
    return *this;
}

BoundingRect& BoundingRect::include(const BoundingRect& o) {
    // An empty rectangle can still hold real coordinates, which must not stretch the bounds; for
    // the same reason an empty *this is replaced by o, not merged with it.
    if (o.isEmpty()) return *this;
    if (isEmpty()) return *this = o;
    min_.x = std::min(min_.x, o.min_.x);
    min_.y = std::min(min_.y, o.min_.y);
    max_.x = std::max(max_.x, o.max_.x);
    max_.y = std::max(max_.y, o.max_.y);
    return *this;
}

BoundingRect& BoundingRect::include(const BoundingRegionBase& region) {
    return include(region.boundingRect());
}

BoundingRect& BoundingRect::intersect(const BoundingRect& o) {
    if (isEmpty() || o.isEmpty()) return *this = BoundingRect();
    min_.x = std::max(min_.x, o.min_.x);
    min_.y = std::max(min_.y, o.min_.y);
    max_.x = std::min(max_.x, o.max_.x);
    max_.y = std::min(max_.y, o.max_.y);
    // Disjoint inputs leave the bounds crossed: x ranges [0, 2) and [3, 5) give minimum 3 and
    // maximum 2, which becomes the canonical empty rectangle.
    normaliseEmpty();
    return *this;
}

BoundingRect& BoundingRect::outset(const float2& d) {
    // Returning early keeps an empty rectangle empty; moving the sides of a zero-width one
    // outwards would give it area.
    if (isEmpty()) return *this = BoundingRect();
    min_ -= d;
    max_ += d;
    // A negative d can push the sides past each other: x range [0, 4) with d.x = -3 becomes
    // minimum 3, maximum 1.
    normaliseEmpty();
    return *this;
}

BoundingRect& BoundingRect::translate(const float2& d) {
    if (isEmpty()) return *this = BoundingRect();
    min_ += d;
    max_ += d;
    // Rounding can close a small rectangle far from the origin: [0, 1) moved by 1e10 has both ends
    // at the same float.
    normaliseEmpty();
    return *this;
}

// All four corners are needed because a rotation can make any of them extreme. A quarter turn (0,
// -1, 1, 0) maps (1, 2) - (3, 5) to (-5, 1) - (-2, 3).
BoundingRect BoundingRect::transformed(const float2x2& m) const {
    if (isEmpty()) return BoundingRect();
    float xs[4], ys[4];
    for (unsigned i = 0; i < 4; ++i) {
        float2 c = corner(i);
        xs[i] = mul(m(0, 0), c.x) + mul(m(0, 1), c.y);
        ys[i] = mul(m(1, 0), c.x) + mul(m(1, 1), c.y);
    }
    BoundingRect r;
    boundAxis(xs, r.min_.x, r.max_.x);
    boundAxis(ys, r.min_.y, r.max_.y);
    // A singular matrix can flatten an axis to a single value, leaving no area.
    r.normaliseEmpty();
    return r;
}

BoundingRect BoundingRect::transformed(const float3x3& m) const {
    if (isEmpty()) return BoundingRect();
    float xs[4], ys[4];
    for (unsigned i = 0; i < 4; ++i) {
        float2 c = corner(i);
        // The translation is added after the guarded products, so a finite offset leaves an
        // infinite side infinite.
        xs[i] = mul(m(0, 0), c.x) + mul(m(0, 1), c.y) + m(0, 2);
        ys[i] = mul(m(1, 0), c.x) + mul(m(1, 1), c.y) + m(1, 2);
    }
    BoundingRect r;
    boundAxis(xs, r.min_.x, r.max_.x);
    boundAxis(ys, r.min_.y, r.max_.y);
    r.normaliseEmpty();
    return r;
}

bool operator==(const BoundingRect& a, const BoundingRect& b) {
    const bool ea = a.isEmpty(), eb = b.isEmpty();
    if (ea || eb) return ea && eb;
    return a.minimum() == b.minimum() && a.maximum() == b.maximum();
}

std::ostream& operator<<(std::ostream& os, const BoundingRect& r) {
    if (r.isEmpty()) return os << "[empty]";
    return os << '[' << r.minimum() << " - " << r.maximum() << ']';
}

BoundingRegionBase::~BoundingRegionBase() = default;

// Output goes through the virtual write, so this one operator serves derived regions too.
std::ostream& operator<<(std::ostream& os, const BoundingRegionBase& r) {
    r.write(os);
    return os;
}

BoundingRegion::~BoundingRegion() = default;

void BoundingRegion::write(std::ostream& os) const {
    os << rect_;
}

// The result also covers the gap between the two: (0, 0) - (1, 1) and (3, 3) - (4, 4) unite to (0,
// 0) - (4, 4).
BoundingRegion unite(const BoundingRegion& a, const BoundingRegion& b) {
    return BoundingRegion(a).include(b);
}
BoundingRegion intersect(const BoundingRegion& a, const BoundingRegion& b) {
    return BoundingRegion(a).intersect(b);
}
BoundingRegion outset(const BoundingRegion& r, const float2& d) {
    return BoundingRegion(r).outset(d);
}
BoundingRegion inset(const BoundingRegion& r, const float2& d) {
    return BoundingRegion(r).inset(d);
}
BoundingRegion transform(const float2x2& m, const BoundingRegion& r) {
    return BoundingRegion(r).transform(m);
}
BoundingRegion transform(const float3x3& m, const BoundingRegion& r) {
    return BoundingRegion(r).transform(m);
}

IntegerRect IntegerRect::intersected(const IntegerRect& o) const {
    if (isEmpty() || o.isEmpty()) return IntegerRect();
    // The 64-bit type is explicit because x() is int while endX() is 64-bit; an offset of
    // 2147483640 with width 100 ends beyond int.
    const std::int64_t x0 = std::max<std::int64_t>(x(), o.x());
    const std::int64_t y0 = std::max<std::int64_t>(y(), o.y());
    const std::int64_t x1 = std::min(endX(), o.endX());
    const std::int64_t y1 = std::min(endY(), o.endY());
    // Must come before the unsigned casts, where a negative difference would wrap to a huge size.
    // Touching ranges [0, 4) and [4, 8) share no pixel and end here.
    if (x1 <= x0 || y1 <= y0) return IntegerRect();
    // The casts lose nothing: each start is one of the input offsets, and each size is at most the
    // smaller input size.
    return IntegerRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned int>(x1 - x0),
                       static_cast<unsigned int>(y1 - y0));
}

std::ostream& operator<<(std::ostream& os, const IntegerRect& r) {
    return os << '[' << r.offset() << " + " << r.size() << ']';
}

} // namespace QEL
