#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_core/Half.h"

using QEL::half;

namespace {

struct FloatToHalfCase {
    float value;
    unsigned short bits;
};

TEST(Half, FromFloatTable) {
    const FloatToHalfCase cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.5f, 0x3800},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00}, // rounds up into infinity
        {-0.0f, 0x0000}, // the sign of a zero is not kept
        {0.0f, 0x0000},
        {1.00048828125f, 0x3c01}, // exactly halfway: away from zero
        {1.000732421875f, 0x3c01},
        {-1.00048828125f, 0xbc01}, // halfway, negative: away from zero too
        {6.103515625e-05f, 0x0400}, // smallest normal, inline path
        {5.9604644775390625e-08f, 0x0001}, // smallest subnormal
        {2.98023223876953125e-08f, 0x0000}, // half of it: tie to even gives 0
        {1e-10f, 0x0000},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {-std::numeric_limits<float>::infinity(), 0xfc00},
        {1e10f, 0x7c00},
        {-1e10f, 0xfc00},
        {std::numeric_limits<float>::denorm_min(), 0x0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(half(c.value).bits(), c.bits) << "value " << c.value;
    }
}

TEST(Half, NanStaysNan) {
    EXPECT_TRUE(half(std::numeric_limits<float>::quiet_NaN()).isNan());
    EXPECT_TRUE(half(-std::numeric_limits<float>::quiet_NaN()).isNegative());
    EXPECT_TRUE(std::isnan(float(half::qNan())));
    EXPECT_TRUE(std::isnan(float(half::sNan())));
}

TEST(Half, ToFloatKnownValues) {
    EXPECT_EQ(float(half::fromBits(0x3c00)), 1.0f);
    EXPECT_EQ(float(half::fromBits(0x7bff)), 65504.0f);
    EXPECT_EQ(float(half::fromBits(0x0001)), 5.9604644775390625e-08f);
    EXPECT_EQ(float(half::fromBits(0x03ff)), 6.097555160522461e-05f);
    EXPECT_EQ(float(half::posInf()), std::numeric_limits<float>::infinity());
    EXPECT_EQ(float(half::negInf()), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(float(half::fromBits(0x8000))));
}

TEST(Half, RoundTable) {
    struct Case {
        unsigned short in;
        unsigned n;
        unsigned short out;
    } const cases[] = {
        {0x3e00, 0, 0x4000}, // 1.5 -> 2.0
        {0x3dff, 0, 0x3c00},
        {0x7bff, 0, 0x7800}, // would reach infinity: truncated
        {0x3c03, 9, 0x3c04},
        {0xbe00, 0, 0xc000}, // sign kept
        {0xfbff, 0, 0xf800},
        {0x3c03, 10, 0x3c03},
        {0x3c03, 11, 0x3c03},
        {0x1234, 30, 0x1234},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(half::fromBits(c.in).round(c.n).bits(), c.out)
            << std::hex << c.in << " n=" << std::dec << c.n;
    }
}

TEST(Half, NegationAndClassification) {
    half z = half::fromBits(0x0000);
    half nz = -z;
    EXPECT_EQ(nz.bits(), 0x8000);
    EXPECT_TRUE(z.isZero());
    EXPECT_TRUE(nz.isZero());
    EXPECT_FALSE(z.isNegative());
    EXPECT_TRUE(nz.isNegative());

    struct Case {
        unsigned short bits;
        bool finite, normalized, denormalized, zero, nan, infinity;
    } const cases[] = {
        {0x0000, true, false, false, true, false, false},
        {0x0001, true, false, true, false, false, false},
        {0x03ff, true, false, true, false, false, false},
        {0x0400, true, true, false, false, false, false},
        {0x7bff, true, true, false, false, false, false},
        {0x7c00, false, false, false, false, false, true},
        {0xfc00, false, false, false, false, false, true},
        {0x7c01, false, false, false, false, true, false},
        {0x7fff, false, false, false, false, true, false},
        {0x7dff, false, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        half h = half::fromBits(c.bits);
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(h.isFinite(), c.finite);
        EXPECT_EQ(h.isNormalized(), c.normalized);
        EXPECT_EQ(h.isDenormalized(), c.denormalized);
        EXPECT_EQ(h.isZero(), c.zero);
        EXPECT_EQ(h.isNan(), c.nan);
        EXPECT_EQ(h.isInfinity(), c.infinity);
    }
    EXPECT_TRUE(half::fromBits(0xfc01).isNegative()); // negative NaN
}

TEST(Half, Constants) {
    EXPECT_EQ(half::posInf().bits(), 0x7c00);
    EXPECT_EQ(half::negInf().bits(), 0xfc00);
    EXPECT_EQ(half::qNan().bits(), 0x7fff);
    EXPECT_EQ(half::sNan().bits(), 0x7dff);
}

TEST(Half, CompoundArithmeticGoesThroughFloat) {
    half h(1.5f);
    h += half(0.25f);
    EXPECT_EQ(float(h), 1.75f);
    h -= 0.75f;
    EXPECT_EQ(float(h), 1.0f);
    h *= 3.0f;
    EXPECT_EQ(float(h), 3.0f);
    h /= half(2.0f);
    EXPECT_EQ(float(h), 1.5f);
    // 2048 + 1 is not representable: the sum 2049 is a tie and rounds away.
    half big(2048.0f);
    big += 1.0f;
    EXPECT_EQ(float(big), 2050.0f);
    half x;
    x = 0.5f;
    EXPECT_EQ(x.bits(), 0x3800);
    half y;
    y.setBits(0x4000);
    EXPECT_EQ(float(y), 2.0f);
}

TEST(Half, ArraysNeedNoInitialisation) {
    // Default construction does no work; the type stays trivially constructible.
    EXPECT_TRUE(std::is_trivially_default_constructible_v<half>);
    EXPECT_TRUE(std::is_trivially_copyable_v<half>);
}

} // namespace
