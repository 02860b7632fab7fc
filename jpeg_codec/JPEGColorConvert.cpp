// Replication upsampling and colour conversion of decoded samples into the
// caller's memory, scalar and SSE2.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"

namespace ZVJPEG {

namespace {
// Turns decoded 16-bit samples into 8-bit output. Samples are centred on zero with three
// fractional bits, so 8 units make one output step and 128 is added after scaling (1024 before
// it). Upsample repeats subsampled components up to full size and ConvertColor then picks a
// conversion for each row; ConvertYCCHalfWidth instead takes chroma that is still half width and
// skips the widening. Both reach the row functions through DSPKernels. Vector loops handle blocks
// of 16 pixels and scalar tails finish the row. The scalar paths read gTables, which must be
// filled beforehand.
inline int RL(int v) {
    return gTables.rangeLimit[std::clamp(v, -256, 511) + 256];
}
// Drops the three fractional bits, rounding to nearest with halves going up: 4 gives 1, -4 gives 0
// and -5 gives -1.
inline int Round8(int v) {
    return (v + 4) >> 3;
}
// Maps chroma to a table index from 0 to 2680, with zero chroma at 1344. The vector code clamps to
// the same two limits, so change them together.
inline int ChromaIndex(int v) {
    return std::clamp(v, -1344, 1336) + 1344;
}
// Keeps the 16-bit scaling in YCCToRGB0 inside an int: at most (8192 + 1024) * 65536 = 603979776,
// whereas an unclamped 32767 would overflow. The limit is far outside the visible range, so
// clamped values still saturate.
inline int ClampY(int v) {
    return std::clamp(v, -8192, 8192);
}

} // namespace

// An odd width uses the last source sample once, so s must hold (width + 1) / 2 samples.
void Widen2Scalar(const int16_t* s, int16_t* d, int width) {
    for (int x = 0; x < width; ++x) d[x] = s[x >> 1];
}

void Widen2SSE2(const int16_t* s, int16_t* d, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Eight source samples fill sixteen outputs. Interleaving the vector with itself doubles
        // each one, and the loop bound keeps the load within the width / 2 samples that exist.
        __m128i v = _mm_loadu_si128((const __m128i*)(s + x / 2));
        _mm_storeu_si128((__m128i*)(d + x), _mm_unpacklo_epi16(v, v));
        _mm_storeu_si128((__m128i*)(d + x + 8), _mm_unpackhi_epi16(v, v));
    }
    for (; x < width; ++x) d[x] = s[x >> 1];
}

// Expands one component by whole factors, rh across and rv down, both of which must be at least 1.
// Strides count samples, not bytes, hence the doubled sizes passed to memcpy. Row 0 must be the
// first row of a vertical group.
void Upsample(const DSPKernels& k, const int16_t* src, int srcStride, int16_t* dst, int dstStride, int width,
              int rows, int rh, int rv) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* s = src + (y / rv) * srcStride;
        int16_t* d = dst + y * dstStride;
        // Only the first row of each vertical group is widened; the others copy that finished
        // output row. With rv = 2, row 3 copies row 2, so rows have to be produced in ascending
        // order.
        if (rv > 1 && y % rv) {
            std::memcpy(d, dst + (y - y % rv) * dstStride, size_t(width) * 2);
            continue;
        }
        if (rh == 1) {
            std::memcpy(d, s, size_t(width) * 2);
        } else if (rh == 2) {
            k.widen2(s, d, width);
        } else if (rh == 3) {
            for (int x = 0; x < width; ++x) d[x] = s[x / 3];
        } else if (rh == 4) {
            for (int x = 0; x < width; ++x) d[x] = s[x >> 2];
        } else {
            for (int x = 0; x < width; ++x) d[x] = s[x / rh];
        }
    }
}

// Lists the pairs of component count and output colour space that ConvertColor handles. Its final
// else branches rely on this check, so a pair added here needs a matching branch there.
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

