// Sequential scans whose Huffman codes match nothing in their tables. Such a
// code consumes no bits, so a scan that went on past it would visit every
// block of the declared frame (65,535 x 65,535 in 148 bytes) without the
// data ever running out, only to fail at the end: the read stops at the
// first code it cannot accept, and asks for no band after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_codec/JPEGDecoder.h"
#include "jpeg_codec/JPEGRotate.h"
#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {

struct Shape {
    int width = 65535, height = 65535;
    bool colour = false; // three components, luma sampled 2 x 2; else grey
    bool eachAlone = false; // one scan per component (the frame's first only)
    int restartInterval = 0;
    // The DC table codes both one-bit codes, so that only the AC codes
    // match nothing; else it codes "0" alone and the first DC code fails.
    bool dcMatches = false;
    size_t dataBytes = 12; // of stuffed 0xFF: all ones
};

// Quantisation table, frame, one-bit Huffman codes (AC: "0" ends the
// block), the scan and its data of all ones, EOI.
std::vector<uint8_t> Stream(const Shape& s) {
    std::vector<uint8_t> d = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    d.insert(d.end(), 64, 1);
    const int nf = s.colour ? 3 : 1;
    d.insert(d.end(), {0xFF, 0xC0, 0x00, uint8_t(8 + 3 * nf), 0x08, uint8_t(s.height >> 8), uint8_t(s.height),
                       uint8_t(s.width >> 8), uint8_t(s.width), uint8_t(nf)});
    for (int i = 0; i < nf; ++i) d.insert(d.end(), {uint8_t(i + 1), uint8_t(s.colour && i == 0 ? 0x22 : 0x11), 0x00});
    const uint8_t dcCodes = s.dcMatches ? 2 : 1;
    d.insert(d.end(), {0xFF, 0xC4, 0x00, uint8_t(2 + 17 + dcCodes + 17 + 1), 0x00, dcCodes});
    d.insert(d.end(), 15, 0);
    d.insert(d.end(), dcCodes, 0x00);
    d.insert(d.end(), {0x10, 1});
    d.insert(d.end(), 15, 0);
    d.push_back(0x00);
    if (s.restartInterval)
        d.insert(d.end(), {0xFF, 0xDD, 0x00, 0x04, uint8_t(s.restartInterval >> 8), uint8_t(s.restartInterval)});
    const int ns = s.eachAlone ? 1 : nf;
    d.insert(d.end(), {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * ns), uint8_t(ns)});
    for (int i = 0; i < ns; ++i) d.insert(d.end(), {uint8_t(i + 1), 0x00});
    d.insert(d.end(), {0x00, 0x3F, 0x00});
    for (size_t i = 0; i < s.dataBytes / 2; ++i) d.insert(d.end(), {0xFF, 0x00});
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

struct Row {
    const char* name;
    Shape shape;
    // Status of a read that refuses what it cannot accept (strict, or a
    // warning handler that refuses).
    int32_t refused;
    // The read goes on, by design, when a warning is accepted: a bad AC code
    // ends its block.
    bool goesOnWhenAccepted;
};

Shape Grey() {
    return {};
}
Shape Colour() {
    Shape s;
    s.colour = true;
    return s;
}
Shape WithRestarts() {
    Shape s;
    s.restartInterval = 1;
    return s;
}
Shape Buffered() {
    Shape s;
    s.dataBytes = 4096; // the bit reader's unchecked form runs over 1 KB or more
    return s;
}
// Sequential in several scans: the frame's data must cover its store.
Shape EachAlone() {
    Shape s;
    s.width = s.height = 512;
    s.colour = true;
    s.eachAlone = true;
    s.dataBytes = 8192;
    return s;
}
// A bit for each of the 1,024 blocks and a byte more, so that every AC code
// read is data.
Shape BadACOnly() {
    Shape s;
    s.width = s.height = 256;
    s.dcMatches = true;
    s.dataBytes = 2 * 129;
    return s;
}

const Row kRows[] = {
    {"grey", Grey(), ZVJPEG_ERR_HUFFMAN, false},
    {"4:2:0", Colour(), ZVJPEG_ERR_HUFFMAN, false},
    {"restart interval of one MCU", WithRestarts(), ZVJPEG_ERR_HUFFMAN, false},
    {"4 KB of data", Buffered(), ZVJPEG_ERR_HUFFMAN, false},
    {"each component in its own scan", EachAlone(), ZVJPEG_ERR_HUFFMAN, false},
    {"AC codes only", BadACOnly(), ZVJPEG_WARN_BAD_AC_CODE, true},
};

struct Read {
    int32_t status = 0;
    int bands = 0; // tiles asked for
    int allBands = 0; // bands of the output
};

