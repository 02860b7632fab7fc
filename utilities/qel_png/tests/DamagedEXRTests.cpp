// Valid EXR files written by OpenEXR's classic writer, then damaged where a
// reader must not trust them: offset tables that point into the headers,
// past the end or into another chunk, chunks whose own coordinates are not
// their place in the table, chunks that hold fewer or more bytes than their
// pixels take, B44 blocks that end before the chunk's data, enumerated
// attributes outside their defined values, the attributes every header has
// under another type. Each is refused with its reason, never loaded in part
// nor as a reader's guess at the repaired file, on each of the loader's
// paths (DWA through OpenEXR's classic reader); valid files whose chunks lie
// in an unusual order still read as the classic reader reads them.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTiledOutputPart.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EXRLayout.h"
#include "EXRShapes.h"
#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

enum class Base { ScanLines,
                  Tiles,
                  TwoParts,
                  DWALines,
                  DWATiles,
                  RawLines,
                  RawTiles,
                  B44Lines,
                  B44ATiles,
                  RawLinesDeepAfter,
                  RawTilesDeepAfter,
                  DWALinesDeepAfter };

// The bases of the whole table: the core library takes the headers of all
// but those with a deep part after part 0, which go to the classic reader.
const Base kBases[] = {Base::ScanLines,         Base::Tiles,    Base::TwoParts, Base::DWALines,
                       Base::DWATiles,          Base::RawLines, Base::RawTiles, Base::B44Lines,
                       Base::B44ATiles,         Base::RawLinesDeepAfter,        Base::RawTilesDeepAfter,
                       Base::DWALinesDeepAfter};

const char* baseName(Base b) {
    static const char* const names[] = {"scan lines",
                                        "tiles",
                                        "two parts",
                                        "DWAA scan lines",
                                        "DWAB tiles",
                                        "uncompressed scan lines",
                                        "uncompressed tiles",
                                        "B44 scan lines",
                                        "B44A tiles",
                                        "uncompressed scan lines, a deep part after",
                                        "uncompressed tiles, a deep part after",
                                        "DWAA scan lines, a deep part after"};
    return names[int(b)];
}

bool tiled(Base b) {
    return b == Base::Tiles || b == Base::DWATiles || b == Base::RawTiles || b == Base::B44ATiles ||
           b == Base::RawTilesDeepAfter;
}

// Parts whose chunks start with the part's number.
bool multipart(Base b) {
    return b == Base::TwoParts || b == Base::RawLinesDeepAfter || b == Base::RawTilesDeepAfter ||
           b == Base::DWALinesDeepAfter;
}

// Two parts whose chunks lie interleaved in the file: part 0 in scan lines
// of 16 (5 chunks), part 1 in tiles; part 1's first chunk comes before part
// 0's.
void writeTwoParts(const std::string& path) {
    const int w = 23, h = 70;
    std::vector<std::vector<Imath::half>> planes(3, std::vector<Imath::half>(std::size_t(w) * h));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) planes[std::size_t(c)][std::size_t(y) * w + x] = Imath::half(valueAt(x, y, c));
    Imf::Header lines(w, h);
    lines.setName("lines");
    lines.setType(Imf::SCANLINEIMAGE);
    lines.compression() = Imf::ZIP_COMPRESSION;
    Imf::Header tiles(w, h);
    tiles.setName("tiles");
    tiles.setType(Imf::TILEDIMAGE);
    tiles.compression() = Imf::PIZ_COMPRESSION;
    tiles.setTileDescription(Imf::TileDescription(16, 16));
    const char* names[3] = {"R", "G", "B"};
    Imf::FrameBuffer frame;
    for (int c = 0; c < 3; ++c) {
        lines.channels().insert(names[c], Imf::Channel(Imf::HALF));
        tiles.channels().insert(names[c], Imf::Channel(Imf::HALF));
        frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(planes[std::size_t(c)].data()), 2,
                                          2 * std::size_t(w)));
    }
    const Imf::Header headers[2] = {lines, tiles};
    Imf::MultiPartOutputFile out(path.c_str(), headers, 2);
    Imf::OutputPart part0(out, 0);
    Imf::TiledOutputPart part1(out, 1);
    part0.setFrameBuffer(frame);
    part1.setFrameBuffer(frame);
    part1.writeTile(0, 0);
    for (int y = 0; y < h; y += 16) {
        part0.writePixels(std::min(16, h - y));
        if (y == 16) part1.writeTiles(1, 1, 1, 4);
    }
    part1.writeTiles(0, 0, 1, 4);
    part1.writeTile(1, 0);
}

