// Frames that need the whole-frame coefficient store (progressive, or
// sequential in several scans) from a stream too short for them, or with a
// corrupt scan: refused before the store is sized, or stopped at the corrupt
// scan, on every decode path; a valid frame whose data just covers it reads.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "jpeg_codec/JPEGDecoder.h"
#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {


unsigned long long StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size())) * 1024;
    return 0;
}

// What a decode costs, measured in a child process: its status, processor
// time, the address space it added at its peak (what it asked of the
// allocator, touched or not) and the memory it touched.
struct Cost {
    bool finished = false;
    int32_t status = 0;
    double ms = 0;
    unsigned long long addedBytes = 0, touchedBytes = 0;
};

Cost Measure(const std::function<int32_t()>& decode) {
    InitOnce();
    int channel[2];
    Cost cost;
    if (::pipe(channel) != 0) return cost;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::ofstream("/proc/self/clear_refs") << "5"; // the resident peak starts afresh
        Cost c;
        const unsigned long long size = StatusBytes("VmSize"), resident = StatusBytes("VmRSS");
        const double t0 = ProcessorMs();
        c.status = decode();
        c.ms = ProcessorMs() - t0;
        const unsigned long long peak = StatusBytes("VmPeak"), residentPeak = StatusBytes("VmHWM");
        c.addedBytes = peak > size ? peak - size : 0;
        c.touchedBytes = residentPeak > resident ? residentPeak - resident : 0;
        c.finished = true;
        if (::write(channel[1], &c, sizeof c) != ssize_t(sizeof c)) ::_exit(1);
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child > 0) {
        if (::read(channel[0], &cost, sizeof cost) != ssize_t(sizeof cost)) cost.finished = false;
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) cost.finished = false;
    }
    ::close(channel[0]);
    return cost;
}

// Offset of the first marker segment with this code before the first SOS.
size_t Segment(const std::vector<uint8_t>& d, int marker) {
    for (size_t i = 2; i + 3 < d.size() && d[i] == 0xFF && d[i + 1] != 0xDA;
         i += 2 + (size_t(d[i + 2]) << 8 | d[i + 3]))
        if (d[i + 1] == marker) return i;
    return 0;
}

// A 4:2:0 photo's header (interchange segment, two quantisation and four
// Huffman tables) declaring width x height, then `dataBytes` bytes of
// stuffed 0xFF for the first scan's data (all ones: no DC code reads so) and
// EOI.
std::vector<uint8_t> CorruptFrame(int width, int height, size_t dataBytes, bool progressive) {
    Image img = MakePhoto(64, 64, 3, 8);
    TurboParams p;
    p.inSpace = JCS_RGB;
    p.h[0] = p.v[0] = 2;
    p.progressive = progressive;
    p.multiScan = !progressive;
    std::vector<uint8_t> d = TurboEncode(img, p);
    const size_t sof = Segment(d, progressive ? 0xC2 : 0xC0);
    EXPECT_GT(sof, 0u);
    d[sof + 5] = uint8_t(height >> 8);
    d[sof + 6] = uint8_t(height);
    d[sof + 7] = uint8_t(width >> 8);
    d[sof + 8] = uint8_t(width);
    size_t sos = 2;
    while (sos + 3 < d.size() && d[sos + 1] != 0xDA) sos += 2 + (size_t(d[sos + 2]) << 8 | d[sos + 3]);
    d.resize(sos + 2 + (size_t(d[sos + 2]) << 8 | d[sos + 3]));
    for (size_t i = 0; i < dataBytes / 2; ++i) {
        d.push_back(0xFF);
        d.push_back(0x00);
    }
    d.push_back(0xFF);
    d.push_back(0xD9);
    return d;
}

// Hands out one reused band buffer of three channels.
ZVJPEGTiledContentWriter BandWriter(std::vector<uint8_t>& band) {
    return {&band, nullptr,
            [](void* c, uint32_t, uint32_t size, ZVJPEGImageContent* ct) {
                auto* b = static_cast<std::vector<uint8_t>*>(c);
                b->assign(size_t(size >> 16) * (size & 0xFFFF) * 3, 0);
                *ct = {};
                for (int i = 0; i < 3; ++i) ct->planes[i] = b->data() + i;
                ct->pixelStride = 3;
                ct->rowStride = (size >> 16) * 3;
                ct->channelCount = 3;
                return true;
            },
            nullptr, nullptr};
}

