/*
 * Turns JPEGs and checks the results mostly on DCT coefficients, where a turn is an exact
 * rearrangement with sign changes and needs no tolerance. The parameterised tests encode a
 * generated photo, rotate it, read source and result back with TurboCoefficients and compare them.
 * The other tests cover refused sources and arguments, the colour transform in APP14, and metadata
 * segments with table precision. RotateBytes replaces its output on success and failure alike, so
 * an empty vector after a call means that this call wrote nothing.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstring>

#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {

// Rotation counts clockwise quarter turns, 0 to 3, and is passed on unchecked so that tests can
// try values outside that range. MemorySource gets only a pointer to the input, which must stay
// alive until the call returns.
int32_t RotateBytes(const std::vector<uint8_t>& in, int rotation, std::vector<uint8_t>& out, uint32_t frameType = 0) {
    InitOnce();
    MemorySource s{&in};
    VectorSink sink;
    ZVJPEGRotateOptions o;
    ZVJPEGRotateOptionsInitDefault(&o);
    o.rotation = rotation;
    o.encodeOptions.frameType = frameType;
    int32_t r = ZVJPEGRotateImage(ReaderOver(s), sink.Writer(), o);
    out = sink.bytes;
    return r;
}

// Blocks lie row by row, 64 coefficients each, with no bounds check here. In a component 8 blocks
// wide, block (3, 2) starts at (2 * 8 + 3) * 64 = 1216.
const int16_t* BlockAt(const Coefficients& c, int comp, int bx, int by) {
    return &c.blocks[comp][(size_t(by) * c.widthInBlocks[comp] + bx) * 64];
}

// h0 and v0 are the sampling factors of component 0; the other components keep the TurboParams
// defaults.
struct RotCase {
    const char* name;
    int w, h, channels;
    int h0, v0;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes.
void PrintTo(const RotCase& c, std::ostream* os) {
    *os << c.name;
}

// Each size is a whole number of MCUs both ways (ycc420: 64 x 48 in MCUs of 16 x 16), so no
// rotation is refused for a partial edge. Width and height differ, so a missing swap shows.
const RotCase kRot[] = {
    {"ycc420", 64, 48, 3, 2, 2},
    {"ycc422", 96, 32, 3, 2, 1},
    {"ycc444", 40, 24, 3, 1, 1},
    {"grey", 48, 40, 1, 1, 1},
};

class RotateCase : public ::testing::TestWithParam<RotCase> {};

TEST_P(RotateCase, BlockFormulasAgainstReference) {
    const RotCase& c = GetParam();
    Image img = MakePhoto(c.w, c.h, c.channels, 4);
    TurboParams p;
    p.inSpace = c.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    p.jpegSpace = c.channels == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    p.h[0] = c.h0;
    p.v[0] = c.v0;
    auto src = TurboEncode(img, p);
    Coefficients S;
    ASSERT_TRUE(TurboCoefficients(src, S));
    for (int rot : {0, 1, 2, 3}) {
        std::vector<uint8_t> out;
        ASSERT_EQ(RotateBytes(src, rot, out), 0) << rot;
        Coefficients T;
        ASSERT_TRUE(TurboCoefficients(out, T)) << rot;
        bool turn = rot == 1 || rot == 3;
        EXPECT_EQ(T.width, turn ? S.height : S.width);
        EXPECT_EQ(T.height, turn ? S.width : S.height);
        for (int i = 0; i < S.components; ++i) {
            EXPECT_EQ(T.h[i], turn ? S.v[i] : S.h[i]);
            EXPECT_EQ(T.v[i], turn ? S.h[i] : S.v[i]);
            // A quarter turn transposes each block, so the table must be transposed too for a
            // coefficient to keep its quantiser: entry 1 of the result is entry 8 of the source.
            for (int r = 0; r < 8; ++r)
                for (int q = 0; q < 8; ++q)
                    EXPECT_EQ(T.quant[i][r * 8 + q], turn ? S.quant[i][q * 8 + r] : S.quant[i][r * 8 + q]);
            int sw = S.widthInBlocks[i], sh = S.heightInBlocks[i];
            // Fatal because the source indices below rely on it: with bx below sh, sh - 1 - bx
            // cannot go negative.
            ASSERT_EQ(T.widthInBlocks[i], turn ? sh : sw);
            for (int by = 0; by < T.heightInBlocks[i]; ++by)
                for (int bx = 0; bx < T.widthInBlocks[i]; ++bx) {
                    const int16_t* t = BlockAt(T, i, bx, by);
                    for (int v = 0; v < 8; ++v)
                        for (int u = 0; u < 8; ++u) {
                            // A quarter turn is a transpose and a mirror, and mirroring negates
                            // the odd frequencies along its axis. For rotation 1 with sh = 6,
                            // result block (0, 0) comes from source block (0, 5), the bottom left,
                            // and its coefficient 1 (v 0, u 1) is minus source coefficient 8. A
                            // half turn mirrors both axes, so signs change where u + v is odd.
                            int expect;
                            if (rot == 0)
                                expect = BlockAt(S, i, bx, by)[v * 8 + u];
                            else if (rot == 1)
                                expect = ((u & 1) ? -1 : 1) * BlockAt(S, i, by, sh - 1 - bx)[u * 8 + v];
                            else if (rot == 3)
                                expect = ((v & 1) ? -1 : 1) * BlockAt(S, i, sw - 1 - by, bx)[u * 8 + v];
                            else
                                expect = (((u + v) & 1) ? -1 : 1) * BlockAt(S, i, sw - 1 - bx, sh - 1 - by)[v * 8 + u];
                            ASSERT_EQ(t[v * 8 + u], expect) << "rot " << rot << " comp " << i << " block " << bx << "," << by;
                        }
                }
        }
    }
}

TEST_P(RotateCase, FourQuarterTurnsGiveTheOriginal) {
    const RotCase& c = GetParam();
    Image img = MakePhoto(c.w, c.h, c.channels, 9);
    TurboParams p;
    p.inSpace = c.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    p.jpegSpace = c.channels == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    p.h[0] = c.h0;
    p.v[0] = c.v0;
    auto src = TurboEncode(img, p);
    Coefficients S;
    ASSERT_TRUE(TurboCoefficients(src, S));
    std::vector<uint8_t> cur = src, next;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(RotateBytes(cur, 1, next), 0);
        cur = next;
    }
    // Coefficients are compared rather than file bytes, since the headers may be written
    // differently while the image is the same.
    Coefficients R;
    ASSERT_TRUE(TurboCoefficients(cur, R));
    EXPECT_EQ(R.blocks, S.blocks);
    EXPECT_EQ(R.quant, S.quant);
    EXPECT_EQ(R.h, S.h);
    EXPECT_EQ(R.v, S.v);
    // Rotation 3 must undo rotation 1 exactly, which also catches the two directions being swapped
    // in only one place.
    ASSERT_EQ(RotateBytes(src, 1, next), 0);
    ASSERT_EQ(RotateBytes(next, 3, cur), 0);
    ASSERT_TRUE(TurboCoefficients(cur, R));
    EXPECT_EQ(R.blocks, S.blocks);
}

INSTANTIATE_TEST_SUITE_P(Sources, RotateCase, ::testing::ValuesIn(kRot),
                         [](const ::testing::TestParamInfo<RotCase>& i) { return std::string(i.param.name); });

TEST(RotateRefusals, StatusesForSourcesThatCannotTurn) {
    Image img = MakePhoto(64, 40, 3);
    TurboParams p;
    p.inSpace = JCS_RGB;
    p.h[0] = p.v[0] = 2;
    auto partialHeight = TurboEncode(img, p); // 40 is not a multiple of 16
    std::vector<uint8_t> out;
    // The partial MCU row at the bottom would land on the left edge here, and on the top edge for
    // rotation 2, but JPEG allows padding only at the right and bottom.
    EXPECT_EQ(RotateBytes(partialHeight, 1, out), ZVJPEG_ERR_ROTATE_REFUSED);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(RotateBytes(partialHeight, 2, out), ZVJPEG_ERR_ROTATE_REFUSED);
    // Here the bottom edge becomes the right one, where padding is allowed, and the right edge
    // becomes the top.
    EXPECT_EQ(RotateBytes(partialHeight, 3, out), 0); // the width is whole MCUs
    EXPECT_EQ(RotateBytes(partialHeight, 0, out), 0);
    EXPECT_EQ(RotateBytes(partialHeight, 4, out), ZVJPEG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(RotateBytes(partialHeight, -1, out), ZVJPEG_ERR_INVALID_ARGUMENT);
    // 32 x 32 is whole MCUs, so the refusals below come from the scan layout or the frame type,
    // not the size.
    Image sq = MakePhoto(32, 32, 3);
    TurboParams prog = p;
    prog.progressive = true;
    EXPECT_EQ(RotateBytes(TurboEncode(sq, prog), 1, out), ZVJPEG_ERR_ROTATE_REFUSED);
    TurboParams multi = p;
    multi.multiScan = true;
    EXPECT_EQ(RotateBytes(TurboEncode(sq, multi), 1, out), ZVJPEG_ERR_ROTATE_REFUSED);
    // A progressive result cannot be written from blocks: refused before
    // anything is written.
    EXPECT_EQ(RotateBytes(TurboEncode(sq, p), 1, out, 3), ZVJPEG_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(out.empty());
    // Start and end markers with no frame between them; any failure status will do.
    std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_NE(RotateBytes(junk, 1, out), 0);
}

TEST(RotateColourTransform, KeptFromTheSource) {
    Image img = MakePhoto(32, 32, 3);
    Image img4 = MakePhoto(32, 32, 4);
    // in is the space of the pixels given to the encoder and decoded again; the transforms are the
    // APP14 values expected before and after the turn, -1 for no segment.
    struct Source {
        const Image* img;
        int in, stored, sourceTransform, transform;
    };
    // A YCbCr source without the segment gets transform 1.
    const Source sources[] = {{&img, JCS_RGB, JCS_RGB, 0, 0},
                              {&img, JCS_RGB, JCS_YCbCr, -1, 1},
                              {&img4, JCS_CMYK, JCS_CMYK, 0, 0},
                              {&img4, JCS_CMYK, JCS_YCCK, 2, 2}};
    std::vector<uint8_t> out;
    for (const Source& s : sources) {
        TurboParams p;
        p.inSpace = s.in;
        p.jpegSpace = s.stored;
        auto src = TurboEncode(*s.img, p);
        ASSERT_EQ(App14Transform(src), s.sourceTransform);
        ASSERT_EQ(RotateBytes(src, 1, out), 0);
        EXPECT_EQ(App14Transform(out), s.transform) << "stored space " << s.stored;
        Image a, b;
        ASSERT_TRUE(TurboDecode(src, s.in, a));
        ASSERT_TRUE(TurboDecode(out, s.in, b));
        EXPECT_EQ(a.pixels.size(), b.pixels.size());
    }
    TurboParams rgb;
    rgb.inSpace = JCS_RGB;
    rgb.jpegSpace = JCS_RGB;
    // The turned RGB image decodes to the turned pixels.
    Image ref, back;
    ASSERT_TRUE(TurboDecode(TurboEncode(img, rgb), JCS_RGB, ref));
    ASSERT_EQ(RotateBytes(TurboEncode(img, rgb), 1, out), 0);
    ASSERT_TRUE(TurboDecode(out, JCS_RGB, back));
    // The largest sample difference. Result pixel (x, y) comes from source column y, row 31 - x,
    // so the top left comes from the bottom left. The small tolerance is for inverse DCT rounding,
    // which can differ once rows and columns are exchanged.
    int maxd = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int ch = 0; ch < 3; ++ch)
                maxd = std::max(maxd, std::abs(int(back.pixels[(y * 32 + x) * 3 + ch]) -
                                               int(ref.pixels[((31 - x) * 32 + y) * 3 + ch])));
    EXPECT_LE(maxd, 2);
}

// The source's APPn segments reach the result unchanged and in order;
// 16-bit tables of an extended source stay 16-bit, 8-bit ones 8-bit.
TEST(RotateMetaData, SegmentsAndTablePrecisionKept) {
    InitOnce();
    Image img = MakePhoto(32, 32, 3);
    TurboParams p;
    p.inSpace = JCS_RGB;
    auto src = TurboEncode(img, p);
    const std::vector<uint8_t> app1 = {'m', 'e', 't', 'a', 0, 0, 1, 2, 3};
    const std::vector<uint8_t> app13(300, 0x5A);
    // A segment length counts its own two bytes but not the marker: 9 bytes give 11, and the 300
    // below give 302, stored as 0x01 0x2E.
    std::vector<uint8_t> extra = {0xFF, 0xE1, 0, uint8_t(app1.size() + 2)};
    extra.insert(extra.end(), app1.begin(), app1.end());
    extra.insert(extra.end(), {0xFF, 0xED, uint8_t((app13.size() + 2) >> 8), uint8_t(app13.size() + 2)});
    extra.insert(extra.end(), app13.begin(), app13.end());
    // Offset 2 is just past the start-of-image marker.
    src.insert(src.begin() + 2, extra.begin(), extra.end());
    std::vector<uint8_t> out;
    ASSERT_EQ(RotateBytes(src, 1, out), 0);
    std::vector<std::pair<int, std::vector<uint8_t>>> apps;
    // APP14 is left out on both sides because the rotation can add one, as it does for a YCbCr
    // source that has none.
    for (auto& s : HeaderSegments(out))
        if (s.first >= 0xE0 && s.first <= 0xEF && s.first != 0xEE) apps.push_back(s);
    std::vector<std::pair<int, std::vector<uint8_t>>> srcApps;
    for (auto& s : HeaderSegments(src))
        if (s.first >= 0xE0 && s.first <= 0xEF && s.first != 0xEE) srcApps.push_back(s);
    EXPECT_EQ(apps, srcApps);
    EXPECT_EQ(QuantPrecisions(out), (std::vector<int>{0, 0}));
    TurboParams coarse = p;
    // Under libjpeg's quality scaling, quality 3 means 1666 percent, so a table entry of 16
    // becomes 267 and no longer fits 8 bits.
    coarse.quality = 3;
    coarse.forceBaseline = false; // tables above 255
    auto wide = TurboEncode(img, coarse);
    ASSERT_EQ(QuantPrecisions(wide), (std::vector<int>{1, 1}));
    // Rotation 0 moves nothing, so tables and blocks can be compared directly.
    ASSERT_EQ(RotateBytes(wide, 0, out, 2), 0);
    EXPECT_EQ(QuantPrecisions(out), (std::vector<int>{1, 1}));
    Coefficients a, b;
    ASSERT_TRUE(TurboCoefficients(wide, a));
    ASSERT_TRUE(TurboCoefficients(out, b));
    EXPECT_EQ(a.quant, b.quant);
    EXPECT_EQ(a.blocks, b.blocks);
}

} // namespace
