// What a damaged EXR file of up to 16 KB makes the loader allocate, counted
// allocation by allocation (OpenEXR's own buffers included), on each of the
// loader's paths: the largest single allocation and the most held at once
// stay within the figures the README states (its limits, "EXR" and "EXR,
// classic reader"). The table holds the worst shapes of each path: those
// that once asked for gigabytes, and those that reach each bound now.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "EXRFiles.h"
#include "LimitedRun.h"
#include "TestFiles.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// The README's figures for a file of up to 16 KB.
struct Path {
    const char* name;
    std::size_t largest; // the largest single allocation
    std::size_t held;    // the most held at once
};
const Path kCoreLibrary = {"core library", 24 * kMiB, 72 * kMiB};
const Path kClassicDWALines = {"classic reader, DWA scan lines", 512 * kMiB, 1152 * kMiB};
const Path kClassicDWATiles = {"classic reader, DWA tiles", 512 * kMiB, 1152 * kMiB};
const Path kClassicOther = {"classic reader, other compressions", 24 * kMiB, 48 * kMiB};

struct Shape {
    const Path* path;
    std::string what;
    std::vector<unsigned char> bytes;
    bool damaged; // else a valid file of an odd shape
};

// A DWA chunk whose header (the sizes of its parts, its channel rules) is
// intact and whose last compressed parts are noise: OpenEXR sizes its
// buffers, then fails.
EXRChunk damagedAfterDWAHeader(EXRChunk chunk) {
    const std::vector<unsigned char> noise = noiseBytes(chunk.size());
    for (std::size_t i = chunk.size() / 2; i < chunk.size(); ++i) chunk[i] = noise[i];
    return chunk;
}

// A DWA chunk whose rules say that R, G and B are run-length coded (OpenEXR
// then sizes twice the chunk's samples in one buffer), its data noise.
EXRChunk dwaChunkOfRunLengths(std::size_t samples) {
    EXRChunk c;
    auto le64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) c.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const std::size_t data = 4000;
    // Version 2; unknown, AC and DC parts empty; the run lengths; no
    // coefficients; Huffman-coded AC.
    for (std::uint64_t v : {2ull, 0ull, 0ull, 0ull, 0ull, (unsigned long long)data, (unsigned long long)samples,
                            (unsigned long long)samples, 0ull, 0ull, 0ull})
        le64(v);
    const unsigned char rules[] = {14, 0, 'R', 0, 0x08, 1, 'G', 0, 0x08, 1, 'B', 0, 0x08, 1};
    c.insert(c.end(), rules, rules + sizeof rules);
    const std::vector<unsigned char> noise = noiseBytes(data);
    c.insert(c.end(), noise.begin(), noise.end());
    return c;
}

// A DWA chunk of black R, G and B and a float depth kept whole, `samples`
// of each, whose depth's zlib data is 4,000 bytes of noise: the check takes
// the memory for the depth before it finds the data damaged.
EXRChunk dwaChunkOfNoisyDepth(std::size_t samples) {
    const std::size_t blocks = 3 * samples / 64; // of 8 x 8, lines of 256
    DWAChunkParts parts;
    parts.rules = dwaRulesRGBA();
    parts.ac = blackAcValues(blocks);
    parts.dc.assign(blocks, 0);
    EXRChunk c = dwaChunk(parts, {{DWAWholeUnpacked, samples * 4}, {DWAWholePacked, 4000}});
    const std::vector<unsigned char> noise = noiseBytes(4000, 3);
    const std::size_t at = 88 + std::size_t(c[88] | c[89] << 8);
    c.insert(c.begin() + std::ptrdiff_t(at), noise.begin(), noise.end());
    return c;
}

std::vector<EXRChunk> noiseChunks(std::size_t count, std::size_t bytes) {
    std::vector<EXRChunk> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(noiseBytes(bytes, unsigned(i + 1)));
    return out;
}

