#include "jpeg_codec/JPEGDSP.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGSIMDKernels.h"

namespace ZVJPEG {

namespace {
const long double kAAN[8] = {1.0L, 1.3870399L, 1.306563L, 1.1758755L, 1.0L, 0.78569496L, 0.5411951L, 0.27589938L};

inline int64_t MulK(int64_t x, int64_t k) { return ((x + 256) >> 9) * k; }

// One 8-point pass; in[k * step] are the inputs, out[k * step] the outputs.
inline void Pass8(int64_t i0, int64_t i1, int64_t i2, int64_t i3, int64_t i4, int64_t i5, int64_t i6, int64_t i7,
                  int64_t* o) {
  int64_t t10 = i0 + i4, t11 = i0 - i4, t13 = i2 + i6;
  int64_t t12 = MulK(i2 - i6, 724) - t13;
  int64_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  int64_t z13 = i5 + i3, z10 = i5 - i3, z11 = i1 + i7, z12 = i1 - i7;
  int64_t o7 = z11 + z13;
  int64_t z5 = MulK(z10 + z12, 946);
  int64_t o6 = z5 - MulK(z10, 1338) - o7;
  int64_t o5 = MulK(z11 - z13, 724) - o6;
  int64_t o4 = o5 + MulK(z12, 554) - z5;
  o[0] = e0 + o7;
  o[1] = e1 + o6;
  o[2] = e2 + o5;
  o[3] = e3 - o4;
  o[4] = e3 + o4;
  o[5] = e2 - o5;
  o[6] = e1 - o6;
  o[7] = e0 - o7;
}

// Transform in which only the top-left n x n coefficients may be non-zero;
// skipping the zero lines gives exactly the full transform's result.
template <int N>
void IDCTPartial(const int16_t* coef, const int32_t* m, int16_t* out, int stride) {
  int64_t ws[64];
  for (int c = 0; c < 8; ++c) {
    if (c >= N) {
      for (int r = 0; r < 8; ++r) ws[r * 8 + c] = 0;
      continue;
    }
    int64_t in[8];
    bool acZero = true;
    for (int r = 0; r < 8; ++r) {
      in[r] = r < N ? int64_t(coef[r * 8 + c]) * m[r * 8 + c] : 0;
      if (r && in[r]) acZero = false;
    }
    if (acZero) {
      for (int r = 0; r < 8; ++r) ws[r * 8 + c] = in[0];
      continue;
    }
    int64_t o[8];
    Pass8(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], o);
    for (int r = 0; r < 8; ++r) ws[r * 8 + c] = o[r];
  }
  for (int r = 0; r < 8; ++r) {
    const int64_t* w = ws + r * 8;
    int16_t* dst = out + r * stride;
    bool acZero = true;
    for (int c = 1; c < N; ++c)
      if (w[c]) acZero = false;
    if (N == 8) acZero = !(w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]);
    if (acZero) {
      int16_t v = int16_t(int32_t((w[0] + 0x7FFF) >> 16));
      for (int c = 0; c < 8; ++c) dst[c] = v;
      continue;
    }
    int64_t o[8];
    Pass8(w[0], w[1], w[2], w[3], N > 4 ? w[4] : 0, N > 5 ? w[5] : 0, N > 6 ? w[6] : 0, N > 7 ? w[7] : 0, o);
    for (int c = 0; c < 8; ++c) dst[c] = int16_t(int32_t((o[c] + 0x7FFF) >> 16));
  }
}

// ((x + 256) >> 9) * k modulo 2^32, k below 2^15 in every 16-bit lane.
// The 8-point pass when only inputs 0 and 1 may be non-zero (the products
// of zero are zero), as the 2x2 shortcut uses it.
inline void Pass2(int64_t e, int64_t x, int64_t* o) {
  int64_t z5 = MulK(x, 946);
  int64_t o7 = x, o6 = z5 - x;
  int64_t o5 = MulK(x, 724) - o6;
  int64_t o4 = o5 + MulK(x, 554) - z5;
  o[0] = e + o7;
  o[1] = e + o6;
  o[2] = e + o5;
  o[3] = e - o4;
  o[4] = e + o4;
  o[5] = e - o5;
  o[6] = e - o6;
  o[7] = e - o7;
}

