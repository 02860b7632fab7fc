// AVX2 forms of the SSE2 decoder routines, compiled with -mavx2 and called
// only when the processor has AVX2 (the AVX2 routine table). Each computes exactly what
// its SSE2 counterpart computes, twice as wide where the data allows.
#include <immintrin.h>

#include "jpeg_codec/JPEGDSP.h"
#include "jpeg_codec/JPEGSIMDKernels.h"

namespace ZVJPEG {

namespace {

// ((x + 256) >> 9) * k modulo 2^32.
inline __m256i MulK32(__m256i x, int k) {
    return _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(256)), 9), _mm256_set1_epi32(k));
}
inline __m128i MulK32(__m128i x, int k) {
    return _mm_mullo_epi32(_mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(256)), 9), _mm_set1_epi32(k));
}

template <typename V, typename Ops>
inline void Pass8x32(V* v) {
    V t10 = Ops::Add(v[0], v[4]), t11 = Ops::Sub(v[0], v[4]), t13 = Ops::Add(v[2], v[6]);
    V t12 = Ops::Sub(MulK32(Ops::Sub(v[2], v[6]), 724), t13);
    V e0 = Ops::Add(t10, t13), e3 = Ops::Sub(t10, t13), e1 = Ops::Add(t11, t12), e2 = Ops::Sub(t11, t12);
    V z13 = Ops::Add(v[5], v[3]), z10 = Ops::Sub(v[5], v[3]), z11 = Ops::Add(v[1], v[7]), z12 = Ops::Sub(v[1], v[7]);
    V o7 = Ops::Add(z11, z13);
    V z5 = MulK32(Ops::Add(z10, z12), 946);
    V o6 = Ops::Sub(Ops::Sub(z5, MulK32(z10, 1338)), o7);
    V o5 = Ops::Sub(MulK32(Ops::Sub(z11, z13), 724), o6);
    V o4 = Ops::Sub(Ops::Add(o5, MulK32(z12, 554)), z5);
    v[0] = Ops::Add(e0, o7);
    v[1] = Ops::Add(e1, o6);
    v[2] = Ops::Add(e2, o5);
    v[3] = Ops::Sub(e3, o4);
    v[4] = Ops::Add(e3, o4);
    v[5] = Ops::Sub(e2, o5);
    v[6] = Ops::Sub(e1, o6);
    v[7] = Ops::Sub(e0, o7);
}

struct Ops256 {
    static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
};
struct Ops128 {
    static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
};

// coef * m modulo 2^32 for eight coefficients, m given as split halves.
inline __m256i Products8(const int16_t* coef, const int16_t* split) {
    __m256i ml = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)split));
    __m256i mh = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)(split + 64)));
    __m256i m = _mm256_add_epi32(ml, _mm256_slli_epi32(mh, 16));
    return _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)coef)), m);
}

inline __m128i Products4(const int16_t* coef, const int16_t* split) {
    __m128i ml = _mm_cvtepi16_epi32(_mm_loadl_epi64((const __m128i*)split));
    __m128i mh = _mm_cvtepi16_epi32(_mm_loadl_epi64((const __m128i*)(split + 64)));
    __m128i m = _mm_add_epi32(ml, _mm_slli_epi32(mh, 16));
    return _mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_loadl_epi64((const __m128i*)coef)), m);
}

// (x + 0x7FFF) >> 16 of two rows of eight, saturated to 16 bits.
inline void Round2Rows(__m256i a, __m256i b, __m128i& ra, __m128i& rb) {
    const __m256i round = _mm256_set1_epi32(0x7FFF);
    __m256i p = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(a, round), 16),
                                   _mm256_srai_epi32(_mm256_add_epi32(b, round), 16));
    p = _mm256_permute4x64_epi64(p, 0xD8);
    ra = _mm256_castsi256_si128(p);
    rb = _mm256_extracti128_si256(p, 1);
}

alignas(16) const uint8_t kRGBMask[3][3][16] = {
    {{0, 0x80, 0x80, 1, 0x80, 0x80, 2, 0x80, 0x80, 3, 0x80, 0x80, 4, 0x80, 0x80, 5},
     {0x80, 0, 0x80, 0x80, 1, 0x80, 0x80, 2, 0x80, 0x80, 3, 0x80, 0x80, 4, 0x80, 0x80},
     {0x80, 0x80, 0, 0x80, 0x80, 1, 0x80, 0x80, 2, 0x80, 0x80, 3, 0x80, 0x80, 4, 0x80}},
    {{0x80, 0x80, 6, 0x80, 0x80, 7, 0x80, 0x80, 8, 0x80, 0x80, 9, 0x80, 0x80, 10, 0x80},
     {5, 0x80, 0x80, 6, 0x80, 0x80, 7, 0x80, 0x80, 8, 0x80, 0x80, 9, 0x80, 0x80, 10},
     {0x80, 5, 0x80, 0x80, 6, 0x80, 0x80, 7, 0x80, 0x80, 8, 0x80, 0x80, 9, 0x80, 0x80}},
    {{0x80, 11, 0x80, 0x80, 12, 0x80, 0x80, 13, 0x80, 0x80, 14, 0x80, 0x80, 15, 0x80, 0x80},
     {0x80, 0x80, 11, 0x80, 0x80, 12, 0x80, 0x80, 13, 0x80, 0x80, 14, 0x80, 0x80, 15, 0x80},
     {10, 0x80, 0x80, 11, 0x80, 0x80, 12, 0x80, 0x80, 13, 0x80, 0x80, 14, 0x80, 0x80, 15}}};

