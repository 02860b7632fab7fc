/*
 * Checks loading, saving and header reading of PNG files through files made in a fresh scratch
 * folder. Some are written by the code under test and read back, by it or by libpng, and compared
 * byte for byte. Others are put together here chunk by chunk, so that a header can claim sizes
 * that the data does not back up. Failed loads are judged by the text of the error and by what is
 * left in the image record.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "TestFiles.h"
#include "utilities/qel_png/PNG.h"

using namespace qelpng_test;

namespace {

// The bytes step by 37 modulo 256: 11, 48, 85, 122 and so on. As 37 is odd, a value comes back
// only after 256 bytes, so swapped channels or shifted rows change the comparison.
QEL::ImageFileData pattern(int w, int h, int c) {
    auto* p = new unsigned char[std::size_t(w) * h * c];
    for (int i = 0; i < w * h * c; ++i) p[i] = static_cast<unsigned char>(i * 37 + 11);
    return QEL::ImageFileData(p, w, h, c);
}

// PNG stores its numbers high byte first: 13 becomes 0, 0, 0, 13.
void put32(std::vector<unsigned char>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
}

// The type and data are joined first because the CRC covers both, while the length counts the data
// alone. An empty chunk thus has length 0 and a CRC over its four letters.
void chunk(std::vector<unsigned char>& f, const char* type, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> c(type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    put32(f, std::uint32_t(data.size()));
    f.insert(f.end(), c.begin(), c.end());
    put32(f, std::uint32_t(crc32(0, c.data(), uInt(c.size()))));
}

// A PNG header claiming the given size, then an empty image data chunk.
std::vector<unsigned char> headerOnly(std::uint32_t w, std::uint32_t h, int colorType) {
    std::vector<unsigned char> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // This local hides the function of the same name, which is why the calls below are written
    // with a leading ::.
    std::vector<unsigned char> chunk = {'I', 'H', 'D', 'R'};
    put32(chunk, w);
    put32(chunk, h);
    chunk.insert(chunk.end(), {8, static_cast<unsigned char>(colorType), 0, 0, 0});
    // The length leaves out the four type letters: 4 bytes of width, 4 of height and 5 single-byte
    // fields make 13.
    put32(f, 13);
    f.insert(f.end(), chunk.begin(), chunk.end());
    put32(f, std::uint32_t(crc32(0, chunk.data(), uInt(chunk.size()))));
    ::chunk(f, "IDAT", {});
    ::chunk(f, "IEND", {});
    return f;
}

} // namespace

TEST(PNG, RoundTripsThreeAndFourChannels) {
    ScratchFolder dir;
    for (int c : {3, 4}) {
        const QEL::ImageFileData in = pattern(7, 5, c);
        const std::string name = dir.path("rt" + std::to_string(c) + ".png");
        std::string error;
        ASSERT_TRUE(QEL::savePNG(name.c_str(), in, &error)) << error;
        QEL::ImageFileData out;
        ASSERT_TRUE(QEL::loadPNG(name.c_str(), &out, &error)) << error;
        EXPECT_EQ(out.channels, c);
        ASSERT_EQ(out.width * out.height, 35);
        // 7 x 5 gives 35 pixels, so 105 bytes are compared for three channels and 140 for four.
        EXPECT_EQ(0, std::memcmp(in.pixels, out.pixels, std::size_t(35) * c));
        int w = 0, h = 0, ch = 0;
        ASSERT_TRUE(QEL::getPNGInfo(name.c_str(), &w, &h, &ch));
        EXPECT_EQ(w, 7);
        EXPECT_EQ(h, 5);
        EXPECT_EQ(ch, c);
    }
    // savePNG3Channel drops alpha.
    const QEL::ImageFileData rgba = pattern(3, 2, 4);
    const std::string name = dir.path("three.png");
    ASSERT_TRUE(QEL::savePNG3Channel(name.c_str(), rgba));
    QEL::ImageFileData out;
    ASSERT_TRUE(QEL::loadPNG(name.c_str(), &out));
    ASSERT_EQ(out.channels, 3);
    // The strides differ: pixel 1 is bytes 3 to 5 of the file's pixels but bytes 4 to 6 of the
    // source, whose byte 3 is the alpha left out.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out.pixels[i * 3 + k], rgba.pixels[i * 4 + k]);
}

TEST(PNG, WrittenAtCompressionLevelNineReadableByLibpng) {
    ScratchFolder dir;
    const QEL::ImageFileData in = pattern(16, 9, 4);
    const std::string name = dir.path("level.png");
    ASSERT_TRUE(QEL::savePNG(name.c_str(), in));
    png_image image;
    // libpng wants the structure zeroed and its version set before reading begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, name.c_str()));
    // Set before the buffer is sized, since PNG_IMAGE_SIZE works from the format: 16 x 9 x 4 = 576
    // bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    EXPECT_EQ(0, std::memcmp(px.data(), in.pixels, px.size()));
}

TEST(PNG, MissingAndForeignFilesSayWhy) {
    ScratchFolder dir;
    QEL::ImageFileData data;
    std::string error;
    EXPECT_FALSE(QEL::loadPNG(dir.path("none.png").c_str(), &data, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    writeBytes(dir.path("text.png"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    EXPECT_FALSE(QEL::loadPNG(dir.path("text.png").c_str(), &data, &error));
    EXPECT_NE(error.find("is not a PNG file"), std::string::npos) << error;
    EXPECT_FALSE(QEL::loadPNG(dir.folder().c_str(), &data, &error)); // a folder
    EXPECT_FALSE(error.empty());
}

// The first case keeps both sides at the limit of 1,000,000, so only the total can refuse it. The
// 64 x 64 case needs just 16,384 bytes and gets past the size checks, to fail on its empty image
// data.
TEST(PNG, HeaderSizesAreCheckedBeforeAnyBufferIsMade) {
    ScratchFolder dir;
    struct Case {
        std::uint32_t w, h;
        const char* reason;
    } cases[] = {
        {1000000, 1000000, "larger than this program can hold"}, // 4 TB of RGBA
        // sides PNG allows past the program's limit: the limit is the reason
        {1000001, 1, "is 1000001 x 1 pixels, larger than this program takes (1,000,000 pixels a side)"},
        {1, 1000001, "is 1 x 1000001 pixels, larger than this program takes (1,000,000 pixels a side)"},
        {0x7fffffff, 2, "is 2147483647 x 2 pixels, larger than this program takes"},
        {0x80000000u, 2, "Cannot read PNG file"}, // beyond what PNG allows: libpng says why
        {0, 2, "Invalid IHDR data"},
        {64, 64, "Cannot read PNG file"}, // plausible, but the data is missing
    };
    for (const Case& c : cases) {
        const std::string name = dir.path("huge.png");
        writeBytes(name, headerOnly(c.w, c.h, PNG_COLOR_TYPE_RGB_ALPHA));
        QEL::ImageFileData data;
        std::string error;
        EXPECT_FALSE(QEL::loadPNG(name.c_str(), &data, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.w << " x " << c.h << ": " << error;
        EXPECT_EQ(data.pixelData(), nullptr);
    }
}

// A whole valid file one pixel past the side limit is refused for its size;
// one at the limit loads. (libpng's writer keeps to the same limit: the file
// is put together here.)
TEST(PNG, AValidFileOverTheSideLimitSaysTheLimit) {
    ScratchFolder dir;
    for (const std::uint32_t width : {1000000u, 1000001u}) {
        std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        std::vector<unsigned char> header;
        put32(header, width);
        put32(header, 1);
        header.insert(header.end(), {8, PNG_COLOR_TYPE_GRAY, 0, 0, 0});
        ::chunk(file, "IHDR", header);
        // One byte a pixel, as the header says 8-bit grey, plus the filter byte that starts each
        // PNG row.
        std::vector<unsigned char> row(width + 1, 0x55);
        row[0] = 0; // no filter
        // Goes into compress2 as the room available and comes out as the bytes used; the buffer is
        // then cut to that, so that the chunk's length and CRC cover only real data.
        uLongf packed = compressBound(uLong(row.size()));
        std::vector<unsigned char> data(packed);
        ASSERT_EQ(compress2(data.data(), &packed, row.data(), uLong(row.size()), 9), Z_OK);
        data.resize(packed);
        ::chunk(file, "IDAT", data);
        ::chunk(file, "IEND", {});
        const std::string name = dir.path("wide.png");
        writeBytes(name, file);
        std::string error;
        QEL::ImageFileData out;
        const bool loaded = QEL::loadPNG(name.c_str(), &out, &error);
        if (width == 1000000) {
            EXPECT_TRUE(loaded) << error;
            EXPECT_EQ(out.width, int(width));
            continue;
        }
        EXPECT_FALSE(loaded);
        // The whole message is compared here, not a part of it, so any change to its wording or to
        // the quoted path fails the test.
        EXPECT_EQ(error, "Cannot read PNG file \"" + name +
                             "\": the image is 1000001 x 1 pixels, larger than this program takes (1,000,000 pixels "
                             "a side)");
    }
}

// Comparing the pointer, not just the pixels, shows that the record still holds the same buffer
// after the refusal.
TEST(PNG, AFailedLoadLeavesTheRecordAsItWas) {
    QEL::ImageFileData data = pattern(2, 2, 3);
    const unsigned char* before = data.pixels;
    EXPECT_FALSE(QEL::loadPNG(testData("pngsuite/xs1n0g01.png").c_str(), &data));
    EXPECT_EQ(data.pixels, before);
    EXPECT_EQ(data.width, 2);
}
