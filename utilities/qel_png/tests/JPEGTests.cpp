#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

// The system's JPEG library writes the CMYK and YCCK reference files (test only).
extern "C" {
#include <jpeglib.h>
}

#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/JPEG.h"

using namespace qelpng_test;

namespace {

// Four flat 16 x 16 squares of stored (inverted) C, M, Y, K values.
const unsigned char kInk[4][4] = {{255, 255, 255, 255}, {40, 200, 120, 255}, {255, 128, 0, 200}, {90, 90, 90, 90}};

void writeFourComponent(const std::string& name, J_COLOR_SPACE stored) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(name.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = 64;
    c.image_height = 16;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored); // writes the colour-transform segment
    jpeg_set_quality(&c, 98, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(64 * 4);
    for (int x = 0; x < 64; ++x) std::memcpy(&row[x * 4], kInk[x / 16], 4);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

} // namespace

TEST(JPEG, CMYKAndYCCKFilesLoadWithTheirColours) {
    ScratchFolder dir;
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        const std::string name = dir.path(stored == JCS_CMYK ? "cmyk.jpg" : "ycck.jpg");
        writeFourComponent(name, stored);
        QEL::ImageFileData data;
        std::string error;
        ASSERT_TRUE(QEL::loadJPG(name.c_str(), &data, &error)) << error;
        ASSERT_EQ(data.channels, 3) << name;
        ASSERT_EQ(data.width, 64);
        for (int square = 0; square < 4; ++square) {
            const unsigned char* px = data.pixels + (8 * 64 + square * 16 + 8) * 3;
            for (int k = 0; k < 3; ++k) {
                // Stored values are inverted ink: the colour is value x black / 255.
                const int expected = kInk[square][k] * kInk[square][3] / 255;
                EXPECT_NEAR(int(px[k]), expected, 4) << name << " square " << square << " channel " << k;
            }
        }
    }
}

TEST(JPEG, RoundTripWithAlphaLeftOut) {
    ScratchFolder dir;
    const int w = 24, h = 16;
    auto* p = new unsigned char[w * h * 4];
    for (int i = 0; i < w * h; ++i) {
        p[i * 4] = 200;
        p[i * 4 + 1] = 100;
        p[i * 4 + 2] = 30;
        p[i * 4 + 3] = 7;
    }
    const QEL::ImageFileData in(p, w, h, 4);
    const std::string name = dir.path("rt.jpg");
    EXPECT_TRUE(QEL::saveJPG(name.c_str(), in));
    QEL::ImageFileData out;
    ASSERT_TRUE(QEL::loadJPG(name.c_str(), &out));
    ASSERT_EQ(out.channels, 3);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_NEAR(out.pixels[i * 3], 200, 2);
        EXPECT_NEAR(out.pixels[i * 3 + 1], 100, 2);
        EXPECT_NEAR(out.pixels[i * 3 + 2], 30, 2);
    }
}

