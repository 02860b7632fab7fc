// Valid files that pack very well (blank pages, flat frames) load: the size
// checks that refuse damaged headers are exact, so no valid file of any bit
// depth, palette, interlacing or compression is taken for a damaged one.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TestFiles.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

// One flat test file. The test uses `name` only as its trace label; `bitDepth` and `colorType` go
// to libpng unchanged, so a new case must pair them as PNG permits.
struct FlatPNG {
    const char* name;
    png_uint_32 width, height;
    int bitDepth, colorType;
    bool interlaced;
};

// Palette entry 1, the colour of every pixel of the palette files.
const unsigned char kInk[3] = {10, 200, 30};

// Every sample of the grey files is white; every index of the palette files 1.
// Written at compression level 9, so that the file is as small as it gets.
void writeFlat(const std::string& path, const FlatPNG& f) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // An ASSERT macro returns from this helper alone, not from the test that called it, and needs
    // the helper to return void.
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colorType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette file gets 2^bitDepth entries, from 2 at 1 bit to 256 at 8 bits; the other colour
    // types leave a single unused entry. Entries other than 1 stay black, so a pixel decoded to a
    // wrong index differs from kInk.
    std::vector<png_color> palette(std::size_t(1) << (f.colorType == PNG_COLOR_TYPE_PALETTE ? f.bitDepth : 0));
    if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
        palette[1] = png_color{kInk[0], kInk[1], kInk[2]};
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    // Writes the chunks that precede the image data, so the header and the palette must be set by
    // now.
    png_write_info(png, info);
    const int samples = f.colorType == PNG_COLOR_TYPE_RGB ? 3 : f.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    // Samples are packed and the row is rounded up to a whole byte: 4961 pixels at 1 bit take
    // (4961 + 7) / 8 = 621 bytes, at 4 bits 2481.
    const std::size_t rowBytes = (std::size_t(f.width) * samples * f.bitDepth + 7) / 8;
    unsigned char fill = 0xff;
    // The byte repeats index 1 in each packed position: 0x55 is 01 01 01 01 at 2 bits, 0x11 is
    // 0001 0001 at 4. Without a palette, 0xff sets every bit, which is white at any depth and
    // opaque in the alpha channel.
    if (f.colorType == PNG_COLOR_TYPE_PALETTE) fill = f.bitDepth == 1 ? 0xff : f.bitDepth == 2 ? 0x55 : f.bitDepth == 4 ? 0x11 : 0x01;
    std::vector<unsigned char> row(rowBytes, fill);
    // libpng returns 7 passes for an interlaced file and then expects every full-width row in each
    // pass, picking out the pixels of that pass itself. One buffer serves all rows because they
    // are identical.
    const int passes = f.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < f.height; ++y) png_write_row(png, row.data());
    // The end chunk must be written while the write struct and the file are still open. Closing
    // the file then flushes it, so the loader that opens the same path next finds all the bytes.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

} // namespace

TEST(ValidImages, FlatPNGsOfEveryBitDepthLoad) {
    // An A4 page at 600 dpi is 4961 x 7016 pixels. The smaller files still
    // pack at close to zlib's largest ratio.
    const FlatPNG cases[] = {
        {"blank A4 page, 1-bit grey", 4961, 7016, 1, PNG_COLOR_TYPE_GRAY, false},
        {"flat 4-bit palette", 4961, 7016, 4, PNG_COLOR_TYPE_PALETTE, false},
        {"1-bit grey, interlaced", 2400, 1800, 1, PNG_COLOR_TYPE_GRAY, true},
        {"2-bit grey", 2400, 1800, 2, PNG_COLOR_TYPE_GRAY, false},
        {"4-bit grey", 2400, 1800, 4, PNG_COLOR_TYPE_GRAY, false},
        {"1-bit palette", 2400, 1800, 1, PNG_COLOR_TYPE_PALETTE, false},
        {"2-bit palette, interlaced", 2400, 1800, 2, PNG_COLOR_TYPE_PALETTE, true},
        {"4-bit palette, interlaced", 2400, 1800, 4, PNG_COLOR_TYPE_PALETTE, true},
        {"8-bit palette", 1600, 1200, 8, PNG_COLOR_TYPE_PALETTE, false},
        {"8-bit grey", 1600, 1200, 8, PNG_COLOR_TYPE_GRAY, false},
        {"16-bit grey", 1600, 1200, 16, PNG_COLOR_TYPE_GRAY, false},
        {"8-bit RGB", 1600, 1200, 8, PNG_COLOR_TYPE_RGB, false},
        {"16-bit RGBA, interlaced", 800, 600, 16, PNG_COLOR_TYPE_RGB_ALPHA, true},
        {"odd sizes, interlaced", 3, 1, 1, PNG_COLOR_TYPE_GRAY, true},
    };
    ScratchFolder dir;
    for (const FlatPNG& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("flat.png");
        writeFlat(path, c);
        QEL::ImageFileData data;
        std::string error;
        // Failing here ends the whole test, since the checks below read the size and pixels that
        // the load fills in.
        ASSERT_TRUE(QEL::loadPNG(path.c_str(), &data, &error)) << error;
        ASSERT_EQ(data.width, int(c.width));
        ASSERT_EQ(data.height, int(c.height));
        const bool palette = c.colorType == PNG_COLOR_TYPE_PALETTE;
        // Grey and palette files are expected back expanded to three channels; only the RGBA file
        // keeps four.
        const int channels = c.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
        ASSERT_EQ(data.channels, channels);
        // White covers the grey, RGB and RGBA cases. For a palette file the first three bytes
        // become the ink colour.
        unsigned char expected[4] = {255, 255, 255, 255};
        if (palette) std::memcpy(expected, kInk, 3);
        const std::size_t pixels = std::size_t(data.width) * data.height;
        // Mismatches are counted and checked once, so a bad decode of the A4 page gives one
        // failure with a number rather than up to 34,806,376 of them.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < pixels; ++i) wrong += std::memcmp(data.pixels + i * channels, expected, channels) != 0;
        EXPECT_EQ(wrong, 0u);
    }
}