// handler: -1 none, 0 refuses every warning, 1 accepts every warning.
Read ReadBands(const std::vector<uint8_t>& d, bool lenient, int handler, int scale) {
    InitOnce();
    struct Sink {
        std::vector<uint8_t> band;
        int bands = 0;
        int bandHeight = 1;
    } sink;
    bool accept = handler == 1;
    ZVJPEGWarningHandler wh = {&accept, [](void* c, int32_t) { return *static_cast<bool*>(c); }};
    ZVJPEGDecodeOptions o = {uint8_t(scale), uint8_t(scale)};
    ZVJPEGDecoderHandle h = nullptr;
    Read r;
    EXPECT_EQ(ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, lenient, handler < 0 ? nullptr : &wh, &h),
              0);
    ZVJPEGHeader hd = {};
    r.status = ZVJPEGDecoderReadHeader(h, nullptr, &hd);
    if (r.status == 0) {
        ZVJPEGTiledContentWriter w = {
            &sink,
            [](void* c, int32_t bandHeight, int32_t) {
                static_cast<Sink*>(c)->bandHeight = bandHeight;
                return true;
            },
            [](void* c, uint32_t, uint32_t size, ZVJPEGImageContent* ct) {
                auto* k = static_cast<Sink*>(c);
                ++k->bands;
                LendBand(k->band, size, ct);
                return true;
            },
            nullptr, nullptr};
        r.status = ZVJPEGDecoderReadTiledContent(h, 0, w);
        r.allBands = (hd.height + sink.bandHeight - 1) / sink.bandHeight;
    }
    ZVJPEGDecoderRelease(h);
    r.bands = sink.bands;
    return r;
}

} // namespace

TEST(UnmatchedCodes, TheReadStopsAtTheFirstCodeItCannotAccept) {
    EXPECT_EQ(Stream(Grey()).size(), 148u);
    const struct {
        const char* name;
        bool lenient;
        int handler;
        int scale;
    } modes[] = {
        {"strict", false, -1, 1},
        {"lenient", true, -1, 1},
        {"lenient, warnings accepted", true, 1, 1},
        {"lenient, warnings refused", true, 0, 1},
        {"block scale, strict", false, -1, 8},
    };
    for (const Row& row : kRows) {
        const std::vector<uint8_t> d = Stream(row.shape);
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(row.name) + ", " + m.name);
            const Read r = ReadBands(d, m.lenient, m.handler, m.scale);
            // Without a handler a lenient read accepts a bad AC code.
            const bool accepted = m.lenient && m.handler != 0;
            if (row.goesOnWhenAccepted && accepted) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.bands, r.allBands);
            } else {
                EXPECT_EQ(r.status, row.refused);
                EXPECT_LE(r.bands, 1) << "of " << r.allBands;
            }
        }
    }
}

// The rotation decodes its source in strict mode into its block store: the
// first code that matches nothing fails it before any block is stored.
TEST(UnmatchedCodes, TheRotationStopsAtTheFirstCodeItCannotAccept) {
    Shape grey = Grey(), colour = Colour();
    grey.width = grey.height = colour.width = colour.height = 16384;
    const Row rows[] = {
        {"grey", grey, ZVJPEG_ERR_HUFFMAN, false},
        {"4:2:0", colour, ZVJPEG_ERR_HUFFMAN, false},
        {"AC codes only", BadACOnly(), ZVJPEG_WARN_BAD_AC_CODE, false},
    };
    InitOnce();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> d = Stream(row.shape);
        // Its source read, as the rotation makes it, with its block store.
        MemorySource source{&d};
        ZVJPEG::ClockwiseRotateContentHandler store;
        ZVJPEG::JPEGDecoder decoder(ReaderOver(source), ZVJPEGDecodeOptions{1, 1}, true, nullptr);
        decoder.SetContentHandler(&store);
        ZVJPEGHeader header = {};
        ASSERT_EQ(decoder.ReadHeader(&header, nullptr), 0);
        EXPECT_EQ(decoder.ReadContent(0, ZVJPEGTiledContentWriter{}, ZVJPEG::JPEGDecoder::Mode::CoefficientsOnly),
                  row.refused);
        // A band of the source: one row of MCUs.
        const size_t bandBlocks = row.shape.colour ? size_t(header.width + 15) / 16 * 6 : size_t(header.width + 7) / 8;
        EXPECT_LT(store.blocksReceived_, bandBlocks) << "of " << store.blocksExpected_;
        // And through the rotation itself.
        MemorySource again{&d};
        VectorSink sink;
        ZVJPEGRotateOptions o;
        ZVJPEGRotateOptionsInitDefault(&o);
        o.rotation = 1;
        EXPECT_EQ(ZVJPEGRotateImage(ReaderOver(again), sink.Writer(), o), row.refused);
        EXPECT_TRUE(sink.bytes.empty());
    }
}
