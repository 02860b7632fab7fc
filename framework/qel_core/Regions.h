#pragma once
// Regions of the image plane.
//
// BoundingRect: an axis-aligned float rectangle [x0, x1) x [y0, y1) of world
//   space. It is empty when x1 <= x0 or y1 <= y0 (also when a coordinate is
//   NaN); sides may be infinite. A default-constructed rectangle is the
//   canonical empty one (minimum +inf, maximum -inf): including points into
//   it gives exactly their bounds.
// BoundingRegion: the region value nodes pass around (domains of definition,
//   regions of interest, "ComputeRegion"); a region is one rectangle, so
//   union is the bounding rectangle of both and every operation is exact or
//   a superset.
// IntegerRect: a rectangle of whole pixels, offset plus unsigned size.
#include <cstdint>
#include <iosfwd>

#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"

namespace QEL {

class BoundingRegionBase;

class BoundingRect {
public:
    BoundingRect(); // empty
    BoundingRect(const float2& minimum, const float2& maximum);
    BoundingRect(float x0, float y0, float x1, float y1);

    static BoundingRect empty() { return BoundingRect(); }
    static BoundingRect infinitePlane();

    const float2& minimum() const { return min_; }
    const float2& maximum() const { return max_; }
    float2 corner(unsigned int i) const; // 0 (x0,y0), 1 (x1,y0), 2 (x1,y1), 3 (x0,y1)

    // Width, height and area are 0 for an empty rectangle.
    float width() const;
    float height() const;
    float2 size() const { return float2(width(), height()); }
    float area() const;

    bool isEmpty() const;
    bool isInfinitePlane() const;
    bool isFinite() const; // not empty and every side finite

    BoundingRect& include(const float2& point);
    BoundingRect& include(const BoundingRect& other); // union (bounds of both)
    BoundingRect& include(const BoundingRegionBase& region); // its bounding rectangle
    BoundingRect& intersect(const BoundingRect& other);
    BoundingRect& outset(const float2& d); // each side moves out by d (negative: in)
    BoundingRect& inset(const float2& d) { return outset(-d); }
    BoundingRect& translate(const float2& d);

    // Bounds of the four corners mapped through m (the corners as columns).
    BoundingRect transformed(const float2x2& m) const;
    // Affine: the third column holds the translation; the last row is ignored.
    BoundingRect transformed(const float3x3& m) const;

    // (x0, y0, x1, y1)
    float4 bounds() const { return float4(min_.x, min_.y, max_.x, max_.y); }

private:
    void normaliseEmpty();

    float2 min_;
    float2 max_;
};

// Two empty rectangles are equal whatever their coordinates.
bool operator==(const BoundingRect& a, const BoundingRect& b);
inline bool operator!=(const BoundingRect& a, const BoundingRect& b) {
    return !(a == b);
}
std::ostream& operator<<(std::ostream& os, const BoundingRect& r);

// Abstract base of regions; holds nothing of its own.
class BoundingRegionBase {
public:
    BoundingRegionBase() = default;
    BoundingRegionBase(const BoundingRegionBase&) = default;
    BoundingRegionBase& operator=(const BoundingRegionBase&) = default;
    virtual ~BoundingRegionBase();

    virtual BoundingRect boundingRect() const = 0;
    virtual bool isEmpty() const = 0;
    virtual void write(std::ostream& os) const = 0;
};

std::ostream& operator<<(std::ostream& os, const BoundingRegionBase& r);

class BoundingRegion : public BoundingRegionBase {
public:
    BoundingRegion() = default; // empty
    BoundingRegion(const float2& minimum, const float2& maximum)
        : rect_(minimum, maximum) {}
    BoundingRegion(float x0, float y0, float x1, float y1)
        : rect_(x0, y0, x1, y1) {}
    explicit BoundingRegion(const BoundingRect& rect)
        : rect_(rect) {}
    explicit BoundingRegion(const float4& bounds)
        : rect_(bounds.x, bounds.y, bounds.z, bounds.w) {}
    BoundingRegion(const BoundingRegion&) = default;
    BoundingRegion& operator=(const BoundingRegion&) = default;
    ~BoundingRegion() override;

