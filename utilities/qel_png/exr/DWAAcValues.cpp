#include "utilities/qel_png/exr/DWAAcValues.h"

#include <ImfHuf.h>
#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

namespace QEL {

namespace {

// The blocks still to fill, and the next coefficient of the one at hand
// (its DC value is stored apart). A value advances the block by one, a run
// of zeros (0xffNN) by NN, an end mark (0xff00) to its end; a block ends
// once 63 coefficients are reached or passed, as OpenEXR's decoders end it.
class BlockWalk {
public:
    explicit BlockWalk(std::uint64_t blocks)
        : left_(std::int64_t(blocks)) {}
    bool filled() const { return left_ <= 0; }
    void take(unsigned advance) {
        at_ += advance;
        if (at_ >= 64) {
            at_ = 1;
            --left_;
        }
    }
    // `n` values of an advance of 1 (fewer than 63), in one step.
    void takeOnes(unsigned n) {
        at_ += n;
        if (at_ >= 64) {
            at_ -= 63;
            --left_;
        }
    }
    // The same value `times` times over, in one step.
    void takeRepeated(unsigned advance, std::uint64_t times) {
        if (advance == 0 || times == 0) return;
        const std::uint64_t first = (64 - at_ + advance - 1) / advance; // takes that end the block at hand
        if (times < first) {
            at_ += unsigned(times) * advance;
            return;
        }
        times -= first;
        const std::uint64_t perBlock = (63 + advance - 1) / advance;
        left_ -= std::int64_t(1 + times / perBlock);
        at_ = 1 + unsigned(times % perBlock) * advance;
    }

private:
    std::int64_t left_;
    unsigned at_ = 1;
};

// The values as the file stores them: little-endian pairs of bytes.
void putValue(const SpacedBytes& out, std::uint64_t i, unsigned value) {
    unsigned char* p = out.place(2 * i);
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

unsigned valueAt(const SpacedBytes& values, std::uint64_t i) {
    const unsigned char* p = values.place(2 * i);
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

unsigned advanceOf(unsigned value) {
    if (value == 0xff00) return 64;
    return (value >> 8) == 0xff ? value & 0xff : 1;
}

// The code as OpenEXR's writer packs it: a header of five 32-bit numbers
// (the least and the greatest symbol coded, the table's bytes, the data's
// bits, 0), the code lengths of the symbols from the least to the greatest
// (6 bits each; 59 to 62 stand for 2 to 5 symbols of no code, 63 for 6 and
// more, by the next 8 bits), then the codes, most significant bit first.
// The greatest symbol marks a run: the value before it again as many times
// as the next 8 bits say.
//
// OpenEXR's fast decoder, which takes every section of more than 128 bits,
// numbers the codes of each length from where the longer ones end, working
// those starts out in doubles: exact while the code is complete and no code
// is longer than 52 bits (every sum stays below 2^53). Such a code is the
// canonical one its writer makes.
constexpr int kLongest = 52;
constexpr int kShortBits = 12; // the codes OpenEXR's fast decoder takes by one look-up
constexpr std::uint32_t kSymbols = 65537; // values and the run mark

// A look-up entry: the code's length (bits 0-5), whether it marks a run
// (bit 6) or is longer than the look-up (bit 7), the block advance of its
// value (bits 8-15) and the value (bits 16-31).
constexpr std::uint32_t kRunEntry = 1u << 6, kLongEntry = 1u << 7;
constexpr std::uint64_t kOwnAdvance = std::uint64_t(1) << 24;

struct Code {
    std::uint32_t runMark = 0;
    int bits = 0; // of the codes
    const unsigned char* data = nullptr;
    std::uint64_t dataBytes = 0;
    int shortest = 64, longest = 0;
    int searchFrom = kShortBits + 1; // the first length a long code may have
    std::uint64_t lengths[kLongest + 1] = {};
    std::uint64_t first[kLongest + 1] = {}; // each length's first code
    std::uint64_t leftFirst[kLongest + 1] = {}; // the same, its bits at the top
    std::uint64_t start[kLongest + 2] = {}; // each length's first place in `sorted`
    std::vector<std::uint32_t> sorted; // the symbols by length, then symbol
    std::uint32_t table[1u << kShortBits];
    // The values the same 12 bits begin with, taken without a walk of
    // their own: one or two plain values (a code of 12 bits or fewer, a
    // block advance of 1) whose codes lie within them, or one end mark or
    // run of zeros (a code of 12 bits or fewer that is not the run mark),
    // which ends the look-ups of its turn. The values from bit 32 on,
    // their bytes (2 or 4) in bits 8-15, their codes' length in bits 0-7;
    // for an end mark or a run of zeros, kOwnAdvance and the advance in
    // bits 16-23. 0 for every other entry.
    std::uint64_t plain[1u << kShortBits];
    // With no code of 12 bits or fewer, OpenEXR's fast decoder looks up 64
    // bits of ones (and only those) in an entry of its own making.
    unsigned onesLength = 0;
    std::uint32_t onesSymbol = 0;
    // Its search starts at 13 bits, and a length shorter than every code
    // counts there as starting at 64 bits of ones: with no code of 13 bits,
    // those 64 bits found by the search give 13 bits and the first symbol of
    // the longest codes.
    std::uint32_t onesSearchSymbol = 0;
    // What zeros decode to: the first code of the longest length is all
    // zeros. Past the data's last byte the decoders read nothing else.
    std::uint32_t zeroSymbol = 0;

    // The symbol of the `length`-bit code `c`; false where no code of that
    // length is `c`, so that no search can read outside `sorted`.
    bool symbolOf(int length, std::uint64_t c, std::uint32_t& symbol) const {
        if (length < 1 || length > kLongest || c < first[length] || c - first[length] >= lengths[length])
            return false;
        symbol = sorted[std::size_t(start[length] + (c - first[length]))];
        return true;
    }

    // The code longer than the look-up at the top of `held`, as OpenEXR's
    // search finds it: its length and symbol; false where none is.
    bool longCode(std::uint64_t held, unsigned& length, std::uint32_t& symbol) const {
        int l = searchFrom;
        while (l <= longest && leftFirst[l] > held) ++l;
        if (l > longest || !symbolOf(l, held >> (64 - l), symbol)) return false;
        length = unsigned(l);
        return true;
    }
};

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The longest code a code length can give (59 to 63 stand for symbols of
// no code).
constexpr int kLongestWritten = 58;

// Reads the header and the code lengths: Filled when the code is read, else
// why not (Damaged where OpenEXR refuses them).
AcSection readCode(const unsigned char* s, std::uint64_t n, Code& code) {
    constexpr AcSection kDamaged = AcSection::Damaged;
    if (n < 20) return kDamaged;
    const std::uint32_t least = le32(s), greatest = le32(s + 4);
    const std::int32_t bits = std::int32_t(le32(s + 12));
    if (least >= kSymbols || greatest >= kSymbols || bits < 0) return kDamaged;
    const std::uint64_t dataBytes = (std::uint64_t(bits) + 7) / 8;
    if (20 + dataBytes > n) return kDamaged;
    code.runMark = greatest;
    code.bits = bits;
    code.dataBytes = dataBytes;

    std::uint64_t c = 0;
    int lc = 0;
    std::uint64_t at = 20;
    auto getBits = [&](int k, unsigned& v) {
        while (lc < k) {
            if (at >= n) return false;
            c = c << 8 | s[at++];
            lc += 8;
        }
        lc -= k;
        v = unsigned(c >> lc) & ((1u << k) - 1);
        return true;
    };
    std::vector<std::uint32_t> coded; // symbol << 6 | length, in symbol order
    std::uint64_t lengths[kLongestWritten + 1] = {};
    for (std::uint32_t symbol = least; symbol <= greatest; ++symbol) {
        unsigned l = 0;
        if (!getBits(6, l)) return kDamaged;
        if (l > unsigned(kLongestWritten)) {
            unsigned run = l - 59 + 2;
            if (l == 63) {
                if (!getBits(8, run)) return kDamaged;
                run += 6;
            }
            if (symbol + run > greatest + 1) return kDamaged;
            symbol += run - 1;
        } else if (l > 0) {
            coded.push_back(symbol << 6 | l);
            ++lengths[l];
        }
    }
    // The codes follow the table's last byte.
    if (at + dataBytes > n) return kDamaged;
    code.data = s + at;
    // Complete: the codes' shares of the code space add up to all of it.
    // More codes of one length than it has is over-full already, and keeps
    // each share within 2^58 and the sum of the 58 within 64 bits.
    std::uint64_t space = 0;
    for (int l = 1; l <= kLongestWritten; ++l) {
        if (lengths[l] > std::uint64_t(1) << l) return AcSection::OverFullCode;
        space += lengths[l] << (kLongestWritten - l);
    }
    const std::uint64_t all = std::uint64_t(1) << kLongestWritten;
    if (space > all) return AcSection::OverFullCode;
    // No code at all decodes nothing.
    if (coded.empty()) return kDamaged;
    if (space < all) return AcSection::UnreadCode;
    for (int l = kLongest + 1; l <= kLongestWritten; ++l)
        if (lengths[l]) return AcSection::UnreadCode;
    std::copy(lengths, lengths + kLongest + 1, code.lengths);
    for (int l = 1; l <= kLongest; ++l)
        if (code.lengths[l]) {
            code.shortest = std::min(code.shortest, l);
            code.longest = l;
        }
    // Lengths shorter than every code start past the code space (2^l << (64
    // - l) does not fit): a search never looks at them.
    code.searchFrom = std::max(kShortBits + 1, code.shortest);

    // Canonical codes, numbered as OpenEXR numbers them: the longest from 0,
    // each shorter length from where the longer ones end, in symbol order.
    std::uint64_t next = 0;
    for (int l = 58; l > 0; --l) {
        const std::uint64_t count = l <= kLongest ? code.lengths[l] : 0;
        if (l <= kLongest) {
            code.first[l] = next;
            code.leftFirst[l] = next << (64 - l);
        }
        next = (next + count) >> 1;
    }
    for (int l = 1; l <= kLongest; ++l) code.start[l + 1] = code.start[l] + code.lengths[l];
    code.sorted.resize(coded.size());
    for (std::uint32_t& e : code.table) e = kLongEntry;
    std::memset(code.plain, 0, sizeof code.plain);
    std::uint64_t fill[kLongest + 2], numbered[kLongest + 1];
    std::memcpy(fill, code.start, sizeof fill);
    std::memcpy(numbered, code.first, sizeof numbered);
    for (std::uint32_t e : coded) {
        const unsigned l = e & 63;
        const std::uint32_t symbol = e >> 6;
        if (fill[l] >= code.start[l + 1]) return kDamaged;
        code.sorted[std::size_t(fill[l]++)] = symbol;
        const std::uint64_t value = numbered[l]++;
        if (l > unsigned(kShortBits)) continue;
        const std::uint32_t entry = symbol == code.runMark
                                        ? kRunEntry | l
                                        : symbol << 16 | advanceOf(symbol) << 8 | l;
        const std::uint64_t end = (value + 1) << (kShortBits - l);
        if (end > std::size(code.table)) return kDamaged;
        for (std::uint64_t i = value << (kShortBits - l); i < end; ++i) code.table[i] = entry;
    }
    auto isPlain = [&](std::uint32_t e) { return !(e & (kRunEntry | kLongEntry)) && ((e >> 8) & 255) == 1; };
    for (std::uint32_t i = 0; i < (1u << kShortBits); ++i) {
        const std::uint32_t first = code.table[i];
        if (first & (kRunEntry | kLongEntry)) continue;
        const unsigned l = first & 63;
        std::uint64_t entry = std::uint64_t(first >> 16) << 32 | 2 << 8 | l;
        if (!isPlain(first)) { // an end mark or a run of zeros
            code.plain[i] = entry | kOwnAdvance | std::uint64_t((first >> 8) & 255) << 16;
            continue;
        }
        const std::uint32_t second = code.table[(i << l) & ((1u << kShortBits) - 1)];
        if (isPlain(second) && l + (second & 63) <= unsigned(kShortBits))
            entry = std::uint64_t(first >> 16) << 32 | std::uint64_t(second >> 16) << 48 | 4 << 8 | (l + (second & 63));
        code.plain[i] = entry;
    }
    if (!code.symbolOf(code.longest, 0, code.zeroSymbol)) return kDamaged;
    if (code.shortest > kShortBits) {
        // The entry OpenEXR makes for 12 bits of ones: the shortest length
        // whose codes start at or below them, and the code they give with
        // zeros after them.
        const std::uint64_t ones = std::uint64_t(0xfff) << 52;
        int l = code.shortest;
        while (l < code.longest && code.leftFirst[l] > ones) ++l;
        code.onesLength = unsigned(l);
        if (!code.symbolOf(l, ones >> (64 - l), code.onesSymbol)) return kDamaged;
        if (!code.symbolOf(code.longest, code.first[code.longest], code.onesSearchSymbol)) return kDamaged;
    }
    return AcSection::Filled;
}

// Whether the `left` values still counted once the codes have passed the
// data's last byte may fill the blocks `walk` has left: they are all the
// value zeros decode to (a run mark there counts 0 repeats, which the
// decoders refuse as they meet it). Asked before they are written, so that
// a section refused for its values costs what its bytes code, not what it
// counts.
bool tailMayFill(const Code& code, const BlockWalk& walk, std::uint64_t left) {
    if (code.zeroSymbol == code.runMark) return true;
    BlockWalk tail = walk;
    tail.takeRepeated(advanceOf(code.zeroSymbol), left);
    return tail.filled();
}

// The codes' bits: the data's bytes, then zeros, as OpenEXR's fast decoder
// reads them (the last byte whole).
class Stream {
public:
    explicit Stream(const Code& code)
        : data_(code.data), bytes_(code.dataBytes) {}
    // 64 bits from bit `at`.
    std::uint64_t peek(std::uint64_t at) const {
        const std::uint64_t byte = at >> 3;
        const unsigned shift = unsigned(at & 7);
        unsigned char b[9];
        const unsigned char* from = b;
        if (byte + 9 <= bytes_)
            from = data_ + byte;
        else
            for (std::uint64_t i = 0; i < 9; ++i) b[i] = byte + i < bytes_ ? data_[byte + i] : 0;
        std::uint64_t v;
        std::memcpy(&v, from, 8);
        return __builtin_bswap64(v) << shift | std::uint64_t(from[8]) >> (8 - shift);
    }

private:
    const unsigned char* data_;
    std::uint64_t bytes_;
};

// Decodes as OpenEXR's fast decoder does. It holds 64 bits and tops them up
// to 64 whenever fewer than 12 are left after a code, fewer than 64 before a
// code longer than 12 bits, and fewer than 8 before a run's count; it reads
// the data into a second 64 bits as these top-ups need, and refuses the
// section when the values are complete before it has read all of it. So the
// place of its last top-up decides: `toppedUp` here is always that place.
template <bool kStore>
bool decodeExact(const Code& code, std::uint64_t count, BlockWalk& walk, const SpacedBytes* out,
                 PagesAhead* pages = nullptr) {
    const Stream stream(code);
    // The values before `end` are about to be written.
    auto reach = [&](std::uint64_t end) {
        if (pages) pages->reach(out->place(2 * end - 1) + 1);
    };
    std::uint64_t toppedUp = 0;
    std::uint64_t held = stream.peek(0);
    int left = 64; // bits of `held` not yet decoded
    std::uint64_t made = 0;
    // Past the data's last byte, where only zeros are left, the values
    // still counted are walked at the first top-up there, within 64 bits:
    // false when they cannot fill the blocks (nor can a run's count there).
    std::uint64_t tail = 8 * code.dataBytes;
    auto topUp = [&] {
        toppedUp += std::uint64_t(64 - left);
        held = stream.peek(toppedUp);
        left = 64;
        if (toppedUp < tail) return true;
        tail = ~std::uint64_t(0);
        return tailMayFill(code, walk, count - made);
    };
    unsigned previous = 0;
    while (made < count) {
        std::uint32_t e = code.table[held >> (64 - kShortBits)];
        if (!(e & (kRunEntry | kLongEntry))) {
            const unsigned l = e & 63;
            held <<= l;
            left -= int(l);
            previous = e >> 16;
            if (kStore) {
                reach(made + 1);
                putValue(*out, made, previous);
            }
            ++made;
            walk.take((e >> 8) & 255);
            if (left < kShortBits && !topUp()) return false;
            continue;
        }
        unsigned l;
        std::uint32_t symbol;
        if (e & kRunEntry) {
            l = e & 63;
            symbol = code.runMark;
        } else if (code.onesLength && left == 64 && held == ~std::uint64_t(0)) {
            l = code.onesLength;
            symbol = code.onesSymbol;
        } else {
            if (left < 64 && !topUp()) return false;
            if (held == ~std::uint64_t(0) && code.shortest > kShortBits + 1) {
                l = kShortBits + 1;
                symbol = code.onesSearchSymbol;
            } else if (!code.longCode(held, l, symbol)) {
                return false;
            }
        }
        held <<= l;
        left -= int(l);
        if (symbol == code.runMark) {
            if (left < 8 && !topUp()) return false;
            const unsigned run = unsigned(held >> 56);
            held <<= 8;
            left -= 8;
            if (made == 0 || run == 0 || run > count - made) return false;
            if (kStore) {
                reach(made + run);
                for (unsigned i = 0; i < run; ++i) putValue(*out, made + i, previous);
            }
            walk.takeRepeated(advanceOf(previous), run);
            made += run;
        } else {
            previous = symbol;
            if (kStore) {
                reach(made + 1);
                putValue(*out, made, symbol);
            }
            ++made;
            walk.take(advanceOf(symbol));
        }
        if (left < kShortBits && !topUp()) return false;
    }
    // Its first 128 bits are read at once, then 64 at a time, one reading
    // at each top-up that needs bits past those read (the last takes what
    // is left): every bit must be read by the end.
    if (code.bits <= 128) return true;
    const std::uint64_t readings = toppedUp > 64 ? (toppedUp - 64 + 63) / 64 : 0;
    return readings * 64 >= std::uint64_t(code.bits) - 128;
}


// Decodes the values into `out` as decodeExact() does, at a fraction of its
// cost, for a code with codes of 12 bits or fewer: the values do not depend
// on when OpenEXR tops its bits up, and `used` gets the bits the codes took,
// which tell where it last did within 52 bits. Plain values go by one
// look-up each, or two; anything else (a run, an end mark or a run of zeros,
// a longer code) one at a time. Each span's `pages`, when given, are made
// present as the span is begun.
bool decodeQuick(const Code& code, std::uint64_t count, BlockWalk& walk, const SpacedBytes& out,
                 std::uint64_t& used, std::uint32_t& adler, PagesAhead* pages) {
    static_assert(std::endian::native == std::endian::little, "values are stored as the file stores them");
    const unsigned char* const data = code.data;
    const std::uint64_t bytes = code.dataBytes;
    const std::uint64_t* const plain = code.plain;
    std::uint64_t at = 0; // the bits the codes took so far
    // The 57 bits or more from `at`: the data's bytes, then zeros.
    auto bitsAt = [&] {
        const std::uint64_t byte = at >> 3;
        std::uint64_t w;
        if (byte + 8 <= bytes) {
            std::memcpy(&w, data + byte, 8);
        } else {
            unsigned char b[8] = {};
            for (std::uint64_t i = 0; i < 8 && byte + i < bytes; ++i) b[i] = data[byte + i];
            std::memcpy(&w, b, 8);
        }
        return __builtin_bswap64(w) << (at & 7);
    };
    // The span being written, [spanStart, spanEnd); the next one starts
    // `out.skip` bytes after it, once a value goes there. So p[-2] is always
    // the last value.
    const std::uint64_t total = 2 * count;
    std::uint64_t before = 0; // the bytes of the spans before
    unsigned char* p = out.at;
    unsigned char* spanStart = p;
    unsigned char* spanEnd = p + std::min(out.span, total);
    if (pages) pages->reach(spanEnd);
    auto written = [&] { return before + std::uint64_t(p - spanStart); };
    // Each span is summed once it is full, while it is still in the
    // processor's cache.
    adler = 1;
    auto put = [&](unsigned value) {
        if (p == spanEnd) {
            adler = std::uint32_t(libdeflate_adler32(adler, spanStart, std::size_t(spanEnd - spanStart)));
            before += std::uint64_t(spanEnd - spanStart);
            p = spanEnd + out.skip;
            spanStart = p;
            spanEnd = p + std::min(out.span, total - before);
            if (pages) pages->reach(spanEnd);
        }
        p[0] = static_cast<unsigned char>(value);
        p[1] = static_cast<unsigned char>(value >> 8);
        p += 2;
    };
    std::uint64_t tail = 8 * bytes; // where only zeros are left
    for (;;) {
        std::uint64_t held;
        if ((at >> 3) + 8 <= bytes) {
            std::memcpy(&held, data + (at >> 3), 8);
            held = __builtin_bswap64(held) << (at & 7);
        } else {
            // Past the data's last byte the values still counted are
            // walked before they are written.
            if (at >= tail) {
                if (!tailMayFill(code, walk, count - written() / 2)) return false;
                tail = ~std::uint64_t(0);
            }
            held = bitsAt();
        }
        if (spanEnd - p >= 16) {
            unsigned char* const batch = p;
            std::uint64_t e;
            std::uint32_t values;
            std::uint8_t took = 0;
            // Bits for four codes of 12 are there, and room for eight values.
#define QEL_PLAIN_VALUES                   \
    e = plain[held >> (64 - kShortBits)];  \
    if (!e) goto single;                   \
    held <<= e & 63;                       \
    took += std::uint8_t(e);               \
    values = std::uint32_t(e >> 32);       \
    std::memcpy(p, &values, 4);            \
    p += (e >> 8) & 255;                   \
    if (e & kOwnAdvance) goto ownAdvance;
            QEL_PLAIN_VALUES
            QEL_PLAIN_VALUES
            QEL_PLAIN_VALUES
            QEL_PLAIN_VALUES
#undef QEL_PLAIN_VALUES
            at += took;
            walk.takeOnes(unsigned(p - batch) / 2);
            continue;
        ownAdvance:
            // The last value ends or skips coefficients; those before it
            // are plain.
            at += took;
            walk.takeOnes(unsigned(p - batch) / 2 - 1);
            walk.take(unsigned(e >> 16) & 255);
            continue;
        single:
            at += took;
            walk.takeOnes(unsigned(p - batch) / 2);
            held = bitsAt();
        } else if (p == spanEnd && written() == total) {
            break;
        }
        // One code, whatever it is (up to 52 bits).
        const std::uint32_t e = code.table[held >> (64 - kShortBits)];
        unsigned l;
        std::uint32_t symbol;
        if (!(e & (kRunEntry | kLongEntry))) {
            l = e & 63;
            symbol = e >> 16;
        } else if (e & kRunEntry) {
            l = e & 63;
            symbol = code.runMark;
        } else if (!code.longCode(held, l, symbol)) {
            return false;
        }
        at += l;
        if (symbol == code.runMark) {
            const unsigned run = unsigned(bitsAt() >> 56);
            at += 8;
            const std::uint64_t made = written();
            if (made == 0 || run == 0 || run > (total - made) / 2) return false;
            const unsigned previous = unsigned(p[-2]) | unsigned(p[-1]) << 8;
            for (unsigned i = 0; i < run; ++i) put(previous);
            walk.takeRepeated(advanceOf(previous), run);
        } else {
            put(symbol);
            walk.take(advanceOf(symbol));
        }
    }
    adler = std::uint32_t(libdeflate_adler32(adler, spanStart, std::size_t(spanEnd - spanStart)));
    used = at;
    return true;
}

} // namespace

std::uint32_t adlerOf(const SpacedBytes& d, std::uint64_t bytes) {
    std::uint32_t adler = 1;
    for (std::uint64_t done = 0; done < bytes;) {
        const std::uint64_t n = std::min(d.span, bytes - done);
        adler = std::uint32_t(libdeflate_adler32(adler, d.place(done), std::size_t(n)));
        done += n;
    }
    return adler;
}

AcSection decodeHuffmanAc(const unsigned char* s, std::uint64_t n, std::uint64_t count, std::uint64_t blocks,
                          const SpacedBytes* out, std::uint32_t* adler, PagesAhead* pages) {
    Code code;
    const AcSection read = readCode(s, n, code);
    if (read != AcSection::Filled) return read;
    auto verdict = [](bool filled) { return filled ? AcSection::Filled : AcSection::Damaged; };
    BlockWalk walk(blocks);
    if (code.bits > 128) {
        if (!out || code.onesLength) {
            const bool decoded =
                out ? decodeExact<true>(code, count, walk, out, pages) : decodeExact<false>(code, count, walk, out);
            if (decoded && out && adler) *adler = adlerOf(*out, 2 * count);
            return verdict(decoded && walk.filled());
        }
        std::uint64_t used = 0;
        std::uint32_t sum = 0;
        if (!decodeQuick(code, count, walk, *out, used, sum, pages) || !walk.filled()) return AcSection::Damaged;
        if (adler) *adler = sum;
        // OpenEXR reads 128 bits, then 64 at a time at its top-ups: all of
        // them by its last top-up, which lies within 52 bits before `used`.
        const std::uint64_t readings = (std::uint64_t(code.bits) - 128 + 63) / 64;
        if (used <= 64 * readings) return AcSection::Damaged;
        if (used > 64 * readings + 52) return AcSection::Filled;
        BlockWalk again(blocks);
        return verdict(decodeExact<false>(code, count, again, nullptr));
    }
    // OpenEXR's other decoder takes sections of up to 128 bits: at most 128
    // codes, each of up to 256 values. The values are its own, called here;
    // decodeExact() also refuses what the fast decoder would (a run of no
    // repeats, which this one takes).
    if (count > 128 * 256 || !decodeExact<false>(code, count, walk, nullptr) || !walk.filled())
        return AcSection::Damaged;
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    try {
        Imf::hufUncompress(reinterpret_cast<const char*>(s), int(n), values.data(), int(count));
    } catch (const std::exception&) {
        return AcSection::Damaged;
    }
    if (out) {
        if (pages && count > 0) pages->reach(out->place(2 * count - 1) + 1);
        for (std::uint64_t i = 0; i < count; ++i) putValue(*out, i, values[std::size_t(i)]);
        if (adler) *adler = adlerOf(*out, 2 * count);
    }
    BlockWalk own(blocks);
    for (std::uint64_t i = 0; i < count && !own.filled(); ++i) own.take(advanceOf(values[std::size_t(i)]));
    return verdict(own.filled());
}

bool acValuesFill(const SpacedBytes& values, std::uint64_t count, std::uint64_t blocks) {
    BlockWalk walk(blocks);
    for (std::uint64_t i = 0; i < count && !walk.filled(); ++i) walk.take(advanceOf(valueAt(values, i)));
    return walk.filled();
}

} // namespace QEL
