// Entropy-coded data that ends (at a marker or at the end of the file)
// before the scan's blocks do: reported as missing data, never decoded on
// from invented bits, and never turned into a valid-looking file.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {

std::vector<uint8_t> Photo420(int w, int h, bool progressive = false, bool multiScan = false, int restart = 0) {
    Image img = MakePhoto(w, h, 3, 8);
    TurboParams p;
    p.inSpace = JCS_RGB;
    p.h[0] = p.v[0] = 2;
    p.progressive = progressive;
    p.multiScan = multiScan;
    p.restartInterval = restart;
    return TurboEncode(img, p);
}

// Offset just past the header of the n-th SOS segment (its first data byte).
size_t ScanData(const std::vector<uint8_t>& d, int n) {
    for (size_t i = 2; i + 3 < d.size();) {
        if (d[i] != 0xFF) return 0;
        size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (d[i + 1] == 0xDA && n-- == 0) return i + 2 + len;
        if (d[i + 1] == 0xDA) {
            // Skip the entropy-coded data up to the next marker.
            i += 2 + len;
            while (i + 1 < d.size() && !(d[i] == 0xFF && d[i + 1] != 0 && (d[i + 1] < 0xD0 || d[i + 1] > 0xD7))) ++i;
            continue;
        }
        i += 2 + len;
    }
    return 0;
}

// The first `keep` bytes of scan n's data, then EOI and `trailing` bytes after it.
std::vector<uint8_t> CutScan(std::vector<uint8_t> d, int scan, size_t keep, size_t trailing = 0) {
    size_t at = ScanData(d, scan);
    EXPECT_GT(at, 0u);
    d.resize(at + keep);
    d.push_back(0xFF);
    d.push_back(0xD9);
    d.insert(d.end(), trailing, 0x00);
    return d;
}

// Scan n cut at its last restart marker (its last interval's data missing),
// then EOI: the scan ends at a whole interval.
std::vector<uint8_t> CutAtLastRestart(std::vector<uint8_t> d, int scan) {
    size_t last = 0;
    for (size_t i = ScanData(d, scan); i > 0 && i + 1 < d.size(); ++i) {
        if (d[i] != 0xFF || d[i + 1] == 0x00) continue;
        if (d[i + 1] < 0xD0 || d[i + 1] > 0xD7) break;
        last = i;
    }
    EXPECT_GT(last, 0u);
    d.resize(last);
    d.push_back(0xFF);
    d.push_back(0xD9);
    return d;
}

// A grey frame of the given size whose only scan holds no data at all.
std::vector<uint8_t> EmptyScan(int w, int h) {
    std::vector<uint8_t> d = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    d.insert(d.end(), 64, 1);
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w),
                           0x01, 0x01, 0x11, 0x00};
    d.insert(d.end(), sof, sof + sizeof sof);
    // One-code tables: DC difference 0, AC end of block.
    const uint8_t dht[] = {0xFF, 0xC4, 0x00, 0x26, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    d.insert(d.end(), dht, dht + sizeof dht);
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
    d.insert(d.end(), sos, sos + sizeof sos);
    return d;
}

