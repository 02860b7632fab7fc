// DWA chunks whose sections hold less than their channels take. OpenEXR's
// DWA decoder unpacks each section into a buffer of its own and then takes
// every channel's samples from those buffers by the channel's size: what a
// section does not reach is left as the buffer held it (memory never
// written, or another chunk's), and OpenEXR's classic reader loads the file
// with those bytes in its pixels. The loader refuses each such chunk before
// the decoder sees it, whichever way the file reaches the classic reader
// (DWA in scan lines or tiles, a deep part after part 0). Chunks put
// together section by section (EXRFiles.h), black, of 16 x 8 pixels: two
// 8 x 8 blocks for each lossy channel.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "EXRFiles.h"
#include "EXRShapes.h"
#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

constexpr int kWidth = 16, kHeight = 8;
constexpr std::size_t kBlocks = 2; // of each lossy channel

const char* const kSections = "a DWA chunk's sections do not hold what its channels take";
const char* const kAcValues = "a DWA chunk's AC values do not decode to its blocks";
const char* const kAcCode = "a DWA chunk's AC values use a code table this program does not read";

constexpr int kRefuses = 0, kLoads = 1, kEither = 2;

enum class Route { Lines,
                   Tiles,
                   DeepPartAfter };

struct Case {
    std::string what;
    std::vector<EXRChannel> channels;
    DWAChunkParts parts;
    std::vector<std::pair<DWAField, unsigned long long>> fields;
    const char* reason; // null: it loads, black
    // Whether OpenEXR's classic reader loads the damaged file all the same
    // (kLoads, kRefuses), or loads or refuses it by what the memory it
    // reads unwritten held (kEither: its AC decoders refuse some values).
    int classic = kLoads;
    // A bit of the Huffman-coded AC section flipped: in its byte this many
    // before the section's end (0: none).
    std::size_t acByteFromEnd = 0;
    int acBit = 0;
    // The image, one chunk: 16 x 8 unless a row needs room for more.
    int width = kWidth, height = kHeight;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

std::vector<unsigned char> rules(std::initializer_list<std::vector<unsigned char>> list) {
    std::vector<unsigned char> out;
    for (const auto& r : list) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// R, G and B lossy as one group, A run-length coded: as OpenEXR's writer
// stores black RGBA.
DWAChunkParts blackRGBA() {
    DWAChunkParts p;
    p.rules = dwaRulesRGBA();
    p.ac = blackAcValues(3 * kBlocks);
    p.dc.assign(3 * kBlocks, 0);
    p.runs.assign(std::size_t(kWidth) * kHeight * 2, 0);
    return p;
}

// AC values of blocks that are not flat (liveAcValues()): every lossy
// decoder after the first then has a bound on its reads more than 63 values
// past the values stored (where the one before it stopped, and the count),
// so that a block of it that runs past them stops short of the bound
// whatever it reads: OpenEXR's classic reader loads such a file, reading
// memory nothing wrote.

std::vector<Case> cases() {
    const auto rgba = rgbChannels(Imf::HALF, true);
    const auto lossyRGB = rules({dwaRule("R", 1, Imf::HALF, 0), dwaRule("G", 1, Imf::HALF, 1), dwaRule("B", 1, Imf::HALF, 2)});
    std::vector<Case> out;
    out.push_back({"intact", rgba, blackRGBA(), {}, nullptr});
    {
        // Version 1 carries no rules: those of its time apply.
        DWAChunkParts p = blackRGBA();
        p.version = 1;
        out.push_back({"intact, version 1", rgba, p, {}, nullptr});
    }
    {
        // A kept whole (no rule names it): its zlib data 2 bytes short.
        DWAChunkParts p = blackRGBA();
        p.rules = lossyRGB;
        p.runs.clear();
        p.whole.assign(std::size_t(kWidth) * kHeight * 2 - 2, 0);
        out.push_back({"A kept whole, its data 2 bytes short", rgba, p, {{DWAWholeUnpacked, kWidth * kHeight * 2}}, kSections});
    }
    {
        DWAChunkParts p = blackRGBA();
        p.runs.resize(p.runs.size() - 2);
        out.push_back({"A run-length coded, 2 bytes short", rgba, p, {}, kSections});
    }
    {
        DWAChunkParts p = blackRGBA();
        p.runs.clear();
        out.push_back({"A run-length coded, no run lengths", rgba, p, {}, kSections});
    }
    {
        DWAChunkParts p = blackRGBA();
        p.dc.pop_back();
        out.push_back({"one DC value short", rgba, p, {}, kSections});
    }
    {
        DWAChunkParts p = blackRGBA();
        p.rules = lossyRGB;
        p.runs.clear();
        out.push_back({"A kept whole, none of its data stored", rgba, p, {{DWAWholeUnpacked, kWidth * kHeight * 2}}, kSections});
    }
    {
        // A of whole numbers stored lossy: the decoder writes 2 of its 4
        // bytes.
        std::vector<EXRChannel> channels = rgbChannels(Imf::HALF);
        channels.push_back({"A", Imf::UINT});
        DWAChunkParts p = blackRGBA();
        p.rules = rules({lossyRGB, dwaRule("A", 1, Imf::UINT)});
        p.runs.clear();
        p.ac = blackAcValues(4 * kBlocks);
        p.dc.assign(4 * kBlocks, 0);
        out.push_back({"A of whole numbers stored lossy", channels, p, {}, "a DWA chunk stores a channel of whole numbers as lossy"});
    }
    {
        // OpenEXR unpacks the AC values only when their section has bytes;
        // its decoders then read its buffer as it was left.
        DWAChunkParts p = blackRGBA();
        p.ac.clear();
        out.push_back({"AC values counted, none stored", rgba, p, {{DWAAcCount, 3 * kBlocks}}, kSections, kEither});
    }
    {
        DWAChunkParts p = blackRGBA();
        out.push_back({"AC values stored, none counted", rgba, p, {{DWAAcCount, 0}}, kSections, kRefuses});
    }
    {
        DWAChunkParts p = blackRGBA();
        out.push_back({"AC values in a coder OpenEXR does not know", rgba, p, {{DWAAcCoding, 2}}, kAcValues, kRefuses});
    }
    // R, G and B decoded together, then Y alone: OpenEXR bounds Y's decoder
    // by the count of all the values from where the group's ended, so it
    // reads past the values stored into its buffer's unwritten rest.
    std::vector<EXRChannel> rgby = rgbChannels(Imf::HALF);
    rgby.push_back({"Y", Imf::HALF});
    DWAChunkParts lossyY;
    lossyY.rules = rules({lossyRGB, dwaRule("Y", 1, Imf::HALF)});
    lossyY.ac = blackAcValues(4 * kBlocks);
    lossyY.dc.assign(4 * kBlocks, 0);
    out.push_back({"intact, R, G, B and Y lossy", rgby, lossyY, {}, nullptr});
    // Values that run out before the last decoder's blocks are filled, of
    // blocks that are not flat (liveAcValues()), so that OpenEXR's classic
    // reader loads each, reading memory nothing wrote.
    {
        DWAChunkParts p = lossyY;
        p.ac = liveAcValues(4 * kBlocks);
        p.ac.pop_back();
        out.push_back({"Y's last block short of AC values", rgby, p, {}, kAcValues, kLoads});
    }
    {
        // A value where an end mark was: red's first block takes the next
        // block's values too, and every later block more.
        DWAChunkParts p = lossyY;
        p.ac = liveAcValues(4 * kBlocks);
        p.ac[20] = 0x3c00;
        out.push_back({"an end mark damaged into a value", rgby, p, {}, kAcValues, kLoads});
    }
    {
        // Zeros run to the block's end: a run of 62 after a zero value, then
        // a flat block, in place of the first two blocks. One short, the
        // flat block's end mark ends the first, and each block after takes
        // the next one's values.
        DWAChunkParts p = lossyY;
        p.ac = liveAcValues(4 * kBlocks);
        p.ac.erase(p.ac.begin(), p.ac.begin() + 42);
        p.ac.insert(p.ac.begin(), {0x0000, 0xff3e, 0xff00});
        out.push_back({"a block ended by a run of zeros", rgby, p, {}, nullptr});
        p.ac[1] = 0xff3d;
        out.push_back({"a run of zeros one short of the block's end", rgby, p, {}, kAcValues, kLoads});
    }
    // Damaged codes, the count of values intact: an end mark decodes as a
    // value and its block takes the next one's values; the last lossy
    // decoder reads past the values stored.
    {
        DWAChunkParts p = lossyY;
        p.ac = liveAcValues(4 * kBlocks);
        out.push_back({"Y's last end mark coded as a value", rgby, p, {}, kAcValues, kLoads, 1, 4});
        out.push_back({"an end mark of R, G and B coded as a value", rgby, p, {}, kAcValues, kLoads, 31, 4});
    }
    {
        // Blocks of 63 coefficients: the values re-stored would not leave
        // the chunk smaller than its pixels, and go on as stored.
        DWAChunkParts p = lossyY;
        p.ac = liveAcValues(4 * kBlocks, 63);
        out.push_back({"intact, R, G, B and Y lossy, blocks of 63 coefficients", rgby, p, {}, nullptr});
        p.ac.pop_back();
        out.push_back({"Y's last block of 63 coefficients one short", rgby, p, {}, kAcValues, kLoads});
    }
    {
        // Every channel kept whole: re-stored, the chunk would be as large as
        // its pixels, so it goes on as stored.
        DWAChunkParts p;
        p.rules = {};
        p.whole.assign(std::size_t(kWidth) * kHeight * 8, 0);
        out.push_back({"intact, every channel kept whole", rgba, p, {}, nullptr});
        p.whole.resize(p.whole.size() - 2);
        out.push_back({"every channel kept whole, its data 2 bytes short", rgba, p,
                       {{DWAWholeUnpacked, std::size_t(kWidth) * kHeight * 8}}, kSections});
    }
    {
        // AC values through zlib, as OpenEXR's reader takes them too.
        DWAChunkParts p = lossyY;
        p.acDeflated = true;
        out.push_back({"intact, R, G, B and Y lossy, AC values through zlib", rgby, p, {}, nullptr});
        p.ac = liveAcValues(4 * kBlocks);
        p.ac.back() = 0x3c00;
        out.push_back({"Y's last end mark a value, AC values through zlib", rgby, p, {}, kAcValues, kLoads});
    }
    {
        // A second layer: its R, G and B decoded together after the image's.
        std::vector<EXRChannel> layers = rgbChannels(Imf::HALF);
        for (const char* name : {"diffuse.R", "diffuse.G", "diffuse.B"}) layers.push_back({name, Imf::HALF});
        DWAChunkParts p = lossyY;
        p.rules = lossyRGB;
        p.ac = liveAcValues(6 * kBlocks);
        p.dc.assign(6 * kBlocks, 0);
        out.push_back({"a second layer's last end mark coded as a value", layers, p, {}, kAcValues, kLoads, 2, 0});
        out.push_back({"an end mark of R, G and B coded as a value, a second layer after them", layers, p, {}, kAcValues,
                       kLoads, 56, 4});
    }
    {
        // AC code tables made by hand: over-full by so many codes that a
        // 64-bit sum of their shares wraps to a complete one; complete, with
        // no code as short as OpenEXR's look-up (the long-code search starts
        // below every code). The image is 256 x 32 (one DWAA chunk), so that
        // tables of tens of kilobytes leave the chunk smaller than its
        // pixels. OpenEXR's classic reader refuses the over-full tables
        // itself: those rows hold the check's decoder to reading them
        // safely, the complete ones to reading them as OpenEXR does.
        auto table = [&](std::vector<std::pair<unsigned, unsigned>> groups, const char* what, const char* reason,
                         int classic) {
            out.push_back({what, rgby, handCodedRGBY(256, 32, groups), {}, reason, classic, 0, 0, 256, 32});
        };
        table({{1, 8194}}, "an AC code table of 8,194 codes of 1 bit", kAcValues, kRefuses);
        table({{2, 16388}}, "an AC code table of 16,388 codes of 2 bits", kAcValues, kRefuses);
        table({{14, 16384}}, "AC codes all of 14 bits", nullptr, kLoads);
        table({{15, 32768}}, "AC codes all of 15 bits", nullptr, kLoads);
        table({{14, 16320}, {15, 60}, {16, 60}, {17, 60}, {18, 60}, {19, 60}, {20, 376}}, "AC codes of 14 to 20 bits",
              nullptr, kLoads);
        // Well-formed codes OpenEXR's writer never makes: part of the code
        // space unused, or codes longer than 52 bits (one of each length
        // from 15 to 52, two of 53 complete it).
        table({{14, 16383}}, "an AC code table that leaves a code of 14 bits unused", kAcCode, kLoads);
        std::vector<std::pair<unsigned, unsigned>> longest = {{14, 16383}};
        for (unsigned l = 15; l <= 52; ++l) longest.push_back({l, 1});
        longest.push_back({53, 2});
        table(longest, "AC codes of 14 to 53 bits", kAcCode, kLoads);
    }
    {
        // OpenEXR's reader takes a name of 255 bytes and its zero byte.
        DWAChunkParts p = blackRGBA();
        p.rules = rules({dwaRule(std::string(255, 'n'), 1, Imf::HALF), dwaRulesRGBA()});
        out.push_back({"a channel rule's name of 255 bytes", rgba, p, {}, nullptr});
    }
    return out;
}

std::vector<unsigned char> fileOf(const Case& c, Route route) {
    EXRPartLayout part;
    part.width = c.width;
    part.height = c.height;
    part.compression = Imf::DWAA_COMPRESSION;
    part.channels = c.channels;
    if (route == Route::Tiles) {
        part.tileWidth = unsigned(c.width);
        part.tileHeight = unsigned(c.height);
    }
    EXRChunk chunk = dwaChunk(c.parts, c.fields);
    if (c.acByteFromEnd > 0) {
        // The header's fields, the channel rules (and their size), the
        // channels kept whole, then the AC values.
        auto field = [&](int f) {
            std::size_t v = 0;
            for (int b = 7; b >= 0; --b) v = v << 8 | chunk[std::size_t(8 * f + b)];
            return v;
        };
        const std::size_t rulesBytes = c.parts.version >= 2 ? std::size_t(chunk[88] | chunk[89] << 8) : 0;
        const std::size_t acEnd = 88 + rulesBytes + field(DWAWholePacked) + field(DWAAcPacked);
        chunk[acEnd - c.acByteFromEnd] ^= static_cast<unsigned char>(1u << c.acBit);
    }
    return exrFile(part, {chunk}, route == Route::DeepPartAfter);
}

const char* routeName(Route r) {
    if (r == Route::Lines) return "scan lines";
    return r == Route::Tiles ? "tiles" : "scan lines, a deep part after";
}

} // namespace

class DamagedDWA : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedDWA, IsRefusedBeforeTheDecoderLeavesBytesUnwritten) {
    const Case& c = GetParam();
    ScratchFolder dir;
    for (Route route : {Route::Lines, Route::Tiles, Route::DeepPartAfter}) {
        SCOPED_TRACE(routeName(route));
        const std::string path = dir.path("chunk.exr");
        writeBytes(path, fileOf(c, route));
        QEL::HDRImageData data;
        if (!c.reason) {
            ASSERT_NO_THROW(QEL::loadEXRImage(path, data));
            int channels = 0;
            bool half = false;
            const std::vector<unsigned char> expected = classicRead(path, channels, half);
            const auto* pixels = reinterpret_cast<const unsigned char*>(data.pixelData());
            EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + expected.size()), expected);
            continue;
        }
        if (c.classic != kEither) {
            EXPECT_EQ(classicReaderLoads(path), c.classic == kLoads) << "OpenEXR's classic reader";
        }
        try {
            QEL::loadEXRImage(path, data);
            ADD_FAILURE() << "the damaged file loaded";
        } catch (const QEL::ParameterException& e) {
            // A code this program does not read is not called damaged.
            const std::string reason = c.reason + std::string(c.reason == kAcCode ? "" : " (damaged)");
            EXPECT_EQ(std::string(e.message()), "Cannot read EXR file \"" + path + "\": " + reason);
        }
        EXPECT_EQ(data.pixelData(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedDWA, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return testName(info.param.what); });