void IDCT2x2(const int16_t* coef, const int32_t* m, int16_t* out, int stride) {
  int64_t c0[8], c1[8];
  Pass2(int64_t(coef[0]) * m[0], int64_t(coef[8]) * m[8], c0);
  Pass2(int64_t(coef[1]) * m[1], int64_t(coef[9]) * m[9], c1);
  for (int r = 0; r < 8; ++r) {
    int16_t* dst = out + r * stride;
    if (c1[r] == 0) {
      int16_t v = int16_t(int32_t((c0[r] + 0x7FFF) >> 16));
      for (int c = 0; c < 8; ++c) dst[c] = v;
      continue;
    }
    int64_t o[8];
    Pass2(c0[r], c1[r], o);
    for (int c = 0; c < 8; ++c) dst[c] = int16_t(int32_t((o[c] + 0x7FFF) >> 16));
  }
}

inline __m128i MulK32(__m128i x, __m128i k) {
  __m128i y = _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(256)), 9);
  return _mm_add_epi32(_mm_mullo_epi16(y, k), _mm_slli_epi32(_mm_mulhi_epu16(y, k), 16));
}

inline void Pass8x32(__m128i* v) {
  const __m128i k724 = _mm_set1_epi16(724), k946 = _mm_set1_epi16(946), k1338 = _mm_set1_epi16(1338),
                k554 = _mm_set1_epi16(554);
  __m128i t10 = _mm_add_epi32(v[0], v[4]), t11 = _mm_sub_epi32(v[0], v[4]), t13 = _mm_add_epi32(v[2], v[6]);
  __m128i t12 = _mm_sub_epi32(MulK32(_mm_sub_epi32(v[2], v[6]), k724), t13);
  __m128i e0 = _mm_add_epi32(t10, t13), e3 = _mm_sub_epi32(t10, t13), e1 = _mm_add_epi32(t11, t12),
          e2 = _mm_sub_epi32(t11, t12);
  __m128i z13 = _mm_add_epi32(v[5], v[3]), z10 = _mm_sub_epi32(v[5], v[3]), z11 = _mm_add_epi32(v[1], v[7]),
          z12 = _mm_sub_epi32(v[1], v[7]);
  __m128i o7 = _mm_add_epi32(z11, z13);
  __m128i z5 = MulK32(_mm_add_epi32(z10, z12), k946);
  __m128i o6 = _mm_sub_epi32(_mm_sub_epi32(z5, MulK32(z10, k1338)), o7);
  __m128i o5 = _mm_sub_epi32(MulK32(_mm_sub_epi32(z11, z13), k724), o6);
  __m128i o4 = _mm_sub_epi32(_mm_add_epi32(o5, MulK32(z12, k554)), z5);
  v[0] = _mm_add_epi32(e0, o7);
  v[1] = _mm_add_epi32(e1, o6);
  v[2] = _mm_add_epi32(e2, o5);
  v[3] = _mm_sub_epi32(e3, o4);
  v[4] = _mm_add_epi32(e3, o4);
  v[5] = _mm_sub_epi32(e2, o5);
  v[6] = _mm_sub_epi32(e1, o6);
  v[7] = _mm_sub_epi32(e0, o7);
}

inline int RL(int v) { return gTables.rangeLimit[std::clamp(v, -256, 511) + 256]; }
inline int Round8(int v) { return (v + 4) >> 3; }
inline int ChromaIndex(int v) { return std::clamp(v, -1344, 1336) + 1344; }
inline int ClampY(int v) { return std::clamp(v, -8192, 8192); }

}  // namespace

