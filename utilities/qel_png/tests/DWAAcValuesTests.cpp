// DWA AC values coded with OpenEXR's static Huffman coder, decoded by the
// chunk check against OpenEXR's own decoder (hufUncompress), whose values it
// hands on in their place: streams OpenEXR's writer makes (of up to 128 bits,
// which OpenEXR reads with its other decoder, and longer; codes up to 12
// bits and none that short; long runs) and the same damaged in their codes,
// their count of bits and their count of values. Every stream taken here is
// taken there, with the same values; with the code table intact, every
// stream taken there is taken here. The blocks the values fill are counted
// as OpenEXR's decoders take them.
#include <gtest/gtest.h>

#include <ImfHuf.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "EXRFiles.h"
#include "utilities/qel_png/exr/DWAAcValues.h"

namespace {

struct Stream {
    std::string what;
    std::vector<unsigned short> values;
};

unsigned next(std::uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// AC values as DWA's writer leaves them: a few coefficients, then an end
// mark or a run of zeros, block after block; `spread` distinct values.
std::vector<unsigned short> blocksOf(std::size_t blocks, unsigned spread, std::uint32_t seed) {
    std::vector<unsigned short> v;
    for (std::size_t b = 0; b < blocks; ++b) {
        const unsigned coefficients = next(seed) % 12;
        for (unsigned i = 0; i < coefficients; ++i) v.push_back(static_cast<unsigned short>(0x3000 + next(seed) % spread));
        if (next(seed) % 4 == 0) v.push_back(static_cast<unsigned short>(0xff00 | (2 + next(seed) % 40)));
        v.push_back(0xff00);
    }
    return v;
}

std::vector<Stream> streams() {
    std::vector<Stream> out;
    out.push_back({"one block's end marks", std::vector<unsigned short>(6, 0xff00)});
    out.push_back({"a few blocks", blocksOf(3, 8, 1)});
    out.push_back({"many blocks", blocksOf(4000, 200, 2)});
    out.push_back({"many blocks, many values", blocksOf(3000, 9000, 3)});
    // Every value as often: no code of 12 bits or fewer.
    std::vector<unsigned short> even;
    for (int round = 0; round < 3; ++round)
        for (unsigned v = 0; v < 9000; ++v) even.push_back(static_cast<unsigned short>(0x2000 + v));
    out.push_back({"9,000 values as often", even});
    // Counts that double from value to value: codes up to 24 bits.
    std::vector<unsigned short> skewed;
    for (unsigned v = 0; v < 24; ++v)
        for (unsigned i = 0; i < (1u << (v / 2)); ++i) skewed.push_back(static_cast<unsigned short>(0x100 + v));
    std::uint32_t s = 7;
    for (std::size_t i = skewed.size(); i > 1; --i) std::swap(skewed[i - 1], skewed[next(s) % i]);
    out.push_back({"codes up to 24 bits", skewed});
    // Runs the coder packs as a value and its repeats (up to 255).
    std::vector<unsigned short> runs;
    for (unsigned i = 0; i < 300; ++i) runs.insert(runs.end(), 1 + (i * 37) % 600, static_cast<unsigned short>(i % 3 ? 0xff00 : 0x1234 + i));
    out.push_back({"long runs", runs});
    return out;
}

std::vector<unsigned char> coded(const std::vector<unsigned short>& values) {
    std::vector<char> out(values.size() * 2 + 65536);
    out.resize(std::size_t(Imf::hufCompress(values.data(), int(values.size()), out.data())));
    return std::vector<unsigned char>(out.begin(), out.end());
}

std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

void setLe32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// OpenEXR's values, or nothing when it refuses the stream.
std::optional<std::vector<unsigned short>> openexrValues(const std::vector<unsigned char>& s, std::size_t count) {
    std::vector<unsigned short> v(count);
    try {
        Imf::hufUncompress(reinterpret_cast<const char*>(s.data()), int(s.size()), v.data(), int(count));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return v;
}

// Our values, written as one run of bytes and in spans of 40 bytes with 5
// between (as into stored blocks), with their sum: the same both ways, or
// nothing when refused.
std::optional<std::vector<unsigned short>> ourValues(const std::vector<unsigned char>& s, std::size_t count) {
    std::optional<std::vector<unsigned short>> out[2];
    for (int spaced = 0; spaced < 2; ++spaced) {
        std::vector<unsigned char> bytes(count * 3 + 16);
        QEL::SpacedBytes d;
        d.at = bytes.data();
        if (spaced) {
            d.span = 40;
            d.skip = 5;
        }
        std::uint32_t adler = 0;
        if (QEL::decodeHuffmanAc(s.data(), s.size(), count, 0, &d, &adler) != QEL::AcSection::Filled) continue;
        std::vector<unsigned short> v(count);
        std::vector<unsigned char> in;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* p = d.place(2 * i);
            v[i] = static_cast<unsigned short>(p[0] | p[1] << 8);
            in.insert(in.end(), p, p + 2);
        }
        // The sum the zlib stream they go on in carries.
        EXPECT_EQ(adler, std::uint32_t(adler32(1, in.data(), uInt(in.size()))));
        out[spaced] = v;
    }
    EXPECT_EQ(out[0], out[1]) << "written in spans";
    return out[0];
}

// The blocks OpenEXR's decoders fill from the values, in turn.
std::size_t blocksFilled(const std::vector<unsigned short>& values) {
    std::size_t blocks = 0;
    unsigned at = 1;
    for (unsigned short v : values) {
        if (v == 0xff00)
            at = 64;
        else if ((v >> 8) == 0xff)
            at += v & 0xff;
        else
            ++at;
        if (at >= 64) {
            at = 1;
            ++blocks;
        }
    }
    return blocks;
}

struct Tally {
    int both = 0, neither = 0, openexrOnly = 0;
};

// One stream, `count` values asked for: what is taken here is taken there,
// alike; with `exact`, what is taken there is taken here too, for streams
// OpenEXR reads with its fast decoder (more than 128 bits). Its other decoder
// takes runs of no repeats, which are refused here.
void compare(const std::vector<unsigned char>& s, std::size_t count, bool exact, Tally& tally) {
    exact = exact && le32(s, 12) > 128 && le32(s, 12) < 0x80000000u;
    const auto theirs = openexrValues(s, count);
    const auto ours = ourValues(s, count);
    if (ours) {
        ASSERT_TRUE(theirs) << "taken here, refused by OpenEXR";
        ASSERT_EQ(*ours, *theirs) << "other values than OpenEXR's";
        // Filled blocks counted as OpenEXR's decoders take them (runs of
        // repeats in one step here), by the decoder that only walks and by
        // the one that also writes the values (several in one look-up).
        const std::size_t blocks = blocksFilled(*theirs);
        std::vector<unsigned char> bytes(count * 2 + 16);
        QEL::SpacedBytes into;
        into.at = bytes.data();
        const QEL::SpacedBytes* const outs[] = {nullptr, &into};
        for (const QEL::SpacedBytes* out : outs) {
            SCOPED_TRACE(out ? "writing the values" : "walking only");
            EXPECT_EQ(QEL::decodeHuffmanAc(s.data(), s.size(), count, blocks, out), QEL::AcSection::Filled);
            EXPECT_EQ(QEL::decodeHuffmanAc(s.data(), s.size(), count, blocks + 1, out), QEL::AcSection::Damaged);
        }
        ++tally.both;
    } else if (theirs) {
        if (exact) FAIL() << "refused here, taken by OpenEXR";
        ++tally.openexrOnly;
    } else {
        ++tally.neither;
    }
}

} // namespace

// Code tables no sweep of damaged streams makes: over-full ones whose count
// of codes would wrap a 64-bit sum of their shares, and complete ones of
// codes all longer than the look-up (the long-code search then starts below
// every code). Over-full tables are refused; complete ones decode to the
// values written, as OpenEXR decodes them, by both of OpenEXR's decoders
// (few values: its other one).
TEST(DWAAcValues, CraftedCodeTablesAreReadAsOpenEXRReadsThemOrRefused) {
    struct Group {
        unsigned length, codes;
    };
    struct Table {
        const char* what;
        std::vector<Group> groups;
        bool complete;
    };
    const Table tables[] = {
        {"8,194 codes of 1 bit", {{1, 8194}}, false},
        {"16,388 codes of 2 bits", {{2, 16388}}, false},
        {"8,192 codes of 13 bits", {{13, 8192}}, true},
        {"16,384 codes of 14 bits", {{14, 16384}}, true},
        {"32,768 codes of 15 bits", {{15, 32768}}, true},
        {"65,536 codes of 16 bits", {{16, 65536}}, true},
        {"14 to 20 bits", {{14, 16320}, {15, 60}, {16, 60}, {17, 60}, {18, 60}, {19, 60}, {20, 376}}, true},
        {"one of 1 bit, the rest 14 to 15", {{1, 1}, {14, 8190}, {15, 4}}, true},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.what);
        std::vector<unsigned char> lengths;
        for (const Group& g : t.groups) lengths.insert(lengths.end(), g.codes, static_cast<unsigned char>(g.length));
        // Lengths mixed across the symbols, the run mark (the last) among
        // the longest codes.
        std::uint32_t seed = 5;
        for (std::size_t i = lengths.size() - 1; i > 1; --i) std::swap(lengths[i - 1], lengths[next(seed) % i]);
        std::swap(lengths.back(), *std::max_element(lengths.begin(), lengths.end()));
        std::vector<unsigned short> coded;
        for (std::size_t i = 0; i + 1 < lengths.size(); ++i) coded.push_back(static_cast<unsigned short>(i));
        for (std::size_t count : {std::size_t(3), std::size_t(5000)}) {
            SCOPED_TRACE(count);
            std::vector<unsigned short> values;
            // The symbols whose codes are all ones or all zeros among them.
            values.push_back(coded.front());
            values.push_back(coded.back());
            while (values.size() < count) values.push_back(coded[next(seed) % coded.size()]);
            const std::vector<unsigned char> s = qelpng_test::huffmanCoded(0, lengths, values);
            // OpenEXR's writer never makes an over-full table; its fast
            // decoder takes some, its values then those of no code.
            if (!t.complete) {
                EXPECT_FALSE(ourValues(s, count));
                continue;
            }
            EXPECT_EQ(ourValues(s, count), values);
            Tally tally;
            compare(s, count, true, tally);
            EXPECT_EQ(tally.both, 1);
            // Stretches of ones among the codes: 64 bits of ones that its
            // search finds, with no code of 13 bits, give OpenEXR's fast
            // decoder 13 bits and a symbol of its own choosing.
            const std::size_t codes = 20 + le32(s, 8);
            for (std::size_t at = codes; at < s.size(); at += std::max<std::size_t>(1, (s.size() - codes) / 7)) {
                std::vector<unsigned char> ones = s;
                for (std::size_t k = at; k < std::min(ones.size(), at + 24); ++k) ones[k] = 0xff;
                compare(ones, count, true, tally);
            }
        }
    }
}

