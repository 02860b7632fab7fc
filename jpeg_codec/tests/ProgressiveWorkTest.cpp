// Scans of a few bytes over a large frame. An AC code that matches nothing
// consumes no bits, so every later block of its scan would meet the same
// bits again: eleven bytes could make a scan visit every block of the frame,
// and a file hold thousands of such scans. An end-of-band run of 32,767
// blocks takes 15 bits. The blocks a read visits are counted: after such a
// code, or once the data of an interval is spent, the rest of the interval is
// passed over; so are blocks of an end-of-band run with nothing in its band;
// a strict read fails at the code; a frame of more scans than the decoder
// reads is refused; and a sequential frame decodes each component once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_codec/JPEGDecoder.h"
#include "jpeg_codec/JPEGRotate.h"
#include "jpeg_codec/ZVJPEGClasses.h"
#include "jpeg_codec/tests/CostStreams.h"
#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {

struct Shape {
    int width = 1024, height = 1024;
    bool colour = false; // three components sampled alike; else grey
    int acScans = 40; // scans of the first component's AC band
    bool refinement = true; // the AC scans refine (Ah 1); else they are first scans
    int restartInterval = 0;
    int intervalsPerScan = 1; // each AC scan's data: this many intervals, each the one unmatched code
    // DC refinement scans with no data at all, in place of the AC scans.
    bool emptyDcRefinements = false;
    // The AC scans' data: a zero bit for each block (each block's band is
    // empty), in place of the unmatched code.
    bool validData = false;
    // The AC code "0" is an end-of-band run of 2^14 and 14 bits more, and
    // each AC scan's data runs of 32,767 blocks over the whole frame.
    bool endOfBandRuns = false;
};

// Tables whose AC table holds the one code "0": the data byte 0xFE starts
// with "1", which matches nothing. A first DC scan of zero bits (one per
// block: difference 0) covers the frame's store; then the scans.
std::vector<uint8_t> Stream(const Shape& s) {
    std::vector<uint8_t> d = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    d.insert(d.end(), 64, 1);
    const int nf = s.colour ? 3 : 1;
    d.insert(d.end(), {0xFF, 0xC2, 0x00, uint8_t(8 + 3 * nf), 0x08, uint8_t(s.height >> 8), uint8_t(s.height),
                       uint8_t(s.width >> 8), uint8_t(s.width), uint8_t(nf)});
    for (int i = 0; i < nf; ++i) d.insert(d.end(), {uint8_t(i + 1), 0x11, 0x00});
    d.insert(d.end(), {0xFF, 0xC4, 0x00, 2 + 17 + 1 + 17 + 1, 0x00, 1});
    d.insert(d.end(), 15, 0);
    d.push_back(0x00);
    d.insert(d.end(), {0x10, 1});
    d.insert(d.end(), 15, 0);
    d.push_back(s.endOfBandRuns ? 0xE0 : 0x00);
    if (s.restartInterval)
        d.insert(d.end(), {0xFF, 0xDD, 0x00, 0x04, uint8_t(s.restartInterval >> 8), uint8_t(s.restartInterval)});
    d.insert(d.end(), {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * nf), uint8_t(nf)});
    for (int i = 0; i < nf; ++i) d.insert(d.end(), {uint8_t(i + 1), 0x00});
    d.insert(d.end(), {0x00, 0x00, 0x00});
    const size_t blocks = size_t((s.width + 7) / 8) * size_t((s.height + 7) / 8) * size_t(nf);
    const size_t mcus = blocks / size_t(nf);
    const size_t interval = s.restartInterval ? size_t(s.restartInterval) : mcus;
    for (size_t m = 0, rst = 0; m < mcus; m += interval) {
        if (m > 0) d.insert(d.end(), {0xFF, uint8_t(0xD0 + rst++ % 8)});
        d.insert(d.end(), (std::min(interval, mcus - m) * size_t(nf) + 7) / 8, 0x00);
    }
    for (int k = 0; k < s.acScans; ++k) {
        if (s.emptyDcRefinements) {
            // Of every component, interleaved when there are several.
            d.insert(d.end(), {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * nf), uint8_t(nf)});
            for (int i = 0; i < nf; ++i) d.insert(d.end(), {uint8_t(i + 1), 0x00});
            d.insert(d.end(), {0x00, 0x00, 0x10});
            continue;
        }
        d.insert(d.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, uint8_t(s.refinement ? 0x10 : 0x00)});
        if (s.validData) {
            d.insert(d.end(), (mcus + 7) / 8, 0x00);
            continue;
        }
        if (s.endOfBandRuns) {
            // "0" and 14 ones (15 bits) for each run, ones after them: the
            // bytes 0x7F 0xFE 0xFF 0xFB ..., an 0xFF stuffed with a zero.
            std::vector<bool> bits;
            for (size_t run = 0; run < (mcus + 32766) / 32767; ++run) {
                bits.push_back(false);
                bits.insert(bits.end(), 14, true);
            }
            bits.resize((bits.size() + 7) / 8 * 8, true);
            for (size_t i = 0; i < bits.size(); i += 8) {
                uint8_t byte = 0;
                for (size_t k = 0; k < 8; ++k) byte = uint8_t(byte << 1 | bits[i + k]);
                d.push_back(byte);
                if (byte == 0xFF) d.push_back(0x00);
            }
            continue;
        }
        for (int i = 0; i < s.intervalsPerScan; ++i) {
            if (i > 0) d.insert(d.end(), {0xFF, uint8_t(0xD0 + (i - 1) % 8)});
            d.push_back(0xFE);
        }
    }
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