// Fixed-point conversion with 19 fractional bits: 16 from the multiplication plus the 3 carried by
// the samples. Adding 0x40000, half of 1 << 19, rounds to nearest; green uses a slightly smaller
// bias. With Y = 0 and no chroma contribution, 1024 * 65536 >> 19 gives 128. Results may lie
// outside 0 to 255, so callers must limit them.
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
    // Clamping chroma first keeps the biased operands below non-negative and the 16-bit chroma
    // terms free of overflow.
    const __m128i lo = _mm_set1_epi16(-1344), hi = _mm_set1_epi16(1336);
    __m128i rr[2], gg[2], bb[2];
    for (int h = 0; h < 2; ++h) {
        __m128i Y = _mm_loadu_si128((const __m128i*)(y + 8 * h));
        __m128i Cb = _mm_min_epi16(_mm_max_epi16(_mm_loadu_si128((const __m128i*)(cb + 8 * h)), lo), hi);
        __m128i Cr = _mm_min_epi16(_mm_max_epi16(_mm_loadu_si128((const __m128i*)(cr + 8 * h)), lo), hi);
        __m128i v = _mm_adds_epi16(Y, _mm_set1_epi16(1024));
        // The red factor 1.402 is too large for a 16-bit fraction, so Cr is added whole and the
        // high half of Cr * 26345 supplies the remaining 0.402.
        __m128i r = _mm_adds_epi16(_mm_adds_epi16(v, Cr), _mm_mulhi_epi16(Cr, _mm_set1_epi16(26345)));
        // 46802 exceeds the signed 16-bit range, so the multiply is unsigned and Cr must first be
        // shifted to be non-negative. Subtracting 960 removes the shift again: Cr = 0 gives 1345 *
        // 46802 >> 16 = 960, hence a term of 0.
        __m128i gcr = _mm_sub_epi16(
            _mm_mulhi_epu16(_mm_add_epi16(Cr, _mm_set1_epi16(1345)), _mm_set1_epi16(int16_t(46802))),
            _mm_set1_epi16(960));
        __m128i g = _mm_subs_epi16(_mm_subs_epi16(v, _mm_mulhi_epi16(Cb, _mm_set1_epi16(22554))), gcr);
        __m128i bcb = _mm_sub_epi16(
            _mm_mulhi_epu16(_mm_add_epi16(Cb, _mm_set1_epi16(1344)), _mm_set1_epi16(int16_t(50594))),
            _mm_set1_epi16(1038));
        __m128i b = _mm_adds_epi16(_mm_adds_epi16(v, Cb), bcb);
        const __m128i four = _mm_set1_epi16(4), zero = _mm_setzero_si128();
        // Negatives are zeroed before the shift because it is a logical one. It also has to be
        // logical: a saturated 32767 plus 4 reads as 32771 unsigned, shifts to 4096 and packs to
        // 255, while an arithmetic shift would turn it negative and pack to 0.
        rr[h] = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(r, zero), four), 3);
        gg[h] = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(g, zero), four), 3);
        bb[h] = _mm_srli_epi16(_mm_add_epi16(_mm_max_epi16(b, zero), four), 3);
    }
    R = _mm_packus_epi16(rr[0], rr[1]);
    G = _mm_packus_epi16(gg[0], gg[1]);
    B = _mm_packus_epi16(bb[0], bb[1]);
}

// Takes four pixels of R, G, B, 0 and squeezes out the zero bytes, first within each 64-bit half
// and then by moving the upper six bytes down next to the lower six. The top four bytes of the
// result are zero, which StoreRGB24 needs when it ORs neighbours together.
inline __m128i Pack6(__m128i p) {
    __m128i a = _mm_and_si128(p, _mm_set1_epi64x(0xFFFFFF));
    __m128i b = _mm_and_si128(_mm_srli_epi64(p, 8), _mm_set1_epi64x(0xFFFFFF000000LL));
    __m128i c = _mm_or_si128(a, b);
    return _mm_or_si128(_mm_and_si128(c, _mm_set_epi64x(0, -1)), _mm_slli_si128(_mm_srli_si128(c, 8), 6));
}

