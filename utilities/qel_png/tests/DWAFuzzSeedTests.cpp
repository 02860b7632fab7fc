// The seeds of the fuzz targets that feed the DWA chunk check's pieces
// (fuzz/DWAInputs.h): AC sections and whole chunks of valid files OpenEXR's
// writer makes (lossy groups with a second lossy decoder, channels kept
// whole, tiles), and of chunks whose AC code tables are made by hand (long
// codes, over-full tables). Each seed is built here and must be kept in its
// corpus byte for byte, and be taken or refused as its kind is: a corpus of
// refused seeds would start the fuzzer far from anything valid.
// QEL_PNG_FUZZ_SEEDS_OUT=<folder> writes the seeds there (ac/, chunk/ and
// load/ for the loader's corpus) to renew the kept copies.
#include <gtest/gtest.h>

#include <ImfHuf.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EXRFiles.h"
#include "EXRLayout.h"
#include "EXRShapes.h"
#include "TestFiles.h"
#include "utilities/qel_png/fuzz/DWAInputs.h"

using namespace qelpng_test;

namespace {

struct Seed {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool taken; // by the check
};

struct Seeds {
    std::vector<Seed> ac, chunk, load;
};

// A DWA chunk's AC section, its count of values and its blocks (one for
// each DC value), when Huffman-coded; an empty section otherwise.
struct AcSection {
    std::vector<std::uint8_t> bytes;
    std::uint32_t count = 0, blocks = 0;
};

AcSection acSectionOf(const std::vector<unsigned char>& chunk) {
    AcSection s;
    const auto field = [&](int f) { return le64At(chunk, std::size_t(8 * f)); };
    const std::size_t rules = field(DWAVersion) >= 2 ? std::size_t(chunk[88] | chunk[89] << 8) : 0;
    const std::size_t at = 88 + rules + field(DWAWholePacked);
    if (field(DWAAcCoding) != 0 || field(DWAAcPacked) == 0) return s;
    s.bytes.assign(chunk.begin() + std::ptrdiff_t(at), chunk.begin() + std::ptrdiff_t(at + field(DWAAcPacked)));
    s.count = std::uint32_t(field(DWAAcCount));
    s.blocks = std::uint32_t(field(DWADcCount));
    return s;
}

void addChunk(Seeds& seeds, const std::string& name, const qelpng_fuzz::ChunkDescription& d,
              const std::vector<unsigned char>& chunk, bool taken) {
    seeds.chunk.push_back({name, qelpng_fuzz::chunkInput(d, chunk.data(), chunk.size()), taken});
    const AcSection ac = acSectionOf(chunk);
    if (!ac.bytes.empty())
        seeds.ac.push_back({name, qelpng_fuzz::acInput(ac.count, ac.blocks, ac.bytes.data(), ac.bytes.size()), taken});
}

// Every chunk of part 0 of a file OpenEXR's writer makes of the shape (one
// level, at the origin).
void addWrittenFile(Seeds& seeds, const std::string& name, const Shape& shape) {
    ScratchFolder dir;
    writeShape(dir.path("seed.exr"), shape);
    const std::vector<unsigned char> file = readBytes(dir.path("seed.exr"));
    const EXRLayout layout(file);
    qelpng_fuzz::ChunkDescription d;
    d.compression = shape.compression;
    for (const ChannelSpec& c : shape.channels) d.channels.push_back({c.name, int(c.type), c.sampling, c.sampling});
    const bool tiled = shape.storage != Storage::ScanLines;
    const int lines = linesPerChunk(shape.compression);
    const int across = tiled ? (shape.width + shape.tileWidth - 1) / shape.tileWidth : 1;
    const int down = tiled ? (shape.height + shape.tileHeight - 1) / shape.tileHeight : (shape.height + lines - 1) / lines;
    for (int i = 0; i < across * down; ++i) {
        const std::size_t at = std::size_t(layout.chunkAt(std::size_t(i)));
        const std::size_t data = at + (tiled ? 20 : 8);
        const std::size_t size = le32At(file, data - 4);
        if (tiled) {
            d.x0 = (long long)le32At(file, at) * shape.tileWidth;
            d.y0 = (long long)le32At(file, at + 4) * shape.tileHeight;
            d.x1 = std::min<long long>(d.x0 + shape.tileWidth, shape.width) - 1;
            d.y1 = std::min<long long>(d.y0 + shape.tileHeight, shape.height) - 1;
        } else {
            d.x0 = 0;
            d.x1 = shape.width - 1;
            d.y0 = (long long)le32At(file, at);
            d.y1 = std::min<long long>(d.y0 + lines, shape.height) - 1;
        }
        const std::vector<unsigned char> chunk(file.begin() + std::ptrdiff_t(data),
                                               file.begin() + std::ptrdiff_t(data + size));
        addChunk(seeds, name + "-chunk" + std::to_string(i), d, chunk, true);
    }
}

Seeds buildSeeds() {
    Seeds seeds;
    const std::vector<ChannelSpec> rgby = {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"Y", Imf::HALF}};
    const std::vector<ChannelSpec> layers = {{"R", Imf::HALF},          {"G", Imf::HALF},          {"B", Imf::HALF},
                                             {"specular.R", Imf::HALF}, {"specular.G", Imf::HALF}, {"specular.B", Imf::HALF},
                                             {"Z", Imf::FLOAT}};
    const std::vector<ChannelSpec> rgbaz = {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF},
                                            {"Z", Imf::FLOAT}};
    addWrittenFile(seeds, "dwaa-rgby-64x32", {"", Imf::DWAA_COMPRESSION, Storage::ScanLines, 0, 0, 64, 32, rgby});
    addWrittenFile(seeds, "dwab-layers-z-48x40", {"", Imf::DWAB_COMPRESSION, Storage::ScanLines, 0, 0, 48, 40, layers});
    addWrittenFile(seeds, "dwaa-rgbaz-40x40", {"", Imf::DWAA_COMPRESSION, Storage::ScanLines, 0, 0, 40, 40, rgbaz});
    addWrittenFile(seeds, "dwab-rgby-tiles-64x32",
                   tiled({"", Imf::DWAB_COMPRESSION, Storage::OneLevel, 0, 0, 64, 32, rgby}, 32, 16));

    // Sections OpenEXR's Huffman coder packs: values in blocks of 20 and an
    // end mark, 9,000 values as often (codes of 13 and 14 bits), and counts
    // that double every second value (codes up to 24 bits).
    const auto coded = [&](const std::string& name, const std::vector<unsigned short>& values) {
        std::vector<unsigned short> blocks;
        for (std::size_t i = 0; i < values.size(); ++i) {
            blocks.push_back(values[i]);
            if (i % 20 == 19 || i + 1 == values.size()) blocks.push_back(0xff00);
        }
        std::vector<char> section(blocks.size() * 2 + 65536);
        section.resize(std::size_t(Imf::hufCompress(blocks.data(), int(blocks.size()), section.data())));
        const auto* at = reinterpret_cast<const std::uint8_t*>(section.data());
        const std::uint32_t count = std::uint32_t(blocks.size()), filled = std::uint32_t((values.size() + 19) / 20);
        seeds.ac.push_back({name, qelpng_fuzz::acInput(count, filled, at, section.size()), true});
    };
    std::vector<unsigned short> even, skewed;
    for (int round = 0; round < 3; ++round)
        for (unsigned v = 0; v < 9000; ++v) even.push_back(static_cast<unsigned short>(0x2000 + v));
    for (unsigned v = 0; v < 24; ++v)
        for (unsigned i = 0; i < (1u << (v / 2)); ++i) skewed.push_back(static_cast<unsigned short>(0x100 + v));
    for (std::size_t i = skewed.size(); i > 1; --i) std::swap(skewed[i - 1], skewed[(i * 7919) % i]);
    coded("coded-9000-values-as-often", even);
    coded("coded-codes-up-to-24-bits", skewed);

    // Complete tables made by hand whose data, 32 zero bytes, runs out:
    // the values past it (each the one zeros decode to) fill 2,000 blocks,
    // 63 each, through either of the check's decoders.
    std::vector<unsigned char> twoCodes(513, 0);
    twoCodes.front() = twoCodes.back() = 1;
    const struct {
        const char* name;
        unsigned least;
        std::vector<unsigned char> lengths;
    } zeroData[] = {{"made-zero-data-two-codes-of-1-bit", 65537 - 513, twoCodes},
                    {"made-zero-data-codes-13-bits", 65537 - 8192, std::vector<unsigned char>(8192, 13)}};
    for (const auto& z : zeroData) {
        const std::vector<unsigned char> section = zeroDataCoded(z.least, z.lengths, 32);
        seeds.ac.push_back({z.name, qelpng_fuzz::acInput(63 * 2000, 2000, section.data(), section.size()), true});
    }

    // Chunks whose AC code tables are made by hand, 512 x 32 (one DWAA
    // chunk, smaller than its pixels with a table of 65,536 codes), as whole
    // files for the loader too.
    const struct {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> groups;
        bool complete;
    } tables[] = {
        {"codes-13-bits", {{13, 8192}}, true},
        {"codes-14-bits", {{14, 16384}}, true},
        {"codes-15-bits", {{15, 32768}}, true},
        {"codes-16-bits", {{16, 65536}}, true},
        {"codes-14-to-20-bits", {{14, 16320}, {15, 60}, {16, 60}, {17, 60}, {18, 60}, {19, 60}, {20, 376}}, true},
        {"over-full-8194-codes-of-1-bit", {{1, 8194}}, false},
        {"over-full-16388-codes-of-2-bits", {{2, 16388}}, false},
    };
    qelpng_fuzz::ChunkDescription d;
    d.compression = Imf::DWAA_COMPRESSION;
    for (const char* name : {"R", "G", "B", "Y"}) d.channels.push_back({name, int(Imf::HALF), 1, 1});
    d.x1 = 511;
    d.y1 = 31;
    for (const auto& t : tables) {
        const EXRChunk chunk = dwaChunk(handCodedRGBY(512, 32, t.groups));
        addChunk(seeds, std::string("made-") + t.name, d, chunk, t.complete);
        EXRPartLayout part;
        part.width = 512;
        part.height = 32;
        part.compression = Imf::DWAA_COMPRESSION;
        part.channels = rgbChannels(Imf::HALF);
        part.channels.push_back({"Y", Imf::HALF});
        seeds.load.push_back({std::string("exr-dwa-ac-") + t.name, exrFile(part, {chunk}), t.complete});
    }
    return seeds;
}

