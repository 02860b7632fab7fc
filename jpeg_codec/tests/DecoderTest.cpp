#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstring>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"
#include "jpeg_codec/JPEGDecoder.h"
#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {

struct Case {
    const char* name;
    int w, h, channels;
    TurboParams p;
    int outSpace; // ours
    int turboSpace; // libjpeg-turbo's output colour space
};

TurboParams P(int quality, int inSpace, int jpegSpace, std::initializer_list<int> hv = {}, bool prog = false,
              bool multi = false, int restart = 0, bool baseline = true) {
    TurboParams p;
    p.quality = quality;
    p.inSpace = inSpace;
    p.jpegSpace = jpegSpace;
    int i = 0;
    for (int f : hv) {
        if (i % 2 == 0)
            p.h[i / 2] = f;
        else
            p.v[i / 2] = f;
        ++i;
    }
    p.progressive = prog;
    p.multiScan = multi;
    p.restartInterval = restart;
    p.forceBaseline = baseline;
    return p;
}

TurboParams Scripted(TurboParams p, TurboParams::Script script) {
    p.script = script;
    return p;
}

const Case kCases[] = {
    {"grey", 77, 45, 1, P(85, JCS_GRAYSCALE, JCS_GRAYSCALE), 2, JCS_GRAYSCALE},
    {"ycc444", 64, 48, 3, P(90, JCS_RGB, JCS_YCbCr, {1, 1, 1, 1, 1, 1}), 1, JCS_RGB},
    {"ycc420", 101, 67, 3, P(90, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}), 1, JCS_RGB},
    {"ycc422", 99, 40, 3, P(75, JCS_RGB, JCS_YCbCr, {2, 1, 1, 1, 1, 1}), 1, JCS_RGB},
    {"ycc440", 50, 70, 3, P(75, JCS_RGB, JCS_YCbCr, {1, 2, 1, 1, 1, 1}), 1, JCS_RGB},
    {"ycc411", 130, 33, 3, P(80, JCS_RGB, JCS_YCbCr, {4, 1, 1, 1, 1, 1}), 1, JCS_RGB},
    {"ycc_3x1", 97, 35, 3, P(80, JCS_RGB, JCS_YCbCr, {3, 1, 1, 1, 1, 1}), 1, JCS_RGB},
    {"ycc_4x2", 140, 70, 3, P(80, JCS_RGB, JCS_YCbCr, {4, 2, 1, 1, 1, 1}), 1, JCS_RGB},
    {"ycc_chroma2x2_luma1", 60, 52, 3, P(80, JCS_RGB, JCS_YCbCr, {1, 1, 2, 2, 2, 2}), 1, JCS_RGB},
    {"extended_16bit_q", 72, 40, 3, P(5, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, false, false, 0, false), 1, JCS_RGB},
    {"restart_1", 70, 38, 3, P(85, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, false, false, 1), 1, JCS_RGB},
    {"restart_5", 170, 38, 3, P(85, JCS_RGB, JCS_YCbCr, {2, 1, 1, 1, 1, 1}, false, false, 5), 1, JCS_RGB},
    {"multiscan_420", 83, 61, 3, P(85, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, false, true), 1, JCS_RGB},
    {"multiscan_restart", 83, 61, 3, P(85, JCS_RGB, JCS_YCbCr, {1, 2, 1, 1, 1, 1}, false, true, 3), 1, JCS_RGB},
    {"progressive_420", 123, 77, 3, P(90, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, true), 1, JCS_RGB},
    {"progressive_444", 64, 64, 3, P(95, JCS_RGB, JCS_YCbCr, {1, 1, 1, 1, 1, 1}, true), 1, JCS_RGB},
    {"progressive_12", 51, 90, 3, P(80, JCS_RGB, JCS_YCbCr, {1, 2, 1, 1, 1, 1}, true), 1, JCS_RGB},
    {"progressive_restart", 123, 77, 3, P(90, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, true, false, 2), 1, JCS_RGB},
    {"progressive_grey", 90, 33, 1, P(70, JCS_GRAYSCALE, JCS_GRAYSCALE, {}, true), 2, JCS_GRAYSCALE},
    {"cmyk", 40, 24, 4, P(90, JCS_CMYK, JCS_CMYK), 4, JCS_CMYK},
    {"ycck", 40, 24, 4, P(90, JCS_CMYK, JCS_YCCK, {2, 2, 1, 1, 1, 1, 2, 2}), 4, JCS_CMYK},
    {"progressive_cmyk", 40, 24, 4, P(90, JCS_CMYK, JCS_CMYK, {}, true), 4, JCS_CMYK},
    // Frames narrower or shorter than their MCUs, in scans of one component
    // (which code only the image's blocks) and interleaved ones (which code
    // the MCUs' padding too), and both for one component.
    {"multiscan_44_thin", 9, 70, 3, P(85, JCS_RGB, JCS_YCbCr, {4, 4, 1, 1, 1, 1}, false, true), 1, JCS_RGB},
    {"multiscan_4x2_flat", 70, 9, 3, P(85, JCS_RGB, JCS_YCbCr, {4, 2, 1, 1, 1, 1}, false, true), 1, JCS_RGB},
    {"progressive_4x2_thin", 13, 70, 3, P(85, JCS_RGB, JCS_YCbCr, {4, 2, 1, 1, 1, 1}, true), 1, JCS_RGB},
    {"progressive_alone_44_thin", 9, 70, 3,
     Scripted(P(85, JCS_RGB, JCS_YCbCr, {4, 4, 1, 1, 1, 1}, true), TurboParams::Script::EachAlone), 1, JCS_RGB},
    {"progressive_alone_411", 130, 33, 3,
     Scripted(P(85, JCS_RGB, JCS_YCbCr, {4, 1, 1, 1, 1, 1}, true), TurboParams::Script::EachAlone), 1, JCS_RGB},
    {"progressive_luma_alone_420", 37, 45, 3,
     Scripted(P(85, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, true), TurboParams::Script::LumaAloneFirst), 1, JCS_RGB},
    {"progressive_luma_alone_3x1", 50, 17, 3,
     Scripted(P(85, JCS_RGB, JCS_YCbCr, {3, 1, 1, 1, 1, 1}, true), TurboParams::Script::LumaAloneFirst), 1, JCS_RGB},
    {"rgb_ids", 48, 24, 3, P(90, JCS_RGB, JCS_RGB), 1, JCS_RGB},
    {"wide_piece_edge", 385, 17, 3, P(90, JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}), 1, JCS_RGB},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class DecodeCase : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCase, CoefficientsMatchReference) {
    const Case& c = GetParam();
    Image img = MakePhoto(c.w, c.h, c.channels, 7);
    std::vector<uint8_t> jpg = TurboEncode(img, c.p);
    ASSERT_FALSE(jpg.empty());
    Coefficients ref;
    ASSERT_TRUE(TurboCoefficients(jpg, ref));
    Coefficients ours = ref;
    ASSERT_EQ(OurCoefficients(jpg, ours), 0);
    ASSERT_EQ(ours.blocks.size(), ref.blocks.size());
    for (size_t i = 0; i < ref.blocks.size(); ++i) {
        ASSERT_EQ(ours.blocks[i].size(), ref.blocks[i].size());
        for (size_t k = 0; k < ref.blocks[i].size(); ++k)
            ASSERT_EQ(ours.blocks[i][k], ref.blocks[i][k]) << "component " << i << " block " << k / 64 << " coef " << k % 64;
    }
}

