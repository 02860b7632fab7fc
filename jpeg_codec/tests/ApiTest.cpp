#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstring>
#include <random>

#include "jpeg_codec/ZVJPEGClasses.h"
#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {

std::vector<uint8_t> SmallJpeg(int w = 32, int h = 24, int channels = 3, bool progressive = false) {
    Image img = MakePhoto(w, h, channels, 2);
    TurboParams p;
    p.inSpace = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    p.jpegSpace = channels == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    p.h[0] = p.v[0] = channels == 3 ? 2 : 1;
    p.progressive = progressive;
    return TurboEncode(img, p);
}

int32_t HeaderOf(const std::vector<uint8_t>& d, ZVJPEGHeader* hd = nullptr) {
    InitOnce();
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEGDecoderHandle h = nullptr;
    EXPECT_EQ(ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h), 0);
    ZVJPEGHeader local = {};
    int32_t s = ZVJPEGDecoderReadHeader(h, nullptr, hd ? hd : &local);
    ZVJPEGDecoderRelease(h);
    return s;
}

// Finds the offset of the first marker segment with this code.
size_t Find(const std::vector<uint8_t>& d, int marker) {
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == marker) return i;
    return 0;
}

TEST(Interface, OptionInitialisers) {
    ZVJPEGDecodeOptions d = {7, 7};
    EXPECT_EQ(ZVJPEGDecodeOptionsInitDefault(&d), 0);
    EXPECT_EQ(d.scaleX, 1);
    EXPECT_EQ(d.scaleY, 1);
    ZVJPEGEncodeOptions e = {1, 2, 3};
    EXPECT_EQ(ZVJPEGEncodeOptionsInitDefault(&e), 0);
    EXPECT_EQ(e.quality, 8);
    EXPECT_EQ(e.frameType, 0u);
    EXPECT_EQ(e.huffmanMode, 0);
    ZVJPEGRotateOptions r = {};
    EXPECT_EQ(ZVJPEGRotateOptionsInitDefault(&r), 0);
    EXPECT_EQ(r.rotation, 1);
    EXPECT_EQ(r.encodeOptions.quality, 8);
    EXPECT_EQ(ZVJPEGDecodeOptionsInitDefault(nullptr), ZVJPEG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ZVJPEGEncodeOptionsInitDefault(nullptr), ZVJPEG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ZVJPEGRotateOptionsInitDefault(nullptr), ZVJPEG_ERR_INVALID_ARGUMENT);
    ZVJPEGHeader hd;
    ZVJPEGImageContent c = {};
    EXPECT_EQ(ZVJPEGDecoderReadHeader(nullptr, nullptr, &hd), ZVJPEG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ZVJPEGDecoderReadContent(nullptr, 1, c), ZVJPEG_ERR_INVALID_ARGUMENT);
    ZVJPEGDecoderRelease(nullptr);
    ZVJPEGEncoderRelease(nullptr);
}

TEST(Interface, HeaderTwiceAndColourSpaceChecks) {
    InitOnce();
    auto d = SmallJpeg();
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEGDecoderHandle h = nullptr;
    ASSERT_EQ(ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h), 0);
    ZVJPEGHeader hd = {};
    EXPECT_EQ(ZVJPEGDecoderReadHeader(h, nullptr, &hd), 0);
    EXPECT_EQ(hd.width, 32);
    EXPECT_EQ(hd.height, 24);
    EXPECT_EQ(hd.componentCount, 3);
    EXPECT_EQ(hd.colorSpace, 1);
    ZVJPEGHeader second = {};
    EXPECT_EQ(ZVJPEGDecoderReadHeader(h, nullptr, &second), 0);
    EXPECT_EQ(second.width, 0);
    std::vector<uint8_t> px(32 * 24 * 4);
    ZVJPEGImageContent c = {{px.data(), px.data() + 1, px.data() + 2, px.data() + 3}, 4, 32 * 4, 4};
    EXPECT_EQ(ZVJPEGDecoderReadContent(h, 3, c), ZVJPEG_ERR_INVALID_ARGUMENT);
    // Three components cannot become CMYK: an error, not an unwritten buffer.
    EXPECT_EQ(ZVJPEGDecoderReadContent(h, 4, c), ZVJPEG_ERR_INVALID_ARGUMENT);
    ZVJPEGDecoderRelease(h);
}

