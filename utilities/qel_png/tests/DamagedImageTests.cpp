// Damaged files of a few kilobytes are refused with their reason, each in a
// child process whose memory may grow by at most 64 MB (and whose address
// space, measured, did not), within 100 ms of processor time; refusals for
// lack of memory say so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <vector>

#include "EXRFiles.h"
#include "EXRLayout.h"
#include "LimitedRun.h"
#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/JPEG.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

constexpr unsigned kMemoryMegabytes = 64;
constexpr double kMilliseconds = 100;

class Bytes {
public:
    Bytes& text(const std::string& s) { // zero-terminated
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    Bytes& le32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Bytes& be32(std::uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Bytes& raw(const std::vector<unsigned char>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    std::vector<unsigned char> b;
};

// One attribute whose size field is the value's own unless given.
Bytes& attribute(Bytes& out, const std::string& name, const std::string& type, const std::vector<unsigned char>& value,
                 std::int64_t size = -1) {
    return out.text(name).text(type).le32(std::uint32_t(size < 0 ? value.size() : std::uint64_t(size))).raw(value);
}

std::vector<unsigned char> le32s(std::initializer_list<std::int32_t> values) {
    Bytes b;
    for (std::int32_t v : values) b.le32(std::uint32_t(v));
    return b.b;
}

std::vector<unsigned char> channelList(std::initializer_list<const char*> names) {
    Bytes b;
    for (const char* n : names) b.text(n).le32(1).le32(0).le32(1).le32(1); // half, sampling 1
    b.zeros(1);
    return b.b;
}

// The attributes every scan-line part has: R, G, B half, uncompressed.
void standardAttributes(Bytes& h, int width, int height, int compression = 0) {
    attribute(h, "channels", "chlist", channelList({"B", "G", "R"}));
    attribute(h, "compression", "compression", {static_cast<unsigned char>(compression)});
    attribute(h, "dataWindow", "box2i", le32s({0, 0, width - 1, height - 1}));
    attribute(h, "displayWindow", "box2i", le32s({0, 0, width - 1, height - 1}));
    attribute(h, "lineOrder", "lineOrder", {0});
    attribute(h, "pixelAspectRatio", "float", le32s({0x3f800000}));
    attribute(h, "screenWindowCenter", "v2f", le32s({0, 0}));
    attribute(h, "screenWindowWidth", "float", le32s({0x3f800000}));
}

// A single-part scan-line file of 4 x 4 pixels with the extra attributes,
// its offset table and padding after it.
std::vector<unsigned char> exrWith(const std::function<void(Bytes&)>& extra, std::uint32_t flags = 0) {
    Bytes h;
    h.raw({0x76, 0x2f, 0x31, 0x01}).le32(2 | flags);
    standardAttributes(h, 4, 4);
    extra(h);
    h.zeros(1);
    h.zeros(4 * 8 + 64);
    return h.b;
}

std::vector<unsigned char> pngChunk(const char* type, const std::vector<unsigned char>& data, std::uint32_t length) {
    Bytes c;
    c.be32(length);
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    c.raw(body).be32(std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    return c.b;
}

std::vector<unsigned char> pngWith(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                                   const std::vector<unsigned char>& before, const std::vector<unsigned char>& imageData) {
    Bytes f;
    f.raw({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    Bytes ihdr;
    ihdr.be32(width).be32(height).raw({static_cast<unsigned char>(bitDepth), static_cast<unsigned char>(colorType), 0, 0, 0});
    f.raw(pngChunk("IHDR", ihdr.b, 13)).raw(before);
    f.raw(pngChunk("IDAT", imageData, std::uint32_t(imageData.size()))).raw(pngChunk("IEND", {}, 0));
    return f.b;
}

// A single-part file whose header passes every check, with one chunk of
// noise where its data should be: scan lines when tileWidth is 0, else one
// tile.
std::vector<unsigned char> exrWithOneDamagedChunk(int width, int height, int compression, std::uint32_t tileWidth = 0,
                                                  std::uint32_t tileHeight = 0, std::size_t dataBytes = 2100) {
    Bytes h;
    h.raw({0x76, 0x2f, 0x31, 0x01}).le32(tileWidth ? 2 | 0x200 : 2);
    standardAttributes(h, width, height, compression);
    if (tileWidth) attribute(h, "tiles", "tiledesc", Bytes().le32(tileWidth).le32(tileHeight).raw({0}).b);
    h.zeros(1);
    h.le32(std::uint32_t(h.b.size() + 8)).le32(0); // the offset table's one entry
    if (tileWidth) h.le32(0).le32(0).le32(0).le32(0); // tile 0, 0 of level 0, 0
    else h.le32(0); // line 0
    h.le32(std::uint32_t(dataBytes)).raw(qelpng_test::noiseBytes(dataBytes, 0));
    return h.b;
}

std::vector<unsigned char> withPLinear2(std::vector<unsigned char> bytes) {
    bytes.at(EXRLayout(bytes).channelEntry("R") + 4) = 2;
    return bytes;
}

// R, G and B with one sample per 64 x 64 pixels of a 16384 x 16384 image,
// PIZ: 512 chunks, each listed and present (and empty).
std::vector<unsigned char> exrSubsampled() {
    Bytes list;
    for (const char* n : {"B", "G", "R"}) list.text(n).le32(1).le32(0).le32(64).le32(64);
    list.zeros(1);
    Bytes h;
    h.raw({0x76, 0x2f, 0x31, 0x01}).le32(2);
    attribute(h, "channels", "chlist", list.b);
    attribute(h, "compression", "compression", {4});
    attribute(h, "dataWindow", "box2i", le32s({0, 0, 16383, 16383}));
    attribute(h, "displayWindow", "box2i", le32s({0, 0, 16383, 16383}));
    attribute(h, "lineOrder", "lineOrder", {0});
    attribute(h, "pixelAspectRatio", "float", le32s({0x3f800000}));
    attribute(h, "screenWindowCenter", "v2f", le32s({0, 0}));
    attribute(h, "screenWindowWidth", "float", le32s({0x3f800000}));
    h.zeros(1);
    const std::size_t chunks = 16384 / 32, first = h.b.size() + chunks * 8;
    for (std::size_t i = 0; i < chunks; ++i) h.le32(std::uint32_t(first + i * 8)).le32(0);
    for (std::size_t i = 0; i < chunks; ++i) h.le32(std::uint32_t(i * 32)).le32(0);
    return h.b;
}

// An 8000 x 4000 page of 1-bit grey, white: 4 MB of rows that deflate to a
// few kilobytes. Its first 100 rows are intact; then comes a deflate block of
// a type that does not exist, and zeros to the size the whole page would
// take.
std::vector<unsigned char> pngDamagedAfter100Rows() {
    const std::size_t rowBytes = 1 + 1000;
    std::vector<unsigned char> rows(100 * rowBytes, 0);
    z_stream z = {};
    deflateInit(&z, 9);
    std::vector<unsigned char> data(deflateBound(&z, uLong(rows.size())) + 16);
    z.next_in = rows.data();
    z.avail_in = uInt(rows.size());
    z.next_out = data.data();
    z.avail_out = uInt(data.size());
    deflate(&z, Z_FULL_FLUSH); // ends on a byte boundary
    data.resize(z.total_out);
    deflateEnd(&z);
    data.push_back(0x06); // a block of type 3
    data.resize(3900, 0);
    return pngWith(8000, 4000, 1, 0, {}, data);
}

std::string loadPNGText(const std::string& path) {
    QEL::ImageFileData data;
    std::string error;
    return QEL::loadPNG(path.c_str(), &data, &error) ? "" : error;
}

std::string loadEXRText(const std::string& path) {
    QEL::HDRImageData data;
    QEL::loadEXRImage(path, data);
    return "";
}

// By the first bytes, as the fuzz target does; by the name where there are none.
std::string loadAny(const std::string& path) {
    const std::vector<unsigned char> head = std::filesystem::is_regular_file(path) ? readBytes(path) : std::vector<unsigned char>();
    const bool exr = head.size() >= 4 ? std::memcmp(head.data(), "\x76\x2f\x31\x01", 4) == 0
                                      : path.size() > 4 && path.compare(path.size() - 4, 4, ".exr") == 0;
    return exr ? loadEXRText(path) : loadPNGText(path);
}

struct DamagedCase {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* reason;
};

void expectRefusedWithinLimits(const std::string& path, const char* reason) {
    const LimitedOutcome outcome = runLimited([&] { return loadAny(path); }, kMemoryMegabytes);
    ASSERT_TRUE(outcome.finished) << "the load crashed";
    EXPECT_NE(outcome.message, "") << "the damaged file loaded";
    EXPECT_EQ(outcome.message.find("Not enough memory"), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.message.find("bad_alloc"), std::string::npos) << outcome.message;
    EXPECT_LE(outcome.addedBytes, (unsigned long long)kMemoryMegabytes << 20) << outcome.message;
    if (reason) {
        EXPECT_NE(outcome.message.find(reason), std::string::npos) << outcome.message;
    }
    EXPECT_LT(outcome.milliseconds, timeLimit(kMilliseconds));
}

} // namespace

TEST(DamagedImages, SmallFilesWithHugeClaimsAreRefusedCheaply) {
    const char* damaged = "its header is damaged";
    const char* tooShort = "too short";
    std::vector<unsigned char> twoBytesOfText = {'k', 'e', 'y', 0};
    twoBytesOfText.resize(660, 'a');
    std::vector<unsigned char> someImageData(40, 0x55);
    const std::vector<DamagedCase> cases = {
        {"PNG text chunk that declares 2 GB",
         pngWith(1, 1, 8, 2, pngChunk("tEXt", twoBytesOfText, 0x7fffffff), {0x78, 0x9c, 0x63, 0, 0, 0, 1, 0, 1}),
         "runs past the end"},
        {"PNG of an A4 page at 600 dpi with 40 bytes of image data", pngWith(4961, 7016, 1, 0, {}, someImageData),
         "too short"},
        {"PNG of 100000 x 100000 RGBA with 40 bytes of image data", pngWith(100000, 100000, 8, 6, {}, someImageData),
         "too short"},
        {"EXR attribute longer than the file",
         exrWith([](Bytes& h) { attribute(h, "comments", "string", std::vector<unsigned char>(16, 'a'), 0x7ffffff0); }),
         damaged},
        {"EXR preview of 30000 x 30000 pixels in 16 bytes",
         exrWith([](Bytes& h) { attribute(h, "preview", "preview", le32s({30000, 30000, 0, 0})); }), damaged},
        {"EXR string list whose string claims 2 GB",
         exrWith([](Bytes& h) { attribute(h, "multiView", "stringvector", le32s({0x7fff0000, 0, 0})); }), damaged},
        {"EXR channel list that ends before its length",
         exrWith([](Bytes& h) {
             std::vector<unsigned char> list = channelList({"Y"});
             list.resize(55, 'c');
             attribute(h, "extraChannels", "chlist", list);
         }),
         damaged},
        {"EXR float attribute of 200 bytes",
         exrWith([](Bytes& h) { attribute(h, "exposure", "float", std::vector<unsigned char>(200, 0)); }), damaged},
        {"EXR of a million lines in a few bytes",
         [] {
             Bytes h;
             h.raw({0x76, 0x2f, 0x31, 0x01}).le32(2);
             standardAttributes(h, 4, 1000000);
             h.zeros(1 + 512);
             return h.b;
         }(),
         tooShort},
        {"EXR of 8000 x 8000 zip-compressed pixels in a few bytes",
         [] {
             Bytes h;
             h.raw({0x76, 0x2f, 0x31, 0x01}).le32(2);
             standardAttributes(h, 8000, 8000, 3);
             h.zeros(1 + 500 * 8 + 500 * 8 + 1000);
             return h.b;
         }(),
         tooShort},
        {"EXR multi-part file claiming 2^28 chunks",
         [] {
             Bytes h;
             h.raw({0x76, 0x2f, 0x31, 0x01}).le32(2 | 0x1000);
             standardAttributes(h, 4, 4);
             attribute(h, "name", "string", {'a'});
             attribute(h, "type", "string", {'s', 'c', 'a', 'n', 'l', 'i', 'n', 'e', 'i', 'm', 'a', 'g', 'e'});
             attribute(h, "chunkCount", "int", le32s({1 << 28}));
             h.zeros(2 + 64);
             return h.b;
         }(),
         damaged},
        {"EXR deep scan-line file",
         exrWith([](Bytes& h) { attribute(h, "type", "string", {'d', 'e', 'e', 'p', 's', 'c', 'a', 'n', 'l', 'i', 'n', 'e'}); },
                 0x800),
         "deep data"},
        {"EXR multi-part file whose part 0 is deep",
         [] {
             Bytes h;
             h.raw({0x76, 0x2f, 0x31, 0x01}).le32(2 | 0x1000);
             standardAttributes(h, 4, 4);
             attribute(h, "name", "string", {'d'});
             attribute(h, "type", "string", {'d', 'e', 'e', 'p', 's', 'c', 'a', 'n', 'l', 'i', 'n', 'e'});
             attribute(h, "chunkCount", "int", le32s({4}));
             attribute(h, "version", "int", le32s({1}));
             h.zeros(2 + 4 * 8 + 64);
             return h.b;
         }(),
         "deep data"},
        // Part 0 is read; the deep part 1 is skipped, its offset table still
        // bounded by the file.
        {"EXR multi-part file whose deep part 1 claims 2^28 chunks",
         [] {
             Bytes h;
             h.raw({0x76, 0x2f, 0x31, 0x01}).le32(2 | 0x800 | 0x1000);
             standardAttributes(h, 4, 4);
             attribute(h, "name", "string", {'a'});
             attribute(h, "type", "string", {'s', 'c', 'a', 'n', 'l', 'i', 'n', 'e', 'i', 'm', 'a', 'g', 'e'});
             attribute(h, "chunkCount", "int", le32s({4}));
             h.zeros(1);
             standardAttributes(h, 4, 4);
             attribute(h, "name", "string", {'d'});
             attribute(h, "type", "string", {'d', 'e', 'e', 'p', 's', 'c', 'a', 'n', 'l', 'i', 'n', 'e'});
             attribute(h, "chunkCount", "int", le32s({1 << 28}));
             attribute(h, "version", "int", le32s({1}));
             h.zeros(2 + 4 * 8 + 64);
             return h.b;
         }(),
         damaged},
    };
    ScratchFolder dir;
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 16u * 1024);
        const std::string path = dir.path("damaged");
        writeBytes(path, c.bytes);
        expectRefusedWithinLimits(path, c.reason);
    }
}

// Files whose headers pass every check, damaged in their data: each
// refused for what it is, within 64 MB, though the header's shapes once made
// the readers ask for 118 MB to 2.4 GB of buffers before meeting the damage.
TEST(DamagedImages, DamagedDataIsRefusedWithoutBuffersForTheWholeClaim) {
    const char* exr = "Cannot read EXR file";
    const std::vector<DamagedCase> cases = {
        // The compression's chunk is 16 or 32 lines; this chunk holds one.
        {"EXR of one line 400,000 wide, ZIP", exrWithOneDamagedChunk(400000, 1, 3), exr},
        {"EXR of one line 400,000 wide, PIZ", exrWithOneDamagedChunk(400000, 1, 4), exr},
        {"EXR of one line 530,000 wide, PXR24", exrWithOneDamagedChunk(530000, 1, 5), exr},
        // One tile of 1M x 128 pixels, cut to the 1,000 x 1 image.
        {"EXR of 1,000 x 1 in tiles of 1M x 128, RLE", exrWithOneDamagedChunk(1000, 1, 1, 1u << 20, 128), exr},
        {"EXR of 1,000 x 1 in tiles of 1M x 128, ZIP", exrWithOneDamagedChunk(1000, 1, 3, 1u << 20, 128), exr},
        // The same with a pLinear byte OpenEXR's core library refuses, which
        // once sent the file to the classic reader and its tile-sized
        // buffers.
        {"EXR of 1,000 x 1 in tiles of 1M x 128, RLE, pLinear 2",
         withPLinear2(exrWithOneDamagedChunk(1000, 1, 1, 1u << 20, 128)), "pLinear"},
        {"EXR of 1,000 x 1 in tiles of 1M x 128, PIZ, pLinear 2",
         withPLinear2(exrWithOneDamagedChunk(1000, 1, 4, 1u << 20, 128)), "pLinear"},
        // 1.6 GB of image for 393 KB of samples.
        {"EXR of subsampled R, G and B", exrSubsampled(), "channel is subsampled, which this program cannot load"},
        // 96 MB of RGB for a page whose data breaks after 100 rows.
        {"PNG of 8000 x 4000 1-bit grey damaged after 100 rows", pngDamagedAfter100Rows(), "Cannot read PNG file"},
    };
    ScratchFolder dir;
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 16u * 1024);
        const std::string path = dir.path("damaged");
        writeBytes(path, c.bytes);
        expectRefusedWithinLimits(path, c.reason);
    }
}

// The crafted and fuzzed files of the EXR suite and the fuzz corpus.
class DamagedSuiteFile : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedSuiteFile, IsRefusedWithinLimits) {
    expectRefusedWithinLimits(GetParam(), nullptr);
}