void BuildDecodeMultipliers(const uint16_t natural[64], float* f, int32_t* m) {
  for (int k = 0; k < 64; ++k) {
    long double v = kAAN[k / 8] * (long double)natural[k] * kAAN[k % 8];
    f[k] = float(v);
    long double s = (long double)f[k] * 65536.0L + 0.5L;
    m[k] = s >= (long double)INT32_MAX ? INT32_MAX : int32_t(s);
  }
}

int ClassifyBlock(const int16_t* c) {
  __m128i r0 = _mm_loadu_si128((const __m128i*)(c + 0));
  __m128i r1 = _mm_loadu_si128((const __m128i*)(c + 8));
  __m128i r2 = _mm_loadu_si128((const __m128i*)(c + 16));
  __m128i r3 = _mm_loadu_si128((const __m128i*)(c + 24));
  __m128i rest = _mm_or_si128(_mm_loadu_si128((const __m128i*)(c + 32)), _mm_loadu_si128((const __m128i*)(c + 40)));
  rest = _mm_or_si128(rest, _mm_or_si128(_mm_loadu_si128((const __m128i*)(c + 48)),
                                         _mm_loadu_si128((const __m128i*)(c + 56))));
  const __m128i zero = _mm_setzero_si128();
  const __m128i hi4 = _mm_set_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
  __m128i outside = _mm_or_si128(rest, _mm_and_si128(_mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3)), hi4));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, zero)) != 0xFFFF) return 64;
  if (c[2] | c[3] | c[9] | c[10] | c[11] | c[16] | c[17] | c[18] | c[19] | c[24] | c[25] | c[26] | c[27])
    return 10;
  if (c[1] | c[8]) return 3;
  return 1;
}

void IDCTFullScalar(const int16_t* coef, const int32_t* m, int16_t* out, int stride) {
  IDCTPartial<8>(coef, m, out, stride);
}

void IDCTScalar(const int16_t* coef, const int32_t* m, int count, int16_t* out, int stride) {
  if (count <= 1) {
    int16_t v = int16_t(int32_t((int64_t(coef[0]) * m[0] + 0x7FFF) >> 16));
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) out[r * stride + c] = v;
  } else if (count <= 3) {
    IDCT2x2(coef, m, out, stride);
  } else if (count <= 10) {
    IDCTPartial<4>(coef, m, out, stride);
  } else {
    IDCTPartial<8>(coef, m, out, stride);
  }
}

void SplitMultipliers(const int32_t* m, int16_t* split) {
  for (int k = 0; k < 64; ++k) {
    int32_t lo = int16_t(uint16_t(uint32_t(m[k]) & 0xFFFF));
    int64_t hi = (int64_t(m[k]) - lo) >> 16;
    split[k] = int16_t(lo);
    split[64 + k] = int16_t(std::clamp<int64_t>(hi, -32768, 32767));
  }
}

void IDCTSSE2(const int16_t* coef, const int16_t* split, int16_t* out, int stride) {
  __m128i lo[8], hi[8];
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    // coef * m = coef * lo + (coef * hi) << 16, all modulo 2^32.
    __m128i c = _mm_loadu_si128((const __m128i*)(coef + r * 8));
    __m128i ml = _mm_loadu_si128((const __m128i*)(split + r * 8));
    __m128i mh = _mm_loadu_si128((const __m128i*)(split + 64 + r * 8));
    __m128i pl = _mm_mullo_epi16(c, ml), ph = _mm_mulhi_epi16(c, ml), hh = _mm_mullo_epi16(c, mh);
    lo[r] = _mm_add_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpacklo_epi16(zero, hh));
    hi[r] = _mm_add_epi32(_mm_unpackhi_epi16(pl, ph), _mm_unpackhi_epi16(zero, hh));
  }
  Pass8x32(lo);
  Pass8x32(hi);
  __m128i rows[8];
  const __m128i round = _mm_set1_epi32(0x7FFF);
  for (int r = 0; r < 8; ++r)
    rows[r] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo[r], round), 16),
                              _mm_srai_epi32(_mm_add_epi32(hi[r], round), 16));
  Transpose8x16(rows);
  Pass8x16(rows);
  Transpose8x16(rows);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128((__m128i*)(out + r * stride), rows[r]);
}