EXRPartLayout lines(int width, int height, Imf::Compression c, std::vector<EXRChannel> channels) {
    EXRPartLayout p;
    p.width = width;
    p.height = height;
    p.compression = c;
    p.channels = std::move(channels);
    return p;
}

EXRPartLayout tiles(int width, int height, Imf::Compression c, std::vector<EXRChannel> channels, unsigned tileWidth,
                  unsigned tileHeight) {
    EXRPartLayout p = lines(width, height, c, std::move(channels));
    p.tileWidth = tileWidth;
    p.tileHeight = tileHeight;
    return p;
}

constexpr std::size_t k16K = 16 * 1024;

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    const auto half = rgbChannels(Imf::HALF);

    // The core library: buffers sized by the chunk stored, the image by the
    // file at the compression's ratio.
    out.push_back({&kCoreLibrary, "ZIP, one line 400,000 wide", exrFile(lines(400000, 1, Imf::ZIP_COMPRESSION, half), noiseChunks(1, 2100)), true});
    out.push_back({&kCoreLibrary, "PIZ, one line 400,000 wide", exrFile(lines(400000, 1, Imf::PIZ_COMPRESSION, half), noiseChunks(1, 2100)), true});
    out.push_back({&kCoreLibrary, "PXR24, one line 530,000 wide", exrFile(lines(530000, 1, Imf::PXR24_COMPRESSION, half), noiseChunks(1, 2100)), true});
    for (Imf::Compression c : {Imf::RLE_COMPRESSION, Imf::ZIP_COMPRESSION})
        out.push_back({&kCoreLibrary, "compression " + std::to_string(int(c)) + ", 1,000 x 1 in tiles of 1M x 128",
                       exrFile(tiles(1000, 1, c, half, 1u << 20, 128), noiseChunks(1, 2100)), true});
    // As much image as 16 KB can hold at PXR24's ratio (1,376:1), 28 chunks of noise.
    out.push_back({&kCoreLibrary, "PXR24, 4,096 x 440 float RGB in 16 KB",
                   exrFile(lines(4096, 440, Imf::PXR24_COMPRESSION, rgbChannels(Imf::FLOAT)), noiseChunks(28, 500), false, k16K), true});
    out.push_back({&kCoreLibrary, "ZIP, 4,096 x 515 half RGBA in 16 KB",
                   exrFile(lines(4096, 515, Imf::ZIP_COMPRESSION, rgbChannels(Imf::HALF, true)), noiseChunks(33, 300), false, k16K), true});
    // One line as wide as a file of 16,000 bytes can hold at each
    // compression's ratio, in one chunk of noise: the image, the chunk
    // unpacked and the unpacker's scratch, each of the line's size.
    {
        const struct {
            Imf::Compression compression;
            const char* name;
            unsigned long long ratio;
        } ratios[] = {{Imf::NO_COMPRESSION, "uncompressed", 1}, {Imf::RLE_COMPRESSION, "RLE", 64},
                      {Imf::ZIPS_COMPRESSION, "ZIPS", 1032},    {Imf::ZIP_COMPRESSION, "ZIP", 1032},
                      {Imf::PIZ_COMPRESSION, "PIZ", 1032},      {Imf::PXR24_COMPRESSION, "PXR24", 1376},
                      {Imf::B44_COMPRESSION, "B44", 11},        {Imf::B44A_COMPRESSION, "B44A", 11}};
        for (const auto& r : ratios) {
            const int width = int(16000 * r.ratio / 6);
            out.push_back({&kCoreLibrary, std::string(r.name) + ", one line " + std::to_string(width) + " wide in 16,000 bytes",
                           exrFile(lines(width, 1, r.compression, half), noiseChunks(1, 2100), false, 16000), true});
        }
    }

    // DWA scan lines through the classic reader.
    for (Imf::Compression c : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION}) {
        const std::string name = c == Imf::DWAA_COMPRESSION ? "DWAA" : "DWAB";
        const int nominal = linesPerChunk(c);
        // One line 1.4M wide: 2 GiB of OpenEXR's buffers for its nominal chunk.
        const EXRPartLayout wide = lines(1398101, 1, c, half);
        out.push_back({&kClassicDWALines, name + ", one line 1,398,101 wide", exrFile(wide, writtenChunks(wide)), false});
        // One line as wide as the largest nominal chunk the loader lets
        // OpenEXR size, its data noise: 16 KB can hold that much.
        for (bool floats : {false, true}) {
            const auto channels = rgbChannels(floats ? Imf::FLOAT : Imf::HALF, floats);
            const int width = int((256 * kMiB) / (std::size_t(nominal) * (floats ? 16 : 6)));
            const EXRPartLayout line = lines(width, 1, c, channels);
            out.push_back({&kClassicDWALines,
                           name + ", one line " + std::to_string(width) + (floats ? " wide, float RGBA" : " wide, half RGB") + " in 16 KB",
                           exrFile(line, {damagedAfterDWAHeader(writtenChunks(line).at(0))}, false, k16K), true});
        }
    }
    // At the loader's ceiling on the nominal chunk, and twice that.
    for (std::size_t nominal : {256 * kMiB, 512 * kMiB}) {
        const int width = int(nominal / (256 * 6));
        out.push_back({&kClassicDWALines, "DWAB, one line " + std::to_string(width) + " wide, run-length rules, in 16 KB",
                       exrFile(lines(width, 1, Imf::DWAB_COMPRESSION, half), {dwaChunkOfRunLengths(std::size_t(width) * 6)}, false, k16K), true});
    }
    // Two chunks of 256 lines, the first intact (the image's first rows
    // decode and are kept), the second noise.
    {
        const EXRPartLayout two = lines(120000, 512, Imf::DWAB_COMPRESSION, half);
        std::vector<EXRChunk> chunks = writtenChunks(two);
        chunks.at(1) = noiseBytes(200);
        out.push_back({&kClassicDWALines, "DWAB, 120,000 x 512, its second chunk noise", exrFile(two, chunks), true});
    }
    // A float depth, which DWA keeps whole: the check inflates it into the
    // chunk it hands on (a valid one, black), or takes the memory for that
    // before it finds the data damaged.
    {
        auto withDepth = rgbChannels(Imf::HALF);
        withDepth.push_back({"Z", Imf::FLOAT});
        const EXRPartLayout black = lines(12000, 256, Imf::DWAB_COMPRESSION, withDepth);
        out.push_back({&kClassicDWALines, "DWAB, 12,000 x 256, a float depth kept whole, black", exrFile(black, writtenChunks(black)), false});
        out.push_back({&kClassicDWALines, "DWAB, 100,000 x 256, a float depth kept whole, its data noise",
                       exrFile(lines(100000, 256, Imf::DWAB_COMPRESSION, withDepth), {dwaChunkOfNoisyDepth(100000 * 256)}), true});
    }
    // 100,000 x 32,768 in 15.9 KB: 18.75 GiB of image reserved at once.
    out.push_back({&kClassicDWALines, "DWAB, 100,000 x 32,768",
                   exrFile(lines(100000, 32768, Imf::DWAB_COMPRESSION, half), noiseChunks(128, 100), false, 15900), true});

    // DWA tiles through the classic reader.
    for (Imf::Compression c : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION}) {
        const std::string name = c == Imf::DWAA_COMPRESSION ? "DWAA" : "DWAB";
        // Tiles of 1.4M x 256 on a 1 x 1 image: 2 GiB of tile buffer.
        const EXRPartLayout one = tiles(1, 1, c, half, 1, 1);
        EXRPartLayout claimed = one;
        claimed.tileWidth = 1398101;
        claimed.tileHeight = 256;
        out.push_back({&kClassicDWATiles, name + ", 1 x 1 in tiles of 1,398,101 x 256", exrFile(claimed, writtenChunks(one)), false});
        // One tile as large as the loader lets OpenEXR size, cut to one line
        // of the image; its data noise.
        const int width = int((256 * kMiB) / (256 * 6));
        const EXRPartLayout line = tiles(width, 1, c, half, unsigned(width), 1);
        EXRPartLayout tall = line;
        tall.tileHeight = 256;
        out.push_back({&kClassicDWATiles, name + ", " + std::to_string(width) + " x 1 in one tile of 256 lines, in 16 KB",
                       exrFile(tall, {damagedAfterDWAHeader(writtenChunks(line).at(0))}, false, k16K), true});
        out.push_back({&kClassicDWATiles, name + ", " + std::to_string(width) + " x 1 in one tile of 256 lines, run-length rules, in 16 KB",
                       exrFile(tall, {dwaChunkOfRunLengths(std::size_t(width) * 6)}, false, k16K), true});
    }

    // Headers OpenEXR's core library refuses, of every other compression,
    // through the classic reader: its buffers follow the nominal chunk.
    for (Imf::Compression c : {Imf::NO_COMPRESSION, Imf::RLE_COMPRESSION, Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
                               Imf::PIZ_COMPRESSION, Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION, Imf::B44A_COMPRESSION}) {
        const std::string name = "compression " + std::to_string(int(c));
        // Tiles of 1M x 128 on 1,000 x 1: up to 1.1 GiB.
        out.push_back({&kClassicOther, name + ", 1,000 x 1 in tiles of 1M x 128, a deep part after it",
                       exrFile(tiles(1000, 1, c, half, 1u << 20, 128), noiseChunks(1, 2000), true), true});
        // The largest nominal chunk below the floor, of a few KB.
        const int width = int((16 * kMiB) / (std::size_t(linesPerChunk(c)) * 12));
        out.push_back({&kClassicOther, name + ", one line " + std::to_string(width) + " wide, float RGB, a deep part after it",
                       exrFile(lines(width, 1, c, rgbChannels(Imf::FLOAT)), noiseChunks(1, 3000), true), true});
        out.push_back({&kClassicOther, name + ", 1,000 x 1 in tiles of 1,398,101 x 1, float RGB, a deep part after it",
                       exrFile(tiles(1000, 1, c, rgbChannels(Imf::FLOAT), 1398101, 1), noiseChunks(1, 3000), true), true});
    }
    // A channel whose pLinear byte is neither 0 nor 1: the core library
    // refuses the header.
    std::vector<EXRChannel> odd = half;
    odd[0].pLinear = 2;
    out.push_back({&kClassicOther, "RLE, 1,000 x 1 in tiles of 1M x 128, a pLinear byte of 2",
                   exrFile(tiles(1000, 1, Imf::RLE_COMPRESSION, odd, 1u << 20, 128), noiseChunks(1, 2000)), true});
    return out;
}