TEST(DWAAcValues, DecodeAsOpenEXRDecodesThem) {
    for (const Stream& stream : streams()) {
        SCOPED_TRACE(stream.what);
        const std::vector<unsigned char> intact = coded(stream.values);
        const std::size_t count = stream.values.size();
        ASSERT_EQ(ourValues(intact, count), stream.values);
        const std::size_t table = 20 + le32(intact, 8), bits = le32(intact, 12);
        std::printf("%-28s %8zu values, %9zu bits of codes\n", stream.what.c_str(), count, bits);
        Tally tally;
        // Damaged codes: a bit flipped, a byte set to all ones or zeros, a
        // stretch of ones (64 bits of ones meet OpenEXR's look-up of its own).
        std::uint32_t seed = 99;
        for (int i = 0; i < 300 && table < intact.size(); ++i) {
            std::vector<unsigned char> s = intact;
            const std::size_t at = table + next(seed) % (intact.size() - table);
            const int kind = i % 4;
            if (kind == 0 || kind == 1) s[at] ^= static_cast<unsigned char>(1u << (next(seed) % 8));
            if (kind == 2) s[at] = next(seed) % 2 ? 0xff : 0x00;
            if (kind == 3)
                for (std::size_t k = at; k < std::min(s.size(), at + 2 + next(seed) % 40); ++k) s[k] = 0xff;
            compare(s, count, true, tally);
        }
        // Ones from the codes' start: OpenEXR's fast decoder looks 64 bits of
        // ones up in an entry of its own (there only, with no code of 12
        // bits or fewer).
        for (std::size_t ones : {8, 9, 12}) {
            std::vector<unsigned char> s = intact;
            for (std::size_t k = table; k < std::min(s.size(), table + ones); ++k) s[k] = 0xff;
            compare(s, count, true, tally);
        }
        // The count of bits: OpenEXR refuses bits left over once the values
        // are complete, by where it read them.
        for (int d : {-200, -65, -64, -63, -9, -8, -1, 1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200}) {
            if (int(bits) + d < 0) continue;
            std::vector<unsigned char> s = intact;
            setLe32(s, 12, std::uint32_t(int(bits) + d));
            s.resize(std::max(s.size(), table + (std::size_t(int(bits) + d) + 7) / 8), 0);
            compare(s, count, true, tally);
        }
        // The count of values.
        for (long d : {-300L, -2L, -1L, 1L, 2L, 255L})
            if (long(count) + d > 0) compare(intact, std::size_t(long(count) + d), true, tally);
        // Damaged code tables: codes OpenEXR's writer never makes are
        // refused here.
        for (std::size_t at = 20; at < table; at += std::max<std::size_t>(1, (table - 20) / 40)) {
            std::vector<unsigned char> s = intact;
            s[at] ^= 0x24;
            compare(s, count, false, tally);
        }
        std::printf("%-28s taken by both %d, refused by both %d, taken by OpenEXR alone %d\n", "", tally.both,
                    tally.neither, tally.openexrOnly);
        EXPECT_GT(tally.both, 0);
    }
}