inline void Transpose4x32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// The 4x4 shortcut's arithmetic in 32-bit lanes: the same results as the
// scalar routine for every block whose products fit 32 bits.
void IDCT4x4SSE2(const int16_t* coef, const int16_t* split, int16_t* out, int stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v[8];
  for (int r = 0; r < 4; ++r) {
    __m128i c = _mm_loadl_epi64((const __m128i*)(coef + r * 8));
    __m128i ml = _mm_loadl_epi64((const __m128i*)(split + r * 8));
    __m128i mh = _mm_loadl_epi64((const __m128i*)(split + 64 + r * 8));
    __m128i pl = _mm_mullo_epi16(c, ml), ph = _mm_mulhi_epi16(c, ml), hh = _mm_mullo_epi16(c, mh);
    v[r] = _mm_add_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpacklo_epi16(zero, hh));
  }
  v[4] = v[5] = v[6] = v[7] = zero;
  Pass8x32(v);  // v[r]: row r, columns 0..3
  __m128i a[8] = {v[0], v[1], v[2], v[3], zero, zero, zero, zero};
  __m128i b[8] = {v[4], v[5], v[6], v[7], zero, zero, zero, zero};
  Transpose4x32(a[0], a[1], a[2], a[3]);  // a[k]: entry k of rows 0..3
  Transpose4x32(b[0], b[1], b[2], b[3]);  // b[k]: entry k of rows 4..7
  Pass8x32(a);
  Pass8x32(b);
  const __m128i round = _mm_set1_epi32(0x7FFF);
  __m128i cols[8];
  for (int j = 0; j < 8; ++j)
    cols[j] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a[j], round), 16),
                              _mm_srai_epi32(_mm_add_epi32(b[j], round), 16));
  Transpose8x16(cols);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128((__m128i*)(out + r * stride), cols[r]);
}

void IDCTBlock(const int16_t* coef, const int32_t* m, const int16_t* split, int count, int16_t* out, int stride) {
  if (count > 10 && gUseAVX2)
    IDCTAVX2(coef, split, out, stride);
  else if (count > 1 && gUseAVX2)
    IDCT4x4AVX2(coef, split, out, stride);
  else if (count > 10 && gUseSSE2)
    IDCTSSE2(coef, split, out, stride);
  else if (count > 1 && gUseSSE2)
    IDCT4x4SSE2(coef, split, out, stride);
  else
    IDCTScalar(coef, m, count, out, stride);
}

void Upsample(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int width, int rows, int rh, int rv) {
  for (int y = 0; y < rows; ++y) {
    const int16_t* s = src + (y / rv) * srcStride;
    int16_t* d = dst + y * dstStride;
    if (rv > 1 && y % rv) {
      std::memcpy(d, dst + (y - y % rv) * dstStride, size_t(width) * 2);
      continue;
    }
    if (rh == 1) {
      std::memcpy(d, s, size_t(width) * 2);
    } else if (rh == 2) {
      int x = 0;
      if (gUseSSE2) {
        for (; x + 16 <= width; x += 16) {
          __m128i v = _mm_loadu_si128((const __m128i*)(s + x / 2));
          _mm_storeu_si128((__m128i*)(d + x), _mm_unpacklo_epi16(v, v));
          _mm_storeu_si128((__m128i*)(d + x + 8), _mm_unpackhi_epi16(v, v));
        }
      }
      for (; x < width; ++x) d[x] = s[x >> 1];
    } else if (rh == 3) {
      for (int x = 0; x < width; ++x) d[x] = s[x / 3];
    } else if (rh == 4) {
      for (int x = 0; x < width; ++x) d[x] = s[x >> 2];
    } else {
      for (int x = 0; x < width; ++x) d[x] = s[x / rh];
    }
  }
}