namespace {
std::vector<std::string> damagedSuite() {
    std::vector<std::string> out;
    for (const std::string& f : filesIn(testData("openexr/damaged")))
        if (baseName(f) != "README.rst") out.push_back(f);
    return out;
}
std::string fileTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = baseName(info.param);
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n.substr(0, 60) + "_" + std::to_string(info.index);
}
} // namespace

TEST(DamagedSuiteFiles, AreAllThere) {
    EXPECT_GE(damagedSuite().size(), 160u);
}

INSTANTIATE_TEST_SUITE_P(OpenEXR, DamagedSuiteFile, ::testing::ValuesIn(damagedSuite()), fileTestName);

TEST(DamagedImages, LackOfMemoryIsSaidAsSuch) {
    ScratchFolder dir;
    // A valid black 4K frame of float RGBA needs 127 MB: read by the classic
    // reader (DWAB) and by the core library (ZIP).
    for (Imf::Compression compression : {Imf::DWAB_COMPRESSION, Imf::ZIP_COMPRESSION}) {
        SCOPED_TRACE("compression " + std::to_string(int(compression)));
        const std::string path = dir.path("black.exr");
        {
            const int w = 3840, h = 2160;
            Imf::Header header(w, h, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
            std::vector<float> pixels(std::size_t(w) * h * 4, 0.0f);
            Imf::FrameBuffer frame;
            const char* names[4] = {"R", "G", "B", "A"};
            for (int c = 0; c < 4; ++c) {
                header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
                frame.insert(names[c],
                             Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data() + c), 16, 16 * std::size_t(w)));
            }
            Imf::OutputFile out(path.c_str(), header);
            out.setFrameBuffer(frame);
            out.writePixels(h);
        }
        const LimitedOutcome outcome = runLimited(
            [&]() -> std::string {
                try {
                    return loadEXRText(path);
                } catch (const QEL::ResourceException& e) {
                    return std::string("resource: ") + e.message();
                }
            },
            kMemoryMegabytes);
        ASSERT_TRUE(outcome.finished);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_EQ(outcome.message, "resource: Not enough memory to load \"" + path + "\"");
#endif
    }

    // A destination that cannot allocate: the PNG reader says so too.
    struct NoMemory : QEL::PixelDestination {
        unsigned char* reserve(int, int, int, int) override { throw std::bad_alloc(); }
    } noMemory;
    std::string error;
    const std::string png = testData("pngsuite/basn2c08.png");
    EXPECT_FALSE(QEL::readPNG(png.c_str(), false, noMemory, &error));
    EXPECT_EQ(error, "Not enough memory to load \"" + png + "\"");
}

TEST(DamagedImages, AFolderIsNotAFile) {
    ScratchFolder dir;
    for (const char* name : {"x.png", "x.exr", "x.jpg"}) {
        const std::string path = dir.path(name);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        std::string message;
        try {
            if (std::string(name) == "x.jpg") {
                QEL::ImageFileData data;
                EXPECT_FALSE(QEL::loadJPG(path.c_str(), &data, &message));
            } else {
                message = loadAny(path);
            }
        } catch (const QEL::ParameterException& e) {
            message = e.message();
        }
        EXPECT_EQ(message, "\"" + path + "\" is not a file") << name;
    }
}