// 32 pixels of R, G, B bytes (in pixel order) as 96 interleaved bytes.
inline void StoreRGB96(uint8_t* d, __m256i R, __m256i G, __m256i B) {
    __m256i out[3];
    for (int c = 0; c < 3; ++c) {
        __m256i mr = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)kRGBMask[c][0]));
        __m256i mg = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)kRGBMask[c][1]));
        __m256i mb = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)kRGBMask[c][2]));
        out[c] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(R, mr), _mm256_shuffle_epi8(G, mg)),
                                 _mm256_shuffle_epi8(B, mb));
    }
    // out[c] holds bytes 16c.. of pixels 0-15 (low half) and of pixels 16-31 (high half).
    _mm256_storeu_si256((__m256i*)d, _mm256_permute2x128_si256(out[0], out[1], 0x20));
    _mm256_storeu_si256((__m256i*)(d + 32), _mm256_permute2x128_si256(out[2], out[0], 0x30));
    _mm256_storeu_si256((__m256i*)(d + 64), _mm256_permute2x128_si256(out[1], out[2], 0x31));
}

inline void StoreChannels(uint8_t* const* dst, int x, int ps, bool planar, bool packed, __m256i R, __m256i G,
                          __m256i B) {
    if (planar) {
        _mm256_storeu_si256((__m256i*)(dst[0] + x), R);
        _mm256_storeu_si256((__m256i*)(dst[1] + x), G);
        _mm256_storeu_si256((__m256i*)(dst[2] + x), B);
    } else if (packed) {
        StoreRGB96(dst[0] + size_t(x) * 3, R, G, B);
    } else {
        alignas(32) uint8_t tmp[3][32];
        _mm256_store_si256((__m256i*)tmp[0], R);
        _mm256_store_si256((__m256i*)tmp[1], G);
        _mm256_store_si256((__m256i*)tmp[2], B);
        for (int i = 0; i < 32; ++i) {
            size_t o = size_t(x + i) * ps;
            dst[0][o] = tmp[0][i];
            dst[1][o] = tmp[1][i];
            dst[2][o] = tmp[2][i];
        }
    }
}

// Bytes of two runs of 16 values each, in order.
inline __m256i PackBytes(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

inline __m256i Set16(int v) {
    return _mm256_set1_epi16(int16_t(v));
}

} // namespace

void IDCTAVX2(const int16_t* coef, const int16_t* split, int16_t* out, int stride) {
    __m256i v[8];
    for (int r = 0; r < 8; ++r) v[r] = Products8(coef + r * 8, split + r * 8);
    Pass8x32<__m256i, Ops256>(v);
    __m128i rows[8];
    for (int r = 0; r < 8; r += 2) Round2Rows(v[r], v[r + 1], rows[r], rows[r + 1]);
    Transpose8x16(rows);
    Pass8x16(rows);
    Transpose8x16(rows);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128((__m128i*)(out + r * stride), LimitSamples(rows[r]));
}

void IDCT4x4AVX2(const int16_t* coef, const int16_t* split, int16_t* out, int stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i v[8];
    for (int r = 0; r < 4; ++r) v[r] = Products4(coef + r * 8, split + r * 8);
    v[4] = v[5] = v[6] = v[7] = zero;
    Pass8x32<__m128i, Ops128>(v); // v[r]: row r, columns 0..3
    // Entry k of rows 0..7 in one register: transpose the two 4x4 quarters.
    __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpacklo_epi32(v[2], v[3]);
    __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
    __m128i u0 = _mm_unpacklo_epi32(v[4], v[5]), u1 = _mm_unpacklo_epi32(v[6], v[7]);
    __m128i u2 = _mm_unpackhi_epi32(v[4], v[5]), u3 = _mm_unpackhi_epi32(v[6], v[7]);
    __m256i a[8];
    a[0] = _mm256_set_m128i(_mm_unpacklo_epi64(u0, u1), _mm_unpacklo_epi64(t0, t1));
    a[1] = _mm256_set_m128i(_mm_unpackhi_epi64(u0, u1), _mm_unpackhi_epi64(t0, t1));
    a[2] = _mm256_set_m128i(_mm_unpacklo_epi64(u2, u3), _mm_unpacklo_epi64(t2, t3));
    a[3] = _mm256_set_m128i(_mm_unpackhi_epi64(u2, u3), _mm_unpackhi_epi64(t2, t3));
    a[4] = a[5] = a[6] = a[7] = _mm256_setzero_si256();
    Pass8x32<__m256i, Ops256>(a); // a[j]: column j of rows 0..7
    __m128i cols[8];
    for (int j = 0; j < 8; j += 2) Round2Rows(a[j], a[j + 1], cols[j], cols[j + 1]);
    Transpose8x16(cols);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128((__m128i*)(out + r * stride), LimitSamples(cols[r]));
}

