// Progressive scans: DC and AC, first and refinement scans, end-of-band runs,
// all into the whole-image coefficient buffers.
#include <algorithm>
#include <vector>

#include "jpeg_codec/JPEGDecoderInternal.h"

namespace ZVJPEG {

template <bool kCareful>
bool JPEGDecoder::DecodeProgressiveBlock(ScanComponent& sc, int16_t* blk) {
    constexpr int kShift = 64 - kFastBits;
    const ScanInfo& s = scan_;
    const int al = s.al;
    uint64_t buf = bitBuf_;
    int cnt = bitCount_;
    const uint8_t* p = in_.buffer_ + in_.cursor_;
    bool marker = pendingMarker_ >= 0;
    (void)marker;
#define ZV_BITS(n, out)              \
    do {                             \
        const int n_ = (n);          \
        if (n_ == 0) {               \
            out = 0;                 \
            break;                   \
        }                            \
        if (cnt < 32) ZV_REFILL();   \
        out = int(buf >> (64 - n_)); \
        buf <<= n_;                  \
        cnt -= n_;                   \
    } while (0)
    // Symbol of an AC table by its wider lookup; a code that matches nothing
    // reads as 0 (end of block).
    auto acSymbol = [&](const uint32_t e) -> int {
        if (e & 31) {
            int sym = int(e >> 8) & 0xFF;
            int code = int(e & 31) - ((e & 32) ? (sym & 15) : 0);
            buf <<= code;
            cnt -= code;
            return sym;
        }
        int sym = DecodeLong(ac_[sc.acTable], buf, cnt);
        return sym < 0 ? 0 : sym;
    };
    if (s.ss == 0) {
        if (s.ah == 0) {
            if (cnt < 32) ZV_REFILL();
            const uint32_t de = dcFast_[sc.dcTable][buf >> kShift];
            int diff = 0;
            if (de & 32) {
                diff = int16_t(de >> 16);
                buf <<= de & 31;
                cnt -= int(de & 31);
            } else {
                int t;
                if (de & 31) {
                    t = int(de >> 8) & 0xFF;
                    buf <<= de & 31;
                    cnt -= int(de & 31);
                } else {
                    t = DecodeLong(dc_[sc.dcTable], buf, cnt);
                    if (t < 0) {
                        Fail(ZVJPEG_ERR_HUFFMAN);
                        t = 0;
                    }
                }
                if (t > 16) t = 0;
                if (t) {
                    int v;
                    ZV_BITS(t, v);
                    diff = Extend(v, t);
                }
            }
            sc.predictor = int16_t(sc.predictor + diff);
            blk[0] = int16_t(int(sc.predictor) * (1 << al));
        } else {
            int bit;
            ZV_BITS(1, bit);
            if (bit) blk[0] = int16_t(blk[0] | (1 << al));
        }
    } else if (s.ah == 0) {
        if (eobRun_ > 0) {
            --eobRun_;
        } else {
            const uint32_t* fast = acFast_[sc.acTable];
            const int se = s.se;
            for (int k = s.ss; k <= se;) {
                if (cnt < 32) ZV_REFILL();
                const uint32_t e = fast[buf >> kShift];
                if ((e & 32) && (e & 0x0F00)) {
                    // Run, size and value in one entry.
                    k += (e >> 12) & 15;
                    if (k > se) {
                        acSymbol(e);
                        break;
                    }
                    blk[kNaturalOrder[k]] = int16_t(int(int16_t(e >> 16)) * (1 << al));
                    buf <<= e & 31;
                    cnt -= int(e & 31);
                    ++k;
                    continue;
                }
                int sym = acSymbol(e);
                int r = sym >> 4, size = sym & 15;
                if (size) {
                    k += r;
                    if (k > se) break;
                    int v;
                    ZV_BITS(size, v);
                    blk[kNaturalOrder[k]] = int16_t(Extend(v, size) * (1 << al));
                    ++k;
                } else if (r < 15) {
                    int v;
                    ZV_BITS(r, v);
                    eobRun_ = (1 << r) - 1 + v;
                    break;
                } else {
                    k += 16;
                }
            }
        }
    } else {
        const int p1 = 1 << al, m1 = -(1 << al);
        const int se = s.se;
        int k = s.ss;
        if (eobRun_ == 0) {
            const uint32_t* fast = acFast_[sc.acTable];
            for (; k <= se;) {
                if (cnt < 32) ZV_REFILL();
                int sym = acSymbol(fast[buf >> kShift]);
                int r = sym >> 4, size = sym & 15;
                int value = 0;
                if (size) {
                    int bit;
                    ZV_BITS(1, bit);
                    value = bit ? p1 : m1;
                } else if (r != 15) {
                    int v;
                    ZV_BITS(r, v);
                    eobRun_ = (1 << r) + v;
                    break;
                }
                while (k <= se) {
                    int16_t* coef = blk + kNaturalOrder[k];
                    if (*coef) {
                        int bit;
                        ZV_BITS(1, bit);
                        if (bit && (*coef & p1) == 0) *coef = int16_t(*coef + (*coef >= 0 ? p1 : m1));
                    } else {
                        if (--r < 0) break;
                    }
                    ++k;
                }
                if (value && k <= se) blk[kNaturalOrder[k]] = int16_t(value);
                ++k;
            }
        }
        if (eobRun_ > 0) {
            for (; k <= se; ++k) {
                int16_t* coef = blk + kNaturalOrder[k];
                if (*coef) {
                    int bit;
                    ZV_BITS(1, bit);
                    if (bit && (*coef & p1) == 0) *coef = int16_t(*coef + (*coef >= 0 ? p1 : m1));
                }
            }
            --eobRun_;
        }
    }
#undef ZV_BITS
    bitBuf_ = buf;
    bitCount_ = cnt;
    if (!kCareful) in_.cursor_ = size_t(p - in_.buffer_);
    if (padBits_ > cnt) {
        if (!Warn(ZVJPEG_WARN_DATA_ENDED)) return false;
        scanDry_ = true;
    }
    return true;
}

bool JPEGDecoder::RunProgressiveScan() {
    ScanInfo& s = scan_;
    auto decodeBlock = [&](ScanComponent& sc, int16_t* blk) -> bool {
        if (scanDry_) return true;
        return in_.Ensure(1024) ? DecodeProgressiveBlock<false>(sc, blk) : DecodeProgressiveBlock<true>(sc, blk);
    };
    BitReader br;
    if (s.componentCount > 1) {
        for (int row = 0; row < mcuRows_; ++row)
            for (int col = 0; col < mcuCols_; ++col) {
                for (int i = 0; i < s.componentCount; ++i) {
                    ScanComponent& sc = s.components[i];
                    for (int v = 0; v < sc.v; ++v)
                        for (int h = 0; h < sc.h; ++h)
                            if (!decodeBlock(sc, WholeBlock(sc.frameIndex, row, col, v, h))) return false;
                }
                if (!RestartCheck(br)) return true;
            }
        return true;
    }
    ScanComponent& sc = s.components[0];
    int c = sc.frameIndex, H = comp_[c].h, V = comp_[c].v;
    int bw = ((width_ * H + hmax_ - 1) / hmax_ + 7) / 8;
    int bh = ((height_ * V + vmax_ - 1) / vmax_ + 7) / 8;
    // Offsets of the blocks of one block row within the whole-image buffer.
    std::vector<size_t> colOffset(static_cast<size_t>(bw));
    for (int b = 0; b < bw; ++b) colOffset[b] = (size_t(b / H) * size_t(H * V) + size_t(b % H)) * 64;
    const bool firstAC = s.ss > 0 && s.ah == 0;
    for (int r = 0; r < bh; ++r) {
        int16_t* rowBase = WholeBlock(c, r / V, 0, r % V, 0);
        for (int b = 0; b < bw; ++b) {
            if (firstAC && restartInterval_ == 0 && eobRun_ > 0 && padBits_ <= bitCount_) {
                // Blocks inside an end-of-band run keep their coefficients.
                int skip = std::min(eobRun_, bw - b);
                eobRun_ -= skip;
                b += skip - 1;
                continue;
            }
            if (!decodeBlock(sc, rowBase + colOffset[b])) return false;
            if (restartInterval_ && !RestartCheck(br)) return true;
        }
    }
    return true;
}

} // namespace ZVJPEG