// What the child leaves for the test.
struct Counted {
    AllocationFigures figures;
};

std::string load(const std::string& path) {
    QEL::HDRImageData data;
    QEL::loadEXRImage(path, data);
    return "";
}

} // namespace

TEST(EXRAllocations, AFileOfAFewKilobytesCostsAtMostTheStatedFigures) {
    std::printf("counted through %s\n", allocationCountingMethod());
    auto* counted = static_cast<Counted*>(
        ::mmap(nullptr, sizeof(Counted), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counted, MAP_FAILED);
    ScratchFolder dir;
    std::vector<Shape> table;
    ASSERT_NO_THROW(table = shapes());
    const Path* paths[] = {&kCoreLibrary, &kClassicDWALines, &kClassicDWATiles, &kClassicOther};
    for (const Path* path : paths) {
        AllocationFigures worst;
        for (const Shape& s : table) {
            if (s.path != path) continue;
            SCOPED_TRACE(std::string(path->name) + ": " + s.what);
            EXPECT_LE(s.bytes.size(), k16K);
            const std::string file = dir.path("shape.exr");
            writeBytes(file, s.bytes);
            *counted = Counted();
            const LimitedOutcome outcome = runLimited(
                [&] {
                    startCountingAllocations();
                    std::string message;
                    try {
                        message = load(file);
                    } catch (const std::exception& e) {
                        message = e.what();
                    }
                    counted->figures = countedAllocations();
                    return message;
                },
                4096);
            ASSERT_TRUE(outcome.finished) << "the load crashed";
            if (s.damaged) {
                EXPECT_NE(outcome.message, "") << "the damaged file loaded";
            }
            const AllocationFigures f = counted->figures;
            std::printf("  %-36s %-80s %6zu bytes: largest %8.1f MiB, held %8.1f MiB  %s\n", path->name, s.what.c_str(),
                        s.bytes.size(), double(f.largest) / kMiB, double(f.peak) / kMiB,
                        outcome.message.empty() ? "(loaded)" : outcome.message.substr(0, 90).c_str());
            EXPECT_LE(f.largest, path->largest);
            EXPECT_LE(f.peak, path->held);
            worst.largest = std::max(worst.largest, f.largest);
            worst.peak = std::max(worst.peak, f.peak);
        }
        std::printf("%s: largest %.1f MiB, held %.1f MiB at most\n", path->name, double(worst.largest) / kMiB,
                    double(worst.peak) / kMiB);
    }
    ::munmap(counted, sizeof(Counted));
}

// A request whose count times size does not fit is refused, and counted as
// the largest there can be (the product wrapped would count as 0 here).
TEST(AllocationCounter, ACallocWhoseSizeDoesNotFitIsRefusedAndCountedAsTheLargest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QELPNG_SANITIZER_RUNTIME)
    GTEST_SKIP() << "the sanitizer's own calloc refuses it (and reports it)";
#else
    volatile std::size_t count = std::size_t(1) << 32, size = std::size_t(1) << 32;
    startCountingAllocations();
    void* p = std::calloc(count, size);
    const AllocationFigures f = countedAllocations();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(f.largest, SIZE_MAX);
    std::free(p);
#endif
}

