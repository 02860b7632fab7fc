// Decoder arithmetic: dequantising inverse DCT, replication upsampling and
// colour conversion into the caller's memory.
#pragma once

#include <cstdint>

#include "jpeg_codec/ZVJPEG.h"

namespace ZVJPEG {

void BuildDecodeMultipliers(const uint16_t natural[64], float* f, int32_t* m);
// The integer multipliers split for 16-bit lanes: m = hi * 65536 + lo, lo signed.
void SplitMultipliers(const int32_t* m, int16_t* split128);

// Smallest coefficient count class (1, 3, 10 or 64) that covers the
// non-zero coefficients of a natural-order block.
int ClassifyBlock(const int16_t* natural);

// 64 samples of 8 * (sample - 128) from a natural-order block.
void IDCTScalar(const int16_t* coef, const int32_t* m, int count, int16_t* out, int stride);
void IDCTFullScalar(const int16_t* coef, const int32_t* m, int16_t* out, int stride);
void IDCTSSE2(const int16_t* coef, const int16_t* split, int16_t* out, int stride);
// Same results as IDCTScalar for counts 2 to 10.
void IDCT4x4SSE2(const int16_t* coef, const int16_t* split, int16_t* out, int stride);
// Chooses the shortcut and, with the SIMD flag, the SSE2 variant.
void IDCTBlock(const int16_t* coef, const int32_t* m, const int16_t* split, int count, int16_t* out, int stride);

// AVX2 forms with the same results as the SSE2 ones (gUseAVX2 only). The row
// conversions handle whole groups of 32 samples and return how many they did.
void IDCTAVX2(const int16_t* coef, const int16_t* split, int16_t* out, int stride);
void IDCT4x4AVX2(const int16_t* coef, const int16_t* split, int16_t* out, int stride);
int ConvertYCCHalfRowAVX2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps);
int ConvertYCCRowAVX2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps);

// dst(x, y) = src(x / rh, y / rv) for x < width, y < rows.
void Upsample(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int width, int rows, int rh, int rv);

struct ColorPlanes {
  const int16_t* p[4];
  int stride;  // in samples
};

bool ColorSupported(int frameComponents, int outColorSpace);
// YCbCr to RGB (SSE2) with chroma planes at half width and 1/chromaRowRatio height.
void ConvertYCCHalfWidth(const ColorPlanes& in, int chromaRowRatio, int n, int rows, const ZVJPEGImageContent& out,
                         int x0);
// Writes n columns and rows rows of output at column x0 of the band.
void ConvertColor(int frameComponents, int outColorSpace, bool transformOff, const ColorPlanes& in, int n,
                  int rows, const ZVJPEGImageContent& out, int x0);

}  // namespace ZVJPEG