std::string corpus(const char* name) {
    return std::string(QEL_PNG_FUZZ_DIR) + "/" + name;
}

} // namespace

TEST(DWAFuzzSeeds, AreKeptInTheCorporaAndTakenAsTheirKind) {
    const Seeds seeds = buildSeeds();
    if (const char* out = std::getenv("QEL_PNG_FUZZ_SEEDS_OUT")) {
        for (const auto& [folder, list] : {std::pair{"ac", &seeds.ac}, {"chunk", &seeds.chunk}, {"load", &seeds.load}}) {
            std::filesystem::create_directories(std::string(out) + "/" + folder);
            for (const Seed& s : *list) writeBytes(std::string(out) + "/" + folder + "/" + s.name, s.bytes);
        }
    }
    EXPECT_GE(seeds.ac.size(), 10u);
    for (const Seed& s : seeds.ac) {
        SCOPED_TRACE("AC section " + s.name);
        EXPECT_EQ(qelpng_fuzz::decodeAcInput(s.bytes.data(), s.bytes.size()), s.taken);
        EXPECT_EQ(readBytes(corpus("corpus-dwa-ac") + "/" + s.name), s.bytes) << "the kept copy differs";
    }
    for (const Seed& s : seeds.chunk) {
        SCOPED_TRACE("chunk " + s.name);
        const std::string verdict = qelpng_fuzz::checkChunkInput(s.bytes.data(), s.bytes.size());
        if (s.taken)
            EXPECT_EQ(verdict, "");
        else
            EXPECT_EQ(verdict, "a DWA chunk's AC values do not decode to its blocks (damaged)");
        EXPECT_EQ(readBytes(corpus("corpus-dwa-chunk") + "/" + s.name), s.bytes) << "the kept copy differs";
    }
    for (const Seed& s : seeds.load) {
        SCOPED_TRACE("file " + s.name);
        EXPECT_EQ(readBytes(corpus("corpus") + "/" + s.name), s.bytes) << "the kept copy differs";
    }
}
