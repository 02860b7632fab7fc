// Valid EXR files of every compression, storage and channel mix that
// OpenEXR's own writer makes, the shapes the damaged-file checks bound among
// them (one line very wide, tiles larger than the image, subsampled extra
// channels, a deep part after part 0, chunks listed out of place): all read,
// and read byte for byte as OpenEXR's classic reader reads them.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfThreading.h>

#include <cstring>
#include <string>
#include <vector>

#include "EXRShapes.h"
#include "LimitedRun.h"
#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

const Imf::Compression kCompressions[] = {Imf::NO_COMPRESSION,   Imf::RLE_COMPRESSION,  Imf::ZIPS_COMPRESSION,
                                          Imf::ZIP_COMPRESSION,  Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION,
                                          Imf::B44_COMPRESSION,  Imf::B44A_COMPRESSION, Imf::DWAA_COMPRESSION,
                                          Imf::DWAB_COMPRESSION};

std::string compressionName(Imf::Compression c) {
    static const char* const names[] = {"none", "RLE", "ZIPS", "ZIP", "PIZ", "PXR24", "B44", "B44A", "DWAA", "DWAB"};
    return names[int(c)];
}

// A handful of shapes in every compression: scan lines and tiles, levels
// below the full resolution, data windows away from the origin and one
// pixel wide, half and float.
void everyCompression(std::vector<Shape>& out) {
    for (Imf::Compression c : kCompressions) {
        out.push_back({"RGBA half scan lines at (-3, 7)", c, Storage::ScanLines, -3, 7, 67, 45, rgba(Imf::HALF, Imf::HALF)});
        out.push_back({"RGB float scan lines", c, Storage::ScanLines, 0, 0, 67, 45, rgb(Imf::FLOAT)});
        out.push_back({"RGB half tiles at (5, -2)", c, Storage::OneLevel, 5, -2, 67, 45, rgb(Imf::HALF)});
        out.push_back({"RGBA float tiles", c, Storage::OneLevel, 0, 0, 67, 45, rgba(Imf::FLOAT, Imf::FLOAT)});
        out.push_back({"one pixel wide scan lines at (-2, -40)", c, Storage::ScanLines, -2, -40, 1, 70, rgb(Imf::HALF)});
        out.push_back(tiled({"one pixel wide tiles at (9, 3)", c, Storage::OneLevel, 9, 3, 1, 70, rgba(Imf::FLOAT, Imf::FLOAT)},
                            16, 16));
        out.push_back(tiled({"mipmap levels at (-5, -9)", c, Storage::MipMap, -5, -9, 37, 21, rgb(Imf::HALF)}, 8, 8));
        out.push_back(tiled({"ripmap levels rounded up at (1000, 1)", c, Storage::RipMap, 1000, 1, 29, 19,
                             rgba(Imf::FLOAT, Imf::HALF)},
                            8, 4, Imf::ROUND_UP));
    }
}

// B44 and B44A store a chunk raw when packing does not make it smaller: a
// line or two of a few pixels, the last line of an image one line taller
// than a multiple of 32, every chunk of float or uint channels.
void b44Shapes(std::vector<Shape>& out) {
    struct Size {
        int width, height, tileWidth, tileHeight; // tile size 0: scan lines
    };
    const Size sizes[] = {{1, 1, 0, 0},   {4, 1, 0, 0},    {1, 8, 0, 0},   {5, 5, 0, 0},
                          {7, 33, 0, 0},  {70, 33, 0, 0},  {70, 33, 64, 16}, {1920, 1057, 0, 0}};
    for (Imf::Compression c : {Imf::B44_COMPRESSION, Imf::B44A_COMPRESSION})
        for (const Size& z : sizes) {
            const std::string size = std::to_string(z.width) + "x" + std::to_string(z.height) +
                                     (z.tileWidth ? " in tiles of " + std::to_string(z.tileWidth) + "x" +
                                                        std::to_string(z.tileHeight)
                                                  : std::string());
            const Storage storage = z.tileWidth ? Storage::OneLevel : Storage::ScanLines;
            std::vector<std::pair<std::string, std::vector<ChannelSpec>>> mixes = {
                {"RGB half", rgb(Imf::HALF)}, {"RGBA half", rgba(Imf::HALF, Imf::HALF)}};
            if (z.width < 1000) {
                mixes.push_back({"RGB float", rgb(Imf::FLOAT)});
                mixes.push_back({"RGB half, float A", rgba(Imf::HALF, Imf::FLOAT)});
                mixes.push_back({"RGBA float, uint Z", {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT},
                                                         {"A", Imf::FLOAT}, {"Z", Imf::UINT}}});
                mixes.push_back({"RGB half, float Z", {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"Z", Imf::FLOAT}}});
            }
            for (const auto& [what, channels] : mixes) {
                Shape s = {what + " " + size, c, storage, 0, 0, z.width, z.height, channels};
                out.push_back(z.tileWidth ? tiled(s, z.tileWidth, z.tileHeight) : s);
            }
        }
}