TEST(Interface, OutputBufferChannelsAndPlanesAreChecked) {
    auto d = SmallJpeg();
    std::vector<uint8_t> px(32 * 24 * 3);
    struct Probe {
        ZVJPEGImageContent c;
        int32_t cs;
    };
    const Probe probes[] = {
        {{{px.data(), px.data() + 1, px.data() + 2, nullptr}, 3, 96, 2}, 1}, // too few channels
        {{{px.data(), nullptr, px.data() + 2, nullptr}, 3, 96, 3}, 1}, // missing plane
        {{{px.data(), px.data() + 1, px.data() + 2, nullptr}, 3, 96, 5}, 1}, // impossible count
    };
    for (const Probe& p : probes) {
        ZVJPEGDecoderHandle h = nullptr;
        ZVJPEGDecodeOptions o = {1, 1};
        ASSERT_EQ(ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h), 0);
        EXPECT_EQ(ZVJPEGDecoderReadContent(h, p.cs, p.c), ZVJPEG_ERR_INVALID_ARGUMENT);
        ZVJPEGDecoderRelease(h);
    }
}

TEST(Interface, MemoryReaderPiecesAndRelease) {
    InitOnce();
    std::vector<uint8_t> block(10000, 0x11);
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEGDecoderHandle h = nullptr;
    // The memory reader is reached through the stream: 10,000 bytes of no
    // markers are read in pieces and the header read finds no frame.
    ASSERT_EQ(ZVJPEGDecoderCreateUsingData(block.data(), unsigned(block.size()), o, true, nullptr, &h), 0);
    ZVJPEGHeader hd;
    EXPECT_EQ(ZVJPEGDecoderReadHeader(h, nullptr, &hd), ZVJPEG_ERR_NO_FRAME);
    ZVJPEGDecoderRelease(h);
    // A caller's reader is released once with the decoder.
    struct R {
        int releases = 0;
    } r;
    ZVJPEGReader rd = {&r, nullptr, [](void*, void*, unsigned, unsigned* g) { if (g) *g = 0; return false; },
                       [](void* c) { static_cast<R*>(c)->releases++; }};
    ASSERT_EQ(ZVJPEGDecoderCreate(rd, o, true, nullptr, &h), 0);
    ZVJPEGDecoderRelease(h);
    EXPECT_EQ(r.releases, 1);
}

TEST(Interface, WideRowsBeyondSixteenBitStride) {
    InitOnce();
    const int w = 21846, hgt = 8; // 65,538 bytes per RGB row
    Image img = MakePhoto(w, hgt, 3);
    VectorSink sink;
    ZVJPEGEncodeOptions o = {8, 0, 0};
    ZVJPEGEncoderHandle eh = nullptr;
    ASSERT_EQ(ZVJPEGEncoderCreate(sink.Writer(), o, &eh), 0);
    ZVJPEGImageContent c = {{img.pixels.data(), img.pixels.data() + 1, img.pixels.data() + 2, nullptr}, 3, uint32_t(w * 3), 3};
    ASSERT_EQ(ZVJPEGEncoderWriteContent(eh, uint32_t(hgt) << 16 | uint32_t(w), 3, 1, c), 0);
    ZVJPEGEncoderRelease(eh);
    Image ours, ref;
    ASSERT_EQ(OurDecode(sink.bytes, 1, ours), 0);
    ASSERT_TRUE(TurboDecode(sink.bytes, JCS_RGB, ref));
    EXPECT_LE(Compare(ours, ref).maxDiff, 6);
    EXPECT_LE(Compare(ours, img).meanDiff, 6.0);
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    int32_t expect;
};

std::vector<uint8_t> Patched(int marker, size_t offset, uint8_t value) {
    auto d = SmallJpeg();
    size_t at = Find(d, marker);
    d[at + offset] = value;
    return d;
}

