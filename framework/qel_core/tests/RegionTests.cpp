/*
 * Pins down the arithmetic of float regions and rectangles and of integer rectangles, largely
 * through tables of inputs and expected results. An empty region counts as one value however its
 * corners were given, so equality cannot tell two empty regions apart. Infinite edges must come
 * through the tested operations without turning into NaN.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "qel_core/Regions.h"

using namespace QEL;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

BoundingRegion R(float x0, float y0, float x1, float y1) {
    return BoundingRegion(x0, y0, x1, y1);
}
const BoundingRegion E = BoundingRegion::nowhere();
const BoundingRegion ALL = BoundingRegion::everywhere();

TEST(BoundingRegion, EmptinessTable) {
    struct Case {
        BoundingRegion r;
        bool empty;
    } const cases[] = {
        {BoundingRegion(), true},
        {R(0, 0, 10, 10), false},
        {R(0, 0, 0, 10), true}, // zero width
        {R(0, 0, 10, 0), true}, // zero height
        {R(5, 0, 0, 10), true}, // inverted
        {R(0, 0, std::numeric_limits<float>::quiet_NaN(), 1), true},
        {ALL, false},
        {R(-inf, 0, inf, 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.isEmpty(), c.empty) << c.r;
}

TEST(BoundingRegion, UnionTable) {
    struct Case {
        BoundingRegion a, b, expected;
    } const cases[] = {
        {E, E, E},
        {E, R(1, 2, 3, 4), R(1, 2, 3, 4)},
        {R(1, 2, 3, 4), E, R(1, 2, 3, 4)},
        {R(0, 0, 1, 1), R(5, 5, 6, 6), R(0, 0, 6, 6)}, // disjoint: bounding rectangle
        {R(0, 0, 10, 10), R(2, 2, 3, 3), R(0, 0, 10, 10)}, // contained
        {R(0, 0, 1, 1), ALL, ALL},
        {R(0, 0, 0, 5), R(10, 10, 11, 11), R(10, 10, 11, 11)}, // a degenerate region adds nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unite(c.a, c.b), c.expected) << c.a << " u " << c.b;
        // include() grows the object it is called on, so it runs on a temporary copy of the const
        // table entry; it must agree with unite().
        EXPECT_EQ(BoundingRegion(c.a).include(c.b), c.expected);
    }
}

TEST(BoundingRegion, IntersectionTable) {
    struct Case {
        BoundingRegion a, b, expected;
    } const cases[] = {
        {E, R(0, 0, 1, 1), E},
        {R(0, 0, 1, 1), E, E},
        {R(0, 0, 10, 10), R(5, 5, 15, 15), R(5, 5, 10, 10)},
        {R(0, 0, 10, 10), R(10, 0, 20, 10), E}, // touching edges share no area
        {R(0, 0, 1, 1), R(2, 2, 3, 3), E},
        {ALL, R(1, 2, 3, 4), R(1, 2, 3, 4)},
        {ALL, ALL, ALL},
        {R(-inf, 0, inf, 5), R(3, -inf, 4, inf), R(3, 0, 4, 5)},
    };
    for (const auto& c : cases) {
        // The larger minimum and the smaller maximum win: 0..10 with 5..15 gives 5..10, while
        // 0..10 with 10..20 gives 10..10, which has no width and counts as empty.
        BoundingRegion r = intersect(c.a, c.b);
        EXPECT_EQ(r, c.expected) << c.a << " n " << c.b;
        EXPECT_EQ(r.isEmpty(), c.expected.isEmpty());
    }
    // An empty intersection is the canonical empty region: growing it by a
    // point gives that point only.
    BoundingRegion r = intersect(R(0, 0, 1, 1), R(2, 2, 3, 3));
    // Corners kept from the raw overlap would be minimum (2, 2) and maximum (1, 1), and the point
    // would then stretch them to (2, 2) - (7, 8).
    r.include(float2(7, 8));
    // The corners are read one by one because a region of a single point is empty, and comparing
    // it with another empty region would prove nothing.
    EXPECT_EQ(r.minimum(), float2(7, 8));
    EXPECT_EQ(r.maximum(), float2(7, 8));
}

TEST(BoundingRegion, IncludePointsGivesTheirBounds) {
    BoundingRegion r;
    for (float2 p : {float2(3, -1), float2(-2, 4), float2(1, 1), float2(5, 0)}) r.include(p);
    EXPECT_EQ(r, R(-2, -1, 5, 4));
    BoundingRegion one;
    one.include(float2(1, 1));
    EXPECT_TRUE(one.isEmpty()); // a single point has no area
}

TEST(BoundingRegion, OutsetInsetTranslateTable) {
    struct Case {
        BoundingRegion in;
        float2 outsetBy;
        BoundingRegion expected;
    } const cases[] = {
        {R(0, 0, 10, 10), float2(2, 3), R(-2, -3, 12, 13)},
        {R(0, 0, 10, 10), float2(-5, -5), E}, // shrinks to nothing
        {R(0, 0, 10, 10), float2(-4, -1), R(4, 1, 6, 9)},
        {E, float2(5, 5), E}, // empty stays empty
        {ALL, float2(5, 5), ALL},
        {ALL, float2(-5, -5), ALL},
    };
    for (const auto& c : cases) {
        // An outset moves each edge outwards by the amount, so -5 on 0..10 leaves 5..5, which is
        // empty; an infinite edge is unchanged by adding or subtracting 5.
        EXPECT_EQ(outset(c.in, c.outsetBy), c.expected) << c.in << " outset " << c.outsetBy;
        // An inset is the outset with its sign turned, so the same expected column serves both.
        EXPECT_EQ(inset(c.in, -c.outsetBy), c.expected);
    }
    EXPECT_EQ(BoundingRegion(R(0, 0, 1, 2)).translate(float2(10, -5)), R(10, -5, 11, -3));
    EXPECT_TRUE(BoundingRegion(E).translate(float2(1, 1)).isEmpty());
}

TEST(BoundingRegion, TransformTable) {
    const float2x2 rot90{0, -1, 1, 0}; // (x, y) -> (-y, x)
    const float2x2 scale{2, 0, 0, 0.5f};
    const float2x2 zero{};
    const float2x2 rot45{0.70710678f, -0.70710678f, 0.70710678f, 0.70710678f};
    struct Case {
        float2x2 m;
        BoundingRegion in, expected;
    } const cases[] = {
        {float2x2::identity(), R(1, 2, 3, 4), R(1, 2, 3, 4)},
        {rot90, R(1, 2, 3, 4), R(-4, 1, -2, 3)},
        {scale, R(1, 2, 3, 4), R(2, 1, 6, 2)},
        {float2x2{-1, 0, 0, 1}, R(1, 2, 3, 4), R(-3, 2, -1, 4)}, // mirror keeps min < max
        {zero, R(1, 2, 3, 4), E}, // collapses to a point
        {rot90, E, E},
        {rot90, ALL, ALL},
        {rot45, ALL, ALL}, // inf - inf must not poison the result
        {scale, ALL, ALL},
        {scale, R(0, -inf, 1, inf), R(0, -inf, 2, inf)}, // 0 * inf counts as 0
    };
    for (const auto& c : cases) {
        // For rot90 the new x range is the negated y range, 2..4 turned into -4..-2, and the new y
        // range is the old x range 1..3. For the strip with infinite y, x' is 2x + 0y, where plain
        // floating-point 0 * inf would be NaN.
        BoundingRegion r = transform(c.m, c.in);
        EXPECT_EQ(r, c.expected) << c.m << " * " << c.in << " gave " << r;
    }
    // 45 degrees: bounds of the rotated square.
    BoundingRegion r = transform(rot45, R(0, 0, 1, 1));
    // The corners (0, 0), (1, 0), (0, 1) and (1, 1) land at about (0, 0), (0.707, 0.707), (-0.707,
    // 0.707) and (0, 1.414); a tolerance is used since the matrix entries are rounded.
    EXPECT_NEAR(r.minimum().x, -0.70710678f, 1e-6f);
    EXPECT_NEAR(r.minimum().y, 0.0f, 1e-6f);
    EXPECT_NEAR(r.maximum().x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(r.maximum().y, 1.41421356f, 1e-6f);
}

TEST(BoundingRegion, AffineTransformUsesTheThirdColumn) {
    // Row by row, x' = 2x + 10 and y' = y - 3, so the unit square becomes 10..12 by -3..-2.
    const float3x3 m{2, 0, 10, 0, 1, -3, 0, 0, 1};
    EXPECT_EQ(transform(m, R(0, 0, 1, 1)), R(10, -3, 12, -2));
    EXPECT_EQ(transform(float3x3::identity(), ALL), ALL);
    EXPECT_TRUE(transform(m, E).isEmpty());
}

TEST(BoundingRegion, EqualityAndBounds) {
    EXPECT_EQ(R(0, 0, 0, 0), E); // every empty region is the same region
    EXPECT_EQ(R(5, 5, 1, 1), E);
    EXPECT_NE(R(0, 0, 1, 1), R(0, 0, 1, 2));
    EXPECT_EQ(R(1, 2, 3, 4).bounds(), float4(1, 2, 3, 4));
    EXPECT_EQ(BoundingRegion(float4(1, 2, 3, 4)), R(1, 2, 3, 4));
    EXPECT_EQ(BoundingRegion(float2(1, 2), float2(3, 4)), R(1, 2, 3, 4));
    EXPECT_TRUE(ALL.isEverywhere());
    EXPECT_EQ(ALL.boundingRect(), BoundingRect::infinitePlane());
}

TEST(BoundingRegion, StreamsThroughTheBase) {
    std::ostringstream os;
    // The const reference keeps the temporary alive until the test ends, and the insertion sees
    // only the base type.
    const BoundingRegionBase& base = R(1, 2, 3, 4);
    os << base << ' ' << E;
    EXPECT_EQ(os.str(), "[(1, 2) - (3, 4)] [empty]");
}

TEST(BoundingRect, MeasuresAndCanonicalEmpty) {
    BoundingRect r(0.5f, 0.5f, 10.5f, 4.5f);
    EXPECT_EQ(r.width(), 10.0f);
    EXPECT_EQ(r.height(), 4.0f);
    EXPECT_EQ(r.area(), 40.0f);
    BoundingRect e;
    EXPECT_EQ(e.area(), 0.0f);
    EXPECT_EQ(e.width(), 0.0f);
    EXPECT_TRUE(e.isEmpty());
    EXPECT_FALSE(e.isFinite());
    EXPECT_TRUE(r.isFinite());
    EXPECT_FALSE(BoundingRect::infinitePlane().isFinite());
    // A rectangle that includes a region: what the GPU nodes build.
    BoundingRect inc;
    inc.include(R(1, 2, 3, 4));
    EXPECT_EQ(inc, BoundingRect(1, 2, 3, 4));
    inc.include(E);
    EXPECT_EQ(inc, BoundingRect(1, 2, 3, 4));
    EXPECT_EQ(r.corner(0), float2(0.5f, 0.5f));
    EXPECT_EQ(r.corner(1), float2(10.5f, 0.5f));
    EXPECT_EQ(r.corner(2), float2(10.5f, 4.5f));
    EXPECT_EQ(r.corner(3), float2(0.5f, 4.5f));
}

TEST(IntegerRect, BasicsAndIntersection) {
    IntegerRect r(10, -5, 640, 480);
    EXPECT_EQ(r.offset(), int2(10, -5));
    EXPECT_EQ(r.size(), size2(640u, 480u));
    EXPECT_EQ(r.area(), 640u * 480u);
    EXPECT_TRUE(r.contains(10, -5));
    // The end is exclusive: 10 + 640 = 650 is the first x outside.
    EXPECT_FALSE(r.contains(650, 0));
    EXPECT_TRUE(IntegerRect().isEmpty());
    // x overlaps in 10..20 and y in 0..20, which gives offset (10, 0) and size 10 by 20.
    EXPECT_EQ(r.intersected(IntegerRect(0, 0, 20, 20)), IntegerRect(10, 0, 10, 20));
    EXPECT_TRUE(r.intersected(IntegerRect(1000, 0, 5, 5)).isEmpty());
    // Ends beyond the int range do not wrap.
    IntegerRect far(2147483000, 0, 4000000000u, 1);
    EXPECT_EQ(far.endX(), 2147483000LL + 4000000000LL);
    // The end is 6147483000; wrapped to 32 bits it would be 1852515704 and this largest int would
    // fall outside.
    EXPECT_TRUE(far.contains(2147483647, 0));
}

} // namespace