// Channel mixes the reader picks from; chunks listed out of place; tiles
// larger than the image.
void otherShapes(std::vector<Shape>& out) {
    out.push_back({"half RGB, float A", Imf::ZIP_COMPRESSION, Storage::ScanLines, 0, 0, 40, 20, rgba(Imf::HALF, Imf::FLOAT)});
    out.push_back({"float RGB, uint A", Imf::PIZ_COMPRESSION, Storage::ScanLines, 0, 0, 40, 20, rgba(Imf::FLOAT, Imf::UINT)});
    out.push_back({"extra channels", Imf::ZIP_COMPRESSION, Storage::ScanLines, 2, 4, 40, 20,
                   {{"B", Imf::HALF}, {"G", Imf::HALF}, {"R", Imf::HALF}, {"Y", Imf::HALF, 2}, {"Z", Imf::FLOAT}}});
    out.push_back({"extra channels, tiles", Imf::PXR24_COMPRESSION, Storage::OneLevel, 0, 0, 40, 20,
                   {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"depth", Imf::FLOAT}}});
    for (Imf::Compression c : {Imf::NO_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION, Imf::B44_COMPRESSION}) {
        out.push_back(inOrder({"lines stored bottom up", c, Storage::ScanLines, 0, 0, 33, 70, rgb(Imf::HALF)},
                              Imf::DECREASING_Y));
        out.push_back(inOrder({"tiles stored in random order", c, Storage::OneLevel, -4, 2, 67, 45, rgb(Imf::HALF)},
                              Imf::RANDOM_Y));
        out.push_back(inOrder(tiled({"mipmap tiles stored in random order", c, Storage::MipMap, 0, 0, 37, 21,
                                     rgba(Imf::FLOAT, Imf::FLOAT)},
                                    8, 8),
                              Imf::RANDOM_Y));
        out.push_back(inOrder({"tiles stored bottom up", c, Storage::OneLevel, 0, 0, 40, 33, rgb(Imf::FLOAT)},
                              Imf::DECREASING_Y));
    }
    for (Imf::Compression c : {Imf::RLE_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION, Imf::DWAA_COMPRESSION})
        out.push_back(tiled({"tiles larger than the image", c, Storage::OneLevel, 0, 0, 1000, 1, rgb(Imf::HALF)}, 4096, 128));
    // DWA's channel rules at work: R, G and B lossy together, luminance and
    // chroma lossy one by one (chroma subsampled in scan lines), depth kept
    // whole, a mask of whole numbers run-length coded.
    for (Imf::Compression c : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION})
        for (int sampling : {2, 1}) {
            const std::vector<ChannelSpec> channels = {
                {"R", Imf::HALF},           {"G", Imf::HALF}, {"B", Imf::HALF},  {"Y", Imf::HALF},
                {"RY", Imf::HALF, sampling}, {"BY", Imf::HALF, sampling}, {"Z", Imf::FLOAT}, {"A", Imf::UINT}};
            const Shape lines = {"every kind of DWA channel", c, Storage::ScanLines, 0, 0, 36, 40, channels};
            out.push_back(sampling == 1 ? tiled({"every kind of DWA channel, tiles", c, Storage::OneLevel, 0, 0, 36, 40,
                                                 channels},
                                                16, 16)
                                        : lines);
        }
}

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    everyCompression(out);
    b44Shapes(out);
    otherShapes(out);
    return out;
}