const StreamCase kStreams[] = {
    {"soi_eoi_only", [] { return std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9, 0, 0}; }, ZVJPEG_ERR_NO_FRAME},
    {"lossless_sof3", [] { return Patched(0xC0, 1, 0xC3); }, ZVJPEG_ERR_SOF},
    {"arithmetic_sof9", [] { return Patched(0xC0, 1, 0xC9); }, ZVJPEG_ERR_SOF},
    {"twelve_bit", [] { return Patched(0xC0, 4, 12); }, ZVJPEG_ERR_SOF},
    {"hierarchical_dhp", [] { return Patched(0xDB, 1, 0xDE); }, ZVJPEG_ERR_SOF},
    {"component_id_above_4_ok", [] {
         auto d = Patched(0xC0, 10, 'Y');
         d[Find(d, 0xDA) + 5] = 'Y';
         return d;
     },
     0},
    {"sampling_0", [] { return Patched(0xC0, 11, 0x20); }, ZVJPEG_ERR_SOF},
    {"sampling_5", [] { return Patched(0xC0, 11, 0x51); }, ZVJPEG_ERR_SOF},
    {"components_0", [] { return Patched(0xC0, 9, 0); }, ZVJPEG_ERR_COMPONENTS},
    {"width_0", [] {
         auto d = Patched(0xC0, 7, 0);
         d[Find(d, 0xC0) + 8] = 0;
         return d;
     },
     ZVJPEG_ERR_NO_FRAME},
    {"dqt_table_4", [] { return Patched(0xDB, 4, 0x04); }, ZVJPEG_ERR_DQT_TABLE},
    {"dqt_precision_2", [] { return Patched(0xDB, 4, 0x20); }, ZVJPEG_ERR_DQT_PRECISION},
    {"dqt_16bit_short", [] { return Patched(0xDB, 4, 0x10); }, ZVJPEG_ERR_DQT_SHORT},
    {"dht_class_2", [] { return Patched(0xC4, 4, 0x20); }, ZVJPEG_ERR_HUFFMAN},
    {"no_soi", [] {
         auto d = SmallJpeg();
         return std::vector<uint8_t>(d.begin() + 2, d.end());
     },
     ZVJPEG_ERR_NO_FRAME},
    {"bytes_before_soi", [] {
         auto d = SmallJpeg();
         d.insert(d.begin(), 0x00);
         return d;
     },
     ZVJPEG_ERR_NO_FRAME},
    // 3x3 + 1 + 1 blocks in one interleaved MCU.
    {"eleven_blocks_per_mcu", [] { return Patched(0xC0, 11, 0x33); }, ZVJPEG_ERR_SOS},
};
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedHeader : public ::testing::TestWithParam<StreamCase> {};
TEST_P(MalformedHeader, GivesItsStatus) {
    auto d = GetParam().make();
    int32_t s = HeaderOf(d);
    if (s == 0) {
        Image out;
        s = OurDecode(d, 0, out, false);
    }
    EXPECT_EQ(s, GetParam().expect);
}
INSTANTIATE_TEST_SUITE_P(Streams, MalformedHeader, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// Streams this codec does not decode are told apart from corrupt ones,
// through the detail query and the class layer's exception.
TEST(FailureDetail, NotSupportedIsNotCorrupt) {
    struct Probe {
        std::vector<uint8_t> data;
        int32_t kind;
    };
    const Probe probes[] = {
        {Patched(0xC0, 4, 12), ZVJPEG_FAILURE_UNSUPPORTED}, // 12-bit samples
        {Patched(0xC0, 1, 0xC3), ZVJPEG_FAILURE_UNSUPPORTED}, // lossless
        {Patched(0xC0, 1, 0xC9), ZVJPEG_FAILURE_UNSUPPORTED}, // arithmetic coding
        {Patched(0xDB, 1, 0xDE), ZVJPEG_FAILURE_UNSUPPORTED}, // hierarchical
        {Patched(0xC0, 6, 0), ZVJPEG_FAILURE_UNSUPPORTED}, // height 0: left to a DNL segment
        {Patched(0xC0, 8, 0), ZVJPEG_FAILURE_CORRUPT}, // width 0
        {Patched(0xC0, 11, 0x51), ZVJPEG_FAILURE_CORRUPT}, // sampling factor 5
        {Patched(0xDB, 4, 0x04), ZVJPEG_FAILURE_CORRUPT}, // DQT table 4
        {SmallJpeg(), ZVJPEG_FAILURE_NONE},
    };
    InitOnce();
    for (const Probe& p : probes) {
        ZVJPEGDecodeOptions o = {1, 1};
        ZVJPEGDecoderHandle h = nullptr;
        ASSERT_EQ(ZVJPEGDecoderCreateUsingData(p.data.data(), unsigned(p.data.size()), o, false, nullptr, &h), 0);
        ZVJPEGHeader hd;
        int32_t s = ZVJPEGDecoderReadHeader(h, nullptr, &hd);
        EXPECT_EQ(s != 0, p.kind != ZVJPEG_FAILURE_NONE);
        const char* text = nullptr;
        EXPECT_EQ(ZVJPEGDecoderFailureDetail(h, &text), p.kind);
        ASSERT_NE(text, nullptr);
        if (p.kind == ZVJPEG_FAILURE_UNSUPPORTED) {
            EXPECT_EQ(std::string(text).rfind("not supported", 0), 0u) << text;
        }
        ZVJPEGDecoderRelease(h);
        try {
            ZVJPEG::Decoder dec(p.data.data(), unsigned(p.data.size()), o, false, nullptr);
            dec.ReadHeader(nullptr);
            EXPECT_EQ(p.kind, ZVJPEG_FAILURE_NONE);
        } catch (const ZVJPEG::Exception& e) {
            EXPECT_EQ(e.Kind(), p.kind);
            EXPECT_EQ(e.NotSupported(), p.kind == ZVJPEG_FAILURE_UNSUPPORTED);
            EXPECT_STREQ(e.what(), text);
        }
    }
    EXPECT_EQ(ZVJPEGDecoderFailureDetail(nullptr, nullptr), ZVJPEG_ERR_INVALID_ARGUMENT);
}

// A DHT segment longer than the 4,096-byte input buffer (legal: one segment
// may define tables again and again) decodes like the original stream.
TEST(Decoding, LongTableSegmentsAreAccepted) {
    auto d = SmallJpeg(48, 32);
    size_t at = Find(d, 0xC4);
    size_t len = size_t(d[at + 2]) << 8 | d[at + 3];
    std::vector<uint8_t> tables(d.begin() + at + 4, d.begin() + at + 2 + len);
    std::vector<uint8_t> longer = {0xFF, 0xC4, 0, 0};
    while (longer.size() < 9000) longer.insert(longer.end(), tables.begin(), tables.end());
    longer[2] = uint8_t((longer.size() - 2) >> 8);
    longer[3] = uint8_t(longer.size() - 2);
    ASSERT_LT(longer.size() - 2, 65536u);
    auto patched = d;
    patched.erase(patched.begin() + at, patched.begin() + at + 2 + len);
    patched.insert(patched.begin() + at, longer.begin(), longer.end());
    Image a, b;
    ASSERT_EQ(OurDecode(d, 1, a, false), 0);
    ASSERT_EQ(OurDecode(patched, 1, b, false), 0);
    EXPECT_EQ(a.pixels, b.pixels);
    // The same through a reader without skip, which reads every byte.
    std::vector<uint8_t> rotated;
    MemorySource src{&patched};
    VectorSink sink;
    ZVJPEGRotateOptions ro;
    ZVJPEGRotateOptionsInitDefault(&ro);
    ro.rotation = 0;
    EXPECT_EQ(ZVJPEGRotateImage(ReaderOver(src, false), sink.Writer(), ro), 0);
}

TEST(Decoding, ScanErrorsAndTruncation) {
    auto d = SmallJpeg(64, 64);
    Image out;
    auto bad = d;
    bad[Find(bad, 0xDA) + 5] = 9; // SOS names component 9
    EXPECT_EQ(OurDecode(bad, 1, out), ZVJPEG_ERR_SOS);
    auto noTable = d;
    noTable[Find(noTable, 0xDA) + 6] = 0x33; // tables 3 were never defined
    EXPECT_EQ(OurDecode(noTable, 1, out), ZVJPEG_ERR_HUFFMAN);
    auto cut = std::vector<uint8_t>(d.begin(), d.begin() + Find(d, 0xDA) + 60);
    EXPECT_EQ(OurDecode(cut, 1, out, false), ZVJPEG_WARN_DATA_ENDED);
    // Lenient without a warning handler: the missing data is reported too.
    EXPECT_EQ(OurDecode(cut, 1, out, true), ZVJPEG_WARN_DATA_ENDED);
    auto prog = SmallJpeg(64, 64, 3, true);
    auto se = prog;
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) pos = Find(std::vector<uint8_t>(se.begin() + pos + 2, se.end()), 0xDA) + pos + 2;
    // Se of a later scan above 63.
    se[pos + 2 + ((se[pos + 2] << 8) | se[pos + 3]) - 2] = 70;
    EXPECT_EQ(OurDecode(se, 1, out), ZVJPEG_ERR_SOS);
    auto cutHeader = std::vector<uint8_t>(d.begin(), d.begin() + Find(d, 0xC4) + 10);
    EXPECT_NE(OurDecode(cutHeader, 1, out, true), 0);
}