// Decodes band by band into one reused band buffer, so that huge frames
// need no whole-image memory. handler: -1 none, 0 refuses, 1 accepts.
struct Outcome {
    int32_t status = 0;
    int warnings = 0;
    bool allGrey = true;
    double ms = 0;
};
Outcome Decode(const std::vector<uint8_t>& d, bool lenient, int handler) {
    InitOnce();
    struct State {
        std::vector<uint8_t> band;
        int warnings = 0;
        bool accept = true;
        bool allGrey = true;
        int channels = 3;
    } st;
    ZVJPEGWarningHandler wh = {&st, [](void* c, int32_t s) {
                                   auto* k = static_cast<State*>(c);
                                   EXPECT_EQ(s, ZVJPEG_WARN_DATA_ENDED);
                                   ++k->warnings;
                                   return k->accept;
                               }};
    st.accept = handler == 1;
    const double t0 = ProcessorMs();
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEGDecoderHandle h = nullptr;
    Outcome out;
    EXPECT_EQ(ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, lenient, handler < 0 ? nullptr : &wh, &h),
              0);
    ZVJPEGHeader hd = {};
    out.status = ZVJPEGDecoderReadHeader(h, nullptr, &hd);
    if (out.status == 0) {
        st.channels = hd.componentCount == 1 ? 1 : 3;
        ZVJPEGTiledContentWriter w = {
            &st, nullptr,
            [](void* c, uint32_t, uint32_t size, ZVJPEGImageContent* ct) {
                auto* k = static_cast<State*>(c);
                size_t bytes = size_t(size >> 16) * (size & 0xFFFF) * k->channels;
                k->band.assign(bytes, 0);
                *ct = {};
                for (int i = 0; i < k->channels; ++i) ct->planes[i] = k->band.data() + i;
                ct->pixelStride = uint16_t(k->channels);
                ct->rowStride = uint32_t(size >> 16) * k->channels;
                ct->channelCount = uint8_t(k->channels);
                return true;
            },
            [](void* c, uint32_t, uint32_t, ZVJPEGImageContent) {
                auto* k = static_cast<State*>(c);
                for (uint8_t v : k->band)
                    if (v < 120 || v > 136) k->allGrey = false;
                return true;
            },
            nullptr};
        out.status = ZVJPEGDecoderReadTiledContent(h, 0, w);
    }
    ZVJPEGDecoderRelease(h);
    out.ms = ProcessorMs() - t0;
    out.warnings = st.warnings;
    out.allGrey = st.allGrey;
    return out;
}

int32_t Rotate(const std::vector<uint8_t>& d, std::vector<uint8_t>& out) {
    InitOnce();
    MemorySource s{&d};
    VectorSink sink;
    ZVJPEGRotateOptions o;
    ZVJPEGRotateOptionsInitDefault(&o);
    o.rotation = 0;
    int32_t r = ZVJPEGRotateImage(ReaderOver(s), sink.Writer(), o);
    out = sink.bytes;
    return r;
}

struct DryCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    int32_t strict;
    int32_t rotate;
    bool greyWhenLenient;
};
void PrintTo(const DryCase& c, std::ostream* os) {
    *os << c.name;
}

const DryCase kDry[] = {
    // The block that meets the end reads zero bits (with these tables not a
    // flat block); every block after it stays zero.
    {"no_scan_data", [] { return CutScan(Photo420(48, 32), 0, 0); }, ZVJPEG_WARN_DATA_ENDED,
     ZVJPEG_WARN_DATA_ENDED, false},
    {"cut_mid_scan_at_eoi", [] { return CutScan(Photo420(64, 64), 0, 200); }, ZVJPEG_WARN_DATA_ENDED,
     ZVJPEG_WARN_DATA_ENDED, false},
    // More than 1024 bytes after the EOI: the buffered fast path meets the marker.
    {"cut_mid_scan_with_trailing_bytes", [] { return CutScan(Photo420(64, 64), 0, 200, 3000); },
     ZVJPEG_WARN_DATA_ENDED, ZVJPEG_WARN_DATA_ENDED, false},
    {"cut_at_eoi_with_restarts", [] { return CutScan(Photo420(96, 64, false, false, 2), 0, 150); },
     ZVJPEG_WARN_DATA_ENDED, ZVJPEG_WARN_DATA_ENDED, false},
    {"progressive_cut_at_eoi", [] { return CutScan(Photo420(64, 64, true), 1, 3); }, ZVJPEG_WARN_DATA_ENDED,
     ZVJPEG_ERR_ROTATE_REFUSED, false},
    {"multiscan_cut_at_eoi", [] { return CutScan(Photo420(64, 64, false, true), 1, 5); }, ZVJPEG_ERR_SCAN_DATA,
     ZVJPEG_ERR_SCAN_DATA, false},
    // The data ends with a whole restart interval, before the frame's last
    // (in its last band, of one scan and of several): the next marker is not
    // a restart marker, and no block reads past the data.
    {"cut_at_a_restart_marker", [] { return CutAtLastRestart(Photo420(96, 64, false, false, 2), 0); },
     ZVJPEG_WARN_DATA_ENDED, ZVJPEG_WARN_DATA_ENDED, false},
    {"multiscan_cut_at_a_restart_marker", [] { return CutAtLastRestart(Photo420(64, 64, false, true, 3), 2); },
     ZVJPEG_ERR_SCAN_DATA, ZVJPEG_ERR_SCAN_DATA, false},
    {"grey_frame_without_data", [] { return EmptyScan(300, 200); }, ZVJPEG_WARN_DATA_ENDED,
     ZVJPEG_WARN_DATA_ENDED, true},
    // A single block whose two bits are all missing: the zero byte that
    // stands in for the marker counts as missing data too.
    {"one_block_without_data", [] { return EmptyScan(8, 8); }, ZVJPEG_WARN_DATA_ENDED, ZVJPEG_WARN_DATA_ENDED,
     true},
};

