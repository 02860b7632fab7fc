// What a damaged DWA file of a few kilobytes costs in resident memory before
// it is refused. Its header's counts size memory of hundreds of megabytes
// (the chunk the check re-stores, the band of rows the decoder fills), which
// the loader may reserve; its pages are paid for only as checked data fills
// them. Each file is loaded by a program of its own (qel_png_exr_load),
// whose peak resident set is held against that of the same program loading
// a small valid file: a damaged file adds what its decoded data holds, not
// what its header claims. The figure is the kernel's, so the address
// sanitizer's build measures the same pages (and its own runtime's, in
// both loads).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "EXRFiles.h"
#include "TestFiles.h"

using namespace qelpng_test;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// What a damaged file may add to the valid file's peak: its decoded data
// and the loader's and OpenEXR's buffers of the chunk at hand, a few
// megabytes here; the memory its header claims is 146 MiB or more.
constexpr double kAddedMiB = 64;

EXRPartLayout lines(int width, int height, std::vector<EXRChannel> channels) {
    EXRPartLayout p;
    p.width = width;
    p.height = height;
    p.compression = Imf::DWAB_COMPRESSION;
    p.channels = std::move(channels);
    return p;
}

// The first `kept` bytes of a zlib stream of `bytes` zero bytes (the
// channels of a black image kept whole), deflated only as far as the cut.
std::vector<unsigned char> cutZeroStream(std::size_t bytes, std::size_t kept) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("zlib failed");
    const std::vector<unsigned char> zeros(std::size_t(1) << 20, 0);
    std::vector<unsigned char> out;
    unsigned char piece[16384];
    for (std::size_t given = 0; out.size() < kept;) {
        if (given == bytes) throw std::runtime_error("the stream ends before the cut");
        const std::size_t n = std::min(zeros.size(), bytes - given);
        z.next_in = const_cast<unsigned char*>(zeros.data());
        z.avail_in = uInt(n);
        given += n;
        do {
            z.next_out = piece;
            z.avail_out = sizeof piece;
            deflate(&z, given == bytes ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    out.resize(kept);
    return out;
}

// Black R, G and B, lossy (as OpenEXR's writer stores them), `blocks`
// blocks of 8 x 8 in all.
DWAChunkParts blackRGB(std::size_t blocks) {
    DWAChunkParts p;
    p.rules = dwaRulesRGBA();
    p.ac = blackAcValues(blocks);
    p.dc.assign(blocks, 0);
    return p;
}

// The blocks of R, G and B of `width` x 256 pixels.
std::size_t blocksOfRGB(int width) {
    return 3 * std::size_t((width + 7) / 8) * (256 / 8);
}

// A chunk of black R, G and B whose other channels, kept whole, take
// `wholeBytes`, their zlib data cut to its first `kept` bytes: the check
// inflates what is there into the chunk it would hand on, then finds the
// data short.
EXRChunk chunkWithWholeDataCut(int width, std::size_t wholeBytes, std::size_t kept) {
    const std::vector<unsigned char> cut = cutZeroStream(wholeBytes, kept);
    EXRChunk c = dwaChunk(blackRGB(blocksOfRGB(width)), {{DWAWholeUnpacked, wholeBytes}, {DWAWholePacked, cut.size()}});
    const std::size_t at = 88 + std::size_t(c[88] | c[89] << 8); // after the header and the rules
    c.insert(c.begin() + std::ptrdiff_t(at), cut.begin(), cut.end());
    return c;
}

std::uint64_t field(const EXRChunk& c, DWAField f) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | c.at(8 * std::size_t(f) + std::size_t(b));
    return v;
}

struct Case {
    std::string what;
    std::vector<unsigned char> bytes;
    const char* reason; // in the refusal
    // Rows decoded before the damage, which the file pays for as a valid one
    // does (MiB).
    double decodedMiB = 0;
};

// R, G and B lossy as one group and Y lossy alone (two lossy decoders: the
// check decodes the AC values), black, `blocks` blocks in all.
DWAChunkParts blackRGBY(std::size_t blocks) {
    DWAChunkParts p = blackRGB(blocks);
    const std::vector<unsigned char> y = dwaRule("Y", 1, Imf::HALF);
    p.rules.insert(p.rules.end(), y.begin(), y.end());
    return p;
}

std::vector<EXRChannel> rgbyChannels() {
    auto channels = rgbChannels(Imf::HALF);
    channels.push_back({"Y", Imf::HALF});
    return channels;
}

// `chunk` with `section` in place of its Huffman-coded AC values, which
// count `count`.
EXRChunk withAcSection(const EXRChunk& chunk, const std::vector<unsigned char>& section, std::size_t count) {
    const std::size_t at = 88 + std::size_t(chunk[88] | chunk[89] << 8) + field(chunk, DWAWholePacked);
    EXRChunk c(chunk.begin(), chunk.begin() + std::ptrdiff_t(at));
    c.insert(c.end(), section.begin(), section.end());
    c.insert(c.end(), chunk.begin() + std::ptrdiff_t(at + field(chunk, DWAAcPacked)), chunk.end());
    for (const auto& [f, v] : {std::pair<DWAField, std::uint64_t>{DWAAcPacked, section.size()}, {DWAAcCount, count}})
        for (int b = 0; b < 8; ++b) c[8 * std::size_t(f) + std::size_t(b)] = static_cast<unsigned char>(v >> (8 * b));
    return c;
}

std::vector<Case> damagedFiles() {
    std::vector<Case> out;
    const char* const sections = "a DWA chunk's sections do not hold what its channels take";
    {
        // 97.7 MiB of depth for the chunk handed on, 146.5 MiB of rows.
        auto channels = rgbChannels(Imf::HALF);
        channels.push_back({"Z", Imf::FLOAT});
        const std::size_t depth = std::size_t(100000) * 256 * 4;
        out.push_back({"DWAB, 100,000 x 256, half RGB and a float depth, the depth's data cut",
                       exrFile(lines(100000, 256, channels), {chunkWithWholeDataCut(100000, depth, 2000)}), sections});
    }
    {
        // 16 float channels kept whole: 263.5 MiB for the chunk handed on,
        // as large as the loader lets OpenEXR size a chunk.
        auto channels = rgbChannels(Imf::HALF);
        for (int i = 0; i < 16; ++i) channels.push_back({"depth" + std::to_string(10 + i), Imf::FLOAT});
        const std::size_t whole = std::size_t(14979) * 256 * 16 * 4;
        out.push_back({"DWAB, 14,979 x 256, half RGB and 16 float channels kept whole, their data cut",
                       exrFile(lines(14979, 256, channels), {chunkWithWholeDataCut(14979, whole, 4000)}), sections});
    }
    {
        // Seven chunks of 256 lines, the first one's DC values noise: it
        // passes the check, and OpenEXR's decoder refuses it before it
        // writes a row of the band of 146.5 MiB.
        const EXRChunk black = dwaChunk(blackRGB(blocksOfRGB(100000)));
        std::vector<EXRChunk> chunks(7, black);
        const std::size_t dc = 88 + std::size_t(black[88] | black[89] << 8) + field(black, DWAWholePacked) +
                               field(black, DWAAcPacked);
        const std::vector<unsigned char> noise = noiseBytes(std::size_t(field(black, DWADcPacked)), 5);
        std::copy(noise.begin(), noise.end(), chunks[0].begin() + std::ptrdiff_t(dc));
        out.push_back({"DWAB, 100,000 x 1,792, half RGB, the first chunk's DC values noise",
                       exrFile(lines(100000, 1792, rgbChannels(Imf::HALF)), chunks), "Data decompression (zlib) failed"});
    }
    const char* const acValues = "a DWA chunk's AC values do not decode to its blocks";
    {
        // R, G, B and Y, 63 AC values counted for each DC value (193 MiB
        // re-stored), their Huffman section 400,000 bytes of noise: its code
        // table is not read, and the values' pages are not paid for.
        const std::size_t blocks = blocksOfRGB(100000) / 3 * 4;
        const EXRChunk c = withAcSection(dwaChunk(blackRGBY(blocks)), noiseBytes(400000, 7), 63 * blocks);
        out.push_back({"DWAB, 100,000 x 256, half RGB and Y, 400,000 bytes of noise for 63 AC values a block",
                       exrFile(lines(100000, 256, rgbyChannels()), {c}), acValues});
    }
    {
        // R, G, B and Y, 131,072 x 256: a complete code table, 32 zero bytes
        // of data and an AC count one short of filling the blocks, 63 each
        // (252 MiB re-stored). The values past the data are walked, not
        // written: the blocks stay one value short. Through either decoder:
        // two codes of 1 bit (zeros decode to 0xfe00, a coefficient), and
        // 8,192 codes of 13 bits, none short enough for a look-up (to
        // 0xe001).
        const std::size_t blocks = blocksOfRGB(131072) / 3 * 4;
        const EXRChunk black = dwaChunk(blackRGBY(blocks));
        std::vector<unsigned char> twoCodes(513, 0);
        twoCodes.front() = twoCodes.back() = 1;
        const struct {
            const char* what;
            unsigned least;
            std::vector<unsigned char> lengths;
        } tables[] = {{"two codes of 1 bit", 65537 - 513, twoCodes},
                      {"8,192 codes of 13 bits", 65537 - 8192, std::vector<unsigned char>(8192, 13)}};
        for (const auto& t : tables)
            out.push_back({std::string("DWAB, 131,072 x 256, half RGB and Y, ") + t.what +
                               ", 32 zero bytes of AC data, one value short",
                           exrFile(lines(131072, 256, rgbyChannels()),
                                   {withAcSection(black, zeroDataCoded(t.least, t.lengths, 32), 63 * blocks - 1)}),
                           acValues});
    }
    {
        // Four chunks of 256 lines of R, G, B and Y, the second one's AC
        // values noise: the first band's rows are decoded and paid for
        // (146.5 MiB), with OpenEXR's buffers of the chunk (its four
        // channels, 195.3 MiB); the second band's wait for its chunk's check.
        const std::size_t blocks = blocksOfRGB(100000) / 3 * 4;
        const EXRChunk black = dwaChunk(blackRGBY(blocks));
        const EXRChunk damaged = withAcSection(black, noiseBytes(4000, 9), blocks);
        out.push_back({"DWAB, 100,000 x 1,024, half RGB and Y, the second chunk's AC values noise",
                       exrFile(lines(100000, 1024, rgbyChannels()), {black, damaged, black, black}), acValues,
                       100000.0 * 256 * (3 + 4) * 2 / kMiB});
    }
    {
        // The same in tiles of 16,384 x 256, eight to a row of tiles, 131,072
        // x 1,024: the second row's second tile's AC values noise. The first
        // row's rows are decoded and paid for (192 MiB), with OpenEXR's
        // buffers of a tile (its four channels, 32 MiB), then the second
        // row's first tile (24 MiB); the rest of that row waits for its own
        // tiles' checks.
        EXRPartLayout tiles = lines(131072, 1024, rgbyChannels());
        tiles.tileWidth = 16384;
        tiles.tileHeight = 256;
        const std::size_t blocks = std::size_t(16384 / 8) * (256 / 8) * 4;
        const EXRChunk black = dwaChunk(blackRGBY(blocks));
        std::vector<EXRChunk> chunks(32, black);
        chunks[9] = withAcSection(black, noiseBytes(4000, 9), blocks);
        out.push_back({"DWAB, 131,072 x 1,024 in tiles of 16,384 x 256, half RGB and Y, the second row's second "
                       "tile's AC values noise",
                       exrFile(tiles, chunks), acValues, (131072.0 * 256 * 3 + 16384.0 * 256 * (3 + 4)) * 2 / kMiB});
    }
    return out;
}

struct Load {
    bool exited = false;
    int status = -1; // 0: loaded, 1: refused
    std::string message;
    double peakMiB = 0; // the process's peak resident set
};

// Runs the loader program on `path`, in a process started afresh: its
// peak resident set is its own (a forked child's would start from the
// test's at the fork).
Load loadAlone(const std::string& path) {
    Load load;
    int channel[2];
    if (::pipe(channel) != 0) return load;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], 1);
        ::close(channel[0]);
        ::close(channel[1]);
        // With the address sanitizer, a freed block's shadow (an eighth of
        // it) would be written whether its pages were touched or not.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        asan += std::string(asan.empty() ? "" : ":") + "poison_heap=0";
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::execl(QEL_PNG_EXR_LOAD, QEL_PNG_EXR_LOAD, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(n));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return load;
    load.exited = WIFEXITED(status);
    load.status = load.exited ? WEXITSTATUS(status) : -1;
    // The peak in KiB on the first line, then the reason of a refusal.
    const std::size_t line = output.find('\n');
    if (line == std::string::npos) return load;
    load.peakMiB = std::strtod(output.substr(0, line).c_str(), nullptr) * 1024 / kMiB;
    load.message = output.substr(line + 1);
    return load;
}

} // namespace