TEST_P(DecodeCase, PixelsCloseToReferenceScalarAndSSE2) {
    const Case& c = GetParam();
    Image img = MakePhoto(c.w, c.h, c.channels, 3);
    std::vector<uint8_t> jpg = TurboEncode(img, c.p);
    Image ref;
    ASSERT_TRUE(TurboDecode(jpg, c.turboSpace, ref));
    for (bool simd : {false, true}) {
        InitOnce();
        ZVJPEG::SetSIMDEnabled(simd);
        Image ours;
        ASSERT_EQ(OurDecode(jpg, c.outSpace, ours), 0);
        DiffStats d = Compare(ours, ref);
        EXPECT_LE(d.maxDiff, 6) << (simd ? "sse2" : "scalar");
        EXPECT_LE(d.meanDiff, 0.6) << (simd ? "sse2" : "scalar");
    }
    ZVJPEG::SetSIMDEnabled(true);
}

INSTANTIATE_TEST_SUITE_P(Frames, DecodeCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Whole decodes through the AVX2 routines equal the SSE2 decodes, over sizes
// around the 32-sample groups and the 384-sample pieces.
TEST(AVX2Decode, EqualsSSE2OverSizesAndSamplings) {
    InitOnce();
    if (!ZVJPEG::AVX2Available()) GTEST_SKIP() << "no AVX2 on this processor";
    const std::initializer_list<int> samplings[] = {{1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}, {1, 2, 1, 1, 1, 1}, {4, 1, 1, 1, 1, 1}};
    const int sizes[][2] = {{1, 1}, {17, 9}, {31, 16}, {32, 33}, {33, 17}, {64, 8}, {95, 41}, {385, 18}, {417, 23}};
    for (bool prog : {false, true})
        for (const auto& hv : samplings)
            for (const auto& sz : sizes) {
                Image img = MakePhoto(sz[0], sz[1], 3, uint32_t(sz[0] * 31 + sz[1]));
                std::vector<uint8_t> jpg = TurboEncode(img, P(92, JCS_RGB, JCS_YCbCr, hv, prog));
                ASSERT_FALSE(jpg.empty());
                Image out[2];
                for (int avx : {0, 1}) {
                    ZVJPEG::SetSIMDEnabled(true);
                    ZVJPEG::SetAVX2Enabled(avx != 0);
                    ASSERT_EQ(OurDecode(jpg, 1, out[avx]), 0);
                }
                ZVJPEG::SetSIMDEnabled(true);
                ASSERT_EQ(out[0].pixels, out[1].pixels) << sz[0] << "x" << sz[1] << " H0 " << *hv.begin()
                                                        << (prog ? " progressive" : "");
            }
}

} // namespace