// Scan lines from (-2, 5) in 5 chunks (ZIP, DWAA, B44; uncompressed: 70);
// tiles of 16 x 8 (3 x 3), each file with an envmap and a deepImageState
// attribute to damage.
std::vector<unsigned char> baseFile(Base base, const ScratchFolder& dir) {
    const std::string path = dir.path(std::string("base-") + std::to_string(int(base)) + ".exr");
    auto lines = [](Imf::Compression c, int height) {
        return Shape{"scan lines", c, Storage::ScanLines, -2, 5, 23, height, rgba(Imf::HALF, Imf::HALF)};
    };
    auto tiles = [](Imf::Compression c, Imf::PixelType type) {
        return Shape{"tiles", c, Storage::OneLevel, 3, -1, 40, 24, rgb(type)};
    };
    Shape s;
    switch (base) {
    case Base::ScanLines: s = lines(Imf::ZIP_COMPRESSION, 70); break;
    case Base::Tiles: s = tiles(Imf::PIZ_COMPRESSION, Imf::FLOAT); break;
    case Base::TwoParts: writeTwoParts(path); return readBytes(path);
    case Base::DWALines: s = lines(Imf::DWAA_COMPRESSION, 150); break;
    case Base::DWATiles: s = tiles(Imf::DWAB_COMPRESSION, Imf::FLOAT); break;
    case Base::RawLines: s = lines(Imf::NO_COMPRESSION, 70); break;
    case Base::RawTiles: s = tiles(Imf::NO_COMPRESSION, Imf::FLOAT); break;
    case Base::B44Lines: s = lines(Imf::B44_COMPRESSION, 150); break;
    case Base::B44ATiles: s = tiles(Imf::B44A_COMPRESSION, Imf::HALF); break;
    case Base::RawLinesDeepAfter:
        s = lines(Imf::NO_COMPRESSION, 70);
        s.deepPartAfter = true;
        break;
    case Base::RawTilesDeepAfter:
        s = tiles(Imf::NO_COMPRESSION, Imf::FLOAT);
        s.deepPartAfter = true;
        break;
    case Base::DWALinesDeepAfter:
        s = lines(Imf::DWAA_COMPRESSION, 150);
        s.deepPartAfter = true;
        break;
    }
    s.annotated = true;
    writeShape(path, s);
    return readBytes(path);
}

// Bytes from the start of a chunk to its data size field, and to its data.
std::size_t sizeField(Base base) {
    return (multipart(base) ? 4 : 0) + (tiled(base) ? 16 : 4); // after the part's number
}
std::size_t leaderBytes(Base base) {
    return sizeField(base) + 4;
}
// Part 0's chunks.
std::size_t chunksOf(Base base) {
    if (tiled(base)) return 9;
    return base == Base::RawLines || base == Base::RawLinesDeepAfter ? 70 : 5;
}

// Part 0's chunk that lies last in the file.
std::size_t lastChunk(const EXRLayout& l, Base base) {
    std::size_t last = 0;
    for (std::size_t i = 1; i < chunksOf(base); ++i)
        if (l.chunkAt(i) > l.chunkAt(last)) last = i;
    return last;
}

using Patch = std::function<void(std::vector<unsigned char>&, const EXRLayout&, Base)>;

struct Damage {
    std::string what;
    Base base;
    Patch patch;
    const char* reason; // a part of the refusal's text; null: OpenEXR's own
    // Whether OpenEXR's classic reader loads the damaged file all the same
    // (README, limits: the damaged files it loads and the loader refuses).
    bool classicLoads = false;
};

void PrintTo(const Damage& d, std::ostream* out) {
    *out << d.what;
}

void setEntry(std::vector<unsigned char>& b, const EXRLayout& l, std::size_t chunk, std::uint64_t offset) {
    putLE64(b, l.tableEntry(chunk), offset);
}

void setByte(std::vector<unsigned char>& b, const EXRLayout& l, const char* attribute, unsigned char value,
             std::size_t part = 0) {
    b.at(l.attribute(attribute, part).at) = value;
}