std::string describe(const Shape& s) {
    return compressionName(s.compression) + " " + s.what;
}

} // namespace

class EXRShape : public ::testing::TestWithParam<Shape> {};

TEST_P(EXRShape, ReadsAsTheClassicReaderReadsIt) {
    const Shape& s = GetParam();
    ScratchFolder dir;
    const std::string path = dir.path("shape.exr");
    writeShape(path, s);
    int channels = 0;
    bool half = false;
    const std::vector<unsigned char> expected = classicRead(path, channels, half);
    QEL::HDRImageData data;
    ASSERT_NO_THROW(QEL::loadEXRImage(path, data));
    ASSERT_EQ(data.width_, s.width);
    ASSERT_EQ(data.height_, s.height);
    ASSERT_EQ(data.channels_, channels);
    ASSERT_EQ(data.pixelType_, half ? QEL::HDR_HALF : QEL::HDR_FLOAT);
    const auto* got = reinterpret_cast<const unsigned char*>(data.pixelData());
    const std::size_t valueBytes = half ? 2 : 4;
    std::size_t differing = 0, first = expected.size();
    for (std::size_t i = 0; i < expected.size(); i += valueBytes)
        if (std::memcmp(got + i, expected.data() + i, valueBytes) != 0) {
            if (differing++ == 0) first = i / valueBytes;
        }
    EXPECT_EQ(differing, 0u) << "values differ from the classic reader's, the first at pixel " << first / channels
                             << " (x " << first / channels % s.width << ", y " << first / channels / s.width
                             << "), channel " << first % channels;
}

INSTANTIATE_TEST_SUITE_P(Table, EXRShape, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return testName(describe(info.param)) + "_" + std::to_string(info.index);
                         });

// One line 400,000 pixels wide: its one chunk holds one line, though the
// compression's chunk is 16 or 32 lines. Read within 64 MB (the classic
// reader sized its buffers by the nominal chunk: up to 233 MB), every value
// as written.
TEST(EXRShapes, OneVeryWideLineReadsWithinItsOwnSize) {
    ScratchFolder dir;
    for (Imf::Compression c : {Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION, Imf::PXR24_COMPRESSION, Imf::RLE_COMPRESSION}) {
        SCOPED_TRACE("compression " + std::to_string(int(c)));
        const Shape s = {"one line", c, Storage::ScanLines, 0, 0, 400000, 1, rgb(Imf::HALF)};
        const std::string path = dir.path("line.exr");
        // The writer's own buffers follow the nominal chunk: kept out of
        // this process.
        ASSERT_EQ(runLimited([&] { return writeShape(path, s), std::string(); }, 1024).message, "");
        const LimitedOutcome outcome = runLimited(
            [&]() -> std::string {
                QEL::HDRImageData data;
                QEL::loadEXRImage(path, data);
                const auto* p = reinterpret_cast<const QEL::half*>(data.pixelData());
                for (int x = 0; x < s.width; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        if (float(p[std::size_t(x) * 3 + ch]) != float(Imath::half(valueAt(x, 0, ch))))
                            return "wrong value at " + std::to_string(x);
                return "";
            },
            64);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.message, "");
        EXPECT_LE(outcome.addedBytes, 64ull << 20);
    }
}

