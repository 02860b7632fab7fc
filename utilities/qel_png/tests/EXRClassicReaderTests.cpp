// EXR files read through OpenEXR's classic reader (DWA, and headers its core
// library refuses): read a band of chunks at a time into a destination
// reserved once a quarter of the image has decoded, every pixel as the
// classic reader gives it for the whole image at once; refused before
// OpenEXR sizes its buffers when the compression's nominal chunk holds more
// than the file could unpack to.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfThreading.h>
#include <ImfTiledOutputFile.h>
#include <ImfTiledOutputPart.h>

#include <cstring>
#include <string>
#include <vector>

#include "EXRFiles.h"
#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

enum class Storage { ScanLines,
                     Tiles,
                     MipMap };

struct Image {
    const char* what;
    Imf::Compression compression;
    Storage storage;
    int x0, y0, width, height;
    Imf::PixelType type;
    bool alpha;
    Imf::LineOrder order = Imf::INCREASING_Y;
    int tileWidth = 0, tileHeight = 0;
    bool deepPartAfter = false; // OpenEXR's core library refuses such headers
};

float valueAt(int x, int y, int c) {
    return float((x * 7 + y * 13 + c * 29) % 97) / 16.0f - 2.0f;
}

void write(const std::string& path, const Image& s) {
    const Imath::Box2i window(Imath::V2i(s.x0, s.y0), Imath::V2i(s.x0 + s.width - 1, s.y0 + s.height - 1));
    Imf::Header header(window, window, 1.0f, Imath::V2f(0, 0), 1.0f, s.order, s.compression);
    const int channels = s.alpha ? 4 : 3;
    const std::size_t valueBytes = s.type == Imf::HALF ? 2 : 4;
    std::vector<unsigned char> pixels(std::size_t(s.width) * s.height * channels * valueBytes);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                unsigned char* p = pixels.data() + ((std::size_t(y) * s.width + x) * channels + c) * valueBytes;
                const float v = valueAt(x, y, c);
                if (s.type == Imf::HALF) {
                    const Imath::half h(v);
                    std::memcpy(p, &h, 2);
                } else {
                    std::memcpy(p, &v, 4);
                }
            }
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < channels; ++c) {
        header.channels().insert(names[c], Imf::Channel(s.type));
        frame.insert(names[c], Imf::Slice::Make(s.type, pixels.data() + c * valueBytes, window, channels * valueBytes,
                                                channels * valueBytes * std::size_t(s.width)));
    }
    if (s.storage != Storage::ScanLines)
        header.setTileDescription(Imf::TileDescription(unsigned(s.tileWidth), unsigned(s.tileHeight),
                                                       s.storage == Storage::MipMap ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL));
    if (s.deepPartAfter) {
        header.setName("image");
        header.setType(s.storage == Storage::ScanLines ? Imf::SCANLINEIMAGE : Imf::TILEDIMAGE);
        Imf::Header deep(window, window);
        deep.setName("depth");
        deep.setType(Imf::DEEPSCANLINE);
        deep.compression() = Imf::ZIPS_COMPRESSION;
        deep.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        const Imf::Header headers[2] = {header, deep};
        Imf::MultiPartOutputFile out(path.c_str(), headers, 2);
        if (s.storage == Storage::ScanLines) {
            Imf::OutputPart part(out, 0);
            part.setFrameBuffer(frame);
            part.writePixels(s.height);
        } else {
            Imf::TiledOutputPart part(out, 0);
            part.setFrameBuffer(frame);
            part.writeTiles(0, part.numXTiles(0) - 1, 0, part.numYTiles(0) - 1);
        }
        // No sample in any pixel of the deep part.
        Imf::DeepScanLineOutputPart depth(out, 1);
        std::vector<unsigned> counts(std::size_t(s.width) * s.height, 0);
        std::vector<float*> z(counts.size(), nullptr);
        Imf::DeepFrameBuffer deepFrame;
        deepFrame.insertSampleCountSlice(Imf::Slice::Make(Imf::UINT, counts.data(), window));
        deepFrame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(z.data()) -
                                                             (std::ptrdiff_t(s.x0) + std::ptrdiff_t(s.y0) * s.width) * sizeof(float*),
                                             sizeof(float*), sizeof(float*) * s.width, sizeof(float)));
        depth.setFrameBuffer(deepFrame);
        depth.writePixels(s.height);
        return;
    }
    if (s.storage == Storage::ScanLines) {
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        out.writePixels(s.height);
        return;
    }
    Imf::TiledOutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    for (int level = 0; level < out.numLevels(); ++level)
        out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
}

