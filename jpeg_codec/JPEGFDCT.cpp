// Forward DCT and quantisation of the encoder, scalar and SSE2 (bit-exact
// with each other).
#include <emmintrin.h>

#include <cstdint>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"

namespace ZVJPEG {

void ForwardDCTQuantScalar(const int16_t* in, const int32_t* m, int16_t* out) {
    int32_t d[64];
    for (int i = 0; i < 64; ++i) d[i] = in[i];
    auto pass = [](int32_t* p, int step, bool descale) {
        int32_t x0 = p[0], x1 = p[step], x2 = p[2 * step], x3 = p[3 * step], x4 = p[4 * step], x5 = p[5 * step],
                x6 = p[6 * step], x7 = p[7 * step];
        int32_t t0 = x0 + x7, t7 = x0 - x7, t1 = x1 + x6, t6 = x1 - x6, t2 = x2 + x5, t5 = x2 - x5, t3 = x3 + x4,
                t4 = x3 - x4;
        int32_t e0 = t0 + t3, e3 = t0 - t3, e1 = t1 + t2, e2 = t1 - t2;
        int32_t o[8];
        o[0] = e0 + e1;
        o[4] = e0 - e1;
        int32_t z1 = ((e2 + e3) * 181 + 127) >> 8;
        o[2] = e3 + z1;
        o[6] = e3 - z1;
        int32_t o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
        int32_t z5 = (o10 - o12) * 98;
        int32_t z2 = 139 * o10 + z5;
        int32_t z4 = 334 * o12 + z5;
        int32_t z3 = 181 * o11;
        o[1] = t7 + ((z3 + z4 + 127) >> 8);
        o[7] = t7 + ((z3 - z4 + 127) >> 8);
        o[5] = t7 + ((z2 - z3 + 127) >> 8);
        o[3] = t7 - ((z2 + z3 + 127) >> 8);
        for (int i = 0; i < 8; ++i) p[i * step] = descale ? (o[i] + 127) >> 8 : o[i];
    };
    for (int c = 0; c < 8; ++c) pass(d + c, 8, false);
    for (int r = 0; r < 8; ++r) pass(d + r * 8, 1, true);
    for (int k = 0; k < 64; ++k) out[kZigZagOrder[k]] = int16_t((int64_t(m[k]) * d[k] + 0x7FFF) >> 16);
}

namespace {

// y * k modulo 2^32 for k below 2^15.
inline __m128i MulSmall(__m128i y, int16_t k) {
    const __m128i kv = _mm_set1_epi16(k);
    return _mm_add_epi32(_mm_mullo_epi16(y, kv), _mm_slli_epi32(_mm_mulhi_epu16(y, kv), 16));
}

inline __m128i Mul32(__m128i a, __m128i b) {
    __m128i p02 = _mm_mul_epu32(a, b);
    __m128i p13 = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(p02, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(p13, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i Descale8(__m128i x) {
    return _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(127)), 8);
}

void ForwardPass(__m128i* x, bool descale) {
    __m128i t0 = _mm_add_epi32(x[0], x[7]), t7 = _mm_sub_epi32(x[0], x[7]);
    __m128i t1 = _mm_add_epi32(x[1], x[6]), t6 = _mm_sub_epi32(x[1], x[6]);
    __m128i t2 = _mm_add_epi32(x[2], x[5]), t5 = _mm_sub_epi32(x[2], x[5]);
    __m128i t3 = _mm_add_epi32(x[3], x[4]), t4 = _mm_sub_epi32(x[3], x[4]);
    __m128i e0 = _mm_add_epi32(t0, t3), e3 = _mm_sub_epi32(t0, t3), e1 = _mm_add_epi32(t1, t2),
            e2 = _mm_sub_epi32(t1, t2);
    __m128i o[8];
    o[0] = _mm_add_epi32(e0, e1);
    o[4] = _mm_sub_epi32(e0, e1);
    __m128i z1 = Descale8(MulSmall(_mm_add_epi32(e2, e3), 181));
    o[2] = _mm_add_epi32(e3, z1);
    o[6] = _mm_sub_epi32(e3, z1);
    __m128i o10 = _mm_add_epi32(t4, t5), o11 = _mm_add_epi32(t5, t6), o12 = _mm_add_epi32(t6, t7);
    __m128i z5 = MulSmall(_mm_sub_epi32(o10, o12), 98);
    __m128i z2 = _mm_add_epi32(MulSmall(o10, 139), z5);
    __m128i z4 = _mm_add_epi32(MulSmall(o12, 334), z5);
    __m128i z3 = MulSmall(o11, 181);
    o[1] = _mm_add_epi32(t7, Descale8(_mm_add_epi32(z3, z4)));
    o[7] = _mm_add_epi32(t7, Descale8(_mm_sub_epi32(z3, z4)));
    o[5] = _mm_add_epi32(t7, Descale8(_mm_sub_epi32(z2, z3)));
    o[3] = _mm_sub_epi32(t7, Descale8(_mm_add_epi32(z2, z3)));
    for (int i = 0; i < 8; ++i) x[i] = descale ? Descale8(o[i]) : o[i];
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

} // namespace

// The same integer arithmetic as the scalar routine, four lanes at a time.
// mt holds the multipliers transposed: mt[c * 8 + r] = m[r * 8 + c].
void ForwardDCTQuantSSE2(const int16_t* in, const int32_t* mt, int16_t* out) {
    __m128i a[8], b[8];
    for (int r = 0; r < 8; ++r) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
        a[r] = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        b[r] = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    }
    ForwardPass(a, false); // columns 0..3
    ForwardPass(b, false); // columns 4..7
    // lo[k]: column k of rows 0..3; hi[k]: column k of rows 4..7.
    __m128i lo[8] = {a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
    __m128i hi[8] = {a[4], a[5], a[6], a[7], b[4], b[5], b[6], b[7]};
    Transpose4(lo[0], lo[1], lo[2], lo[3]);
    Transpose4(lo[4], lo[5], lo[6], lo[7]);
    Transpose4(hi[0], hi[1], hi[2], hi[3]);
    Transpose4(hi[4], hi[5], hi[6], hi[7]);
    ForwardPass(lo, true); // lo[j] lane r: coefficient (r, j)
    ForwardPass(hi, true);
    alignas(16) int32_t q[64]; // q[j * 8 + r]
    const __m128i round = _mm_set1_epi32(0x7FFF);
    for (int j = 0; j < 8; ++j) {
        __m128i ml = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + j * 8));
        __m128i mh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + j * 8 + 4));
        _mm_store_si128(reinterpret_cast<__m128i*>(q + j * 8), _mm_srai_epi32(_mm_add_epi32(Mul32(lo[j], ml), round), 16));
        _mm_store_si128(reinterpret_cast<__m128i*>(q + j * 8 + 4),
                        _mm_srai_epi32(_mm_add_epi32(Mul32(hi[j], mh), round), 16));
    }
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) out[kZigZagOrder[r * 8 + j]] = int16_t(q[j * 8 + r]);
}

void FDCTScalar(const int16_t* samples, const int32_t* m, const int32_t*, int16_t* zigzag) {
    ForwardDCTQuantScalar(samples, m, zigzag);
}

void FDCTSSE2(const int16_t* samples, const int32_t*, const int32_t* mt, int16_t* zigzag) {
    ForwardDCTQuantSSE2(samples, mt, zigzag);
}

} // namespace ZVJPEG