bool ColorSupported(int nf, int cs) {
  switch (nf) {
    case 1:
      return cs == ZVJPEG_CS_GREY || cs == ZVJPEG_CS_RGB;
    case 3:
      return cs == ZVJPEG_CS_RGB || cs == ZVJPEG_CS_GREY || cs == ZVJPEG_CS_STORED;
    case 4:
      return cs == ZVJPEG_CS_RGB || cs == ZVJPEG_CS_CMYK;
    default:
      return false;
  }
}

namespace {

inline void YCCToRGB0(int Y, int Cb, int Cr, int& r, int& g, int& b) {
  const LibTables& t = gTables;
  int yy = (ClampY(Y) + 1024) * 65536;
  int cb = ChromaIndex(Cb), cr = ChromaIndex(Cr);
  r = (yy + t.crR[cr] + 0x40000) >> 19;
  g = (yy - t.cbG[cb] - t.crG[cr] + 0x3FD00) >> 19;
  b = (yy + t.cbB[cb] + 0x40000) >> 19;
}

// 16 samples of YCbCr to R, G, B bytes.
inline void YCCToRGB16(const int16_t* y, const int16_t* cb, const int16_t* cr, __m128i& R, __m128i& G, __m128i& B) {
  const __m128i lo = _mm_set1_epi16(-1344), hi = _mm_set1_epi16(1336);
  __m128i rr[2], gg[2], bb[2];
  for (int h = 0; h < 2; ++h) {
    __m128i Y = _mm_loadu_si128((const __m128i*)(y + 8 * h));
    __m128i Cb = _mm_min_epi16(_mm_max_epi16(_mm_loadu_si128((const __m128i*)(cb + 8 * h)), lo), hi);
    __m128i Cr = _mm_min_epi16(_mm_max_epi16(_mm_loadu_si128((const __m128i*)(cr + 8 * h)), lo), hi);
    __m128i v = _mm_adds_epi16(Y, _mm_set1_epi16(1024));
    __m128i r = _mm_adds_epi16(_mm_adds_epi16(v, Cr), _mm_mulhi_epi16(Cr, _mm_set1_epi16(26345)));
    __m128i gcr = _mm_sub_epi16(
        _mm_mulhi_epu16(_mm_add_epi16(Cr, _mm_set1_epi16(1345)), _mm_set1_epi16(int16_t(46802))),
        _mm_set1_epi16(960));
    __m128i g = _mm_subs_epi16(_mm_subs_epi16(v, _mm_mulhi_epi16(Cb, _mm_set1_epi16(22554))), gcr);
    __m128i bcb = _mm_sub_epi16(
        _mm_mulhi_epu16(_mm_add_epi16(Cb, _mm_set1_epi16(1344)), _mm_set1_epi16(int16_t(50594))),
        _mm_set1_epi16(1038));
    __m128i b = _mm_adds_epi16(_mm_adds_epi16(v, Cb), bcb);
    const __m128i four = _mm_set1_epi16(4), zero = _mm_setzero_si128();
    rr[h] = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(r, zero), four), 3);
    gg[h] = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(g, zero), four), 3);
    bb[h] = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(b, zero), four), 3);
  }
  R = _mm_packus_epi16(rr[0], rr[1]);
  G = _mm_packus_epi16(gg[0], gg[1]);
  B = _mm_packus_epi16(bb[0], bb[1]);
}

