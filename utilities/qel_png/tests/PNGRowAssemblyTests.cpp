// Large PNG images, whose first rows are kept apart until a quarter of the
// image has decoded: every pixel lands where libpng's own decoder puts it,
// interlaced or not, with odd sizes that leave passes short or empty; the destination
// is reserved once, and a file damaged before that quarter never reserves it.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "EXRLayout.h"
#include "EXRShapes.h"
#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/RowAssembler.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

unsigned char sampleAt(png_uint_32 x, png_uint_32 y, int c) {
    const png_uint_32 v = c == 0 ? x * 7 + y : c == 1 ? x + y * 3 : x ^ (y * 5);
    return static_cast<unsigned char>(v);
}

// Samples that deflate cannot pack.
unsigned char noiseAt(png_uint_32 x, png_uint_32 y, int c) {
    png_uint_32 h = (x * 0x9e3779b1u) ^ (y * 0x85ebca6bu) ^ (png_uint_32(c) * 0xc2b2ae35u);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    return static_cast<unsigned char>(h >> 12);
}

// 8-bit RGB in a pattern that tells every row, column and channel apart.
void writePattern(const std::string& path, png_uint_32 width, png_uint_32 height, bool interlaced,
                  unsigned char (*sample)(png_uint_32, png_uint_32, int) = sampleAt) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> rows(std::size_t(width) * height * 3);
    std::vector<png_bytep> pointers(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        pointers[y] = rows.data() + std::size_t(y) * width * 3;
        for (png_uint_32 x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) pointers[y][x * 3 + c] = sample(x, y, c);
    }
    png_write_image(png, pointers.data()); // all passes when interlaced
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

class CountingDestination : public QEL::PixelDestination {
public:
    unsigned char* reserve(int w, int h, int c, int valueBytes) override {
        ++reserves;
        pixels.assign(std::size_t(w) * h * c * valueBytes, 0);
        return pixels.data();
    }
    int reserves = 0;
    std::vector<unsigned char> pixels;
};

// Breaks the first IDAT chunk's stream at a tenth: noise from there on.
void breakImageData(const std::string& path) {
    std::vector<unsigned char> bytes = readBytes(path);
    std::size_t at = 8;
    while (std::memcmp(&bytes[at + 4], "IDAT", 4) != 0)
        at += 12 + (std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16 | std::size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    const std::size_t length = std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16 |
                               std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    // Noise from a tenth of the chunk on: the stream breaks there.
    for (std::size_t i = at + 8 + length / 10; i < at + 8 + length; ++i) bytes[i] = static_cast<unsigned char>(i * 131);
    writeBytes(path, bytes);
}

} // namespace

TEST(PNGRowAssembly, LargeImagesLandWhereTheirRowsBelong) {
    struct Case {
        png_uint_32 width, height;
        bool interlaced;
    } cases[] = {
        {3001, 2003, true}, // 18 MB: above what is reserved at once
        {3001, 2003, false},
        {6, 999000, true}, // passes of one column
        {3, 5, true}, // small, reserved at once; passes without pixels
    };
    ASSERT_GT(std::size_t(3001) * 2003 * 3, QEL::RowAssembler::kReservedAtOnce);
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.interlaced ? " interlaced" : ""));
        const std::string path = dir.path("pattern.png");
        writePattern(path, c.width, c.height, c.interlaced);
        CountingDestination destination;
        std::string error;
        ASSERT_TRUE(QEL::readPNG(path.c_str(), false, destination, &error)) << error;
        EXPECT_EQ(destination.reserves, 1);
        std::size_t wrong = 0;
        for (png_uint_32 y = 0; y < c.height; ++y)
            for (png_uint_32 x = 0; x < c.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    wrong += destination.pixels[(std::size_t(y) * c.width + x) * 3 + ch] != sampleAt(x, y, ch);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PNGRowAssembly, ADamagedStreamStopsBeforeTheImageIsReserved) {
    ScratchFolder dir;
    const std::string path = dir.path("pattern.png");
    writePattern(path, 3001, 2003, false);
    ASSERT_LT(readBytes(path).size(), std::size_t(3001) * 2003 * 3 / QEL::RowAssembler::kStoredRatio);
    breakImageData(path);
    CountingDestination destination;
    std::string error;
    EXPECT_FALSE(QEL::readPNG(path.c_str(), false, destination, &error));
    EXPECT_NE(error.find("Cannot read PNG file"), std::string::npos) << error;
    EXPECT_EQ(destination.reserves, 0);
}