TEST(DWAAcValues, FillTheBlocksAsOpenEXRsDecodersTakeThem) {
    // A coefficient, a run of 61 zeros, a coefficient: one block, 63 filled.
    // A run past the block's end ends it as well; an end mark ends it early.
    const std::vector<unsigned short> values = {0x3c00, 0xff3d, 0x3c00, 0xff40, 0x3c00, 0xff00, 0xff00};
    std::vector<unsigned char> bytes;
    for (unsigned short v : values) {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    QEL::SpacedBytes d;
    d.at = bytes.data();
    EXPECT_TRUE(QEL::acValuesFill(d, values.size(), 4));
    EXPECT_FALSE(QEL::acValuesFill(d, values.size(), 5));
    EXPECT_FALSE(QEL::acValuesFill(d, 2, 1));
    EXPECT_TRUE(QEL::acValuesFill(d, 3, 1));
}

// A complete code table whose data runs out: both of OpenEXR's decoders read
// zeros past it, so 32 zero bytes give every value counted, each the one
// zeros decode to. Those past the data are walked before they are written:
// a count one short of filling the blocks is refused with no more than the
// data's values (and a look-up's few) written; a count that fills them is
// taken, every value written, as OpenEXR decodes it. Through the decoder of
// codes of 12 bits or fewer and through the one of longer codes.
TEST(DWAAcValues, ValuesPastTheDataAreWalkedBeforeTheyAreWritten) {
    std::vector<unsigned char> twoCodes(513, 0);
    twoCodes.front() = twoCodes.back() = 1;
    const struct {
        const char* what;
        unsigned least;
        std::vector<unsigned char> lengths;
        unsigned short zeros; // the value zeros decode to
    } tables[] = {{"two codes of 1 bit", 65537 - 513, twoCodes, 0xfe00},
                  {"8,192 codes of 13 bits", 65537 - 8192, std::vector<unsigned char>(8192, 13), 0xe001}};
    constexpr std::size_t kBlocks = 2000, kDataBytes = 32;
    constexpr unsigned char kUnwritten = 0xa5;
    for (const auto& t : tables) {
        SCOPED_TRACE(t.what);
        const std::vector<unsigned char> s = qelpng_test::zeroDataCoded(t.least, t.lengths, kDataBytes);
        for (std::size_t count : {63 * kBlocks - 1, 63 * kBlocks}) {
            SCOPED_TRACE(count);
            const bool fills = count == 63 * kBlocks;
            const auto theirs = openexrValues(s, count);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(*theirs, std::vector<unsigned short>(count, t.zeros));
            EXPECT_EQ(QEL::decodeHuffmanAc(s.data(), s.size(), count, kBlocks, nullptr),
                      fills ? QEL::AcSection::Filled : QEL::AcSection::Damaged);
            std::vector<unsigned char> bytes(2 * count, kUnwritten);
            QEL::SpacedBytes d;
            d.at = bytes.data();
            ASSERT_EQ(QEL::decodeHuffmanAc(s.data(), s.size(), count, kBlocks, &d),
                      fills ? QEL::AcSection::Filled : QEL::AcSection::Damaged);
            std::size_t written = 0;
            for (std::size_t i = 0; i < count; ++i)
                if (bytes[2 * i] != kUnwritten || bytes[2 * i + 1] != kUnwritten) written = i + 1;
            if (fills)
                EXPECT_EQ(written, count);
            else
                EXPECT_LE(written, 8 * kDataBytes + 64) << "values written past the data";
        }
    }
}