inline __m128i Pack6(__m128i p) {
  __m128i a = _mm_and_si128(p, _mm_set1_epi64x(0xFFFFFF));
  __m128i b = _mm_and_si128(_mm_srli_epi64(p, 8), _mm_set1_epi64x(0xFFFFFF000000LL));
  __m128i c = _mm_or_si128(a, b);
  return _mm_or_si128(_mm_and_si128(c, _mm_set_epi64x(0, -1)), _mm_slli_si128(_mm_srli_si128(c, 8), 6));
}

inline void StoreRGB24(uint8_t* d, __m128i R, __m128i G, __m128i B) {
  const __m128i z = _mm_setzero_si128();
  __m128i rgl = _mm_unpacklo_epi8(R, G), rgh = _mm_unpackhi_epi8(R, G);
  __m128i bl = _mm_unpacklo_epi8(B, z), bh = _mm_unpackhi_epi8(B, z);
  __m128i p0 = Pack6(_mm_unpacklo_epi16(rgl, bl)), p1 = Pack6(_mm_unpackhi_epi16(rgl, bl));
  __m128i p2 = Pack6(_mm_unpacklo_epi16(rgh, bh)), p3 = Pack6(_mm_unpackhi_epi16(rgh, bh));
  // Four runs of 12 bytes become three vectors of 16.
  _mm_storeu_si128((__m128i*)d, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
  _mm_storeu_si128((__m128i*)(d + 16), _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
  _mm_storeu_si128((__m128i*)(d + 32), _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

// Chroma at half width: each chroma sample serves two luminance samples, so
// its terms are computed once for both.
void ConvertYCCHalfRow(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
  int x = gUseAVX2 ? ConvertYCCHalfRowAVX2(y, cb, cr, n, dst, ps) : 0;
  bool planar = ps == 1;
  bool packed = ps == 3 && dst[1] == dst[0] + 1 && dst[2] == dst[0] + 2;
  alignas(16) uint8_t tmp[3][16];
  const __m128i lo = _mm_set1_epi16(-1344), hi = _mm_set1_epi16(1336), four = _mm_set1_epi16(4),
                zero = _mm_setzero_si128(), k1024 = _mm_set1_epi16(1024);
  for (; x + 16 <= n; x += 16) {
    __m128i Cb = _mm_min_epi16(_mm_max_epi16(_mm_loadu_si128((const __m128i*)(cb + x / 2)), lo), hi);
    __m128i Cr = _mm_min_epi16(_mm_max_epi16(_mm_loadu_si128((const __m128i*)(cr + x / 2)), lo), hi);
    __m128i rc = _mm_add_epi16(Cr, _mm_mulhi_epi16(Cr, _mm_set1_epi16(26345)));
    __m128i gc = _mm_sub_epi16(
        _mm_sub_epi16(_mm_setzero_si128(), _mm_mulhi_epi16(Cb, _mm_set1_epi16(22554))),
        _mm_sub_epi16(_mm_mulhi_epu16(_mm_add_epi16(Cr, _mm_set1_epi16(1345)), _mm_set1_epi16(int16_t(46802))),
                      _mm_set1_epi16(960)));
    __m128i bc = _mm_add_epi16(Cb, _mm_sub_epi16(_mm_mulhi_epu16(_mm_add_epi16(Cb, _mm_set1_epi16(1344)),
                                                                 _mm_set1_epi16(int16_t(50594))),
                                                 _mm_set1_epi16(1038)));
    __m128i terms[3][2] = {{_mm_unpacklo_epi16(rc, rc), _mm_unpackhi_epi16(rc, rc)},
                           {_mm_unpacklo_epi16(gc, gc), _mm_unpackhi_epi16(gc, gc)},
                           {_mm_unpacklo_epi16(bc, bc), _mm_unpackhi_epi16(bc, bc)}};
    __m128i v0 = _mm_adds_epi16(_mm_loadu_si128((const __m128i*)(y + x)), k1024);
    __m128i v1 = _mm_adds_epi16(_mm_loadu_si128((const __m128i*)(y + x + 8)), k1024);
    __m128i ch[3];
    for (int i = 0; i < 3; ++i) {
      __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(_mm_adds_epi16(v0, terms[i][0]), zero), four), 3);
      __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(_mm_adds_epi16(v1, terms[i][1]), zero), four), 3);
      ch[i] = _mm_packus_epi16(a, b);
    }
    if (planar) {
      _mm_storeu_si128((__m128i*)(dst[0] + x), ch[0]);
      _mm_storeu_si128((__m128i*)(dst[1] + x), ch[1]);
      _mm_storeu_si128((__m128i*)(dst[2] + x), ch[2]);
    } else if (packed) {
      StoreRGB24(dst[0] + x * 3, ch[0], ch[1], ch[2]);
    } else {
      for (int i = 0; i < 3; ++i) _mm_store_si128((__m128i*)tmp[i], ch[i]);
      for (int i = 0; i < 16; ++i) {
        size_t o = size_t(x + i) * ps;
        dst[0][o] = tmp[0][i];
        dst[1][o] = tmp[1][i];
        dst[2][o] = tmp[2][i];
      }
    }
  }
  for (; x < n; ++x) {
    int r, g, b;
    YCCToRGB0(y[x], cb[x / 2], cr[x / 2], r, g, b);
    size_t o = size_t(x) * ps;
    dst[0][o] = uint8_t(RL(r));
    dst[1][o] = uint8_t(RL(g));
    dst[2][o] = uint8_t(RL(b));
  }
}