// A file that stores at least an eighth of its image's bytes has the image
// reserved at once and its rows decoded straight into it (no copy); a
// smaller one, claiming more than 16 MiB, keeps its rows apart until a
// quarter has decoded.
TEST(PNGRowAssembly, ReservesAtOnceTheImagesTheirFilesCanHold) {
    const std::uint32_t width = 4096, height = 2048; // 24 MiB as RGB
    const std::uint64_t image = std::uint64_t(width) * height * 3;
    ASSERT_GT(image, QEL::RowAssembler::kReservedAtOnce);
    struct Case {
        std::uint32_t height;
        std::uint64_t stored;
        bool atOnce;
    } cases[] = {
        {height, image / 8, true},
        {height, image, true},
        {height, image / 8 - 1, false},
        {height, 0, false},
        {16, 0, true}, // small: reserved whatever its file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows, stored " + std::to_string(c.stored));
        CountingDestination destination;
        QEL::RowAssembler rows(destination, width, c.height, 3, 1, false, c.stored);
        EXPECT_EQ(destination.reserves, c.atOnce ? 1 : 0);
        unsigned char* first = rows.next(16);
        const bool intoImage = !destination.pixels.empty() && first == destination.pixels.data();
        EXPECT_EQ(intoImage, c.atOnce);
        std::memset(first, 7, std::size_t(width) * 16 * 3);
        rows.done(16);
        for (std::uint32_t y = 16; y < c.height; y += 16) {
            std::memset(rows.next(16), 9, std::size_t(width) * 16 * 3);
            rows.done(16);
        }
        rows.finish();
        ASSERT_EQ(destination.reserves, 1);
        EXPECT_EQ(destination.pixels.front(), 7);
        EXPECT_EQ(destination.pixels.back(), c.height > 16 ? 9 : 7);
    }
}

// The loaders tell the row assembly what their files store: a file of at
// least an eighth of its image has the image reserved before its first row
// decodes, so that one whose data breaks within the first quarter has it
// reserved all the same (a file storing less does not: above). PNG by its
// image data; EXR (DWA, through OpenEXR's classic reader) by the file, its
// first chunk refused by the check.
TEST(LoaderRowAssembly, FilesHoldingAnEighthOfTheirImageReserveItAtOnce) {
    ScratchFolder dir;
    {
        SCOPED_TRACE("PNG");
        const std::string path = dir.path("noise.png");
        writePattern(path, 3001, 2003, false, noiseAt);
        ASSERT_GT(std::size_t(3001) * 2003 * 3, QEL::RowAssembler::kReservedAtOnce);
        ASSERT_GE(readBytes(path).size(), std::size_t(3001) * 2003 * 3 / QEL::RowAssembler::kStoredRatio);
        breakImageData(path);
        CountingDestination destination;
        std::string error;
        EXPECT_FALSE(QEL::readPNG(path.c_str(), false, destination, &error));
        EXPECT_EQ(destination.reserves, 1) << error;
    }
    {
        SCOPED_TRACE("EXR");
        // Float RGBA (17.6 MB read) and a float depth DWA keeps whole,
        // which packs poorly: the file holds more than an eighth.
        const int width = 1100, height = 1000;
        const Shape shape{"", Imf::DWAB_COMPRESSION, Storage::ScanLines, 0, 0, width, height,
                          {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}, {"Z", Imf::FLOAT}}};
        const std::string path = dir.path("depth.exr");
        writeShape(path, shape);
        std::vector<unsigned char> bytes = readBytes(path);
        ASSERT_GT(std::size_t(width) * height * 16, QEL::RowAssembler::kReservedAtOnce);
        ASSERT_GE(bytes.size(), std::size_t(width) * height * 16 / QEL::RowAssembler::kStoredRatio);
        // The first chunk's channels kept whole claim a byte more than they
        // take: the check refuses it before OpenEXR decodes it.
        const std::size_t data = std::size_t(EXRLayout(bytes).chunkAt(0)) + 8;
        putLE64(bytes, data + 8, le64At(bytes, data + 8) + 1);
        writeBytes(path, bytes);
        CountingDestination destination;
        try {
            QEL::readEXRImage(path, destination);
            ADD_FAILURE() << "the damaged file loaded";
        } catch (const QEL::ParameterException& e) {
            EXPECT_NE(std::string(e.message()).find("sections do not hold what its channels take"), std::string::npos)
                << e.message();
        }
        EXPECT_EQ(destination.reserves, 1);
    }
}
