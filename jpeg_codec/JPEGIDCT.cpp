// Inverse DCT of the decoder: the scaled multipliers of each table, the
// scalar transform with its shortcuts by coefficient count, and SSE2 forms.
#include <emmintrin.h>

#include <algorithm>
#include <climits>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"
#include "jpeg_codec/JPEGSIMDKernels.h"

namespace ZVJPEG {

namespace {
const long double kAAN[8] = {1.0L, 1.3870399L, 1.306563L, 1.1758755L, 1.0L, 0.78569496L, 0.5411951L, 0.27589938L};

inline int64_t MulK(int64_t x, int64_t k) {
    return ((x + 256) >> 9) * k;
}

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
            int16_t v = LimitSample((w[0] + 0x7FFF) >> 16);
            for (int c = 0; c < 8; ++c) dst[c] = v;
            continue;
        }
        int64_t o[8];
        Pass8(w[0], w[1], w[2], w[3], N > 4 ? w[4] : 0, N > 5 ? w[5] : 0, N > 6 ? w[6] : 0, N > 7 ? w[7] : 0, o);
        for (int c = 0; c < 8; ++c) dst[c] = LimitSample((o[c] + 0x7FFF) >> 16);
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
            int16_t v = LimitSample((c0[r] + 0x7FFF) >> 16);
            for (int c = 0; c < 8; ++c) dst[c] = v;
            continue;
        }
        int64_t o[8];
        Pass2(c0[r], c1[r], o);
        for (int c = 0; c < 8; ++c) dst[c] = LimitSample((o[c] + 0x7FFF) >> 16);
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

} // namespace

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
        int16_t v = DCSample(coef[0], m[0]);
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
    for (int r = 0; r < 8; ++r) _mm_storeu_si128((__m128i*)(out + r * stride), LimitSamples(rows[r]));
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
    Pass8x32(v); // v[r]: row r, columns 0..3
    __m128i a[8] = {v[0], v[1], v[2], v[3], zero, zero, zero, zero};
    __m128i b[8] = {v[4], v[5], v[6], v[7], zero, zero, zero, zero};
    Transpose4x32(a[0], a[1], a[2], a[3]); // a[k]: entry k of rows 0..3
    Transpose4x32(b[0], b[1], b[2], b[3]); // b[k]: entry k of rows 4..7
    Pass8x32(a);
    Pass8x32(b);
    const __m128i round = _mm_set1_epi32(0x7FFF);
    __m128i cols[8];
    for (int j = 0; j < 8; ++j)
        cols[j] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a[j], round), 16),
                                  _mm_srai_epi32(_mm_add_epi32(b[j], round), 16));
    Transpose8x16(cols);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128((__m128i*)(out + r * stride), LimitSamples(cols[r]));
}

void IDCTBlockScalar(const int16_t* coef, const int32_t* m, const int16_t*, int count, int16_t* out, int stride) {
    IDCTScalar(coef, m, count, out, stride);
}

void IDCTBlockSSE2(const int16_t* coef, const int32_t* m, const int16_t* split, int count, int16_t* out, int stride) {
    if (count > 10)
        IDCTSSE2(coef, split, out, stride);
    else if (count > 1)
        IDCT4x4SSE2(coef, split, out, stride);
    else
        IDCTScalar(coef, m, count, out, stride);
}

void IDCTBlockAVX2(const int16_t* coef, const int32_t* m, const int16_t* split, int count, int16_t* out, int stride) {
    if (count > 10)
        IDCTAVX2(coef, split, out, stride);
    else if (count > 1)
        IDCT4x4AVX2(coef, split, out, stride);
    else
        IDCTScalar(coef, m, count, out, stride);
}

} // namespace ZVJPEG