// Writes exactly 48 bytes for 16 pixels, so a full block never spills past its own pixels.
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
void YCCHalfRowFrom(int x, const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst,
                    int ps) {
    // The two fast layouts are separate planes and tightly packed R, G, B in that order. Anything
    // else, such as reversed order or four-byte pixels, goes through tmp and writes just the three
    // addressed bytes of each pixel.
    bool planar = ps == 1;
    bool packed = ps == 3 && dst[1] == dst[0] + 1 && dst[2] == dst[0] + 2;
    alignas(16) uint8_t tmp[3][16];
    const __m128i lo = _mm_set1_epi16(-1344), hi = _mm_set1_epi16(1336), four = _mm_set1_epi16(4),
                  zero = _mm_setzero_si128(), k1024 = _mm_set1_epi16(1024);
    // The starting x must be even, since cb + x / 2 has to line up with the first pixel of a
    // chroma pair.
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
        // Each chroma term is duplicated into two adjacent lanes: the low half serves pixels x to
        // x + 7, the high half x + 8 to x + 15.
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

// Converts pixels x to n - 1, with chroma already at full width. Without simd the whole range goes
// through the scalar loop at the end.
void YCCRowFrom(int x, bool simd, const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst,
                int ps) {
    if (simd) {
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

// The vector path needs contiguous output, so a pixel stride other than 1 uses the scalar loop
// even when simd is set.
void GreyRowFrom(bool simd, const int16_t* y, int n, uint8_t* d, int ps) {
    int x = 0;
    if (simd && ps == 1) {
        const __m128i four = _mm_set1_epi16(4), k128 = _mm_set1_epi16(128);
        for (; x + 16 <= n; x += 16) {
            // The saturating add stops the rounding bias from wrapping near 32767. The shift is
            // arithmetic because samples are still signed here; 128 is added afterwards and the
            // pack clamps to 0 to 255.
            __m128i a = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(_mm_loadu_si128((const __m128i*)(y + x)), four), 3), k128);
            __m128i b =
                _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(_mm_loadu_si128((const __m128i*)(y + x + 8)), four), 3), k128);
            _mm_storeu_si128((__m128i*)(d + x), _mm_packus_epi16(a, b));
        }
    }
    for (; x < n; ++x) d[size_t(x) * ps] = uint8_t(RL(Round8(y[x]) + 128));
}

} // namespace

void YCCRowScalar(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
    YCCRowFrom(0, false, y, cb, cr, n, dst, ps);
}
void YCCRowSSE2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
    YCCRowFrom(0, true, y, cb, cr, n, dst, ps);
}
// The AVX2 routine runs first and its return value becomes the starting x, so the SSE2 blocks and
// then the scalar tail finish the row.
void YCCRowAVX2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
    YCCRowFrom(ConvertYCCRowAVX2(y, cb, cr, n, dst, ps), true, y, cb, cr, n, dst, ps);
}
void YCCHalfRowSSE2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
    YCCHalfRowFrom(0, y, cb, cr, n, dst, ps);
}
void YCCHalfRowAVX2(const int16_t* y, const int16_t* cb, const int16_t* cr, int n, uint8_t* const* dst, int ps) {
    YCCHalfRowFrom(ConvertYCCHalfRowAVX2(y, cb, cr, n, dst, ps), y, cb, cr, n, dst, ps);
}
void GreyRowScalar(const int16_t* y, int n, uint8_t* d, int ps) {
    GreyRowFrom(false, y, n, d, ps);
}
void GreyRowSSE2(const int16_t* y, int n, uint8_t* d, int ps) {
    GreyRowFrom(true, y, n, d, ps);
}

// Converts rows whose chroma is half width, without calling Upsample. With chromaRowRatio = 2,
// luminance rows 0 and 1 share chroma row 0. One stride, in samples, serves all three inputs, and
// the three output planes must be present.
void ConvertYCCHalfWidth(const DSPKernels& k, const ColorPlanes& in, int chromaRowRatio, int n, int rows, const ZVJPEGImageContent& out,
                         int x0) {
    const int ps = out.pixelStride;
    for (int yrow = 0; yrow < rows; ++yrow) {
        uint8_t* d[3];
        for (int i = 0; i < 3; ++i) d[i] = out.planes[i] + size_t(x0) * ps + size_t(yrow) * out.rowStride;
        size_t crow = size_t(yrow / chromaRowRatio) * in.stride;
        k.yccHalfRow(in.p[0] + size_t(yrow) * in.stride, in.p[1] + crow, in.p[2] + crow, n, d, ps);
    }
}