// R, G, B (and A) as OpenEXR's classic reader gives them, the whole image at once.
std::vector<unsigned char> classicRead(const std::string& path) {
    Imf::InputFile in(path.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    const long long w = (long long)window.max.x - window.min.x + 1, h = (long long)window.max.y - window.min.y + 1;
    const Imf::PixelType type = in.header().channels().findChannel("R")->type;
    const int channels = in.header().channels().findChannel("A") ? 4 : 3;
    const std::size_t valueBytes = type == Imf::HALF ? 2 : 4;
    std::vector<unsigned char> pixels(std::size_t(w * h) * channels * valueBytes);
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < channels; ++c)
        frame.insert(names[c], Imf::Slice::Make(type, pixels.data() + c * valueBytes, window, channels * valueBytes,
                                                channels * valueBytes * std::size_t(w)));
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    return pixels;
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

std::string describe(const Image& s) {
    return std::string(s.what) + ", compression " + std::to_string(int(s.compression));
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
    const Image images[] = {
        {"RGBA half scan lines, a data window off the origin", Imf::DWAB_COMPRESSION, Storage::ScanLines, -5, 3, 2301,
         1000, Imf::HALF, true},
        {"RGB float scan lines, decreasing", Imf::DWAA_COMPRESSION, Storage::ScanLines, 0, 0, 1901, 801, Imf::FLOAT, false,
         Imf::DECREASING_Y},
        {"RGBA half tiles", Imf::DWAB_COMPRESSION, Storage::Tiles, 7, -9, 2101, 1111, Imf::HALF, true, Imf::INCREASING_Y,
         256, 96},
        {"RGB float mipmap tiles", Imf::DWAA_COMPRESSION, Storage::MipMap, 0, 0, 1501, 1001, Imf::FLOAT, false,
         Imf::INCREASING_Y, 64, 64},
        {"RGBA half scan lines, a deep part after", Imf::ZIP_COMPRESSION, Storage::ScanLines, 0, 0, 2101, 1001,
         Imf::HALF, true, Imf::INCREASING_Y, 0, 0, true},
        {"RGB float tiles, a deep part after", Imf::PIZ_COMPRESSION, Storage::Tiles, 0, 0, 1601, 901, Imf::FLOAT, false,
         Imf::INCREASING_Y, 128, 128, true},
    };
    const int before = Imf::globalThreadCount();
    ScratchFolder dir;
    for (const Image& s : images) {
        SCOPED_TRACE(describe(s));
        const std::string path = dir.path("large.exr");
        write(path, s);
        const std::vector<unsigned char> expected = classicRead(path);
        ASSERT_GT(expected.size(), std::size_t(16) << 20);
        // On the program's one thread, and on a host's threads.
        for (int threads : {0, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Imf::setGlobalThreadCount(threads);
            CountingDestination destination;
            QEL::HDRPixelType type = QEL::HDR_FLOAT;
            ASSERT_NO_THROW(type = QEL::readEXRImage(path, destination));
            EXPECT_EQ(type, s.type == Imf::HALF ? QEL::HDR_HALF : QEL::HDR_FLOAT);
            EXPECT_EQ(destination.reserves, 1);
            EXPECT_EQ(destination.width, s.width);
            EXPECT_EQ(destination.height, s.height);
            EXPECT_EQ(destination.channels, s.alpha ? 4 : 3);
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
// than they can hold: refused before OpenEXR sizes them. Files of the same
// shapes whose nominal chunk is small read.
TEST(EXRClassicReader, NominalChunksBeyondWhatTheFileHoldsAreRefused) {
    const std::string chunks = "the file is too short for the chunks its header describes (damaged or cut short)";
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
    EXRPartLayout fair = line;
    fair.tileWidth = 4096;
    fair.tileHeight = 128;
    EXRPartLayout dwaLine;
    dwaLine.width = 400000;
    dwaLine.height = 1;
    dwaLine.compression = Imf::DWAB_COMPRESSION;
    dwaLine.channels = half;
    EXRPartLayout dwaTall;
    dwaTall.width = 100000;
    dwaTall.height = 32768;
    dwaTall.compression = Imf::DWAB_COMPRESSION;
    dwaTall.channels = half;
    std::vector<EXRChunk> noise;
    for (int i = 0; i < 128; ++i) noise.push_back(noiseBytes(100, unsigned(i)));
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::string reason; // empty: it reads
    } cases[] = {
        {"ZIP, 1,000 x 1 in tiles of 1M x 128, a deep part after", exrFile(huge, lineChunks, true), chunks},
        {"ZIP, 1,000 x 1 in tiles of 4,096 x 128, a deep part after", exrFile(fair, lineChunks, true), ""},
        {"DWAB, one line 400,000 wide", exrFile(dwaLine, writtenChunks(dwaLine)), chunks},
        {"DWAB, 100,000 x 32,768 in 16 KB", exrFile(dwaTall, noise), image},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("shape.exr");
        writeBytes(path, c.bytes);
        if (c.reason.empty()) {
            const std::vector<unsigned char> expected = classicRead(path);
            CountingDestination destination;
            ASSERT_NO_THROW(QEL::readEXRImage(path, destination));
            EXPECT_EQ(destination.pixels, expected);
        } else {
            EXPECT_EQ(refusal(path), "Cannot read EXR file \"" + path + "\": " + c.reason);
        }
    }
}