size_t DcBlocks(const Shape& s) {
    return size_t((s.width + 7) / 8) * size_t((s.height + 7) / 8) * size_t(s.colour ? 3 : 1);
}

struct Read {
    int32_t status = 0;
    uint64_t visited = 0;
    int warnings = 0;
    const char* unsupported = nullptr;
};

// One read of `d` by the decoder: pixels (scale 1 or 8 for block scale) into
// one reused band, or the coefficients the rotation takes. handler: -1 none,
// 0 refuses every warning, 1 accepts every warning.
Read ReadOnce(const std::vector<uint8_t>& d, bool strict, int handler, int scale, bool coefficients) {
    InitOnce();
    struct Sink {
        std::vector<uint8_t> band;
        int warnings = 0;
        bool accept = false;
    } sink;
    sink.accept = handler == 1;
    ZVJPEGWarningHandler wh = {&sink, [](void* c, int32_t) {
                                   auto* k = static_cast<Sink*>(c);
                                   ++k->warnings;
                                   return k->accept;
                               }};
    MemorySource source{&d};
    ZVJPEG::JPEGDecoder decoder(ReaderOver(source), ZVJPEGDecodeOptions{uint8_t(scale), uint8_t(scale)}, strict,
                                handler < 0 ? nullptr : &wh);
    ZVJPEG::ClockwiseRotateContentHandler store;
    if (coefficients) decoder.SetContentHandler(&store);
    Read r;
    ZVJPEGHeader header = {};
    r.status = decoder.ReadHeader(&header, nullptr);
    if (r.status == 0) {
        ZVJPEGTiledContentWriter w = {
            &sink, nullptr,
            [](void* c, uint32_t, uint32_t size, ZVJPEGImageContent* ct) {
                LendBand(static_cast<Sink*>(c)->band, size, ct);
                return true;
            },
            nullptr, nullptr};
        r.status = decoder.ReadContent(0, coefficients ? ZVJPEGTiledContentWriter{} : w,
                                       coefficients ? ZVJPEG::JPEGDecoder::Mode::CoefficientsOnly
                                                    : ZVJPEG::JPEGDecoder::Mode::Pixels);
    }
    r.visited = decoder.BlocksVisited();
    r.warnings = sink.warnings;
    r.unsupported = decoder.UnsupportedText();
    return r;
}

struct Mode {
    const char* name;
    bool strict;
    int handler;
    int scale;
    bool coefficients;
};
const Mode kModes[] = {
    {"lenient", false, -1, 1, false},
    {"lenient, warnings accepted", false, 1, 1, false},
    {"lenient, warnings refused", false, 0, 1, false},
    {"strict", true, -1, 1, false},
    {"block scale, lenient", false, -1, 8, false},
    {"block scale, strict", true, -1, 8, false},
    // The rotation's read of its source: strict, into its block store.
    {"coefficients, strict", true, -1, 1, true},
};

} // namespace

