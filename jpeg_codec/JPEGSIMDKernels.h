// 128-bit kernels shared by the SSE2 and AVX2 translation units. They sit in
// an unnamed namespace so that each unit keeps its own copy, compiled for its
// own instruction set (one shared copy could carry AVX2 encodings into the
// SSE2 path).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace ZVJPEG {
namespace {

// sign(x) * ((|x| * K16) >> 16) with K16 = whole * 65536 + lo.
template <int kWhole, int kLo>
inline __m128i MulK16(__m128i x) {
    __m128i s = _mm_srai_epi16(x, 15);
    __m128i ax = _mm_sub_epi16(_mm_xor_si128(x, s), s);
    __m128i r = _mm_mulhi_epu16(ax, _mm_set1_epi16(int16_t(kLo)));
    for (int i = 0; i < kWhole; ++i) r = _mm_add_epi16(r, ax);
    return _mm_sub_epi16(_mm_xor_si128(r, s), s);
}

inline void Pass8x16(__m128i* v) {
    __m128i t10 = _mm_add_epi16(v[0], v[4]), t11 = _mm_sub_epi16(v[0], v[4]), t13 = _mm_add_epi16(v[2], v[6]);
    __m128i t12 = _mm_sub_epi16(MulK16<1, 27146>(_mm_sub_epi16(v[2], v[6])), t13);
    __m128i e0 = _mm_add_epi16(t10, t13), e3 = _mm_sub_epi16(t10, t13), e1 = _mm_add_epi16(t11, t12),
            e2 = _mm_sub_epi16(t11, t12);
    __m128i z13 = _mm_add_epi16(v[5], v[3]), z10 = _mm_sub_epi16(v[5], v[3]), z11 = _mm_add_epi16(v[1], v[7]),
            z12 = _mm_sub_epi16(v[1], v[7]);
    __m128i o7 = _mm_add_epi16(z11, z13);
    __m128i z5 = MulK16<1, 55559>(_mm_add_epi16(z10, z12));
    __m128i o6 = _mm_sub_epi16(_mm_sub_epi16(z5, MulK16<2, 40182>(z10)), o7);
    __m128i o5 = _mm_sub_epi16(MulK16<1, 27146>(_mm_sub_epi16(z11, z13)), o6);
    __m128i o4 = _mm_sub_epi16(_mm_add_epi16(o5, MulK16<1, 5400>(z12)), z5);
    v[0] = _mm_add_epi16(e0, o7);
    v[1] = _mm_add_epi16(e1, o6);
    v[2] = _mm_add_epi16(e2, o5);
    v[3] = _mm_sub_epi16(e3, o4);
    v[4] = _mm_add_epi16(e3, o4);
    v[5] = _mm_sub_epi16(e2, o5);
    v[6] = _mm_sub_epi16(e1, o6);
    v[7] = _mm_sub_epi16(e0, o7);
}

// The range of 8-bit samples at the decoder's scale (kSampleMin, kSampleMax).
inline __m128i LimitSamples(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-1024)), _mm_set1_epi16(1016));
}

inline void Transpose8x16(__m128i* r) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

} // namespace
} // namespace ZVJPEG