    static BoundingRegion nowhere() { return BoundingRegion(); }
    static BoundingRegion everywhere() { return BoundingRegion(BoundingRect::infinitePlane()); }

    BoundingRect boundingRect() const override { return rect_; }
    bool isEmpty() const override { return rect_.isEmpty(); }
    void write(std::ostream& os) const override;

    bool isEverywhere() const { return rect_.isInfinitePlane(); }
    const float2& minimum() const { return rect_.minimum(); }
    const float2& maximum() const { return rect_.maximum(); }
    float4 bounds() const { return rect_.bounds(); }

    BoundingRegion& include(const float2& point) {
        rect_.include(point);
        return *this;
    }
    BoundingRegion& include(const BoundingRegion& other) {
        rect_.include(other.rect_);
        return *this;
    }
    BoundingRegion& intersect(const BoundingRegion& other) {
        rect_.intersect(other.rect_);
        return *this;
    }
    BoundingRegion& outset(const float2& d) {
        rect_.outset(d);
        return *this;
    }
    BoundingRegion& inset(const float2& d) {
        rect_.inset(d);
        return *this;
    }
    BoundingRegion& translate(const float2& d) {
        rect_.translate(d);
        return *this;
    }
    BoundingRegion& transform(const float2x2& m) {
        rect_ = rect_.transformed(m);
        return *this;
    }
    BoundingRegion& transform(const float3x3& m) {
        rect_ = rect_.transformed(m);
        return *this;
    }

    friend bool operator==(const BoundingRegion& a, const BoundingRegion& b) { return a.rect_ == b.rect_; }
    friend bool operator!=(const BoundingRegion& a, const BoundingRegion& b) { return !(a == b); }

private:
    BoundingRect rect_;
};

// Value forms of the region operations (the kernel language's vocabulary).
BoundingRegion unite(const BoundingRegion& a, const BoundingRegion& b);
BoundingRegion intersect(const BoundingRegion& a, const BoundingRegion& b);
BoundingRegion outset(const BoundingRegion& r, const float2& d);
BoundingRegion inset(const BoundingRegion& r, const float2& d);
BoundingRegion transform(const float2x2& m, const BoundingRegion& r);
BoundingRegion transform(const float3x3& m, const BoundingRegion& r);

// A rectangle of whole pixels: `offset` is its lower-left pixel, `size` its
// width and height. Empty when either size is 0.
class IntegerRect {
public:
    IntegerRect()
        : offset_(0, 0), size_(0u, 0u) {}
    IntegerRect(int x, int y, unsigned int width, unsigned int height)
        : offset_(x, y), size_(width, height) {}
    IntegerRect(const int2& offset, const size2& size)
        : offset_(offset), size_(size) {}

    const int2& offset() const { return offset_; }
    const size2& size() const { return size_; }
    int x() const { return offset_.x; }
    int y() const { return offset_.y; }
    int offsetX() const { return offset_.x; }
    int offsetY() const { return offset_.y; }
    unsigned int width() const { return size_.x; }
    unsigned int height() const { return size_.y; }
    bool isEmpty() const { return size_.x == 0 || size_.y == 0; }
    std::uint64_t area() const { return std::uint64_t(size_.x) * size_.y; }
    // One past the last pixel; 64-bit because offset + size may leave int.
    std::int64_t endX() const { return std::int64_t(offset_.x) + size_.x; }
    std::int64_t endY() const { return std::int64_t(offset_.y) + size_.y; }

    void setOffset(const int2& offset) { offset_ = offset; }
    void setSize(const size2& size) { size_ = size; }

    bool contains(int x, int y) const {
        return x >= offset_.x && y >= offset_.y && std::int64_t(x) < endX() && std::int64_t(y) < endY();
    }

    // Pixels in both (empty result when they do not overlap).
    IntegerRect intersected(const IntegerRect& other) const;

    friend bool operator==(const IntegerRect& a, const IntegerRect& b) {
        return a.offset_ == b.offset_ && a.size_ == b.size_;
    }
    friend bool operator!=(const IntegerRect& a, const IntegerRect& b) { return !(a == b); }

private:
    int2 offset_;
    size2 size_;
};

std::ostream& operator<<(std::ostream& os, const IntegerRect& r);

} // namespace QEL