int ConvertYCCHalfRowAVX2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst,
                          int ps) {
    const bool planar = ps == 1;
    const bool packed = ps == 3 && dst[1] == dst[0] + 1 && dst[2] == dst[0] + 2;
    const __m256i lo = Set16(-1344), hi = Set16(1336), four = Set16(4), zero = _mm256_setzero_si256(),
                  k1024 = Set16(1024);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        // Chroma 0-3, 8-11 | 4-7, 12-15, so that duplicating within each half
        // gives pixels 0-15 and 16-31.
        __m256i Cb = _mm256_loadu_si256((const __m256i*)(cb + x / 2));
        __m256i Cr = _mm256_loadu_si256((const __m256i*)(cr + x / 2));
        Cb = _mm256_permute4x64_epi64(_mm256_min_epi16(_mm256_max_epi16(Cb, lo), hi), 0xD8);
        Cr = _mm256_permute4x64_epi64(_mm256_min_epi16(_mm256_max_epi16(Cr, lo), hi), 0xD8);
        __m256i rc = _mm256_add_epi16(Cr, _mm256_mulhi_epi16(Cr, Set16(26345)));
        __m256i gc = _mm256_sub_epi16(
            _mm256_sub_epi16(zero, _mm256_mulhi_epi16(Cb, Set16(22554))),
            _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(Cr, Set16(1345)), Set16(46802)), Set16(960)));
        __m256i bc = _mm256_add_epi16(
            Cb, _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(Cb, Set16(1344)), Set16(50594)), Set16(1038)));
        __m256i terms[3][2] = {{_mm256_unpacklo_epi16(rc, rc), _mm256_unpackhi_epi16(rc, rc)},
                               {_mm256_unpacklo_epi16(gc, gc), _mm256_unpackhi_epi16(gc, gc)},
                               {_mm256_unpacklo_epi16(bc, bc), _mm256_unpackhi_epi16(bc, bc)}};
        __m256i v0 = _mm256_adds_epi16(_mm256_loadu_si256((const __m256i*)(y + x)), k1024);
        __m256i v1 = _mm256_adds_epi16(_mm256_loadu_si256((const __m256i*)(y + x + 16)), k1024);
        __m256i ch[3];
        for (int i = 0; i < 3; ++i) {
            __m256i a = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_max_epi16(_mm256_adds_epi16(v0, terms[i][0]), zero), four), 3);
            __m256i b = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_max_epi16(_mm256_adds_epi16(v1, terms[i][1]), zero), four), 3);
            ch[i] = PackBytes(a, b);
        }
        StoreChannels(dst, x, ps, planar, packed, ch[0], ch[1], ch[2]);
    }
    return x;
}

int ConvertYCCRowAVX2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
    const bool planar = ps == 1;
    const bool packed = ps == 3 && dst[1] == dst[0] + 1 && dst[2] == dst[0] + 2;
    const __m256i lo = Set16(-1344), hi = Set16(1336), four = Set16(4), zero = _mm256_setzero_si256(),
                  k1024 = Set16(1024);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i rgb[3][2];
        for (int h = 0; h < 2; ++h) {
            __m256i Y = _mm256_loadu_si256((const __m256i*)(y + x + 16 * h));
            __m256i Cb = _mm256_min_epi16(_mm256_max_epi16(_mm256_loadu_si256((const __m256i*)(cb + x + 16 * h)), lo), hi);
            __m256i Cr = _mm256_min_epi16(_mm256_max_epi16(_mm256_loadu_si256((const __m256i*)(cr + x + 16 * h)), lo), hi);
            __m256i v = _mm256_adds_epi16(Y, k1024);
            __m256i r = _mm256_adds_epi16(_mm256_adds_epi16(v, Cr), _mm256_mulhi_epi16(Cr, Set16(26345)));
            __m256i gcr =
                _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(Cr, Set16(1345)), Set16(46802)), Set16(960));
            __m256i g = _mm256_subs_epi16(_mm256_subs_epi16(v, _mm256_mulhi_epi16(Cb, Set16(22554))), gcr);
            __m256i bcb =
                _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(Cb, Set16(1344)), Set16(50594)), Set16(1038));
            __m256i b = _mm256_adds_epi16(_mm256_adds_epi16(v, Cb), bcb);
            rgb[0][h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_max_epi16(r, zero), four), 3);
            rgb[1][h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_max_epi16(g, zero), four), 3);
            rgb[2][h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_max_epi16(b, zero), four), 3);
        }
        StoreChannels(dst, x, ps, planar, packed, PackBytes(rgb[0][0], rgb[0][1]), PackBytes(rgb[1][0], rgb[1][1]),
                      PackBytes(rgb[2][0], rgb[2][1]));
    }
    return x;
}

} // namespace ZVJPEG