TEST(EXRShapes, ADeepPartAfterPartZeroIsNoObstacle) {
    ScratchFolder dir;
    const std::string path = dir.path("two-parts.exr");
    const int w = 6, h = 4;
    std::vector<Imath::half> pixels(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = Imath::half(float(i));
    {
        Imf::Header flat(w, h);
        flat.setName("beauty");
        flat.setType(Imf::SCANLINEIMAGE);
        for (const char* n : {"R", "G", "B"}) flat.channels().insert(n, Imf::Channel(Imf::HALF));
        Imf::Header deep(w, h);
        deep.setName("depth");
        deep.setType(Imf::DEEPSCANLINE);
        deep.compression() = Imf::ZIPS_COMPRESSION;
        deep.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        const Imf::Header headers[2] = {flat, deep};
        Imf::MultiPartOutputFile out(path.c_str(), headers, 2);
        Imf::OutputPart beauty(out, 0);
        Imf::FrameBuffer frame;
        const char* names[3] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data() + c), 6, 6 * std::size_t(w)));
        beauty.setFrameBuffer(frame);
        beauty.writePixels(h);
        // One sample of depth per pixel.
        Imf::DeepScanLineOutputPart depth(out, 1);
        std::vector<unsigned> counts(std::size_t(w) * h, 1);
        std::vector<float> z(std::size_t(w) * h, 2.5f);
        std::vector<float*> zp(z.size());
        for (std::size_t i = 0; i < z.size(); ++i) zp[i] = &z[i];
        Imf::DeepFrameBuffer deepFrame;
        deepFrame.insertSampleCountSlice(
            Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned), sizeof(unsigned) * w));
        deepFrame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(zp.data()), sizeof(float*),
                                             sizeof(float*) * w, sizeof(float)));
        depth.setFrameBuffer(deepFrame);
        depth.writePixels(h);
    }
    QEL::HDRImageData data;
    ASSERT_NO_THROW(QEL::loadEXRImage(path, data));
    ASSERT_EQ(data.width_, w);
    ASSERT_EQ(data.height_, h);
    ASSERT_EQ(data.channels_, 3);
    EXPECT_EQ(std::memcmp(data.pixelData(), pixels.data(), pixels.size() * 2), 0);
}

// What the loader cannot use is refused with its reason; what it skips is
// no obstacle (the extra channels of the shapes above).
TEST(EXRShapes, SubsampledColourChannelsAreRefusedByName) {
    ScratchFolder dir;
    for (const char* subsampled : {"R", "B", "A"}) {
        std::vector<ChannelSpec> channels = rgba(Imf::HALF, Imf::HALF);
        for (ChannelSpec& c : channels)
            if (std::strcmp(c.name, subsampled) == 0) c.sampling = 2;
        const std::string path = dir.path("sampled.exr");
        writeShape(path, {"subsampled", Imf::ZIP_COMPRESSION, Storage::ScanLines, 0, 0, 8, 4, channels});
        QEL::HDRImageData data;
        try {
            QEL::loadEXRImage(path, data);
            ADD_FAILURE() << subsampled << " subsampled loaded";
        } catch (const QEL::ParameterException& e) {
            EXPECT_EQ(e.message(), "Cannot read EXR file \"" + path + "\": its " + subsampled +
                                       " channel is subsampled, which this program cannot load");
        }
    }
}

// A host may give OpenEXR a thread count: the chunks are then decoded on that
// many threads, to the same pixels, and a damaged chunk on any of them is
// refused as on one.
TEST(EXRShapes, ReadOnTheHostsThreadsAsOnOne) {
    const int before = Imf::globalThreadCount();
    Imf::setGlobalThreadCount(3);
    ScratchFolder dir;
    const Shape shapes[] = {
        {"lines of one", Imf::ZIPS_COMPRESSION, Storage::ScanLines, 0, 0, 67, 45, rgba(Imf::HALF, Imf::HALF)},
        {"chunks of 16 lines", Imf::ZIP_COMPRESSION, Storage::ScanLines, 0, 0, 67, 45, rgb(Imf::FLOAT)},
        {"tiles", Imf::PIZ_COMPRESSION, Storage::OneLevel, 0, 0, 67, 45, rgb(Imf::HALF)},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(describe(s));
        const std::string path = dir.path("shape.exr");
        writeShape(path, s);
        int channels = 0;
        bool half = false;
        const std::vector<unsigned char> expected = classicRead(path, channels, half);
        QEL::HDRImageData data;
        ASSERT_NO_THROW(QEL::loadEXRImage(path, data));
        EXPECT_EQ(std::memcmp(data.pixelData(), expected.data(), expected.size()), 0);
        // Noise over the second half of the chunks' data.
        std::vector<unsigned char> bytes = readBytes(path);
        for (std::size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 167);
        writeBytes(path, bytes);
        try {
            QEL::loadEXRImage(path, data);
            ADD_FAILURE() << "the damaged file loaded";
        } catch (const QEL::ParameterException& e) {
            EXPECT_EQ(std::string(e.message()).rfind("Cannot read EXR file \"" + path + "\": ", 0), 0u) << e.message();
        }
    }
    Imf::setGlobalThreadCount(before);
}