TEST(ProgressiveWork, AScanPastACodeThatMatchesNothingVisitsNoMoreBlocks) {
    Shape grey, colour, first, restarts, manyIntervals;
    colour.colour = true;
    first.refinement = false;
    restarts.restartInterval = 100;
    manyIntervals.restartInterval = 1000;
    manyIntervals.intervalsPerScan = 16; // the scan's first 16 intervals each start with the code
    const struct {
        const char* name;
        Shape shape;
        uint64_t perScan; // blocks a scan may visit
    } rows[] = {
        {"grey, refinement scans", grey, 1},
        {"4:4:4 colour, refinement scans of luma", colour, 1},
        {"grey, first scans", first, 1},
        {"grey, a restart interval of 100 blocks, no restart marker", restarts, 1},
        {"grey, 16 intervals of 1,000 blocks each", manyIntervals, 16},
    };
    for (const auto& row : rows) {
        const std::vector<uint8_t> d = Stream(row.shape);
        const uint64_t dc = DcBlocks(row.shape), scans = uint64_t(row.shape.acScans);
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(row.name) + ", " + m.name);
            const Read r = ReadOnce(d, m.strict, m.handler, m.scale, m.coefficients);
            if (m.strict || m.handler == 0) {
                // Refused as a sequential scan's code is: at the first.
                EXPECT_EQ(r.status, ZVJPEG_WARN_BAD_AC_CODE);
                EXPECT_EQ(r.visited, dc + 1);
            } else {
                // Accepted: the image shows what was decoded.
                EXPECT_EQ(r.status, 0);
                EXPECT_LE(r.visited, dc + row.perScan * scans) << "of " << dc + scans * (dc / (row.shape.colour ? 3 : 1));
                if (m.handler == 1) {
                    EXPECT_EQ(uint64_t(r.warnings), row.perScan * scans);
                }
            }
        }
    }
}

// Refinement scans whose end-of-band runs cover a frame of blocks with no AC
// coefficient: a block of such a run reads no correction bit, and a run of
// 32,767 takes 15 bits, so its blocks are passed over, not decoded.
TEST(ProgressiveWork, ARefinementsEndOfBandRunPassesOverEmptyBlocks) {
    Shape runs;
    runs.endOfBandRuns = true;
    const std::vector<uint8_t> d = Stream(runs);
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        const Read r = ReadOnce(d, m.strict, m.handler, m.scale, m.coefficients);
        EXPECT_EQ(r.status, 0);
        // The block each run begins at (one a scan here) reads its code.
        EXPECT_EQ(r.visited, DcBlocks(runs) + uint64_t(runs.acScans)) << "of " << DcBlocks(runs) * uint64_t(1 + runs.acScans);
    }
}

// Scans of a few bytes whose end-of-band runs cover the frame. A first
// scan's run leaves its blocks as they are, and a refinement's reads a bit
// for each coefficient in its band, so blocks with none there read nothing:
// they are passed over without decoding (only the block each run begins at
// reads its code), whatever they hold outside the band, with a restart
// interval too, whether the component's blocks lie in order or within MCUs.
TEST(ProgressiveWork, EndOfBandRunsPassOverBlocksWithNothingInTheBand) {
    using zvcost::Kind;
    zvcost::Frame grey, restarts, narrow, colour, colourRestarts, colourNarrow;
    restarts.restartInterval = 1000; // not a whole number of runs
    narrow.width = 8; // a block a row
    narrow.height = 8192;
    colour.components = 3;
    colour.luma420 = true; // the interleaved DC scan puts luma's blocks in MCUs of four
    colourRestarts = colour;
    colourRestarts.restartInterval = 1000;
    colourNarrow = colour;
    colourNarrow.width = 24; // luma 3 blocks a row in MCUs of 2 x 2, the last MCU half beyond the image
    colourNarrow.height = 4096;
    const struct {
        const char* name;
        zvcost::Frame frame;
        Kind kind;
        int coefficientScans; // first scans giving every block a coefficient
    } rows[] = {
        {"grey, refinements over empty blocks, restart interval", restarts, Kind::RefineEmpty, 0},
        {"grey, refinements of 2..63 over a coefficient at 1", grey, Kind::RefineAboveBand, 1},
        {"grey, the same with a restart interval", restarts, Kind::RefineAboveBand, 1},
        {"grey, refinements of 2..62 between coefficients at 1 and 63", grey, Kind::RefineBetween, 2},
        {"grey, first scans, restart interval", restarts, Kind::FirstRuns, 0},
        {"4:2:0, refinements of luma's 2..63 over a coefficient at 1", colour, Kind::RefineAboveBand, 1},
        {"4:2:0, the same with a restart interval", colourRestarts, Kind::RefineAboveBand, 1},
        {"4:2:0, first scans, restart interval", colourRestarts, Kind::FirstRuns, 0},
        {"grey, 8 samples wide, refinements of 2..63", narrow, Kind::RefineAboveBand, 1},
        {"4:2:0, 24 samples wide, refinements of luma's 2..63", colourNarrow, Kind::RefineAboveBand, 1},
        {"4:2:0, 24 samples wide, refinements over empty blocks", colourNarrow, Kind::RefineEmpty, 0},
    };
    constexpr int kScans = 40;
    for (const auto& row : rows) {
        const std::vector<uint8_t> d = zvcost::Progressive(row.frame, row.kind, kScans);
        const uint64_t blocks = zvcost::OwnBlocks(row.frame, 0), runs = zvcost::RunsPerScan(row.frame);
        const uint64_t decoded = zvcost::DcUnits(row.frame) + uint64_t(row.coefficientScans) * blocks + kScans * runs;
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(row.name) + ", " + m.name);
            const Read r = ReadOnce(d, m.strict, m.handler, m.scale, m.coefficients);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.visited, decoded) << "of " << decoded + kScans * (blocks - runs);
        }
    }
}