const char* const kIntoHeaders = "its offset table points into its headers";
const char* const kPastTheEnd = "its offset table points past the end of the file";
const char* const kTwoAtOnePlace = "its offset table lists two chunks at one place";
const char* const kRunsOn = "a chunk runs into the next one";
const char* const kRunsPastTheEnd = "a chunk runs past the end of the file";
const char* const kNotItsPlace = "a chunk's own coordinates differ from its place in the offset table";
const char* const kUndefined = "which is not one of its defined values";

// Gives an attribute a type name of the same length.
void setTypeName(std::vector<unsigned char>& b, const EXRLayout& l, const char* attribute, const std::string& type) {
    const EXRAttribute& a = l.attribute(attribute);
    if (type.size() != a.type.size()) throw std::runtime_error("type names of different lengths");
    std::copy(type.begin(), type.end(), b.begin() + std::ptrdiff_t(a.at - 4 - a.type.size() - 1));
}

void setDataSize(std::vector<unsigned char>& b, const EXRLayout& l, Base base, std::size_t chunk, std::uint32_t size) {
    putLE32(b, std::size_t(l.chunkAt(chunk)) + sizeField(base), size);
}

std::uint32_t dataSize(const std::vector<unsigned char>& b, const EXRLayout& l, Base base, std::size_t chunk) {
    return le32At(b, std::size_t(l.chunkAt(chunk)) + sizeField(base));
}

// The bytes of the pixels of part 0's chunk that lies last in the file: the
// last lines of the image, or its bottom right tile of 8 x 8.
std::uint32_t lastChunkPixelBytes(Base base) {
    switch (base) {
    case Base::ScanLines: return 6 * 23 * 8;
    case Base::DWALines:
    case Base::B44Lines: return 22 * 23 * 8;
    case Base::RawLines:
    case Base::RawLinesDeepAfter: return 23 * 8;
    case Base::Tiles:
    case Base::DWATiles:
    case Base::RawTiles:
    case Base::RawTilesDeepAfter: return 8 * 8 * 12;
    case Base::B44ATiles: return 8 * 8 * 6;
    case Base::TwoParts:
    case Base::DWALinesDeepAfter: break;
    }
    throw std::runtime_error("no such chunk");
}