// Decodes band by band into one reused band buffer.
int32_t DecodeBands(const std::vector<uint8_t>& d) {
    ZVJPEGDecodeOptions o = {1, 1};
    ZVJPEGDecoderHandle h = nullptr;
    if (int32_t s = ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h)) return s;
    ZVJPEGHeader hd = {};
    int32_t s = ZVJPEGDecoderReadHeader(h, nullptr, &hd);
    std::vector<uint8_t> band;
    if (s == 0) s = ZVJPEGDecoderReadTiledContent(h, ZVJPEG_CS_RGB, BandWriter(band));
    ZVJPEGDecoderRelease(h);
    return s;
}

// A read's status and the most its whole-image store held at once.
struct StoreUse {
    int32_t status;
    size_t peakBytes;
};

StoreUse ReadCountingTheStore(const std::vector<uint8_t>& d, ZVJPEG::JPEGDecoder::Mode mode) {
    InitOnce();
    MemorySource source{&d};
    ZVJPEG::JPEGDecoder decoder(ReaderOver(source), ZVJPEGDecodeOptions{1, 1}, false, nullptr);
    ZVJPEGHeader header = {};
    int32_t s = decoder.ReadHeader(&header, nullptr);
    std::vector<uint8_t> band;
    if (s == 0) s = decoder.ReadContent(ZVJPEG_CS_RGB, BandWriter(band), mode);
    return {s, decoder.WholeBufferPeak()};
}

int32_t Rotate(const std::vector<uint8_t>& d) {
    MemorySource s{&d};
    VectorSink sink;
    ZVJPEGRotateOptions o;
    ZVJPEGRotateOptionsInitDefault(&o);
    o.rotation = 0; // turned, a frame's partial edge blocks are refused first
    return ZVJPEGRotateImage(ReaderOver(s), sink.Writer(), o);
}

struct Path {
    const char* name;
    std::function<int32_t(const std::vector<uint8_t>&)> run;
};

const Path kPaths[] = {
    {"whole image", [](auto& d) { return OurDecodeOneRow(d, 0, true); }},
    {"bands", [](auto& d) { return DecodeBands(d); }},
    {"block scale", [](auto& d) { return OurDecodeOneRow(d, 0, true, nullptr, 8); }},
    {"strict", [](auto& d) { return OurDecodeOneRow(d, 0, false); }},
};

// One DC scan of a tight frame: a first scan (ah 0) or a refinement (ah 1).
struct TightScan {
    std::vector<int> components; // frame indices, in frame order
    int ah = 0, al = 0;
    size_t bytes = 0; // data bytes; 0: exactly a bit per block the scan codes
};

// A progressive frame coded as tightly as a valid one can be: DC scans only,
// each coding a bit for every block it covers and no more (a one-bit code
// for difference 0 in a first scan, the correction bit in a refinement). A
// scan of one component covers that component's own blocks; an interleaved
// one its MCUs, padding included. Refinement bits vary, so that blocks put
// in the wrong place show.
std::vector<uint8_t> TightFrame(int width, int height, const std::vector<std::pair<int, int>>& sampling,
                                const std::vector<TightScan>& scans) {
    const int nf = int(sampling.size());
    std::vector<uint8_t> d = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    d.insert(d.end(), 64, 1);
    const uint8_t sof[] = {0xFF, 0xC2, 0x00, uint8_t(8 + 3 * nf), 0x08, uint8_t(height >> 8), uint8_t(height),
                           uint8_t(width >> 8), uint8_t(width), uint8_t(nf)};
    d.insert(d.end(), sof, sof + sizeof sof);
    int hmax = 1, vmax = 1;
    for (int i = 0; i < nf; ++i) {
        d.insert(d.end(), {uint8_t(i + 1), uint8_t(sampling[i].first << 4 | sampling[i].second), 0x00});
        hmax = std::max(hmax, sampling[i].first);
        vmax = std::max(vmax, sampling[i].second);
    }
    const uint8_t dht[] = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    d.insert(d.end(), dht, dht + sizeof dht);
    const size_t mcus = size_t((width + 8 * hmax - 1) / (8 * hmax)) * size_t((height + 8 * vmax - 1) / (8 * vmax));
    for (const TightScan& scan : scans) {
        const int ns = int(scan.components.size());
        d.insert(d.end(), {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * ns), uint8_t(ns)});
        size_t blocks = 0;
        for (int c : scan.components) {
            d.insert(d.end(), {uint8_t(c + 1), 0x00});
            const int h = nf == 1 ? 1 : sampling[c].first, v = nf == 1 ? 1 : sampling[c].second;
            if (ns > 1) {
                blocks += mcus * h * v;
            } else {
                const size_t across = ((width * h + hmax - 1) / hmax + 7) / 8;
                blocks += across * (((height * v + vmax - 1) / vmax + 7) / 8);
            }
        }
        d.insert(d.end(), {0x00, 0x00, uint8_t(scan.ah << 4 | scan.al)});
        const size_t bytes = scan.bytes ? scan.bytes : (blocks + 7) / 8;
        for (size_t i = 0; i < bytes; ++i) d.push_back(scan.ah ? uint8_t((i * 97 + 13) % 255) : 0x00);
    }
    d.push_back(0xFF);
    d.push_back(0xD9);
    return d;
}