namespace {

// The section of the channels kept whole as another zlib writer stores it:
// at level `level`, with a window of 2^`window` bytes and the strategy, and
// `after` bytes of no use after the stream.
EXRChunk withWholeDeflated(const DWAChunkParts& parts, int level, int window, int strategy, std::size_t after) {
    EXRChunk chunk = dwaChunk(parts);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, window, 8, strategy) != Z_OK) return {};
    std::vector<unsigned char> in = parts.whole, out(deflateBound(&z, uLong(in.size())) + after);
    z.next_in = in.data();
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (result != Z_STREAM_END) return {};
    out.resize(z.total_out);
    out.insert(out.end(), after, 0x5a);
    // The header's fields, the channel rules, then the whole section.
    auto field = [&](int f) {
        std::size_t v = 0;
        for (int b = 7; b >= 0; --b) v = v << 8 | chunk[std::size_t(8 * f + b)];
        return v;
    };
    const std::size_t at = 88 + std::size_t(chunk[88] | chunk[89] << 8), before = field(DWAWholePacked);
    chunk.erase(chunk.begin() + std::ptrdiff_t(at), chunk.begin() + std::ptrdiff_t(at + before));
    chunk.insert(chunk.begin() + std::ptrdiff_t(at), out.begin(), out.end());
    for (int b = 0; b < 8; ++b) chunk[8 * DWAWholePacked + std::size_t(b)] = static_cast<unsigned char>(out.size() >> (8 * b));
    return chunk;
}

} // namespace