// Scans whose data is spent before their first block (DC refinements of no
// data, of one component or interleaved): with the warning accepted, each
// ends there (an interleaved one with the MCU at hand).
TEST(ProgressiveWork, AScanWhoseDataIsSpentVisitsNoMoreBlocks) {
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "4:4:4 colour, interleaved" : "grey");
        Shape empty;
        empty.emptyDcRefinements = true;
        empty.colour = colour;
        const std::vector<uint8_t> d = Stream(empty);
        const uint64_t perScan = colour ? 3 : 1;
        const Read accepted = ReadOnce(d, false, 1, 1, false);
        EXPECT_EQ(accepted.status, 0);
        EXPECT_EQ(accepted.warnings, empty.acScans);
        EXPECT_LE(accepted.visited, DcBlocks(empty) + perScan * uint64_t(empty.acScans));
        const Read strict = ReadOnce(d, true, -1, 1, false);
        EXPECT_EQ(strict.status, ZVJPEG_WARN_DATA_ENDED);
        EXPECT_EQ(strict.visited, DcBlocks(empty) + 1);
    }
}

// A frame of more scans than the decoder reads is refused when its first
// scan past the bound begins, in every read mode and through the class layer
// and the rotation, as not supported (valid streams of that many scans
// exist); one at the bound is read.
TEST(ProgressiveWork, AFramePastTheScanBoundIsRefusedWithItsReason) {
    const int most = ZVJPEG::JPEGDecoder::kMostScans;
    const char* const reason = "not supported: a frame of more than 100 scans";
    ASSERT_NE(std::string(reason).find(" " + std::to_string(most) + " "), std::string::npos);
    Shape at, past;
    at.width = at.height = past.width = past.height = 64;
    at.validData = past.validData = true;
    at.acScans = most - 1; // and the DC scan
    past.acScans = most;
    const std::vector<uint8_t> within = Stream(at), beyond = Stream(past);
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(ReadOnce(within, m.strict, m.handler, m.scale, m.coefficients).status, 0);
        const Read r = ReadOnce(beyond, m.strict, m.handler, m.scale, m.coefficients);
        EXPECT_EQ(r.status, ZVJPEG_ERR_SOS);
        ASSERT_NE(r.unsupported, nullptr);
        EXPECT_STREQ(r.unsupported, reason);
    }
    InitOnce();
    try {
        ZVJPEG::Decoder decoder(beyond.data(), unsigned(beyond.size()), ZVJPEGDecodeOptions{1, 1}, true, nullptr);
        const ZVJPEGHeader header = decoder.ReadHeader(nullptr);
        std::vector<uint8_t> pixels(size_t(header.width) * header.height);
        ZVJPEGImageContent content = {};
        content.planes[0] = pixels.data();
        content.pixelStride = 1;
        content.rowStride = header.width;
        content.channelCount = 1;
        decoder.ReadContent(ZVJPEG_CS_GREY, content);
        ADD_FAILURE() << "a frame of " << most + 1 << " scans was read";
    } catch (const ZVJPEG::Exception& e) {
        EXPECT_EQ(e.Status(), ZVJPEG_ERR_SOS);
        EXPECT_TRUE(e.NotSupported());
        EXPECT_STREQ(e.what(), reason);
    }
    // The rotation refuses a progressive source before its scans (a
    // sequential frame codes each component in one scan, so has at most four).
    MemorySource source{&beyond};
    VectorSink sink;
    ZVJPEGRotateOptions o;
    ZVJPEGRotateOptionsInitDefault(&o);
    EXPECT_EQ(ZVJPEGRotateImage(ReaderOver(source), sink.Writer(), o), ZVJPEG_ERR_ROTATE_REFUSED);
    EXPECT_TRUE(sink.bytes.empty());
}