namespace {

// A black frame of the given size, every compression OpenEXR has.
void writeBlackFrame(const std::string& path, int width, int height, Imf::PixelType type,
                     Imf::Compression compression, bool tiled) {
    Imf::Header header(width, height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
    for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(type));
    const std::size_t valueBytes = type == Imf::HALF ? 2 : 4;
    // Zero bytes are 0.0 both as half and as float, so one buffer fits either type.
    std::vector<char> pixels(std::size_t(width) * height * 3 * valueBytes, 0);
    Imf::FrameBuffer frame;
    const char* names[3] = {"R", "G", "B"};
    // The channels are interleaved: each slice starts one value after the previous one and steps
    // over three. For a 1920-wide half frame that is 6 bytes from pixel to pixel and 11520 from
    // row to row.
    for (int c = 0; c < 3; ++c)
        frame.insert(names[c], Imf::Slice(type, pixels.data() + c * valueBytes, 3 * valueBytes,
                                          3 * valueBytes * std::size_t(width)));
    // The tile description has to be in the header before the file is created from it. Each mipmap
    // level is written from the same buffer, which is large enough because no level exceeds the
    // first: 1920 x 1080, then 960 x 540 and so on down.
    if (tiled) {
        header.setTileDescription(Imf::TileDescription(64, 64, Imf::MIPMAP_LEVELS));
        Imf::TiledOutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        for (int level = 0; level < out.numLevels(); ++level)
            out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
        return;
    }
    // The file object completes the file when it is destroyed at the end of the function, so the
    // caller can load it straight after the call.
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    out.writePixels(height);
}

} // namespace

TEST(ValidImages, BlackFramesOfEveryCompressionLoad) {
    // The pixel type is part of the case because it sets both the type written and the number of
    // bytes expected back.
    struct Case {
        Imf::Compression compression;
        Imf::PixelType type;
        bool tiled;
        int width, height;
    } cases[] = {
        // 4K float frames in the two lossy compressions: a few kilobytes.
        {Imf::DWAA_COMPRESSION, Imf::FLOAT, false, 3840, 2160},
        {Imf::DWAB_COMPRESSION, Imf::FLOAT, false, 3840, 2160},
        {Imf::NO_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::RLE_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::ZIPS_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::ZIP_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::ZIP_COMPRESSION, Imf::FLOAT, false, 1920, 1080},
        {Imf::PIZ_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::PIZ_COMPRESSION, Imf::FLOAT, false, 1920, 1080},
        {Imf::PXR24_COMPRESSION, Imf::FLOAT, false, 1920, 1080},
        {Imf::PXR24_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::B44_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::B44A_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::DWAA_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::DWAB_COMPRESSION, Imf::HALF, false, 1920, 1080},
        {Imf::ZIP_COMPRESSION, Imf::HALF, true, 1920, 1080},
        {Imf::RLE_COMPRESSION, Imf::FLOAT, true, 1920, 1080},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        const int width = c.width, height = c.height;
        // The number shown is the value of OpenEXR's compression enumerator.
        SCOPED_TRACE("compression " + std::to_string(int(c.compression)) + (c.type == Imf::HALF ? " half" : " float") +
                     (c.tiled ? " tiled" : ""));
        const std::string path = dir.path("black.exr");
        writeBlackFrame(path, width, height, c.type, c.compression, c.tiled);
        QEL::HDRImageData data;
        ASSERT_NO_THROW(QEL::loadEXRImage(path, data));
        ASSERT_EQ(data.width_, width);
        ASSERT_EQ(data.height_, height);
        // The loaded pixels must be packed RGB in the file's own type, half staying 2 bytes wide.
        // A 4K float frame is 3840 * 2160 * 3 * 4 = 99,532,800 bytes.
        const std::size_t bytes = std::size_t(width) * height * 3 * (c.type == Imf::HALF ? 2 : 4);
        const unsigned char* p = data.pixelData();
        // Black has to come back as exact zero bytes, from the lossy compressions too; even a
        // negative zero would fail.
        EXPECT_EQ(std::count(p, p + bytes, 0), std::ptrdiff_t(bytes));
    }
}
