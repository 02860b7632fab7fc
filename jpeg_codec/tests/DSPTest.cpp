/*
 * Checks the sample-level kernels against each other on pseudo-random blocks from fixed seeds, so
 * a failure repeats. The scalar inverse DCT is the reference for its own shortcuts and for SSE2,
 * and SSE2 in turn is the reference for AVX2. Some pairs must match bit for bit, while the full
 * SSE2 inverse transform is allowed a small distance from the scalar one. Colour conversion and
 * the forward DCT are compared in the same way, and a last test holds the inverse kernels to the
 * sample limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"
#include "jpeg_codec/JPEGEncoder.h"
#include "jpeg_codec/tests/TestSupport.h"

namespace {

// Draws quantiser steps from 1 to 40 and derives both multiplier forms from the same table, so
// scalar kernels (m) and SIMD kernels (split) dequantise alike. It takes 64 values from rng, so
// moving the call changes the coefficients drawn after it.
void Multipliers(std::mt19937& rng, int32_t* m, int16_t* split) {
    uint16_t q[64];
    for (auto& v : q) v = uint16_t(1 + rng() % 40);
    float f[64];
    ZVJPEG::BuildDecodeMultipliers(q, f, m);
    ZVJPEG::SplitMultipliers(m, split);
}

TEST(InverseDCT, ShortcutsEqualTheFullTransform) {
    std::mt19937 rng(3);
    for (int iter = 0; iter < 2000; ++iter) {
        int32_t m[64];
        int16_t split[128];
        Multipliers(rng, m, split);
        int16_t coef[64] = {};
        // At most 10 coefficients keeps the block inside the top-left 4x4 corner: zig-zag
        // positions 0 to 9 are those where row plus column is at most 3. That is what the 4x4
        // kernel below relies on.
        int count = 1 + int(rng() % 10); // zig-zag positions 0 .. count-1
        for (int z = 0; z < count; ++z) coef[ZVJPEG::kNaturalOrder[z]] = int16_t(int(rng() % 201) - 100);
        int16_t a[64], b[64];
        ZVJPEG::IDCTScalar(coef, m, count, a, 8);
        ZVJPEG::IDCTFullScalar(coef, m, b, 8);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(a[k], b[k]) << "count " << count;
        if (count > 1) {
            ZVJPEG::IDCT4x4SSE2(coef, split, b, 8);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(a[k], b[k]) << "sse2 count " << count;
        }
    }
}

TEST(InverseDCT, SSE2AgreesWithScalarWithinTolerance) {
    ASSERT_TRUE(ZVJPEG::SIMDAvailable());
    std::mt19937 rng(4);
    int worst = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        int32_t m[64];
        int16_t split[128];
        Multipliers(rng, m, split);
        int16_t coef[64];
        // About a third of the coefficients are drawn from -30 to 30 and the rest are zero; the DC
        // term is then replaced by a wider draw.
        for (auto& c : coef) c = int16_t(rng() % 3 ? 0 : int(rng() % 61) - 30);
        coef[0] = int16_t(int(rng() % 201) - 100);
        int16_t a[64], b[64];
        ZVJPEG::IDCTFullScalar(coef, m, a, 8);
        ZVJPEG::IDCTSSE2(coef, split, b, 8);
        for (int k = 0; k < 64; ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
    }
    // Samples carry three fractional bits: 8 units are one grey level.
    EXPECT_LE(worst, 8);
}

TEST(InverseDCT, FlatBlocks) {
    int32_t m[64];
    int16_t split[128];
    uint16_t q[64];
    for (auto& v : q) v = 1;
    float f[64];
    ZVJPEG::BuildDecodeMultipliers(q, f, m);
    ZVJPEG::SplitMultipliers(m, split);
    int16_t coef[64] = {};
    int16_t out[64];
    // A DC term of 8 with step 1 gives 8 / 8 = 1 grey level at each pixel, and three fractional
    // bits turn that into the expected 8.
    coef[0] = 8; // multiplier 1.0
    ZVJPEG::IDCTScalar(coef, m, 1, out, 8);
    for (int16_t v : out) EXPECT_EQ(v, 8);
    coef[0] = 0;
    ZVJPEG::IDCTFullScalar(coef, m, out, 8);
    for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(ColourConversion, YCbCrZeroIsMidGreyInBothPaths) {
    zvtest::InitOnce();
    int16_t y[32] = {}, cb[32] = {}, cr[32] = {};
    for (const ZVJPEG::DSPKernels* k : {&ZVJPEG::kScalarKernels, &ZVJPEG::kSSE2Kernels}) {
        uint8_t px[32 * 3] = {};
        ZVJPEGImageContent c = {{px, px + 1, px + 2, nullptr}, 3, 96, 3};
        // Zero samples are centred values, so conversion has to add 128 to each channel. px starts
        // at 0, so a pixel the kernel leaves out fails too.
        ZVJPEG::ColorPlanes pl = {{y, cb, cr, nullptr}, 32};
        ZVJPEG::ConvertColor(*k, 3, 1, false, pl, 32, 1, c, 0);
        for (uint8_t v : px) EXPECT_EQ(v, 128);
    }
}

} // namespace

namespace {
TEST(ForwardDCT, SSE2IsBitExact) {
    std::mt19937 rng(8);
    for (int iter = 0; iter < 3000; ++iter) {
        int16_t samples[64];
        int base = int(rng() % 256);
        for (auto& v : samples) {
            int p = std::clamp(base + int(rng() % 81) - 40, 0, 255);
            // Centring before scaling by 256 makes the range fit int16_t exactly at its low end: 0
            // becomes -32768 and 255 becomes 32512.
            v = int16_t((p - 128) * 256);
        }
        // Each seventh block has columns alternating between the two extremes, the strongest
        // horizontal swing. The parity of iter swaps which columns are dark.
        if (iter % 7 == 0)
            for (int k = 0; k < 64; ++k) samples[k] = int16_t(((k + iter) % 2 ? 255 - 128 : -128) * 256);
        int32_t m[64], mt[64];
        for (int k = 0; k < 64; ++k) {
            m[k] = int32_t(1000 + rng() % 110000);
            // The SSE2 routine takes its multipliers transposed: the one for row 0, column 1 (k =
            // 1) goes to mt[8]. Its output is still in the scalar order, as the comparison index
            // by index shows.
            mt[(k % 8) * 8 + k / 8] = m[k];
        }
        int16_t a[64], b[64];
        ZVJPEG::ForwardDCTQuantScalar(samples, m, a);
        ZVJPEG::ForwardDCTQuantSSE2(samples, mt, b);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(a[k], b[k]) << iter << " " << k;
    }
}
} // namespace

namespace {

// The AVX2 routines compute what the SSE2 ones compute, bit for bit.
class AVX2Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        zvtest::InitOnce();
        if (!ZVJPEG::AVX2Available()) GTEST_SKIP() << "no AVX2 on this processor";
    }
    // The SIMD switch outlives a single test, so it is left on for whichever test runs next.
    void TearDown() override { ZVJPEG::SetSIMDEnabled(true); }
};

TEST_F(AVX2Agreement, InverseDCTEqualsSSE2) {
    std::mt19937 rng(11);
    for (int iter = 0; iter < 4000; ++iter) {
        int32_t m[64];
        int16_t split[128];
        uint16_t q[64];
        // Extended tables and extreme coefficients too, where the 32-bit products wrap.
        int qmax = iter % 5 == 0 ? 2000 : 60;
        for (auto& v : q) v = uint16_t(1 + rng() % qmax);
        float f[64];
        ZVJPEG::BuildDecodeMultipliers(q, f, m);
        ZVJPEG::SplitMultipliers(m, split);
        int16_t coef[64] = {};
        // Odd iterations fill up to all 64 positions and go to the full transforms; even ones use
        // 2 to 10 and go to the 4x4 pair.
        int count = iter % 2 ? 64 : 2 + int(rng() % 9);
        int amp = iter % 7 == 0 ? 2047 : 60;
        for (int z = 0; z < count; ++z)
            if (rng() % 3 || z == 0) coef[ZVJPEG::kNaturalOrder[z]] = int16_t(int(rng() % (2 * amp + 1)) - amp);
        int16_t a[8 * 16], b[8 * 16]; // stride 16: the routines must keep to their 8 columns
        // Both buffers start with the same pattern and are compared whole, so a write into columns
        // 8 to 15 by one routine shows as a difference.
        std::fill(std::begin(a), std::end(a), int16_t(0x5A5A));
        std::fill(std::begin(b), std::end(b), int16_t(0x5A5A));
        if (count > 10) {
            ZVJPEG::IDCTSSE2(coef, split, a, 16);
            ZVJPEG::IDCTAVX2(coef, split, b, 16);
        } else {
            ZVJPEG::IDCT4x4SSE2(coef, split, a, 16);
            ZVJPEG::IDCT4x4AVX2(coef, split, b, 16);
        }
        for (int k = 0; k < 8 * 16; ++k) ASSERT_EQ(a[k], b[k]) << "iteration " << iter << " count " << count << " at " << k;
    }
}

TEST_F(AVX2Agreement, ColourConversionEqualsSSE2) {
    std::mt19937 rng(12);
    const int kMax = 200, kStride = kMax + 64, kRows = 2;
    std::vector<int16_t> y(kStride * kRows), cb(kStride * kRows), cr(kStride * kRows);
    for (int iter = 0; iter < 60; ++iter) {
        // Mostly in range, with samples far outside it as corrupt data gives.
        for (size_t i = 0; i < y.size(); ++i) {
            bool wild = rng() % 16 == 0;
            // With three fractional bits, 1100 is 137.5 grey levels, so even the ordinary draws go
            // slightly past the 128 either side of the centre and exercise clamping.
            y[i] = int16_t(wild ? int(rng() % 65536) - 32768 : int(rng() % 2200) - 1100);
            cb[i] = int16_t(wild ? int(rng() % 65536) - 32768 : int(rng() % 2200) - 1100);
            cr[i] = int16_t(int(rng() % 2200) - 1100);
        }
        for (int ps : {1, 3, 4}) {
            // The widths sit on and beside multiples of 16 and 32, to cover whole vectors,
            // leftover pixels and rows shorter than one vector.
            for (int n : {1, 15, 16, 31, 32, 33, 63, 64, 65, 97, kMax}) {
                for (bool half : {false, true}) {
                    std::vector<uint8_t> out[2];
                    for (int avx : {0, 1}) {
                        const ZVJPEG::DSPKernels& k = avx ? ZVJPEG::kAVX2Kernels : ZVJPEG::kSSE2Kernels;
                        std::vector<uint8_t>& px = out[avx];
                        const int rows = kRows;
                        // Eight spare bytes end each row: 33 pixels at stride 3 take 107 bytes.
                        // They keep the 0xEE fill unless a kernel writes past the width, and the
                        // comparison of whole buffers covers them.
                        size_t rowBytes = size_t(ps == 1 ? n + 8 : n * ps + 8);
                        px.assign(rowBytes * rows * (ps == 1 ? 3 : 1), 0xEE);
                        ZVJPEGImageContent c = {};
                        if (ps == 1) {
                            // Separate planes lie one after the other: at width 16 a row is 24
                            // bytes, so with two rows the planes start at 0, 48 and 96.
                            for (int i = 0; i < 3; ++i) c.planes[i] = px.data() + size_t(i) * rowBytes * rows;
                        } else {
                            for (int i = 0; i < 3; ++i) c.planes[i] = px.data() + i;
                        }
                        c.channelCount = 3;
                        c.pixelStride = uint16_t(ps);
                        c.rowStride = uint32_t(rowBytes);
                        ZVJPEG::ColorPlanes pl = {{y.data(), cb.data(), cr.data(), nullptr}, kStride};
                        if (half)
                            ZVJPEG::ConvertYCCHalfWidth(k, pl, 2, n, rows, c, 0);
                        else
                            ZVJPEG::ConvertColor(k, 3, ZVJPEG_CS_RGB, false, pl, n, rows, c, 0);
                    }
                    ASSERT_EQ(out[0], out[1]) << "width " << n << " pixel stride " << ps << (half ? " half-width chroma" : "");
                }
            }
        }
    }
}

} // namespace

namespace {

// Every form of the inverse DCT keeps its samples inside 0 to 255 (at the
// decoder's scale), also for blocks far outside what photos hold.
TEST(InverseDCT, SamplesAreLimitedOnEveryPath) {
    std::mt19937 rng(17);
    const ZVJPEG::DSPKernels* tables[] = {&ZVJPEG::kScalarKernels, &ZVJPEG::kSSE2Kernels, &ZVJPEG::kAVX2Kernels};
    for (int iter = 0; iter < 500; ++iter) {
        int32_t m[64];
        int16_t split[128];
        Multipliers(rng, m, split);
        int16_t coef[64] = {};
        // Cycles through a lone DC term, 3 to 10 coefficients and a full block, so that each size
        // of input reaches every table.
        int count = iter % 3 == 0 ? 1 : iter % 3 == 1 ? 3 + int(rng() % 8)
                                                      : 64;
        for (int z = 0; z < count; ++z) coef[ZVJPEG::kNaturalOrder[z]] = int16_t(int(rng() % 1601) - 800);
        bool overshoot = false;
        for (int t = 0; t < 3; ++t) {
            // The AVX2 kernels can't run on a processor without those instructions, so their turn
            // is passed over while the other two tables are still checked.
            if (t == 2 && !ZVJPEG::AVX2Available()) continue;
            int16_t out[64];
            tables[t]->idct(coef, m, split, count, out, 8);
            for (int k = 0; k < 64; ++k) {
                ASSERT_GE(out[k], ZVJPEG::kSampleMin) << "table " << t;
                ASSERT_LE(out[k], ZVJPEG::kSampleMax) << "table " << t;
                overshoot |= out[k] == ZVJPEG::kSampleMin || out[k] == ZVJPEG::kSampleMax;
            }
        }
        // Proves that the range checks had something to limit: the first block, a lone DC term,
        // must touch a bound in at least one table. This depends on the seed and on the order of
        // the draws, so changing either may break it.
        if (iter == 0) {
            EXPECT_TRUE(overshoot);
        }
    }
}

} // namespace