// Writes rows of n pixels starting at column x0 of the output. Inputs must already be at full
// resolution. An unsupported combination returns without writing anything.
void ConvertColor(const DSPKernels& k, int nf, int cs, bool transformOff, const ColorPlanes& in, int n, int rows,
                  const ZVJPEGImageContent& out, int x0) {
    if (!ColorSupported(nf, cs)) return;
    const int ps = out.pixelStride;
    for (int yrow = 0; yrow < rows; ++yrow) {
        uint8_t* d[4];
        // An absent plane stays null instead of becoming an offset from null; grey output, for
        // instance, writes only d[0].
        for (int i = 0; i < 4; ++i)
            d[i] = out.planes[i] ? out.planes[i] + size_t(x0) * ps + size_t(yrow) * out.rowStride : nullptr;
        const int16_t* s[4];
        for (int i = 0; i < nf; ++i) s[i] = in.p[i] + size_t(yrow) * in.stride;
        if (nf == 1) {
            k.greyRow(s[0], n, d[0], ps);
            if (cs == ZVJPEG_CS_RGB)
                for (int x = 0; x < n; ++x) d[1][size_t(x) * ps] = d[2][size_t(x) * ps] = d[0][size_t(x) * ps];
        } else if (nf == 3) {
            if (cs == ZVJPEG_CS_RGB && transformOff) {
                // Stored as RGB (APP14 transform 0): no colour conversion.
                for (int x = 0; x < n; ++x)
                    for (int i = 0; i < 3; ++i) d[i][size_t(x) * ps] = uint8_t(RL(Round8(s[i][x]) + 128));
            } else if (cs == ZVJPEG_CS_RGB) {
                k.yccRow(s[0], s[1], s[2], n, d, ps);
            } else if (cs == ZVJPEG_CS_GREY) {
                k.greyRow(s[0], n, d[0], ps);
            } else {
                // Stored output truncates instead of rounding: a sample of 12 becomes 129 here,
                // where Round8 would give 130.
                for (int x = 0; x < n; ++x)
                    for (int i = 0; i < 3; ++i) d[i][size_t(x) * ps] = uint8_t(RL((s[i][x] >> 3) + 128));
            }
        } else { // four components
            for (int x = 0; x < n; ++x) {
                size_t o = size_t(x) * ps;
                // The fourth component never takes part in the YCC conversion. It is either output
                // as it is or used to scale the other three.
                int kq = RL(Round8(s[3][x]) + 128);
                if (transformOff) {
                    if (cs == ZVJPEG_CS_CMYK) {
                        for (int i = 0; i < 4; ++i) d[i][o] = uint8_t(RL(Round8(s[i][x]) + 128));
                    } else {
                        for (int i = 0; i < 3; ++i) {
                            int xv = Round8(s[i][x]) + 128;
                            // Scales by kq / 255, so 200 with kq = 128 gives 100. The min caps
                            // samples above 255: 300 would give 150 and is held to 128.
                            d[i][o] = uint8_t(RL(std::min(kq, xv * kq / 255)));
                        }
                    }
                } else {
                    int r, g, b;
                    YCCToRGB0(s[0][x], s[1][x], s[2][x], r, g, b);
                    if (cs == ZVJPEG_CS_CMYK) {
                        // The converted values are complemented to give the first three CMYK
                        // components, while the fourth is written unchanged.
                        d[0][o] = uint8_t(255 - RL(r));
                        d[1][o] = uint8_t(255 - RL(g));
                        d[2][o] = uint8_t(255 - RL(b));
                        d[3][o] = uint8_t(kq);
                    } else {
                        int v[3] = {r, g, b};
                        for (int i = 0; i < 3; ++i) {
                            // Bounds the product with kq well inside an int. Values below zero
                            // would make 255 - x0v exceed 255, so the min holds the result at kq:
                            // -20 with kq = 100 gives 107, capped to 100.
                            int x0v = std::clamp(v[i], -65536, 65536);
                            d[i][o] = uint8_t(RL(std::min(kq, (255 - x0v) * kq / 255)));
                        }
                    }
                }
            }
        }
    }
}

} // namespace ZVJPEG