void ConvertYCCRow(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
  int x = 0;
  if (gUseSSE2) {
    if (gUseAVX2) x = ConvertYCCRowAVX2(y, cb, cr, n, dst, ps);
    bool planar = ps == 1;
    bool packed = ps == 3 && dst[1] == dst[0] + 1 && dst[2] == dst[0] + 2;
    alignas(16) uint8_t tmp[3][16];
    for (; x + 16 <= n; x += 16) {
      __m128i R, G, B;
      YCCToRGB16(y + x, cb + x, cr + x, R, G, B);
      if (planar) {
        _mm_storeu_si128((__m128i*)(dst[0] + x), R);
        _mm_storeu_si128((__m128i*)(dst[1] + x), G);
        _mm_storeu_si128((__m128i*)(dst[2] + x), B);
      } else if (packed) {
        StoreRGB24(dst[0] + x * 3, R, G, B);
      } else {
        _mm_store_si128((__m128i*)tmp[0], R);
        _mm_store_si128((__m128i*)tmp[1], G);
        _mm_store_si128((__m128i*)tmp[2], B);
        for (int i = 0; i < 16; ++i) {
          size_t o = size_t(x + i) * ps;
          dst[0][o] = tmp[0][i];
          dst[1][o] = tmp[1][i];
          dst[2][o] = tmp[2][i];
        }
      }
    }
  }
  for (; x < n; ++x) {
    int r, g, b;
    YCCToRGB0(y[x], cb[x], cr[x], r, g, b);
    size_t o = size_t(x) * ps;
    dst[0][o] = uint8_t(RL(r));
    dst[1][o] = uint8_t(RL(g));
    dst[2][o] = uint8_t(RL(b));
  }
}

void GreyRow(const int16_t* y, int n, uint8_t* d, int ps) {
  int x = 0;
  if (gUseSSE2 && ps == 1) {
    const __m128i four = _mm_set1_epi16(4), k128 = _mm_set1_epi16(128);
    for (; x + 16 <= n; x += 16) {
      __m128i a = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(_mm_loadu_si128((const __m128i*)(y + x)), four), 3), k128);
      __m128i b =
          _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(_mm_loadu_si128((const __m128i*)(y + x + 8)), four), 3), k128);
      _mm_storeu_si128((__m128i*)(d + x), _mm_packus_epi16(a, b));
    }
  }
  for (; x < n; ++x) d[size_t(x) * ps] = uint8_t(RL(Round8(y[x]) + 128));
}

}  // namespace