namespace {

// Saturated primaries with hard edges: the inverse DCT overshoots 0 and 255
// there, and every path must limit the samples before colour conversion as
// the reference does.
Image SaturatedPatches(int w, int h) {
    static const uint8_t kColours[8][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = kColours[((x / 5) * 3 + (y / 7) * 5 + (x * y) % 3) % 8];
            for (int i = 0; i < 3; ++i) img.pixels[(size_t(y) * w + x) * 3 + i] = c[i];
        }
    return img;
}

TEST(RangeLimit, SaturatedColoursMatchTheReferenceOnEveryPath) {
    InitOnce();
    Image img = SaturatedPatches(131, 77);
    const std::initializer_list<int> samplings[] = {{2, 2, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}};
    for (bool prog : {false, true})
        for (const auto& hv : samplings) {
            std::vector<uint8_t> jpg = TurboEncode(img, P(92, JCS_RGB, JCS_YCbCr, hv, prog));
            Image ref;
            ASSERT_TRUE(TurboDecode(jpg, JCS_RGB, ref));
            for (int path = 0; path < 3; ++path) {
                ZVJPEG::SetSIMDEnabled(path > 0);
                ZVJPEG::SetAVX2Enabled(path > 1);
                Image ours;
                ASSERT_EQ(OurDecode(jpg, 1, ours), 0);
                DiffStats d = Compare(ours, ref);
                EXPECT_LE(d.maxDiff, 6) << "path " << path << " H0 " << *hv.begin() << (prog ? " progressive" : "");
                EXPECT_LE(d.meanDiff, 0.6) << "path " << path;
            }
        }
    ZVJPEG::SetSIMDEnabled(true);
}

} // namespace

namespace {

// A progressive file and a sequential file of several scans hold the same
// quantised coefficients and share the final pass, so their pixels are equal
// bit for bit: the progressive scans' shortcuts (refinement by non-zero
// masks, branch-free correction bits, buffers zeroed row by row) must not
// change a single value. Noisy pictures give many refinement symbols; the
// restart case ends end-of-band runs at interval boundaries.
TEST(ProgressiveDecode, EqualsSequentialBitForBit) {
    struct Shape {
        int w, h, hs, vs, restart, quality;
    };
    for (const Shape& s : {Shape{301, 203, 2, 2, 0, 95}, Shape{160, 96, 1, 1, 0, 100}, Shape{97, 130, 2, 1, 3, 90},
                           Shape{250, 40, 1, 2, 0, 75}}) {
        Image img = MakePhoto(s.w, s.h, 3, 11);
        for (int i = 0; i < s.w * s.h * 3; i += 7) img.pixels[i] = uint8_t(img.pixels[i] ^ (i * 13 & 31));
        TurboParams p;
        p.quality = s.quality;
        p.inSpace = JCS_RGB;
        p.h[0] = s.hs;
        p.v[0] = s.vs;
        p.restartInterval = s.restart;
        p.multiScan = true;
        auto sequential = TurboEncode(img, p);
        p.multiScan = false;
        p.progressive = true;
        auto progressive = TurboEncode(img, p);
        Image a, b;
        ASSERT_EQ(OurDecode(sequential, 1, a), 0);
        ASSERT_EQ(OurDecode(progressive, 1, b), 0);
        EXPECT_TRUE(a.pixels == b.pixels) << s.w << "x" << s.h << " sampling " << s.hs << "x" << s.vs;
    }
}

} // namespace
