// Cross-check of the half conversions against the processor's F16C
// instructions (round to nearest even, -0 kept). Only two departures are
// allowed, and each is asserted exactly:
//   * float -> half halfway cases on the inline path round away from zero;
//   * -0.0 becomes +0.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <immintrin.h>
#include <random>

#include "qel_core/Half.h"

using QEL::half;

namespace {

bool hasF16C() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("f16c");
}

__attribute__((target("f16c"))) unsigned short f16cFromFloat(float f) {
    return static_cast<unsigned short>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c"))) float f16cToFloat(unsigned short h) {
    return _cvtsh_ss(h);
}

// Why `ours` may differ from the reference for float bits `i`, or nullptr
// when it may not.
const char* allowedDeparture(std::uint32_t i, unsigned short ours, unsigned short reference) {
    if (i == 0x80000000u && ours == 0x0000 && reference == 0x8000) return "-0";
    const std::uint32_t exponent = (i >> 23) & 0xff;
    const std::uint32_t dropped = i & 0x1fff;
    // A tie on the inline path: the reference rounds to the even neighbour
    // below, we round away from zero to the next one.
    if (exponent >= 113 && exponent <= 142 && dropped == 0x1000 && (reference & 1) == 0 &&
        ours == reference + 1)
        return "tie";
    return nullptr;
}

// Returns "" when ours matches the reference or departs as allowed.
std::string checkOne(std::uint32_t i, int& ties, int& negativeZeros) {
    const float f = std::bit_cast<float>(i);
    const unsigned short ours = half(f).bits();
    const unsigned short reference = f16cFromFloat(f);
    if (ours == reference) return "";
    const char* why = allowedDeparture(i, ours, reference);
    if (!why) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "float 0x%08x: ours 0x%04x, F16C 0x%04x", i, ours, reference);
        return buf;
    }
    (why[0] == 't' ? ties : negativeZeros)++;
    return "";
}

class HalfCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasF16C()) GTEST_SKIP() << "processor without F16C";
    }
};

TEST_F(HalfCrossCheck, EveryHalfToFloatIsExact) {
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const float ours = float(half::fromBits(static_cast<unsigned short>(h)));
        const float reference = f16cToFloat(static_cast<unsigned short>(h));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(ours), std::bit_cast<std::uint32_t>(reference))
            << "half 0x" << std::hex << h;
    }
}

TEST_F(HalfCrossCheck, EveryHalfSurvivesARoundTrip) {
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const half x = half::fromBits(static_cast<unsigned short>(h));
        if (x.isNan() || h == 0x8000) continue;
        ASSERT_EQ(half(float(x)).bits(), h) << "half 0x" << std::hex << h;
    }
    EXPECT_EQ(half(float(half::fromBits(0x8000))).bits(), 0x0000);
}

TEST_F(HalfCrossCheck, EveryHalfwayCaseRoundsAwayFromZero) {
    // The float exactly between each finite half and its successor, on both
    // signs; the inline path and the out-of-line path (subnormal results).
    int ties = 0, negativeZeros = 0;
    for (std::uint32_t h = 0; h < 0x7bff; ++h) {
        for (std::uint32_t sign : {0u, 0x8000u}) {
            const float lo = float(half::fromBits(static_cast<unsigned short>(h | sign)));
            const float hi = float(half::fromBits(static_cast<unsigned short>((h + 1) | sign)));
            const float mid = (lo + hi) / 2; // exact in float
            const std::uint32_t i = std::bit_cast<std::uint32_t>(mid);
            const std::uint32_t exponent = (i >> 23) & 0xff;
            const unsigned short ours = half(mid).bits();
            if (exponent >= 113) {
                ASSERT_EQ(ours, (h + 1) | sign) << "tie above half 0x" << std::hex << (h | sign);
            }
            ASSERT_EQ(checkOne(i, ties, negativeZeros), "");
        }
    }
    EXPECT_GT(ties, 0);
}

TEST_F(HalfCrossCheck, MillionRandomFloats) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::uniform_int_distribution<std::uint32_t> nearHalfExponent(100, 150);
    int ties = 0, negativeZeros = 0;
    for (int n = 0; n < 1000000; ++n) {
        std::uint32_t i = bits(rng);
        // Half of the samples land where half has its range, so that both
        // paths and the overflow edge get many hits.
        if (n & 1) i = (i & 0x807fffffu) | (nearHalfExponent(rng) << 23);
        // Every 64th sample is forced onto a tie.
        if ((n & 63) == 2) i = (i & ~0x1fffu) | 0x1000u;
        const std::string failure = checkOne(i, ties, negativeZeros);
        ASSERT_EQ(failure, "");
    }
    // Special values the random draw is unlikely to hit.
    for (std::uint32_t i : {0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u,
                            0x7f800001u, 0x7fbfffffu, 0x00000001u, 0x807fffffu, 0x477ff000u, 0x477fefffu,
                            0x38800000u, 0x387fffffu, 0x387ff000u, 0x33800000u, 0x33800001u}) {
        ASSERT_EQ(checkOne(i, ties, negativeZeros), "");
    }
    EXPECT_GT(ties, 0);
    EXPECT_EQ(negativeZeros, 1);
}

} // namespace