TEST(DWAResidentMemory, ADamagedFileCostsWhatItsDecodedDataHoldsNotWhatItsHeaderClaims) {
#ifdef QELPNG_TSAN_SHADOW
    // The thread sanitizer writes the shadow of every block freed, touched
    // or not (70-150 MiB for these files): the child's peak resident set
    // then measures the sanitizer, not the loader.
    GTEST_SKIP() << "the thread sanitizer's shadow makes freed memory resident";
#endif
    ScratchFolder dir;
    std::vector<Case> damaged;
    ASSERT_NO_THROW(damaged = damagedFiles());
    // The same program loading a small valid file of the same kind.
    auto channels = rgbChannels(Imf::HALF);
    channels.push_back({"Z", Imf::FLOAT});
    const EXRPartLayout small = lines(64, 64, channels);
    std::vector<EXRChunk> written;
    ASSERT_NO_THROW(written = writtenChunks(small));
    const std::string validPath = dir.path("valid.exr");
    writeBytes(validPath, exrFile(small, written));
    for (std::size_t i = 0; i < damaged.size(); ++i) writeBytes(dir.path(std::to_string(i) + ".exr"), damaged[i].bytes);

    const Load valid = loadAlone(validPath);
    ASSERT_TRUE(valid.exited && valid.status == 0) << "the valid file: " << valid.message;
    ASSERT_GT(valid.peakMiB, 0) << "no peak resident set read";
    std::printf("valid DWAB 64 x 64: peak resident set %.1f MiB\n", valid.peakMiB);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const Case& c = damaged[i];
        SCOPED_TRACE(c.what);
        const Load load = loadAlone(dir.path(std::to_string(i) + ".exr"));
        ASSERT_TRUE(load.exited) << "the load crashed";
        ASSERT_GT(load.peakMiB, 0) << "no peak resident set read";
        EXPECT_EQ(load.status, 1) << "the damaged file loaded";
        EXPECT_NE(load.message.find(c.reason), std::string::npos) << load.message;
        std::printf("%-80s %6zu bytes: peak resident set %6.1f MiB (%s)\n", c.what.c_str(), c.bytes.size(),
                    load.peakMiB, load.message.substr(0, 80).c_str());
        EXPECT_LE(load.peakMiB - valid.peakMiB, c.decodedMiB + kAddedMiB);
    }
}
