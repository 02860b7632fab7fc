// EXR files read through OpenEXR's classic reader (DWA, and headers its core
// library refuses): read a band of chunks at a time into a destination
// reserved once a quarter of the image has decoded, every pixel as the
// classic reader gives it for the whole image at once; refused before
// OpenEXR sizes its buffers when the compression's nominal chunk holds more
// than the file could unpack to.
#include <gtest/gtest.h>

#include <ImfThreading.h>

#include <cstring>
#include <string>
#include <vector>

#include "EXRFiles.h"
#include "EXRShapes.h"
#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

Shape withDeepPartAfter(Shape s) {
    s.deepPartAfter = true;
    return s;
}

class CountingDestination : public QEL::PixelDestination {
public:
    unsigned char* reserve(int w, int h, int c, int valueBytes) override {
        ++reserves;
        width = w;
        height = h;
        channels = c;
        pixels.assign(std::size_t(w) * h * c * valueBytes, 0);
        return pixels.data();
    }
    int reserves = 0;
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
};

std::string describe(const Shape& s) {
    return s.what + ", compression " + std::to_string(int(s.compression));
}

std::string refusal(const std::string& path) {
    try {
        QEL::HDRImageData data;
        QEL::loadEXRImage(path, data);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Images above what is reserved at once (16 MB), so that their first rows
// are kept apart and moved; chunks cut at the bottom, tiles at the right.
TEST(EXRClassicReader, LargeImagesReadAsTheClassicReaderReadsThemWhole) {
    const auto half = rgba(Imf::HALF, Imf::HALF);
    const auto floats = rgb(Imf::FLOAT);
    const Shape images[] = {
        {"RGBA half scan lines, a data window off the origin", Imf::DWAB_COMPRESSION, Storage::ScanLines, -5, 3, 2301,
         1000, half},
        inOrder({"RGB float scan lines, decreasing", Imf::DWAA_COMPRESSION, Storage::ScanLines, 0, 0, 1901, 801, floats},
                Imf::DECREASING_Y),
        tiled({"RGBA half tiles", Imf::DWAB_COMPRESSION, Storage::OneLevel, 7, -9, 2101, 1111, half},
                   256, 96),
        tiled({"RGB float mipmap tiles", Imf::DWAA_COMPRESSION, Storage::MipMap, 0, 0, 1501, 1001, floats},
                   64, 64),
        withDeepPartAfter({"RGBA half scan lines, a deep part after", Imf::ZIP_COMPRESSION, Storage::ScanLines, 0, 0,
                           2101, 1001, half}),
        withDeepPartAfter(tiled({"RGB float tiles, a deep part after", Imf::PIZ_COMPRESSION, Storage::OneLevel, 0,
                                      0, 1601, 901, floats},
                                     128, 128)),
    };
    const int before = Imf::globalThreadCount();
    ScratchFolder dir;
    for (const Shape& s : images) {
        SCOPED_TRACE(describe(s));
        const std::string path = dir.path("large.exr");
        writeShape(path, s);
        int channels = 0;
        bool half16 = false;
        const std::vector<unsigned char> expected = classicRead(path, channels, half16);
        ASSERT_GT(expected.size(), std::size_t(16) << 20);
        // On the program's one thread, and on a host's threads.
        for (int threads : {0, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Imf::setGlobalThreadCount(threads);
            CountingDestination destination;
            QEL::HDRPixelType type = QEL::HDR_FLOAT;
            ASSERT_NO_THROW(type = QEL::readEXRImage(path, destination));
            EXPECT_EQ(type, s.channels[0].type == Imf::HALF ? QEL::HDR_HALF : QEL::HDR_FLOAT);
            EXPECT_EQ(destination.reserves, 1);
            EXPECT_EQ(destination.width, s.width);
            EXPECT_EQ(destination.height, s.height);
            EXPECT_EQ(destination.channels, int(s.channels.size()));
            ASSERT_EQ(destination.pixels.size(), expected.size());
            EXPECT_EQ(std::memcmp(destination.pixels.data(), expected.data(), expected.size()), 0);
        }
    }
    Imf::setGlobalThreadCount(before);
}

// A large image whose second chunk is damaged: refused before its
// destination is reserved, having cost its first chunk's rows.
TEST(EXRClassicReader, ADamagedChunkEarlyStopsBeforeTheImageIsReserved) {
    ScratchFolder dir;
    for (Imf::Compression c : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION}) {
        SCOPED_TRACE("compression " + std::to_string(int(c)));
        EXRPartLayout part;
        part.width = 3000;
        part.height = 1800;
        part.compression = c;
        part.channels = rgbChannels(Imf::HALF);
        std::vector<EXRChunk> chunks = writtenChunks(part);
        ASSERT_GT(chunks.size(), 2u);
        chunks[1] = noiseBytes(chunks[1].size());
        const std::string path = dir.path("damaged.exr");
        writeBytes(path, exrFile(part, chunks));
        CountingDestination destination;
        try {
            QEL::readEXRImage(path, destination);
            ADD_FAILURE() << "the damaged file loaded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_EQ(destination.reserves, 0);
    }
}

// Files that the classic reader would read only with buffers for far more
// than they can hold, or for more than the program lets it have: refused
// before OpenEXR sizes them, saying which. Files of the same shapes whose
// nominal chunk is small read.
TEST(EXRClassicReader, NominalChunksBeyondWhatTheFileHoldsAreRefused) {
    const std::string chunks = "the file is too short for the chunks its header describes (damaged or cut short)";
    auto larger = [](const char* megabytes) {
        return std::string("its chunks of ") + megabytes + " MB are larger than this program reads, 256 MB";
    };
    const std::string image = "the file is too short for the image its header describes (damaged or cut short)";
    const auto half = rgbChannels(Imf::HALF);
    EXRPartLayout line;
    line.width = 1000;
    line.height = 1;
    line.compression = Imf::ZIP_COMPRESSION;
    line.channels = half;
    line.tileWidth = 1000;
    line.tileHeight = 1;
    const std::vector<EXRChunk> lineChunks = writtenChunks(line);
    EXRPartLayout huge = line;
    huge.tileWidth = 1u << 20;
    huge.tileHeight = 128;
    EXRPartLayout large = line;
    large.tileWidth = 1u << 16;
    large.tileHeight = 128;
    EXRPartLayout fair = line;
    fair.tileWidth = 4096;
    fair.tileHeight = 128;
    EXRPartLayout dwaLine;
    dwaLine.width = 400000;
    dwaLine.height = 1;
    dwaLine.compression = Imf::DWAB_COMPRESSION;
    dwaLine.channels = half;
    EXRPartLayout dwaShorterLine = dwaLine;
    dwaShorterLine.width = 100000;
    EXRPartLayout dwaTall;
    dwaTall.width = 100000;
    dwaTall.height = 32768;
    dwaTall.compression = Imf::DWAB_COMPRESSION;
    dwaTall.channels = half;
    // Tiles OpenEXR's classic reader refuses (more than 2 GB each): only a
    // damaged header gives them.
    EXRPartLayout giantTiles;
    giantTiles.width = 32;
    giantTiles.height = 32;
    giantTiles.compression = Imf::DWAA_COMPRESSION;
    giantTiles.channels = half;
    giantTiles.tileWidth = 0x7fffffff;
    giantTiles.tileHeight = 0x7fffffff;
    std::vector<EXRChunk> noise;
    for (int i = 0; i < 128; ++i) noise.push_back(noiseBytes(100, unsigned(i)));
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::string reason; // empty: it reads
    } cases[] = {
        {"ZIP, 1,000 x 1 in tiles of 1M x 128, a deep part after", exrFile(huge, lineChunks, true), larger("768")},
        {"ZIP, 1,000 x 1 in tiles of 64K x 128, a deep part after", exrFile(large, lineChunks, true), chunks},
        {"ZIP, 1,000 x 1 in tiles of 4,096 x 128, a deep part after", exrFile(fair, lineChunks, true), ""},
        // Valid files: black, stored in a few hundred bytes.
        {"DWAB, one line 400,000 wide", exrFile(dwaLine, writtenChunks(dwaLine)), larger("586")},
        {"DWAB, one line 100,000 wide", exrFile(dwaShorterLine, writtenChunks(dwaShorterLine)), chunks},
        {"DWAB, 100,000 x 32,768 in 16 KB", exrFile(dwaTall, noise), image},
        {"DWAA, 32 x 32 in tiles of 2,147,483,647 x 2,147,483,647", exrFile(giantTiles, {noiseBytes(100)}),
         "its tiles are larger than any EXR file holds (damaged)"},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("shape.exr");
        writeBytes(path, c.bytes);
        if (c.reason.empty()) {
            int channels = 0;
            bool half16 = false;
            const std::vector<unsigned char> expected = classicRead(path, channels, half16);
            CountingDestination destination;
            ASSERT_NO_THROW(QEL::readEXRImage(path, destination));
            EXPECT_EQ(destination.pixels, expected);
        } else {
            EXPECT_EQ(refusal(path), "Cannot read EXR file \"" + path + "\": " + c.reason);
        }
    }
}