std::vector<Damage> damages() {
    std::vector<Damage> out;
    for (Base base : kBases) {
        const std::string on = std::string(" (") + baseName(base) + ")";
        // The classic reader rebuilds the offset table of a scan-line file
        // it finds damaged, and reads the repaired file.
        const bool rebuilt = base == Base::ScanLines || base == Base::DWALines || base == Base::RawLines ||
                             base == Base::B44Lines;
        // Another part's chunks follow part 0's.
        if (!multipart(base))
            out.push_back({"last chunk's data 2 bytes longer than its pixels, at the end of the file" + on, base,
                           [](auto& b, const auto& l, Base s) {
                               const std::size_t last = lastChunk(l, s);
                               b.resize(std::size_t(l.chunkAt(last)) + leaderBytes(s) + lastChunkPixelBytes(s) + 2, 0);
                               setDataSize(b, l, s, last, lastChunkPixelBytes(s) + 2);
                           },
                           // The core library's own refusal of tiles and
                           // uncompressed lines comes first.
                           tiled(base) || base == Base::RawLines ? nullptr : "a chunk holds more bytes than its pixels",
                           base != Base::RawLines});
        out.push_back({"first chunk offset into the header" + on, base,
                       [](auto& b, const auto& l, Base) { setEntry(b, l, 0, 20); }, kIntoHeaders});
        out.push_back({"first chunk offset into the offset table" + on, base,
                       [](auto& b, const auto& l, Base) { setEntry(b, l, 0, l.tableEntry(2)); }, kIntoHeaders});
        out.push_back({"fourth chunk offset past the end of the file" + on, base,
                       [](auto& b, const auto& l, Base) { setEntry(b, l, 3, b.size() + 4096); }, kPastTheEnd, rebuilt});
        out.push_back({"last chunk offset 2^40" + on, base,
                       [](auto& b, const auto& l, Base s) { setEntry(b, l, chunksOf(s) - 1, std::uint64_t(1) << 40); },
                       kPastTheEnd, rebuilt});
        out.push_back({"fourth chunk offset where its leader does not fit" + on, base,
                       [](auto& b, const auto& l, Base) { setEntry(b, l, 3, b.size() - 4); }, kPastTheEnd, rebuilt});
        out.push_back({"second chunk offset the same as the first's" + on, base,
                       [](auto& b, const auto& l, Base) { setEntry(b, l, 1, l.chunkAt(0)); }, kTwoAtOnePlace, rebuilt});
        out.push_back({"second chunk offset inside the first chunk" + on, base,
                       [](auto& b, const auto& l, Base s) { setEntry(b, l, 1, l.chunkAt(0) + leaderBytes(s) + 4); },
                       kRunsOn, rebuilt});
        out.push_back({"first chunk's data size running into the next chunk" + on, base,
                       [](auto& b, const auto& l, Base s) {
                           const std::size_t at = std::size_t(l.chunkAt(0)) + sizeField(s);
                           putLE32(b, at, le32At(b, at) + 8);
                       },
                       // The classic reader takes the chunk's data as it
                       // says when the next chunk is another part's.
                       kRunsOn, base == Base::TwoParts});
        out.push_back({"last chunk's data size running past the end of the file" + on, base,
                       [](auto& b, const auto& l, Base s) { setDataSize(b, l, s, lastChunk(l, s), 1u << 20); },
                       // Part 1's chunks lie after part 0's.
                       multipart(base) ? kRunsOn : kRunsPastTheEnd});
        out.push_back({"second chunk's data size 0" + on, base,
                       [](auto& b, const auto& l, Base s) { putLE32(b, std::size_t(l.chunkAt(1)) + sizeField(s), 0); },
                       // Tiles of no data: the classic reader loads them
                       // from what its buffers held.
                       nullptr,
                       base == Base::TwoParts || base == Base::RawLinesDeepAfter || (tiled(base) && base != Base::DWATiles)});
        out.push_back({"second chunk's data size negative" + on, base,
                       [](auto& b, const auto& l, Base s) {
                           putLE32(b, std::size_t(l.chunkAt(1)) + sizeField(s), 0x80000010u);
                       },
                       "a chunk runs"});
        out.push_back({"first two chunk offsets swapped" + on, base,
                       [](auto& b, const auto& l, Base) {
                           const std::uint64_t first = l.chunkAt(0), second = l.chunkAt(1);
                           setEntry(b, l, 0, second);
                           setEntry(b, l, 1, first);
                       },
                       kNotItsPlace});
        out.push_back({"lineOrder 9" + on, base, [](auto& b, const auto& l, Base) { setByte(b, l, "lineOrder", 9); },
                       kUndefined});
        out.push_back({"lineOrder 3" + on, base, [](auto& b, const auto& l, Base) { setByte(b, l, "lineOrder", 3); },
                       kUndefined});
        out.push_back({"compression 10" + on, base, [](auto& b, const auto& l, Base) { setByte(b, l, "compression", 10); },
                       "its compression is not one this program reads"});
        out.push_back({"R's pLinear byte 2" + on, base,
                       [](auto& b, const auto& l, Base) { b.at(l.channelEntry("R") + 4) = 2; }, "pLinear", true});
        out.push_back({"B's pLinear byte 255" + on, base,
                       [](auto& b, const auto& l, Base) { b.at(l.channelEntry("B") + 4) = 255; }, "pLinear", true});
    }
    // The chunk leaders: a line, a tile, a level, a part that is not the
    // chunk's place.
    out.push_back({"second chunk's line the first's", Base::ScanLines,
                   [](auto& b, const auto& l, Base) {
                       putLE32(b, std::size_t(l.chunkAt(1)), le32At(b, std::size_t(l.chunkAt(0))));
                   },
                   kNotItsPlace});
    out.push_back({"third chunk's line one more", Base::ScanLines,
                   [](auto& b, const auto& l, Base) {
                       const std::size_t at = std::size_t(l.chunkAt(2));
                       putLE32(b, at, le32At(b, at) + 1);
                   },
                   kNotItsPlace});
    for (std::size_t field = 0; field < 4; ++field) {
        static const char* const names[] = {"tile x", "tile y", "level x", "level y"};
        out.push_back({std::string("fifth tile's ") + names[field] + " not its place", Base::Tiles,
                       [field](auto& b, const auto& l, Base) {
                           const std::size_t at = std::size_t(l.chunkAt(4)) + 4 * field;
                           putLE32(b, at, le32At(b, at) ^ 1);
                       },
                       kNotItsPlace});
    }
    out.push_back({"part 0's first chunk says part 1", Base::TwoParts,
                   [](auto& b, const auto& l, Base) { putLE32(b, std::size_t(l.chunkAt(0)), 1); }, kNotItsPlace});
    // Attributes the parts share, which OpenEXR's classic reader compares.
    out.push_back({"part 1's displayWindow wider than part 0's", Base::TwoParts,
                   [](auto& b, const auto& l, Base) { putLE32(b, l.attribute("displayWindow", 1).at + 8, 40); },
                   "Header name tiles has non-conforming shared attributes: displayWindow"});
    out.push_back({"part 1's pixelAspectRatio 2", Base::TwoParts,
                   [](auto& b, const auto& l, Base) {
                       putLE32(b, l.attribute("pixelAspectRatio", 1).at, 0x40000000u); // 2.0f
                   },
                   "Header name tiles has non-conforming shared attributes: pixelAspectRatio"});
    out.push_back({"part 1's lineOrder 9", Base::TwoParts,
                   [](auto& b, const auto& l, Base) { setByte(b, l, "lineOrder", 9, 1); }, kUndefined});
    // Chunks stored raw: the decoder reads what is stored into a buffer of
    // the chunk's pixels, and takes all of it; OpenEXR's classic reader
    // (which a deep part after part 0 leaves to read it) reads the pixels'
    // bytes from the chunk whatever it holds.
    for (Base base : {Base::RawLines, Base::RawTiles, Base::RawLinesDeepAfter, Base::RawTilesDeepAfter}) {
        const std::string on = std::string(" (") + baseName(base) + ")";
        // The classic reader loads such a chunk (with what lies past it in
        // its place), but for the lines of a file of one part.
        const bool loads = base != Base::RawLines;
        out.push_back({"second chunk's data size 1 less" + on, base,
                       [](auto& b, const auto& l, Base s) { setDataSize(b, l, s, 1, dataSize(b, l, s, 1) - 1); },
                       "a chunk holds fewer bytes than its pixels", loads});
        out.push_back({"second chunk's data size a quarter of it" + on, base,
                       [](auto& b, const auto& l, Base s) { setDataSize(b, l, s, 1, dataSize(b, l, s, 1) / 4); },
                       "a chunk holds fewer bytes than its pixels", loads});
    }
    // A 4 x 4 block of the first chunk made to read as a flat one of 3
    // bytes: the blocks then end before the chunk's data.
    for (Base base : {Base::B44Lines, Base::B44ATiles}) {
        const std::string on = std::string(" (") + baseName(base) + ")";
        out.push_back({"a block of the first chunk read as flat" + on, base,
                       [](auto& b, const auto& l, Base s) {
                           std::size_t at = std::size_t(l.chunkAt(0)) + leaderBytes(s);
                           while (b.at(at + 2) >= 13 << 2) at += 3; // flat already
                           b.at(at + 2) = 0xfc;
                       },
                       "a chunk's B44 blocks do not fill its stored bytes"});
        out.push_back({"first chunk's data size 1 less" + on, base,
                       [](auto& b, const auto& l, Base s) { setDataSize(b, l, s, 0, dataSize(b, l, s, 0) - 1); },
                       "a chunk's B44 blocks do not fill its stored bytes"});
    }
    // The attributes every header has, under another type: the file's own
    // values otherwise (the core library took them and loaded the image).
    const char* const kOtherType = "attribute is of type";
    for (Base base : {Base::ScanLines, Base::Tiles, Base::DWALines}) {
        const std::string on = std::string(" (") + baseName(base) + ")";
        out.push_back({"pixelAspectRatio typed gloat" + on, base,
                       [](auto& b, const auto& l, Base) { setTypeName(b, l, "pixelAspectRatio", "gloat"); }, kOtherType});
        out.push_back({"screenWindowWidth typed floav" + on, base,
                       [](auto& b, const auto& l, Base) { setTypeName(b, l, "screenWindowWidth", "floav"); }, kOtherType});
        out.push_back({"lineOrder 9 typed laneOrder" + on, base,
                       [](auto& b, const auto& l, Base) {
                           setTypeName(b, l, "lineOrder", "laneOrder");
                           setByte(b, l, "lineOrder", 9);
                       },
                       kOtherType});
    }
    const struct {
        const char* attribute;
        const char* type;
    } renamed[] = {{"channels", "chlisu"},        {"compression", "compressioN"}, {"dataWindow", "box2f"},
                   {"displayWindow", "box2f"},    {"screenWindowCenter", "v2i"}};
    for (const auto& r : renamed)
        out.push_back({std::string(r.attribute) + " typed " + r.type, Base::ScanLines,
                       [r](auto& b, const auto& l, Base) { setTypeName(b, l, r.attribute, r.type); },
                       kOtherType});
    // Attributes of a fixed size under another length: a reader that takes
    // the type's size reads the next attribute from the wrong place.
    const struct {
        const char* attribute;
        std::uint32_t size;
    } resized[] = {{"pixelAspectRatio", 8}, {"screenWindowCenter", 4}, {"displayWindow", 20}, {"lineOrder", 4}};
    for (const auto& r : resized)
        out.push_back({std::string(r.attribute) + " of " + std::to_string(r.size) + " bytes", Base::ScanLines,
                       [r](auto& b, const auto& l, Base) { putLE32(b, l.attribute(r.attribute).at - 4, r.size); },
                       "its header is damaged", true});
    // Attributes of a variable size whose contents do not fill it.
    out.push_back({"multiView's first string longer than the attribute", Base::ScanLines,
                   [](auto& b, const auto& l, Base) { putLE32(b, l.attribute("multiView").at, 100); },
                   "its header is damaged"});
    out.push_back({"preview 1 pixel taller than its data", Base::ScanLines,
                   [](auto& b, const auto& l, Base) { putLE32(b, l.attribute("preview").at + 4, 3); },
                   "its header is damaged"});
    // Sizes whose products need more than 64 bits: a preview of 2^31 x
    // 2^31 pixels in 8 bytes (4 bytes a pixel wrap to 0), and part 1 in tiles of 1 x 1 over a data window of
    // 2^32 x 2^32 with no channels (2^64 tiles wrap to 0; OpenEXR refuses
    // the window). The bytes after the shortened attribute move, and the
    // offset tables with them.
    out.push_back({"a preview of 2^31 x 2^31 pixels in 8 bytes", Base::ScanLines,
                   [](auto& b, const auto& l, Base base) {
                       const EXRAttribute& preview = l.attribute("preview");
                       for (std::size_t i = 0; i < chunksOf(base); ++i) putLE64(b, l.tableEntry(i), l.chunkAt(i) - 16);
                       putLE32(b, preview.at - 4, 8);
                       putLE32(b, preview.at, 0x80000000u);
                       putLE32(b, preview.at + 4, 0x80000000u);
                       b.erase(b.begin() + std::ptrdiff_t(preview.at + 8), b.begin() + std::ptrdiff_t(preview.at + 24));
                   },
                   "its header is damaged"});
    out.push_back({"part 1 in 2^64 tiles of 1 x 1, no channels", Base::TwoParts,
                   [](auto& b, const auto& l, Base base) {
                       const std::size_t window = l.attribute("dataWindow", 1).at, tiles = l.attribute("tiles", 1).at;
                       putLE32(b, window, 0x80000000u);
                       putLE32(b, window + 4, 0x80000000u);
                       putLE32(b, window + 8, 0x7fffffffu);
                       putLE32(b, window + 12, 0x7fffffffu);
                       putLE32(b, tiles, 1);
                       putLE32(b, tiles + 4, 1);
                       const EXRAttribute& channels = l.attribute("channels", 1);
                       const std::size_t cut = channels.size - 1;
                       for (std::size_t i = 0; i < chunksOf(base); ++i) putLE64(b, l.tableEntry(i), l.chunkAt(i) - cut);
                       for (std::size_t i = 0; i < le32At(b, l.attribute("chunkCount", 1).at); ++i)
                           putLE64(b, l.tableEntry(i, 1), l.chunkAt(i, 1) - cut);
                       putLE32(b, channels.at - 4, 1);
                       b.erase(b.begin() + std::ptrdiff_t(channels.at), b.begin() + std::ptrdiff_t(channels.at + cut));
                   },
                   "the file is too short for the image its header describes"});
    out.push_back({"a channel list entry's sampling 0", Base::ScanLines,
                   [](auto& b, const auto& l, Base) { putLE32(b, l.channelEntry("G") + 8, 0); },
                   "its header is damaged"});
    // The other enumerated attributes.
    for (Base base : {Base::ScanLines, Base::Tiles}) {
        const std::string on = std::string(" (") + baseName(base) + ")";
        out.push_back({"envmap 2" + on, base, [](auto& b, const auto& l, Base) { setByte(b, l, "envmap", 2); },
                       kUndefined, true});
        out.push_back({"deepImageState 4" + on, base,
                       [](auto& b, const auto& l, Base) { setByte(b, l, "deepImageState", 4); }, kUndefined, true});
    }
    // The tile description's mode byte: level mode, rounding mode << 4.
    out.push_back({"tiles in level mode 3", Base::Tiles,
                   [](auto& b, const auto& l, Base) { b.at(l.attribute("tiles").at + 8) = 0x03; }, kUndefined});
    out.push_back({"tiles in rounding mode 2", Base::Tiles,
                   [](auto& b, const auto& l, Base) { b.at(l.attribute("tiles").at + 8) = 0x20; }, kUndefined});
    out.push_back({"part 1's tiles in level mode 15", Base::TwoParts,
                   [](auto& b, const auto& l, Base) { b.at(l.attribute("tiles", 1).at + 8) = 0x0f; }, kUndefined});
    return out;
}

} // namespace

