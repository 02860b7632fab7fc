// Pieces shared by the decoder's scan and output files: the piece size, the
// working buffers of one piece, and the bit reader (macros over the members
// bitBuf_/bitCount_ copies named buf and cnt, the input stream in_, and the
// marker and end-of-data state).
#pragma once

#include <cstdint>
#include <cstring>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDecoder.h"

namespace ZVJPEG {

// Equals kPieceBlocks * 8, so the two must change together. It also holds a whole number of MCUs
// for sampling factors 1 to 4: at 4 an MCU is 32 samples wide and 12 of them fit, at 3 it is 24
// wide and 16 fit.
constexpr int kPieceWidth = 384; // samples across one piece
constexpr int kPieceBlocks = 48; // blocks of 8 across one piece

// Turns the s magnitude bits v into a signed value: a clear top bit means negative. With s = 3, v
// = 5 stays 5, while v = 2 is below 4 and becomes 2 - 8 + 1 = -5. s must be at least 1, as s = 0
// would shift by -1.
inline int Extend(int v, int s) {
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

// Owns the arrays its pointers hold and releases them with AlignedFree, so they must come from the
// matching aligned allocator. A copy would release the same arrays twice.
struct JPEGDecoder::PieceBuffers {
    int16_t* coef[4] = {};
    uint8_t* count[4] = {};
    int16_t* samples[4] = {};
    int16_t* up[4] = {};
    int16_t* dcRows[4] = {};
    int blocksAcross[4] = {};
    int16_t zigzag[64];
    ~PieceBuffers() {
        for (int i = 0; i < 4; ++i) {
            AlignedFree(coef[i]);
            AlignedFree(count[i]);
            AlignedFree(samples[i]);
            AlignedFree(up[i]);
            AlignedFree(dcRows[i]);
        }
    }
};

// Carries no state: the bits live in the decoder's members and in the local copies the macros
// below work on.
struct JPEGDecoder::BitReader {};

// Shared by every read of a block that is not stored, hence const; StoredBlock hands out its
// address.
alignas(64) inline constexpr int16_t kZeroBlock[64] = {};

// The MCU layout keeps an MCU's H * V blocks together; the other layout is a plain raster of the
// component's own blocks. With H = V = 2, 10 MCUs across and 19 own blocks across, MCU row 1,
// column 3, v = 1, h = 0 is block (10 + 3) * 4 + 2 = 54 in the first and 3 * 19 + 6 = 63 in the
// second. Nothing is checked here: the buffer must exist and, in the second layout, the block must
// lie inside the own grid, or the index runs into the next row or past the end.
inline int16_t* JPEGDecoder::WholeBlock(int c, int mcuRow, int mcuCol, int v, int h) {
    int H = comp_[c].h, V = comp_[c].v;
    if (wholeFull_[c])
        return whole_[c] + ((size_t(mcuRow) * mcuCols_ + mcuCol) * size_t(H * V) + size_t(v * H + h)) * 64;
    return whole_[c] + (size_t(mcuRow * V + v) * size_t(ownAcross_[c]) + size_t(mcuCol * H + h)) * 64;
}

inline const int16_t* JPEGDecoder::StoredBlock(int c, int mcuRow, int mcuCol, int v, int h) const {
    int H = comp_[c].h, V = comp_[c].v;
    // The MCU layout holds padding blocks too, so no range test is needed, but the flag may be set
    // only while the buffer exists.
    if (wholeFull_[c])
        return whole_[c] + ((size_t(mcuRow) * mcuCols_ + mcuCol) * size_t(H * V) + size_t(v * H + h)) * 64;
    const int r = mcuRow * V + v, b = mcuCol * H + h;
    // With 19 own blocks across and H = 2, the last of 10 MCUs asks for column 19 at h = 1, which
    // is padding. Without the column test it would read the first block of the next row.
    if (!whole_[c] || r >= ownDown_[c] || b >= ownAcross_[c]) return kZeroBlock;
    return whole_[c] + (size_t(r) * size_t(ownAcross_[c]) + size_t(b)) * 64;
}

// Tops up buf, whose unread bits sit at the top, until cnt is at least 57. From cnt = 0 that takes
// 8 data bytes, up to 16 stream bytes when each is a stuffed 0xFF, so 18 buffered bytes let the
// quick loop run without end checks. At a marker the cursor stays on its 0xFF and the rest of buf
// counts as zero bits: with cnt = 24, padBits_ grows by 40 and cnt becomes 64. Later fills then
// take the SlowByte path, which keeps supplying counted zeros.
#define ZV_FILL()                                                   \
    do {                                                            \
        if (pendingMarker_ < 0 && in_.valid_ - in_.cursor_ >= 18) { \
            const uint8_t* p_ = in_.buffer_ + in_.cursor_;          \
            while (cnt <= 56) {                                     \
                uint32_t b_ = *p_;                                  \
                if (b_ != 0xFF) {                                   \
                    ++p_;                                           \
                } else if (p_[1] == 0) {                            \
                    p_ += 2;                                        \
                } else {                                            \
                    pendingMarker_ = p_[1];                         \
                    padBits_ += 64 - cnt;                           \
                    cnt = 64;                                       \
                    break;                                          \
                }                                                   \
                buf |= uint64_t(b_) << (56 - cnt);                  \
                cnt += 8;                                           \
            }                                                       \
            in_.cursor_ = size_t(p_ - in_.buffer_);                 \
        } else {                                                    \
            while (cnt <= 56) {                                     \
                uint32_t b_ = SlowByte();                           \
                buf |= uint64_t(b_) << (56 - cnt);                  \
                cnt += 8;                                           \
            }                                                       \
        }                                                           \
    } while (0)

// Refill for blocks decoded with at least 1024 bytes buffered (more than a
// block can consume): no end-of-data checks. Eight bytes without 0xFF go in
// at once; the bits loaded past the count are the stream's next bits, so a
// later refill ORs the same values over them.
#define ZV_FILL_FAST()                                                               \
    do {                                                                             \
        if (!marker) {                                                               \
            uint64_t w_;                                                             \
            std::memcpy(&w_, p, 8);                                                  \
            const uint64_t n_ = ~w_;                                                 \
            if (((n_ - 0x0101010101010101ull) & ~n_ & 0x8080808080808080ull) == 0) { \
                buf |= __builtin_bswap64(w_) >> cnt;                                 \
                p += (63 - cnt) >> 3;                                                \
                cnt |= 56;                                                           \
                break;                                                               \
            }                                                                        \
        }                                                                            \
        while (cnt <= 56) {                                                          \
            uint32_t b_ = 0;                                                         \
            if (!marker) {                                                           \
                b_ = *p;                                                             \
                if (b_ != 0xFF) {                                                    \
                    ++p;                                                             \
                } else if (p[1] == 0) {                                              \
                    p += 2;                                                          \
                } else {                                                             \
                    marker = true;                                                   \
                    pendingMarker_ = p[1];                                           \
                    b_ = 0;                                                          \
                }                                                                    \
            }                                                                        \
            if (marker) padBits_ += 8;                                               \
            buf |= uint64_t(b_) << (56 - cnt);                                       \
            cnt += 8;                                                                \
        }                                                                            \
    } while (0)

// Needs kCareful in scope along with buf and cnt. The test is a plain if, so the names p and
// marker used by the fast branch must be declared even where kCareful is true. The fast branch
// advances p and leaves in_.cursor_ alone, so the cursor has to be brought up to date from p
// before anything else reads the stream.
#define ZV_REFILL()         \
    do {                    \
        if (kCareful)       \
            ZV_FILL();      \
        else                \
            ZV_FILL_FAST(); \
    } while (0)

// Resolves a code the 8-bit lookup could not, returning its symbol or -1 for a bit pattern that is
// no code. The caller must have refilled first, since 16 bits are examined and up to 16 consumed.
// On -1, buf and cnt are unchanged.
inline int DecodeLong(const HuffmanDecodeTable& t, uint64_t& buf, int& cnt) {
    // The next 16 bits, aligned like the left-justified bound and firstCode entries, so codes of
    // any length compare directly.
    uint32_t w = uint32_t(buf >> 48);
    for (int l = 9; l <= t.longest; ++l) {
        // Lengths are tried in rising order, so the first bound above w fixes the length.
        if (w < t.bound[l]) {
            // Dropping the 16 - l bits after the code leaves its rank among codes of that length.
            // For l = 9, firstCode 0xFE00 and w = 0xFE9A, the difference 0x9A shifted right by 7
            // gives 1, the second symbol. The signed type lets a w below firstCode come out
            // negative.
            int64_t idx = (int64_t(w) - int64_t(t.firstCode[l])) >> (16 - l);
            // Keeps patterns that fall in a gap between lengths from indexing outside this
            // length's symbols.
            if (idx < 0 || idx >= t.count[l]) return -1;
            buf <<= l;
            cnt -= l;
            return t.symbols[t.valueOffset[l] + idx];
        }
    }
    return -1;
}

// Reads one byte for the bit buffer when the buffered data runs low.
inline uint32_t SlowByteImpl(JPEGInputStream& in, int& pendingMarker, int64_t& padBits) {
    // Bits after a marker are not data: count them like bits past the end.
    if (pendingMarker >= 0) {
        // Zeros handed out in place of data are counted, so that padding can be told apart from
        // bits the stream really held.
        padBits += 8;
        return 0;
    }
    // Fewer than 3 bytes left is not yet the end: the last one or two must still be decoded, so
    // only an empty buffer yields padding.
    if (!in.Ensure(3) && in.Available() == 0) {
        padBits += 8;
        return 0;
    }
    uint8_t b = in.buffer_[in.cursor_];
    if (b != 0xFF) {
        ++in.cursor_;
        return b;
    }
    // A 0xFF means nothing without the byte after it. The result is ignored because the check of
    // Available below decides.
    in.Ensure(6);
    // The stream ends in a lone 0xFF: it is consumed and replaced by 8 counted zero bits.
    if (in.Available() < 2) {
        ++in.cursor_;
        padBits += 8;
        return 0;
    }
    uint8_t c = in.buffer_[in.cursor_ + 1];
    // The pair FF 00 stands for one data byte 0xFF, so two bytes are consumed and one is returned.
    if (c == 0) {
        in.cursor_ += 2;
        return 0xFF;
    }
    // The cursor is left on the 0xFF, so the marker itself stays unread in the stream. Once this
    // is set, further calls return at the first test and do not move past it.
    pendingMarker = c;
    padBits += 8;
    return 0;
}
// Binds the decoder's own members, so it and ZV_FILL, which uses it, work only inside
// JPEGDecoder's member functions.
#define SlowByte() SlowByteImpl(in_, pendingMarker_, padBits_)

} // namespace ZVJPEG