std::vector<uint8_t> TightGreyFrame(int width, int height) {
    return TightFrame(width, height, {{1, 1}}, {{{0}}});
}

// Three components, every scan of one: first scans of half the precision,
// then refinements.
std::vector<TightScan> EachAlone() {
    return {{{0}, 0, 1}, {{1}, 0, 1}, {{2}, 0, 1}, {{0}, 1, 0}, {{1}, 1, 0}, {{2}, 1, 0}};
}

} // namespace

// 2,048 x 65,535 samples of 4:2:0 declared in about 1,000 bytes: the store
// would take 402 MB, and decoding garbage through it seconds.
TEST(DamagedFrames, AFrameItsDataCannotCoverIsRefusedBeforeItsStoreIsSized) {
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        int32_t status;
    } frames[] = {
        {"progressive", CorruptFrame(2048, 65535, 800, true), ZVJPEG_WARN_DATA_ENDED},
        {"sequential in several scans", CorruptFrame(2048, 65535, 800, false), ZVJPEG_ERR_SCAN_DATA},
        // The most samples a frame can declare: 100 M blocks.
        {"progressive, 65,535 x 65,535", CorruptFrame(65535, 65535, 800, true), ZVJPEG_WARN_DATA_ENDED},
    };
    for (const auto& f : frames) {
        EXPECT_LT(f.data.size(), 1600u);
        for (const Path& path : kPaths) {
            SCOPED_TRACE(std::string(f.name) + ", " + path.name);
            const Cost cost = Measure([&] { return path.run(f.data); });
            ASSERT_TRUE(cost.finished);
            EXPECT_EQ(cost.status, f.status);
            EXPECT_LT(cost.ms, kAtOnceMs);
            // Nor a read-ahead buffer for the data the frame would need.
            EXPECT_LT(cost.addedBytes, 4ull << 20);
        }
    }
    // The rotation reads sequential frames through the same store.
    const Cost rotation = Measure([&] { return Rotate(frames[1].data); });
    ASSERT_TRUE(rotation.finished);
    EXPECT_EQ(rotation.status, ZVJPEG_ERR_SCAN_DATA);
    EXPECT_LT(rotation.ms, kAtOnceMs);
    EXPECT_LT(rotation.addedBytes, 4ull << 20);
    // The fuzz corpus keeps the progressive one.
    std::ifstream in(JPEG_CODEC_CORPUS_DIR "/progressive-huge-frame-corrupt.jpg", std::ios::binary);
    const std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, frames[0].data);
}

// 640 x 32,480 samples with enough data for their DC blocks, all of it
// corrupt: the read stops at the first block instead of decoding (and
// zeroing) the rest of the frame.
TEST(DamagedFrames, ACorruptScanStopsTheRead) {
    const std::vector<uint8_t> d = CorruptFrame(640, 32480, 64 * 1024, true);
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        const Cost cost = Measure([&] { return path.run(d); });
        ASSERT_TRUE(cost.finished);
        EXPECT_EQ(cost.status, ZVJPEG_ERR_HUFFMAN);
        EXPECT_LT(cost.ms, kAtOnceMs);
        EXPECT_LT(cost.touchedBytes, 32ull << 20);
    }
}