// A sequential frame codes each component in exactly one scan. A second
// scan of a component already decoded is refused as damaged at its header,
// before any of its blocks: with every component it would decode and output
// the whole frame again (a scan of one byte can), and with fewer it would
// replace the image with one of its components alone.
TEST(SequentialWork, AComponentIsDecodedInOneScanOnly) {
    zvcost::Frame grey, colour;
    grey.width = grey.height = colour.width = colour.height = 64;
    grey.progressive = colour.progressive = false;
    colour.components = 3;
    colour.luma420 = true;
    const uint64_t greyBlocks = zvcost::OwnBlocks(grey, 0);
    const uint64_t colourBlocks = zvcost::OwnBlocks(colour, 0) + zvcost::OwnBlocks(colour, 1) + zvcost::OwnBlocks(colour, 2);
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        int32_t status;
        uint64_t visited;
    } rows[] = {
        {"grey, two scans of every component", zvcost::Sequential(grey, zvcost::ScansOfAll(grey, 2)), ZVJPEG_ERR_SOS,
         greyBlocks},
        {"4:2:0, two scans of every component", zvcost::Sequential(colour, zvcost::ScansOfAll(colour, 2)),
         ZVJPEG_ERR_SOS, colourBlocks},
        {"4:2:0, every component, then luma alone", zvcost::Sequential(colour, {{0, 1, 2}, {0}}), ZVJPEG_ERR_SOS,
         colourBlocks},
        {"4:2:0, each alone, then luma again", zvcost::Sequential(colour, {{0}, {1}, {2}, {0}}), ZVJPEG_ERR_SOS,
         colourBlocks},
        {"4:2:0, luma, chroma interleaved, then one chroma again", zvcost::Sequential(colour, {{0}, {1, 2}, {2}}),
         ZVJPEG_ERR_SOS, colourBlocks},
        {"4:2:0, each alone", zvcost::Sequential(colour, {{0}, {1}, {2}}), 0, colourBlocks},
        {"4:2:0, luma alone, chroma interleaved", zvcost::Sequential(colour, {{0}, {1, 2}}), 0, colourBlocks},
    };
    for (const auto& row : rows)
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(row.name) + ", " + m.name);
            const Read r = ReadOnce(row.data, m.strict, m.handler, m.scale, m.coefficients);
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(r.visited, row.visited);
        }
    // The rotation's read stops at the second scan's header.
    const std::vector<uint8_t> twice = rows[0].data;
    MemorySource source{&twice};
    VectorSink sink;
    ZVJPEGRotateOptions o;
    ZVJPEGRotateOptionsInitDefault(&o);
    EXPECT_EQ(ZVJPEGRotateImage(ReaderOver(source), sink.Writer(), o), ZVJPEG_ERR_SOS);
    EXPECT_TRUE(sink.bytes.empty());
}

// A restart interval of one MCU and scans of every component of one data
// byte each: after the first MCU the restart check meets the next scan's
// header. The frame's other MCUs have no data: missing, reported as such
// (the read stops there unless a warning handler accepts it, and then the
// next scan of the same components is refused), not decoded as zero.
TEST(SequentialWork, AScanThatEndsBeforeItsLastRestartIntervalIsMissingData) {
    zvcost::Frame grey, colour;
    grey.width = grey.height = 256;
    colour.width = 200;
    colour.height = 136;
    grey.progressive = colour.progressive = false;
    grey.restartInterval = colour.restartInterval = 1;
    colour.components = 3;
    for (const zvcost::Frame& f : {grey, colour}) {
        const std::vector<uint8_t> d = zvcost::Sequential(f, zvcost::ScansOfAll(f, 100), 1);
        const uint64_t firstMcu = uint64_t(f.components);
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(f.components == 1 ? "grey, " : "colour, ") + m.name);
            const Read r = ReadOnce(d, m.strict, m.handler, m.scale, m.coefficients);
            EXPECT_EQ(r.status, m.handler == 1 ? ZVJPEG_ERR_SOS : ZVJPEG_WARN_DATA_ENDED);
            EXPECT_EQ(r.visited, firstMcu);
            if (m.handler >= 0) {
                EXPECT_EQ(r.warnings, 1);
            }
        }
    }
}
