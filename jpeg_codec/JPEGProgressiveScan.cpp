// Progressive scans: DC and AC, first and refinement scans, end-of-band runs,
// all into the whole-image coefficient buffers.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <vector>

#include "jpeg_codec/JPEGDecoderInternal.h"

namespace ZVJPEG {

namespace {

// Position of the r-th (from 0) set bit of x, 64 when x has no more than r
// set bits; by byte counts and one table lookup, without a loop whose length
// the branch predictor would have to guess.
constexpr auto kSelectInByte = [] {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int j = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b >> bit & 1) t[b][j++] = uint8_t(bit);
        for (; j < 8; ++j) t[b][j] = 8;
    }
    return t;
}();

inline int SelectBit(uint64_t x, int r) {
    uint64_t b = x - ((x >> 1) & 0x5555555555555555ull);
    b = (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
    b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    const uint64_t upTo = b * 0x0101010101010101ull; // byte i: set bits in bytes 0 to i
    // High bit of byte i set when bytes 0 to i hold more than r set bits.
    const uint64_t enough =
        ((upTo | 0x8080808080808080ull) - 0x0101010101010101ull * uint64_t(r + 1)) & 0x8080808080808080ull;
    if (!enough) return 64;
    const int byte = __builtin_ctzll(enough) >> 3;
    const int before = int(((upTo << 8) >> (8 * byte)) & 0xFF);
    return 8 * byte + kSelectInByte[(x >> (8 * byte)) & 0xFF][r - before];
}

// Zig-zag positions from..to (inclusive) as bits; empty when from > to.
inline uint64_t Positions(int from, int to) {
    if (from > to) return 0;
    const uint64_t upTo = to >= 63 ? ~uint64_t(0) : (uint64_t(1) << (to + 1)) - 1;
    return upTo & ~((uint64_t(1) << from) - 1);
}

// How many of the `n` records from `set` on come before the first with a
// coefficient in `band`; eight records at a time while none has one.
inline uint64_t BlocksWithout(const uint64_t* set, uint64_t n, uint64_t band) {
    const __m128i mask = _mm_set1_epi64x(int64_t(band)), zero = _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i* p = reinterpret_cast<const __m128i*>(set + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(any, mask), zero)) != 0xFFFF) break;
    }
    while (i < n && !(set[i] & band)) ++i;
    return i;
}

} // namespace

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
    // Symbol of an AC table by its wider lookup; -1 for a code that matches
    // nothing (it consumes no bits).
    auto acSymbol = [&](const uint32_t e) -> int {
        if (e & 31) {
            int sym = int(e >> 8) & 0xFF;
            int code = int(e & 31) - ((e & 32) ? (sym & 15) : 0);
            buf <<= code;
            cnt -= code;
            return sym;
        }
        return DecodeLong(ac_[sc.acTable], buf, cnt);
    };
    bool unmatched = false;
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
                        // Corrupt: the read fails whatever follows, so the
                        // rest of the frame is not decoded (nor touched).
                        bitBuf_ = buf;
                        bitCount_ = cnt;
                        if (!kCareful) in_.cursor_ = size_t(p - in_.buffer_);
                        return Fail(ZVJPEG_ERR_HUFFMAN);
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
            blk[0] = int16_t(blk[0] | (bit << al));
        }
    } else if (s.ah == 0) {
        if (eobRun_ > 0) {
            --eobRun_;
        } else {
            const uint32_t* fast = acFast_[sc.acTable];
            const int se = s.se;
            // Positions written, and those of them not zero (a value shifted
            // by Al can wrap to 0 in 16 bits).
            uint64_t written = 0, set = 0;
            auto put = [&](int k, int16_t v) {
                blk[kNaturalOrder[k]] = v;
                written |= uint64_t(1) << k;
                set |= uint64_t(v != 0) << k;
            };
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
                    put(k, int16_t(int(int16_t(e >> 16)) * (1 << al)));
                    buf <<= e & 31;
                    cnt -= int(e & 31);
                    ++k;
                    continue;
                }
                int sym = acSymbol(e);
                if (sym < 0) {
                    unmatched = true;
                    break;
                }
                int r = sym >> 4, size = sym & 15;
                if (size) {
                    k += r;
                    if (k > se) break;
                    int v;
                    ZV_BITS(size, v);
                    put(k, int16_t(Extend(v, size) * (1 << al)));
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
            if (written) {
                uint64_t& record = NonZero(sc.frameIndex, blk);
                record = (record & ~written) | set;
            }
        }
    } else {
        const int p1 = 1 << al, m1 = -(1 << al);
        const int se = s.se;
        int k = s.ss;
        // Non-zero history of the band; a new coefficient lands only behind k,
        // so the bits ahead of k stay true for the whole block. A correction
        // moves a coefficient away from zero and never onto it.
        uint64_t& record = NonZero(sc.frameIndex, blk);
        const uint64_t nonZero = record & Positions(k, se);
        // One correction bit for each non-zero coefficient in these positions,
        // in order, taken up to 32 at a time. The bits are noise to a branch
        // predictor, so the update is computed without branching on them.
        auto correct = [&](uint64_t positions) {
            while (positions) {
                if (cnt < 32) ZV_REFILL();
                uint32_t bits = uint32_t(buf >> 32); // the next 32 bits, left-aligned
                int used = 0;
                do {
                    int16_t* coef = blk + kNaturalOrder[__builtin_ctzll(positions)];
                    const int c = *coef;
                    const int apply = int(bits >> 31) & int((c & p1) == 0);
                    *coef = int16_t(c + apply * (c >= 0 ? p1 : m1));
                    bits <<= 1;
                    positions &= positions - 1;
                } while (++used < 32 && positions);
                buf <<= used;
                cnt -= used;
            }
        };
        if (eobRun_ == 0) {
            const uint32_t* fast = acFast_[sc.acTable];
            for (; k <= se;) {
                if (cnt < 32) ZV_REFILL();
                const uint32_t e = fast[buf >> kShift];
                int r, value;
                if ((e & 32) && (e & 0x0F00) == 0x0100) {
                    // A new coefficient: run, size 1 and its sign bit in one entry.
                    r = int(e >> 12) & 15;
                    value = int16_t(e >> 16) > 0 ? p1 : m1;
                    buf <<= e & 31;
                    cnt -= int(e & 31);
                } else {
                    const int sym = acSymbol(e);
                    if (sym < 0) {
                        unmatched = true;
                        break;
                    }
                    r = sym >> 4;
                    value = 0;
                    if (sym & 15) {
                        int bit;
                        ZV_BITS(1, bit);
                        value = bit ? p1 : m1;
                    } else if (r != 15) {
                        int v;
                        ZV_BITS(r, v);
                        eobRun_ = (1 << r) + v;
                        break;
                    }
                }
                // Skip r zero-history positions; the next one (if any) is where
                // the new value goes. Non-zero ones passed on the way are corrected.
                const int next = SelectBit(~nonZero & Positions(k, se), r);
                const int stop = next < 64 ? next : se + 1;
                correct(nonZero & Positions(k, stop - 1));
                k = stop;
                if (value && k <= se) {
                    blk[kNaturalOrder[k]] = int16_t(value);
                    record |= uint64_t(1) << k;
                }
                ++k;
            }
        }
        if (eobRun_ > 0) {
            correct(nonZero & Positions(k, se));
            --eobRun_;
        }
    }