class DamagedEXR : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedEXR, IsRefusedWithItsReason) {
    const Damage& d = GetParam();
    ScratchFolder dir;
    std::vector<unsigned char> bytes = baseFile(d.base, dir);
    const EXRLayout layout(bytes);
    d.patch(bytes, layout, d.base);
    const std::string path = dir.path("damaged.exr");
    writeBytes(path, bytes);
    EXPECT_EQ(classicReaderLoads(path), d.classicLoads) << "OpenEXR's classic reader";
    QEL::HDRImageData data;
    try {
        QEL::loadEXRImage(path, data);
        ADD_FAILURE() << "the damaged file loaded";
    } catch (const QEL::ParameterException& e) {
        const std::string text = e.message();
        EXPECT_EQ(text.rfind("Cannot read EXR file \"" + path + "\": ", 0), 0u) << text;
        if (d.reason) {
            EXPECT_NE(text.find(d.reason), std::string::npos) << text;
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "refused with another exception: " << e.what();
    }
    EXPECT_EQ(data.pixelData(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedEXR, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return testName(info.param.what) + "_" + std::to_string(info.index);
                         });

// The files the damage starts from read as the classic reader reads them:
// the chunks of two parts interleaved among them.
TEST(DamagedEXRBases, ReadAsTheClassicReaderReadsThem) {
    ScratchFolder dir;
    for (Base base : kBases) {
        SCOPED_TRACE(baseName(base));
        const std::vector<unsigned char> bytes = baseFile(base, dir);
        const std::string path = dir.path("base.exr");
        writeBytes(path, bytes);
        int channels = 0;
        bool half = false;
        const std::vector<unsigned char> expected = classicRead(path, channels, half);
        QEL::HDRImageData data;
        ASSERT_NO_THROW(QEL::loadEXRImage(path, data));
        ASSERT_EQ(std::size_t(data.width_) * data.height_ * data.channels_ * (half ? 2 : 4), expected.size());
        EXPECT_EQ(std::memcmp(data.pixelData(), expected.data(), expected.size()), 0);
    }
}

// A writer that stopped early leaves entries of the offset table 0: the
// file is incomplete, a level below the full resolution included, as
// OpenEXR's classic reader says too.
TEST(IncompleteEXR, AFileWrittenPartWayIsRefused) {
    ScratchFolder dir;
    struct Case {
        const char* what;
        Shape shape;
        std::size_t entry;
    } cases[] = {
        {"scan lines, the last chunk", {"", Imf::ZIP_COMPRESSION, Storage::ScanLines, 0, 0, 23, 70, rgb(Imf::HALF)}, 4},
        {"tiles, the first", {"", Imf::RLE_COMPRESSION, Storage::OneLevel, 0, 0, 40, 24, rgb(Imf::HALF)}, 0},
        {"mipmaps, the first tile of level 1", {"", Imf::PIZ_COMPRESSION, Storage::MipMap, 0, 0, 40, 24, rgb(Imf::HALF)}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("part-way.exr");
        writeShape(path, c.shape);
        std::vector<unsigned char> bytes = readBytes(path);
        putLE64(bytes, EXRLayout(bytes).tableEntry(c.entry), 0);
        writeBytes(path, bytes);
        EXPECT_FALSE(Imf::InputFile(path.c_str()).isComplete());
        QEL::HDRImageData data;
        try {
            QEL::loadEXRImage(path, data);
            ADD_FAILURE() << "the incomplete file loaded";
        } catch (const QEL::InternalException& e) {
            EXPECT_EQ(std::string(e.message()), "file.isComplete()");
        }
    }
}