// Odd sizes, so that a count of padded blocks, or of two bits a block, would
// refuse them (65,500 is the widest libjpeg-turbo, the reference, reads);
// odd samplings coded alone, interleaved, or alone and then interleaved, so
// that a count of MCU padding a scan does not code would refuse them, and a
// block stored in the wrong place would show.
TEST(DamagedFrames, AFrameItsDataJustCoversIsRead) {
    for (const auto& size : {std::pair<int, int>{1001, 999}, {8, 8}, {65500, 9}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        const std::vector<uint8_t> d = TightGreyFrame(size.first, size.second);
        Image reference;
        ASSERT_TRUE(TurboDecode(d, JCS_GRAYSCALE, reference)); // valid for libjpeg-turbo
        Image ours;
        ASSERT_EQ(OurDecode(d, ZVJPEG_CS_GREY, ours, false), 0);
        EXPECT_EQ(ours.pixels, reference.pixels);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } frames[] = {
        {"luma 4x4, each alone, 8 x 9999", TightFrame(8, 9999, {{4, 4}, {1, 1}, {1, 1}}, EachAlone())},
        {"luma 4x4, each alone, 9999 x 8", TightFrame(9999, 8, {{4, 4}, {1, 1}, {1, 1}}, EachAlone())},
        {"luma 3x1, each alone, 50 x 17", TightFrame(50, 17, {{3, 1}, {1, 1}, {1, 1}}, EachAlone())},
        {"luma 4x2, interleaved, 13 x 77",
         TightFrame(13, 77, {{4, 2}, {1, 1}, {1, 1}}, {{{0, 1, 2}, 0, 1}, {{0, 1, 2}, 1, 0}})},
        {"luma 2x2 alone, then interleaved, 21 x 35",
         TightFrame(21, 35, {{2, 2}, {1, 1}, {1, 1}}, {{{0}, 0, 1}, {{1, 2}, 0, 1}, {{0, 1, 2}, 1, 0}})},
        {"chroma 1x2 interleaved, luma 2x2 alone then interleaved, 37 x 11",
         TightFrame(37, 11, {{2, 2}, {1, 2}, {1, 2}}, {{{1, 2}, 0, 1}, {{0}, 0, 2}, {{0}, 2, 1}, {{0, 1, 2}, 1, 0}})},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        Coefficients reference;
        ASSERT_TRUE(TurboCoefficients(f.data, reference)); // valid for libjpeg-turbo
        Coefficients ours = reference;
        ASSERT_EQ(OurCoefficients(f.data, ours), 0);
        EXPECT_EQ(ours.blocks, reference.blocks);
        for (const Path& path : kPaths) EXPECT_EQ(path.run(f.data), 0) << path.name;
    }
}

// A frame 8 samples wide with luma sampled 4 x 4, in MCUs 32 samples wide:
// three quarters of each MCU lie beyond the image. A scan of one component
// codes only the image's blocks, so the store holds only those: a valid
// 1.7 KB file asks for no more than about 1,024 times its size. An
// interleaved scan codes the MCUs' padding too: one whose data covers only
// the image's blocks is damaged and refused before the store is sized.
TEST(DamagedFrames, TheStoreHoldsWhatTheStreamCodes) {
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        int32_t status;
    } frames[] = {
        {"each component alone", TightFrame(8, 65528, {{4, 4}, {1, 1}, {1, 1}}, {{{0}}, {{1}}, {{2}}}), 0},
        {"interleaved, data for the image's blocks only",
         TightFrame(8, 65528, {{4, 2}, {1, 1}, {1, 1}}, {{{0, 1, 2}, 0, 0, (8191 + 2 * 4096 + 7) / 8}}),
         ZVJPEG_WARN_DATA_ENDED},
    };
    for (const auto& f : frames) {
        EXPECT_LT(f.data.size(), 2300u);
        for (const Path& path : kPaths) EXPECT_EQ(path.run(f.data), f.status) << f.name << ", " << path.name;
        for (auto mode : {ZVJPEG::JPEGDecoder::Mode::Pixels, ZVJPEG::JPEGDecoder::Mode::CoefficientsOnly}) {
            const StoreUse use = ReadCountingTheStore(f.data, mode);
            EXPECT_EQ(use.status, f.status) << f.name;
            EXPECT_LE(use.peakBytes, 1024 * f.data.size())
                << f.name << ": " << use.peakBytes << " bytes of store for " << f.data.size() << " bytes of file";
        }
    }
}
