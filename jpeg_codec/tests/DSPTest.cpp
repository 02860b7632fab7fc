#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"
#include "jpeg_codec/JPEGEncoder.h"
#include "jpeg_codec/tests/TestSupport.h"

namespace {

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
    int count = 1 + int(rng() % 10);  // zig-zag positions 0 .. count-1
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
  coef[0] = 8;  // multiplier 1.0
  ZVJPEG::IDCTScalar(coef, m, 1, out, 8);
  for (int16_t v : out) EXPECT_EQ(v, 8);
  coef[0] = 0;
  ZVJPEG::IDCTFullScalar(coef, m, out, 8);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(ColourConversion, YCbCrZeroIsMidGreyInBothPaths) {
  zvtest::InitOnce();
  int16_t y[32] = {}, cb[32] = {}, cr[32] = {};
  for (bool simd : {false, true}) {
    ZVJPEG::SetSIMDEnabled(simd);
    uint8_t px[32 * 3] = {};
    ZVJPEGImageContent c = {{px, px + 1, px + 2, nullptr}, 3, 96, 3};
    ZVJPEG::ColorPlanes pl = {{y, cb, cr, nullptr}, 32};
    ZVJPEG::ConvertColor(3, 1, false, pl, 32, 1, c, 0);
    for (uint8_t v : px) EXPECT_EQ(v, 128);
  }
  ZVJPEG::SetSIMDEnabled(true);
}

}  // namespace

namespace {
TEST(ForwardDCT, SSE2IsBitExact) {
  std::mt19937 rng(8);
  for (int iter = 0; iter < 3000; ++iter) {
    int16_t samples[64];
    int base = int(rng() % 256);
    for (auto& v : samples) {
      int p = std::clamp(base + int(rng() % 81) - 40, 0, 255);
      v = int16_t((p - 128) * 256);
    }
    if (iter % 7 == 0)
      for (int k = 0; k < 64; ++k) samples[k] = int16_t(((k + iter) % 2 ? 255 - 128 : -128) * 256);
    int32_t m[64], mt[64];
    for (int k = 0; k < 64; ++k) {
      m[k] = int32_t(1000 + rng() % 110000);
      mt[(k % 8) * 8 + k / 8] = m[k];
    }
    int16_t a[64], b[64];
    ZVJPEG::ForwardDCTQuantScalar(samples, m, a);
    ZVJPEG::ForwardDCTQuantSSE2(samples, mt, b);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(a[k], b[k]) << iter << " " << k;
  }
}
}  // namespace