TEST(Decoding, CorruptedStreamsNeverCrash) {
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> sources = {SmallJpeg(40, 40), SmallJpeg(40, 40, 3, true), SmallJpeg(33, 17, 1)};
    for (auto& src : sources)
        for (int iter = 0; iter < 150; ++iter) {
            auto d = src;
            int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f) d[rng() % d.size()] = uint8_t(rng());
            if (rng() % 3 == 0) d.resize(rng() % d.size());
            Image out;
            for (int cs : {0, 1, 2}) OurDecode(d, cs, out, iter % 2 == 0);
            std::vector<uint8_t> rotated;
            Coefficients c;
            c.h = {1, 1, 1, 1};
            c.v = {1, 1, 1, 1};
            ZVJPEGRotateOptions o;
            ZVJPEGRotateOptionsInitDefault(&o);
            VectorSink sink;
            MemorySource s{&d};
            ZVJPEGReader r = ReaderOver(s, false);
            ZVJPEGRotateImage(r, sink.Writer(), o);
        }
    SUCCEED();
}

TEST(Decoding, BlockScaleReportsPaddedBlocks) {
    InitOnce();
    auto d = SmallJpeg(100, 60);
    ZVJPEGDecodeOptions o = {8, 8};
    ZVJPEGDecoderHandle h = nullptr;
    ASSERT_EQ(ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h), 0);
    ZVJPEGHeader hd;
    ASSERT_EQ(ZVJPEGDecoderReadHeader(h, nullptr, &hd), 0);
    EXPECT_EQ(hd.width, 14);
    EXPECT_EQ(hd.height, 8);
    std::vector<uint8_t> px(14 * 8 * 3, 0);
    ZVJPEGImageContent c = {{px.data(), px.data() + 1, px.data() + 2, nullptr}, 3, 14 * 3, 3};
    EXPECT_EQ(ZVJPEGDecoderReadContent(h, 1, c), 0);
    ZVJPEGDecoderRelease(h);
    // A grey image: each value is the mean of its 8x8 block of the full decode.
    auto g = SmallJpeg(100, 60, 1);
    ASSERT_EQ(ZVJPEGDecoderCreateUsingData(g.data(), unsigned(g.size()), o, true, nullptr, &h), 0);
    ASSERT_EQ(ZVJPEGDecoderReadHeader(h, nullptr, &hd), 0);
    EXPECT_EQ(hd.width, 13);
    EXPECT_EQ(hd.height, 8);
    std::vector<uint8_t> gp(13 * 8, 0);
    ZVJPEGImageContent gc = {{gp.data(), nullptr, nullptr, nullptr}, 1, 13, 1};
    EXPECT_EQ(ZVJPEGDecoderReadContent(h, 2, gc), 0);
    ZVJPEGDecoderRelease(h);
    Image full;
    ASSERT_EQ(OurDecode(g, 2, full), 0);
    for (int by = 0; by < 7; ++by)
        for (int bx = 0; bx < 12; ++bx) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) sum += full.pixels[(by * 8 + y) * 100 + bx * 8 + x];
            EXPECT_NEAR(gp[by * 13 + bx], sum / 64, 1.5) << bx << "," << by;
        }
}