// Channels kept whole that other zlib writers stored: at every level (stored
// blocks at 0), with a small window, by other strategies, with bytes after
// the stream. OpenEXR's inflater takes each; the loader, which hands the
// section on re-stored once the check has inflated it, reads each image as
// the classic reader reads it, byte for byte, on both routes.
TEST(DWAWholeKept, SectionsOtherZlibSettingsStoreReadAsTheClassicReaderReadsThem) {
    // A kept whole (no rule names it), of values that pack poorly.
    DWAChunkParts parts = blackRGBA();
    parts.rules = rules({dwaRule("R", 1, Imf::HALF, 0), dwaRule("G", 1, Imf::HALF, 1), dwaRule("B", 1, Imf::HALF, 2)});
    parts.runs.clear();
    parts.whole = noiseBytes(std::size_t(kWidth) * kHeight * 2, 5);
    const struct {
        const char* what;
        int level, window, strategy;
        std::size_t after;
    } settings[] = {{"level 0 (stored)", 0, 15, Z_DEFAULT_STRATEGY, 0},
                    {"level 1", 1, 15, Z_DEFAULT_STRATEGY, 0},
                    {"level 9", 9, 15, Z_DEFAULT_STRATEGY, 0},
                    {"a window of 512 bytes", 9, 9, Z_DEFAULT_STRATEGY, 0},
                    {"filtered", 6, 15, Z_FILTERED, 0},
                    {"Huffman codes only", 6, 15, Z_HUFFMAN_ONLY, 0},
                    {"runs only", 6, 15, Z_RLE, 0},
                    {"fixed codes", 6, 15, Z_FIXED, 0},
                    {"bytes after the stream", 9, 15, Z_DEFAULT_STRATEGY, 40}};
    ScratchFolder dir;
    for (const auto& s : settings)
        for (bool tiles : {false, true}) {
            SCOPED_TRACE(std::string(s.what) + (tiles ? ", tiles" : ", scan lines"));
            const EXRChunk chunk = withWholeDeflated(parts, s.level, s.window, s.strategy, s.after);
            ASSERT_FALSE(chunk.empty());
            EXRPartLayout part;
            part.width = kWidth;
            part.height = kHeight;
            part.compression = Imf::DWAB_COMPRESSION;
            part.channels = rgbChannels(Imf::HALF, true);
            if (tiles) {
                part.tileWidth = kWidth;
                part.tileHeight = kHeight;
            }
            const std::string path = dir.path("whole.exr");
            writeBytes(path, exrFile(part, {chunk}));
            int channels = 0;
            bool half = false;
            const std::vector<unsigned char> expected = classicRead(path, channels, half);
            QEL::HDRImageData data;
            ASSERT_NO_THROW(QEL::loadEXRImage(path, data));
            const auto* pixels = reinterpret_cast<const unsigned char*>(data.pixelData());
            EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + expected.size()), expected);
        }
}