#undef ZV_BITS
    bitBuf_ = buf;
    bitCount_ = cnt;
    if (!kCareful) in_.cursor_ = size_t(p - in_.buffer_);
    if (unmatched) {
        // The block ends there, and every later block of the interval would
        // meet the same bits: refused, the read fails as a sequential scan's
        // does; accepted, the rest of the interval is left as it is (a first
        // scan's blocks would all end at once anyway).
        if (!Warn(ZVJPEG_WARN_BAD_AC_CODE)) return false;
        scanDry_ = true;
    }
    if (padBits_ > cnt) {
        if (!Warn(ZVJPEG_WARN_DATA_ENDED)) return false;
        scanDry_ = true;
    }
    return true;
}

bool JPEGDecoder::RunProgressiveScan() {
    ScanInfo& s = scan_;
    auto decodeBlock = [&](ScanComponent& sc, int16_t* blk) -> bool {
        ++blocksVisited_;
        if (scanDry_) return true;
        return in_.Ensure(1024) ? DecodeProgressiveBlock<false>(sc, blk) : DecodeProgressiveBlock<true>(sc, blk);
    };
    // Once an interval's data is spent (it ran out, or a code matched
    // nothing and consumed no bits), its other units (MCUs, or blocks of a
    // scan of one component) keep what they hold: they are passed over at
    // once, so that a scan of a few bytes costs what its bytes are worth, not
    // what its frame holds. `row` and `col` are the spent unit, of `across`
    // a row and `units` in all; false when the scan ends with the interval,
    // else they are the interval's last unit and `zero` has zeroed the rows
    // down to it.
    auto passInterval = [&](int& row, int& col, int across, uint64_t units, auto zero) {
        uint64_t u = uint64_t(row) * uint64_t(across) + uint64_t(col);
        if (restartInterval_ == 0 || u + uint64_t(restartsLeft_) >= units) return false;
        u += uint64_t(restartsLeft_ - 1);
        restartsLeft_ = 1; // the restart check after it then looks for the marker
        if (int(u / uint64_t(across)) != row) {
            row = int(u / uint64_t(across));
            zero(row);
        }
        col = int(u % uint64_t(across));
        return true;
    };
    BitReader br;
    if (s.componentCount > 1) {
        const uint64_t units = uint64_t(mcuRows_) * uint64_t(mcuCols_);
        auto zero = [&](int row) {
            for (int i = 0; i < s.componentCount; ++i) ZeroWholeRows(s.components[i].frameIndex, row + 1);
        };
        for (int row = 0; row < mcuRows_; ++row) {
            zero(row);
            for (int col = 0; col < mcuCols_; ++col) {
                for (int i = 0; i < s.componentCount; ++i) {
                    ScanComponent& sc = s.components[i];
                    for (int v = 0; v < sc.v; ++v)
                        for (int h = 0; h < sc.h; ++h)
                            if (!decodeBlock(sc, WholeBlock(sc.frameIndex, row, col, v, h))) return false;
                }
                if (scanDry_ && !passInterval(row, col, mcuCols_, units, zero)) return true;
                if (!RestartCheck(br)) return true;
            }
        }
        return true;
    }
    ScanComponent& sc = s.components[0];
    const int c = sc.frameIndex, H = comp_[c].h, V = comp_[c].v;
    const int bw = ((width_ * H + hmax_ - 1) / hmax_ + 7) / 8;
    const int bh = ((height_ * V + vmax_ - 1) / vmax_ + 7) / 8;
    const uint64_t units = uint64_t(bw) * uint64_t(bh);
    // Index of each block of one block row within the row's blocks of the
    // whole-image buffer: in order, unless MCUs of several blocks interleave
    // the rows (then the records of the blocks are in order neither).
    const bool inOrder = !wholeFull_[c] || H * V == 1;
    std::vector<uint32_t> colIndex(static_cast<size_t>(bw));
    for (int b = 0; b < bw; ++b) colIndex[b] = inOrder ? uint32_t(b) : uint32_t((b / H) * H * V + b % H);
    const bool ac = s.ss > 0, refineAC = ac && s.ah > 0;
    const uint64_t band = Positions(s.ss, s.se);
    // Of the n blocks from block row `row`, column `col` on, how many come
    // before the first with a coefficient in the band: a look at each
    // record, the rows of a whole MCU row at once (their records lie
    // together; its padding blocks hold no AC coefficient), so that a narrow
    // frame costs no more a block.
    auto without = [&](int row, int col, uint64_t n) -> uint64_t {
        const uint64_t* set = nonZero_[c];
        if (inOrder) return BlocksWithout(set + size_t(row) * size_t(bw) + size_t(col), n, band);
        const size_t perMcuRow = size_t(mcuCols_) * size_t(H * V);
        uint64_t i = 0;
        while (i < n) {
            const uint64_t* mcuRow = set + size_t(row / V) * perMcuRow;
            const int rows = std::min(V, bh - row);
            if (col == 0 && row % V == 0 && n - i >= uint64_t(rows) * uint64_t(bw) &&
                BlocksWithout(mcuRow, perMcuRow, band) == perMcuRow) {
                i += uint64_t(rows) * uint64_t(bw);
                row += rows;
                continue;
            }
            const uint64_t* rowSet = mcuRow + size_t(row % V) * size_t(H);
            const int m = int(std::min<uint64_t>(n - i, uint64_t(bw - col)));
            int k = 0;
            while (k < m && !(rowSet[colIndex[col + k]] & band)) ++k;
            i += uint64_t(k);
            if (k < m) break;
            ++row;
            col = 0;
        }
        return i;
    };
    int16_t* rowBase = nullptr;
    auto zero = [&](int r) {
        ZeroWholeRows(c, r / V + 1);
        rowBase = WholeBlock(c, r / V, 0, r % V, 0);
    };
    int r = 0, b = 0;
    zero(0);
    // Moves on n blocks (dividing only to leave more than a row); false past
    // the scan's last block.
    auto advance = [&](uint64_t n) {
        const uint64_t to = uint64_t(b) + n;
        if (to < uint64_t(bw)) {
            b = int(to);
            return true;
        }
        const uint64_t rows = to < 2 * uint64_t(bw) ? 1 : to / uint64_t(bw);
        if (uint64_t(r) + rows >= uint64_t(bh)) return false;
        r += int(rows);
        b = int(to - rows * uint64_t(bw));
        zero(r);
        return true;
    };
    for (;;) {
        if (ac && eobRun_ > 0 && padBits_ <= bitCount_) {
            // Blocks inside an end-of-band run: a first scan leaves them as
            // they are, a refinement reads a correction bit for each
            // coefficient in the band. Those with none read no bit and are
            // passed over, across rows, at the cost of a look at their
            // record, as a run of 32,767 blocks takes a few bits. Within the
            // interval: its restart marker is still checked.
            uint64_t n = std::min(uint64_t(eobRun_), units - (uint64_t(r) * uint64_t(bw) + uint64_t(b)));
            if (restartInterval_) n = std::min(n, uint64_t(restartsLeft_));
            if (refineAC) n = without(r, b, n);
            if (n > 0) {
                eobRun_ -= int(n);
                if (restartInterval_) {
                    restartsLeft_ -= int(n) - 1;
                    if (!RestartCheck(br)) return true;
                }
                if (!advance(n)) return true;
                continue;
            }
        }
        // The next blocks' coefficients on their way in a refinement:
        // blocks passed over are not read, so the processor's own
        // look-ahead, which follows reads, misses the ones decoded after them.
        if (refineAC)
            for (int ahead = 1; ahead <= 3 && b + ahead < bw; ++ahead) {
                const int16_t* next = rowBase + size_t(colIndex[b + ahead]) * 64;
                __builtin_prefetch(next);
                __builtin_prefetch(next + 32);
            }
        if (!decodeBlock(sc, rowBase + size_t(colIndex[b]) * 64)) return false;
        if (scanDry_ && !passInterval(r, b, bw, units, zero)) return true;
        if (restartInterval_ && !RestartCheck(br)) return true;
        if (!advance(1)) return true;
    }
}

} // namespace ZVJPEG