void ConvertYCCHalfWidth(const ColorPlanes& in, int chromaRowRatio, int n, int rows, const ZVJPEGImageContent& out,
                         int x0) {
  const int ps = out.pixelStride;
  for (int yrow = 0; yrow < rows; ++yrow) {
    uint8_t* d[3];
    for (int i = 0; i < 3; ++i) d[i] = out.planes[i] + size_t(x0) * ps + size_t(yrow) * out.rowStride;
    size_t crow = size_t(yrow / chromaRowRatio) * in.stride;
    ConvertYCCHalfRow(in.p[0] + size_t(yrow) * in.stride, in.p[1] + crow, in.p[2] + crow, n, d, ps);
  }
}

void ConvertColor(int nf, int cs, bool transformOff, const ColorPlanes& in, int n, int rows,
                  const ZVJPEGImageContent& out, int x0) {
  if (!ColorSupported(nf, cs)) return;
  const int ps = out.pixelStride;
  for (int yrow = 0; yrow < rows; ++yrow) {
    uint8_t* d[4];
    for (int i = 0; i < 4; ++i)
      d[i] = out.planes[i] ? out.planes[i] + size_t(x0) * ps + size_t(yrow) * out.rowStride : nullptr;
    const int16_t* s[4];
    for (int i = 0; i < nf; ++i) s[i] = in.p[i] + size_t(yrow) * in.stride;
    if (nf == 1) {
      GreyRow(s[0], n, d[0], ps);
      if (cs == ZVJPEG_CS_RGB)
        for (int x = 0; x < n; ++x) d[1][size_t(x) * ps] = d[2][size_t(x) * ps] = d[0][size_t(x) * ps];
    } else if (nf == 3) {
      if (cs == ZVJPEG_CS_RGB && transformOff) {
        // Stored as RGB (APP14 transform 0): no colour conversion.
        for (int x = 0; x < n; ++x)
          for (int i = 0; i < 3; ++i) d[i][size_t(x) * ps] = uint8_t(RL(Round8(s[i][x]) + 128));
      } else if (cs == ZVJPEG_CS_RGB) {
        ConvertYCCRow(s[0], s[1], s[2], n, d, ps);
      } else if (cs == ZVJPEG_CS_GREY) {
        GreyRow(s[0], n, d[0], ps);
      } else {
        for (int x = 0; x < n; ++x)
          for (int i = 0; i < 3; ++i) d[i][size_t(x) * ps] = uint8_t(RL((s[i][x] >> 3) + 128));
      }
    } else {  // four components
      for (int x = 0; x < n; ++x) {
        size_t o = size_t(x) * ps;
        int kq = RL(Round8(s[3][x]) + 128);
        if (transformOff) {
          if (cs == ZVJPEG_CS_CMYK) {
            for (int i = 0; i < 4; ++i) d[i][o] = uint8_t(RL(Round8(s[i][x]) + 128));
          } else {
            for (int i = 0; i < 3; ++i) {
              int xv = Round8(s[i][x]) + 128;
              d[i][o] = uint8_t(RL(std::min(kq, xv * kq / 255)));
            }
          }
        } else {
          int r, g, b;
          YCCToRGB0(s[0][x], s[1][x], s[2][x], r, g, b);
          if (cs == ZVJPEG_CS_CMYK) {
            d[0][o] = uint8_t(255 - RL(r));
            d[1][o] = uint8_t(255 - RL(g));
            d[2][o] = uint8_t(255 - RL(b));
            d[3][o] = uint8_t(kq);
          } else {
            int v[3] = {r, g, b};
            for (int i = 0; i < 3; ++i) {
              int x0v = std::clamp(v[i], -65536, 65536);
              d[i][o] = uint8_t(RL(std::min(kq, (255 - x0v) * kq / 255)));
            }
          }
        }
      }
    }
  }
}

}  // namespace ZVJPEG