TEST(JPEG, FailuresSayWhy) {
    ScratchFolder dir;
    QEL::ImageFileData data;
    std::string error;
    EXPECT_FALSE(QEL::loadJPG(dir.path("none.jpg").c_str(), &data, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    writeBytes(dir.path("cut.jpg"), {0xFF, 0xD8, 0xFF, 0xDB, 0x00});
    EXPECT_FALSE(QEL::loadJPG(dir.path("cut.jpg").c_str(), &data, &error));
    EXPECT_NE(error.find("Cannot read JPEG file"), std::string::npos) << error;
    EXPECT_EQ(data.pixelData(), nullptr);
}

// A file whose data ends inside the image loads as nothing and says so (the
// program shows no half-invented image); a huge frame with almost no data is
// refused at once.
TEST(JPEG, TruncatedFilesAreRefusedAndSaySo) {
    ScratchFolder dir;
    const int w = 96, h = 64;
    auto* p = new unsigned char[w * h * 3];
    for (int i = 0; i < w * h * 3; ++i) p[i] = static_cast<unsigned char>((i * 7) ^ (i / 300));
    const std::string whole = dir.path("whole.jpg");
    ASSERT_TRUE(QEL::saveJPG(whole.c_str(), QEL::ImageFileData(p, w, h, 3)));
    std::vector<unsigned char> bytes = readBytes(whole);
    const std::string cut = dir.path("cut.jpg");
    writeBytes(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3));
    QEL::ImageFileData data;
    std::string error;
    ASSERT_TRUE(QEL::loadJPG(whole.c_str(), &data, &error)) << error;
    QEL::ImageFileData none;
    EXPECT_FALSE(QEL::loadJPG(cut.c_str(), &none, &error));
    EXPECT_NE(error.find("Cannot read JPEG file"), std::string::npos) << error;
    EXPECT_NE(error.find("the data ends before the image is complete"), std::string::npos) << error;
    EXPECT_EQ(none.pixelData(), nullptr);

    // 65535 x 65535 declared, 64 bytes of scan data (the codec's fuzz corpus
    // keeps this file).
    const std::string huge = QEL_JPEG_CORPUS "/huge-frame-64-bytes.jpg";
    ASSERT_EQ(readBytes(huge).size(), 689u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(QEL::loadJPG(huge.c_str(), &none, &error));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 100.0);
    EXPECT_NE(error.find("Cannot read JPEG file"), std::string::npos) << error;
}

TEST(JPEG, SizesAJPEGFileCannotHoldAreRefusedBeforeWriting) {
    ScratchFolder dir;
    const std::string name = dir.path("wide.jpg");
    writeBytes(name, {'o', 'l', 'd'});
    std::vector<unsigned char> row(70000 * 3, 128);
    QEL::PixelView v;
    v.pixels = row.data();
    v.width = 70000;
    v.height = 1;
    v.channels = 3;
    v.rowBytes = row.size();
    EXPECT_THROW(QEL::writeJPG(name, v), QEL::ParameterException);
    EXPECT_EQ(readBytes(name), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(filesIn(dir.folder()).size(), 1u); // no temporary file left
}

// A progressive file of more scans than the codec reads (a grey 64 x 64
// frame, its first DC scan and 100 scans of one AC band, each a zero bit for
// each block with one-code tables) says why it is refused, and so does one
// whose height is left to a DNL segment.
TEST(JPEG, AFrameOfTooManyScansIsRefusedAndSaysWhy) {
    std::vector<unsigned char> d = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    d.insert(d.end(), 64, 1);
    d.insert(d.end(), {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x40, 0x00, 0x40, 0x01, 0x01, 0x11, 0x00});
    d.insert(d.end(), {0xFF, 0xC4, 0x00, 0x26, 0x00, 1});
    d.insert(d.end(), 16, 0);
    d.insert(d.end(), {0x10, 1});
    d.insert(d.end(), 16, 0);
    d.insert(d.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    d.insert(d.end(), 8, 0x00);
    for (int k = 0; k < 100; ++k) {
        d.insert(d.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00});
        d.insert(d.end(), 8, 0x00);
    }
    d.insert(d.end(), {0xFF, 0xD9});
    ScratchFolder dir;
    const std::string name = dir.path("scans.jpg");
    writeBytes(name, d);
    QEL::ImageFileData data;
    std::string error;
    EXPECT_FALSE(QEL::loadJPG(name.c_str(), &data, &error));
    EXPECT_NE(error.find("it uses a JPEG feature that is not supported (a frame of more than 100 scans)"),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find("not supported"), error.rfind("not supported")) << error; // said once
    EXPECT_EQ(data.pixelData(), nullptr);
    // One scan fewer loads.
    d.erase(d.end() - 2 - 18, d.end() - 2);
    writeBytes(name, d);
    EXPECT_TRUE(QEL::loadJPG(name.c_str(), &data, &error)) << error;
    // A frame header's height of 0 leaves the height to a DNL segment after
    // the first scan, which the codec does not read: not supported, not damage.
    d[2 + 4 + 65 + 5] = d[2 + 4 + 65 + 6] = 0;
    writeBytes(name, d);
    QEL::ImageFileData none;
    EXPECT_FALSE(QEL::loadJPG(name.c_str(), &none, &error));
    EXPECT_NE(error.find("it uses a JPEG feature that is not supported (a frame height of 0, which a DNL segment "
                         "would give)"),
              std::string::npos)
        << error;
    EXPECT_EQ(none.pixelData(), nullptr);
}