class CountingWriter : public ZVJPEG::Writer {
public:
    std::vector<uint8_t> bytes;
    bool Write(const void* d, unsigned n, unsigned* w) override {
        bytes.insert(bytes.end(), (const uint8_t*)d, (const uint8_t*)d + n);
        if (w) *w = n;
        return true;
    }
    void Close() override {}
};

class VecReader : public ZVJPEG::Reader {
public:
    explicit VecReader(const std::vector<uint8_t>& d)
        : d_(d) {}
    bool Skip(unsigned n) override {
        if (p_ + n > d_.size()) return false;
        p_ += n;
        return true;
    }
    bool Read(void* b, unsigned cap, unsigned* got) override {
        size_t n = std::min<size_t>(cap, d_.size() - p_);
        std::memcpy(b, d_.data() + p_, n);
        p_ += n;
        if (got) *got = unsigned(n);
        return p_ < d_.size();
    }
    void Release() override { ++releases; }
    int releases = 0;

private:
    const std::vector<uint8_t>& d_;
    size_t p_ = 0;
};

TEST(ClassLayer, DecodeEncodeRotateAndExceptions) {
    InitOnce();
    auto d = SmallJpeg(48, 32);
    ZVJPEGDecodeOptions o;
    ZVJPEGDecodeOptionsInitDefault(&o);
    std::vector<uint8_t> px;
    {
        ZVJPEG::Decoder dec(d.data(), unsigned(d.size()), o, true, nullptr);
        ZVJPEGHeader hd = dec.ReadHeader(nullptr);
        EXPECT_EQ(hd.width, 48);
        px.resize(size_t(hd.width) * hd.height * 3);
        dec.ReadContent(1, {{px.data(), px.data() + 1, px.data() + 2, nullptr}, 3, 48 * 3, 3});
    }
    CountingWriter w;
    {
        ZVJPEGEncodeOptions eo;
        ZVJPEGEncodeOptionsInitDefault(&eo);
        eo.quality = 12;
        ZVJPEG::Encoder enc(w, eo);
        enc.WriteContent(32u << 16 | 48u, 3, 1, {{px.data(), px.data() + 1, px.data() + 2, nullptr}, 3, 48 * 3, 3});
        try {
            enc.WriteMetaData("x", (1u << 16) | 1u);
            FAIL() << "no exception";
        } catch (const ZVJPEG::Exception& e) {
            EXPECT_EQ(e.Status(), ZVJPEG_ERR_METADATA_AFTER_IMAGE);
        }
    }
    Image back;
    ASSERT_TRUE(TurboDecode(w.bytes, JCS_RGB, back));
    // Failures arrive as exceptions that own nothing; the standard base catches them too.
    std::vector<uint8_t> junk(16, 0);
    try {
        ZVJPEG::Decoder dec(junk.data(), unsigned(junk.size()), o, true, nullptr);
        dec.ReadHeader(nullptr);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        auto* z = dynamic_cast<const ZVJPEG::Exception*>(&e);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->Status(), ZVJPEG_ERR_NO_FRAME);
    }
    {
        VecReader r(d);
        CountingWriter out;
        ZVJPEGRotateOptions ro;
        ZVJPEGRotateOptionsInitDefault(&ro);
        EXPECT_EQ(ZVJPEG::RotateImage(r, out, ro), 0);
        ro.rotation = 9;
        EXPECT_EQ(ZVJPEG::RotateImage(r, out, ro), ZVJPEG_ERR_INVALID_ARGUMENT);
    }
    {
        VecReader r(d);
        {
            ZVJPEG::Decoder dec(r, o, false, nullptr);
            EXPECT_EQ(dec.ReadHeader(nullptr).height, 32);
        }
        EXPECT_EQ(r.releases, 1);
    }
}