class DataEnds : public ::testing::TestWithParam<DryCase> {};

TEST_P(DataEnds, StrictFailsLenientWarnsOnceRotationRefuses) {
    auto d = GetParam().make();
    Outcome strict = Decode(d, false, -1);
    EXPECT_EQ(strict.status, GetParam().strict);
    Outcome refused = Decode(d, true, 0);
    EXPECT_EQ(refused.status, GetParam().strict == ZVJPEG_ERR_SCAN_DATA ? ZVJPEG_ERR_SCAN_DATA : ZVJPEG_WARN_DATA_ENDED);
    EXPECT_EQ(refused.warnings, 1);
    Outcome accepted = Decode(d, true, 1);
    EXPECT_EQ(accepted.status, 0);
    EXPECT_GE(accepted.warnings, 1);
    if (GetParam().greyWhenLenient) {
        EXPECT_TRUE(accepted.allGrey);
    }
    // Lenient without a handler: stopped and reported like a refusal.
    EXPECT_EQ(Decode(d, true, -1).status, refused.status);
    std::vector<uint8_t> rotated;
    EXPECT_EQ(Rotate(d, rotated), GetParam().rotate);
    EXPECT_TRUE(rotated.empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, DataEnds, ::testing::ValuesIn(kDry),
                         [](const ::testing::TestParamInfo<DryCase>& i) { return std::string(i.param.name); });

TEST(DataEnds, HugeFrameWithoutDataStopsAtOnce) {
    // 65535 x 65535 samples declared in a stream of a few dozen bytes.
    auto d = EmptyScan(65535, 65535);
    Outcome strict = Decode(d, false, -1);
    EXPECT_EQ(strict.status, ZVJPEG_WARN_DATA_ENDED);
    EXPECT_LT(strict.ms, 1000.0);
    Outcome refused = Decode(d, true, 0);
    EXPECT_EQ(refused.status, ZVJPEG_WARN_DATA_ENDED);
    EXPECT_LT(refused.ms, 1000.0);
    // The rotation's block buffers for 4.3 gigasamples are not touched
    // (nor zero-filled) when no block ever arrives.
    std::vector<uint8_t> rotated;
    const double t0 = ProcessorMs();
    EXPECT_EQ(Rotate(d, rotated), ZVJPEG_WARN_DATA_ENDED);
    double ms = ProcessorMs() - t0;
    EXPECT_LT(ms, 1000.0);
    EXPECT_TRUE(rotated.empty());
}

// Offset of the first marker segment with this code before the first SOS.
size_t Segment(const std::vector<uint8_t>& d, int marker) {
    for (size_t i = 2; i + 3 < d.size() && d[i] == 0xFF && d[i + 1] != 0xDA;
         i += 2 + (size_t(d[i + 2]) << 8 | d[i + 3]))
        if (d[i + 1] == marker) return i;
    return 0;
}

// A damaged file as found in the wild: an ordinary 4:2:0 header (interchange
// segment, two quantisation and four standard Huffman tables) declaring
// 65535 x 65535 samples, then 64 bytes of scan data and EOI. 689 bytes in the
// baseline form.
std::vector<uint8_t> HugeFrameWith64Bytes(bool progressive) {
    auto d = Photo420(256, 64, progressive);
    size_t sof = Segment(d, progressive ? 0xC2 : 0xC0);
    EXPECT_GT(sof, 0u);
    for (int i = 5; i < 9; ++i) d[sof + i] = 0xFF;
    return CutScan(d, 0, 64);
}


// Every decode path over the damaged file: stopped at the end of the data,
// the missing data reported, and back at once (not after decoding
// 4.3 gigasamples from invented bits).
TEST(DataEnds, HugeFrameWithLittleDataStopsOnEveryPath) {
    const auto baseline = HugeFrameWith64Bytes(false);
    EXPECT_EQ(baseline.size(), 689u);
    const auto progressive = HugeFrameWith64Bytes(true);
    ZVJPEGWarningHandler refuse = {nullptr, [](void*, int32_t) { return false; }};
    struct Path {
        const char* name;
        std::function<int32_t(const std::vector<uint8_t>&, bool lenient, ZVJPEGWarningHandler*)> run;
    };
    const Path paths[] = {
        {"whole image", [](auto& d, bool l, auto* wh) { return OurDecodeOneRow(d, 0, l, wh); }},
        {"whole image, grey", [](auto& d, bool l, auto* wh) { return OurDecodeOneRow(d, ZVJPEG_CS_GREY, l, wh); }},
        {"block scale", [](auto& d, bool l, auto* wh) { return OurDecodeOneRow(d, 0, l, wh, 8); }},
        {"bands", [](auto& d, bool l, auto* wh) { return Decode(d, l, wh ? 0 : -1).status; }},
    };
    for (const auto* d : {&baseline, &progressive})
        for (const Path& path : paths)
            for (int mode = 0; mode < 3; ++mode) {
                const bool lenient = mode > 0;
                const double t0 = ProcessorMs();
                const int32_t s = path.run(*d, lenient, mode == 2 ? &refuse : nullptr);
                const double ms = ProcessorMs() - t0;
                SCOPED_TRACE(std::string(d == &baseline ? "baseline " : "progressive ") + path.name + " mode " +
                             std::to_string(mode));
                EXPECT_EQ(s, ZVJPEG_WARN_DATA_ENDED);
                EXPECT_LT(ms, kAtOnceMs);
            }
    std::vector<uint8_t> rotated;
    const double t0 = ProcessorMs();
    EXPECT_EQ(Rotate(baseline, rotated), ZVJPEG_WARN_DATA_ENDED);
    const double rotateMs = ProcessorMs() - t0;
    EXPECT_LT(rotateMs, kAtOnceMs);
    EXPECT_TRUE(rotated.empty());
    // The fuzz corpus keeps a copy, which the corpus test runs on every path.
    std::ifstream in(JPEG_CODEC_CORPUS_DIR "/huge-frame-64-bytes.jpg", std::ios::binary);
    std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, baseline);
}

TEST(DataEnds, CompleteScansWarnNothing) {
    for (auto d : {Photo420(64, 64), Photo420(64, 64, true), Photo420(64, 64, false, true),
                   Photo420(96, 64, false, false, 2), EmptyScan(8, 8)}) {
        if (d.size() < 200) {
            // One block of DC 0 and EOB: two bits of data.
            d.insert(d.end() - 2, 0x3F);
        }
        Outcome o = Decode(d, false, -1);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(Decode(d, true, 1).warnings, 0);
    }
}

} // namespace