// The fill the damaged-file tests rely on: every fresh block holds it,
// whoever asks (malloc, new, realloc's new part); calloc's zeros (of a
// small block and of 1 MiB) and what realloc keeps are never touched, in
// any build.
TEST(AllocationCounter, FreshBlocksHoldTheFillByte) {
    auto all = [](const void* p, std::size_t n, unsigned char byte) {
        const auto* b = static_cast<const unsigned char*>(p);
        return std::all_of(b, b + n, [byte](unsigned char c) { return c == byte; });
    };
    for (unsigned char byte : {0x00, 0xa5, 0xff}) {
        SCOPED_TRACE(int(byte));
        fillNewAllocations(byte);
        void* block = std::malloc(100000);
        char* array = new char[333];
        void* zeros = std::calloc(10, 10);
        void* largeZeros = std::calloc(1, std::size_t(1) << 20);
        void* kept = std::malloc(16);
        std::memset(kept, 0x5a, 16);
        void* grown = std::realloc(kept, 5000);
        fillNewAllocations(-1);
        EXPECT_TRUE(all(zeros, 100, 0));
        EXPECT_TRUE(all(largeZeros, std::size_t(1) << 20, 0)) << "a calloc of 1 MiB holds other bytes than zeros";
        EXPECT_TRUE(all(grown, 16, 0x5a)) << "realloc lost what the block held";
        if (allocationsFilled()) {
            EXPECT_TRUE(all(block, 100000, byte));
            EXPECT_TRUE(all(array, 333, byte));
            EXPECT_TRUE(all(static_cast<char*>(grown) + 16, 5000 - 16, byte));
        }
        std::free(block);
        delete[] array;
        std::free(zeros);
        std::free(largeZeros);
        std::free(grown);
    }
}