TEST(ClassLayer, WarningHandlerDecidesOnTruncatedData) {
    auto d = SmallJpeg(64, 64);
    auto cut = std::vector<uint8_t>(d.begin(), d.begin() + Find(d, 0xDA) + 80);
    class Stop : public ZVJPEG::WarningHandler {
    public:
        int calls = 0;
        bool Warning(int s) override {
            ++calls;
            EXPECT_EQ(s, ZVJPEG_WARN_DATA_ENDED);
            return false;
        }
    } stop;
    ZVJPEGDecodeOptions o = {1, 1};
    std::vector<uint8_t> px(64 * 64 * 3);
    ZVJPEG::Decoder dec(cut.data(), unsigned(cut.size()), o, true, &stop);
    dec.ReadHeader(nullptr);
    try {
        dec.ReadContent(1, {{px.data(), px.data() + 1, px.data() + 2, nullptr}, 3, 64 * 3, 3});
        FAIL();
    } catch (const ZVJPEG::Exception& e) {
        EXPECT_EQ(e.Status(), ZVJPEG_WARN_DATA_ENDED);
    }
    EXPECT_EQ(stop.calls, 1);
}

} // namespace

namespace {

TEST(MetaData, AppSegmentsReachTheHandler) {
    InitOnce();
    // Our encoder writes APP14 with transform 1; add APP1, APP13 and a comment.
    Image img = MakePhoto(16, 16, 3);
    VectorSink sink;
    ZVJPEGEncodeOptions eo;
    ZVJPEGEncodeOptionsInitDefault(&eo);
    ZVJPEGEncoderHandle eh = nullptr;
    ASSERT_EQ(ZVJPEGEncoderCreate(sink.Writer(), eo, &eh), 0);
    ASSERT_EQ(ZVJPEGEncoderWriteMetaData(eh, "meta\0\0", (1u << 16) | 6u), 0);
    ASSERT_EQ(ZVJPEGEncoderWriteMetaData(eh, "resources", (13u << 16) | 9u), 0);
    const uint8_t com[] = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
    ASSERT_EQ(ZVJPEGEncoderBulkWriteMetaData(eh, com, sizeof com), 0);
    ZVJPEGImageContent c = {{img.pixels.data(), img.pixels.data() + 1, img.pixels.data() + 2, nullptr}, 3, 48, 3};
    ASSERT_EQ(ZVJPEGEncoderWriteContent(eh, 16u << 16 | 16u, 3, 1, c), 0);
    ZVJPEGEncoderRelease(eh);
    struct Seen {
        std::vector<int> apps;
        std::vector<bool> complete;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(70000);
        std::vector<std::string> payloads;
    } seen;
    ZVJPEGMetaDataHandler mh = {&seen,
                                [](void* c, uint8_t n, uint16_t, void** buf) {
                                    auto* s = static_cast<Seen*>(c);
                                    s->apps.push_back(n);
                                    *buf = s->buffer.data();
                                },
                                [](void* c, uint8_t, uint16_t n, void* buf, bool complete) {
                                    auto* s = static_cast<Seen*>(c);
                                    s->complete.push_back(complete);
                                    s->payloads.emplace_back(static_cast<const char*>(buf), n);
                                }};
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEGDecoderHandle h = nullptr;
    ASSERT_EQ(ZVJPEGDecoderCreateUsingData(sink.bytes.data(), unsigned(sink.bytes.size()), o, true, nullptr, &h), 0);
    ZVJPEGHeader hd;
    ASSERT_EQ(ZVJPEGDecoderReadHeader(h, &mh, &hd), 0);
    ZVJPEGDecoderRelease(h);
    // The encoder writes its colour-transform segment with the image, after
    // the caller's segments.
    EXPECT_EQ(seen.apps, (std::vector<int>{1, 13, 14}));
    EXPECT_EQ(seen.complete, (std::vector<bool>{true, true, true}));
    ASSERT_EQ(seen.payloads.size(), 3u);
    EXPECT_EQ(seen.payloads[1], "resources");
}

TEST(MetaData, TransformZeroOrRGBIdentifiersMeanStoredColours) {
    // Stored as RGB: with the colour-transform segment (transform 0), and
    // without it when the components are named 'R', 'G', 'B'; libjpeg-turbo
    // agrees in both cases.
    Image img = MakePhoto(24, 16, 3);
    TurboParams p;
    p.inSpace = JCS_RGB;
    p.jpegSpace = JCS_RGB;
    auto d = TurboEncode(img, p);
    size_t app14 = Find(d, 0xEE);
    ASSERT_GT(app14, 0u);
    auto bare = d;
    bare.erase(bare.begin() + app14, bare.begin() + app14 + 2 + ((bare[app14 + 2] << 8) | bare[app14 + 3]));
    ASSERT_EQ(Find(bare, 0xEE), 0u);
    for (const auto* data : {&d, &bare}) {
        Image ours, ref;
        ASSERT_EQ(OurDecode(*data, 1, ours), 0);
        ASSERT_TRUE(TurboDecode(*data, JCS_RGB, ref));
        EXPECT_LE(Compare(ours, ref).maxDiff, 4) << (data == &bare ? "component names" : "transform 0");
    }
}

// The interchange format's APP0 segment says YCbCr even when the components
// are named 'R', 'G', 'B'; the naming convention counts only without it (and
// without the colour-transform segment).
TEST(MetaData, InterchangeSegmentMeansYCbCrWhateverTheComponentNames) {
    Image img = MakePhoto(40, 24, 3, 3);
    TurboParams p;
    p.inSpace = JCS_RGB;
    p.jpegSpace = JCS_YCbCr; // writes the APP0 segment, no colour-transform segment
    p.h[0] = p.v[0] = 2;
    auto ycc = TurboEncode(img, p);
    ASSERT_EQ(ycc[2], 0xFF);
    ASSERT_EQ(ycc[3], 0xE0);
    ASSERT_EQ(std::memcmp(&ycc[6], "JFIF", 5), 0);
    ASSERT_EQ(Find(ycc, 0xEE), 0u);
    // Component identifiers 1, 2, 3 become 'R', 'G', 'B' in the frame and the scan.
    auto named = ycc;
    const size_t sof = Find(named, 0xC0), sos = Find(named, 0xDA);
    ASSERT_GT(sof, 0u);
    ASSERT_GT(sos, 0u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(named[sof + 10 + 3 * i], i + 1);
        named[sof + 10 + 3 * i] = uint8_t("RGB"[i]);
        ASSERT_EQ(named[sos + 5 + 2 * i], i + 1);
        named[sos + 5 + 2 * i] = uint8_t("RGB"[i]);
    }
    auto bare = named; // the same without the APP0 segment
    bare.erase(bare.begin() + 2, bare.begin() + 4 + ((bare[4] << 8) | bare[5]));
    Image ours, ref, plain;
    ASSERT_EQ(OurDecode(ycc, 1, plain), 0);
    ASSERT_EQ(OurDecode(named, 1, ours), 0);
    EXPECT_EQ(ours.pixels, plain.pixels) << "names must not change how a YCbCr file decodes";
    ASSERT_TRUE(TurboDecode(named, JCS_RGB, ref));
    EXPECT_LE(Compare(ours, ref).maxDiff, 4);
    Image asRGB;
    ASSERT_EQ(OurDecode(bare, 1, asRGB), 0);
    EXPECT_GT(Compare(ours, asRGB).meanDiff, 20.0); // the two readings differ plainly
    ours = asRGB;
    Image stored;
    ASSERT_EQ(OurDecode(ycc, ZVJPEG_CS_STORED, stored), 0);
    ASSERT_TRUE(TurboDecode(bare, JCS_RGB, ref));
    EXPECT_LE(Compare(ours, ref).maxDiff, 4) << "without either segment the names mean RGB";
    EXPECT_LE(Compare(ours, stored).maxDiff, 1);
}

TEST(Decoding, CMYKToRGBFollowsTheInkRule) {
    Image img = MakePhoto(16, 16, 4, 6);
    TurboParams p;
    p.inSpace = JCS_CMYK;
    p.jpegSpace = JCS_CMYK; // colour-transform segment with transform 0
    auto d = TurboEncode(img, p);
    Image cmyk, rgb;
    ASSERT_EQ(OurDecode(d, 4, cmyk), 0);
    ASSERT_EQ(OurDecode(d, 1, rgb), 0);
    for (int i = 0; i < 16 * 16; ++i) {
        int k = cmyk.pixels[i * 4 + 3];
        for (int ch = 0; ch < 3; ++ch) {
            int x = cmyk.pixels[i * 4 + ch];
            EXPECT_NEAR(rgb.pixels[i * 3 + ch], std::min(k, x * k / 255), 1);
        }
    }
}

TEST(Decoding, TiledWriterProtocol) {
    InitOnce();
    auto d = SmallJpeg(50, 40); // 4:2:0, bands of 16 rows
    class Bands : public ZVJPEG::TiledContentWriter {
    public:
        std::vector<uint8_t> px = std::vector<uint8_t>(50 * 40 * 3);
        std::vector<unsigned> rows;
        int begins = 0, ends = 0, refuseAt = -1;
        bool Begin(unsigned bandHeight, unsigned width) override {
            ++begins;
            EXPECT_EQ(bandHeight, 16u);
            EXPECT_EQ(width, 50u);
            return true;
        }
        bool GetTile(unsigned position, unsigned size, ZVJPEGImageContent* c) override {
            if (int(rows.size()) == refuseAt) return false;
            EXPECT_EQ(position >> 16, 0u);
            EXPECT_EQ(size >> 16, 50u);
            rows.push_back(size & 0xFFFF);
            uint8_t* base = px.data() + size_t(position & 0xFFFF) * 150;
            *c = {{base, base + 1, base + 2, nullptr}, 3, 150, 3};
            return true;
        }
        bool TileDone(unsigned, unsigned, ZVJPEGImageContent) override { return true; }
        void End() override { ++ends; }
    } bands;
    ZVJPEGDecodeOptions o = {1, 1};
    {
        ZVJPEG::Decoder dec(d.data(), unsigned(d.size()), o, true, nullptr);
        dec.ReadHeader(nullptr);
        dec.ReadTiledContent(1, bands);
    }
    EXPECT_EQ(bands.begins, 1);
    EXPECT_EQ(bands.ends, 1);
    EXPECT_EQ(bands.rows, (std::vector<unsigned>{16, 16, 8}));
    Image whole;
    ASSERT_EQ(OurDecode(d, 1, whole), 0);
    EXPECT_EQ(bands.px, whole.pixels);
    bands.rows.clear();
    bands.refuseAt = 1;
    ZVJPEG::Decoder dec(d.data(), unsigned(d.size()), o, true, nullptr);
    dec.ReadHeader(nullptr);
    try {
        dec.ReadTiledContent(1, bands);
        FAIL();
    } catch (const ZVJPEG::Exception& e) {
        EXPECT_EQ(e.Status(), ZVJPEG_ERR_CALLBACK);
    }
    EXPECT_EQ(bands.ends, 2);
}

TEST(EncoderStream, WorstCaseBlocksFitTheFlushMargin) {
    // Noise at the finest quality gives the longest blocks the coder writes.
    std::mt19937 rng(9);
    Image img;
    img.width = 512;
    img.height = 256;
    img.channels = 3;
    img.pixels.resize(size_t(512) * 256 * 3);
    for (auto& v : img.pixels) v = uint8_t(rng() & 1 ? 255 : 0);
    for (int mode : {0, 2}) {
        InitOnce();
        VectorSink sink;
        ZVJPEGEncodeOptions o = {12, 0, mode};
        ZVJPEGEncoderHandle h = nullptr;
        ASSERT_EQ(ZVJPEGEncoderCreate(sink.Writer(), o, &h), 0);
        ZVJPEGImageContent c = {{img.pixels.data(), img.pixels.data() + 1, img.pixels.data() + 2, nullptr}, 3, 512 * 3, 3};
        ASSERT_EQ(ZVJPEGEncoderWriteContent(h, 256u << 16 | 512u, 3, 1, c), 0);
        ZVJPEGEncoderRelease(h);
        Coefficients ref;
        ASSERT_TRUE(TurboCoefficients(sink.bytes, ref));
        Coefficients ours = ref;
        ASSERT_EQ(OurCoefficients(sink.bytes, ours), 0);
        EXPECT_EQ(ours.blocks, ref.blocks);
        EXPECT_GT(sink.bytes.size(), 65536u * 4);
    }
}

} // namespace
