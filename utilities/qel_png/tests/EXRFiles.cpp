/*
 * Builds EXR files and DWA chunks byte by byte, so that tests can have headers and chunks that
 * disagree. writtenChunks lets OpenEXR write a black image and cuts its chunks out; exrFile puts
 * those, or other bytes, behind a header made from a layout that may differ from the one they were
 * written with. dwaChunk assembles a single DWA chunk from its parts, coding each section with the
 * zlib, run-length and Huffman helpers, and then lets chosen header numbers be replaced. The
 * functions share no state and pass byte vectors by value.
 */
#include "EXRFiles.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHuf.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

#include "LimitedRun.h"
#include "TestFiles.h"

namespace qelpng_test {

namespace {

// Collects a file's bytes in order. Each method appends and returns the object, so that a record
// can be written as one chain; the result is taken from b.
class Bytes {
public:
    Bytes& text(const std::string& s) { // zero-terminated
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // Shifting puts the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02
    // 01.
    Bytes& le32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Bytes& le64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Bytes& raw(const std::vector<unsigned char>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    std::vector<unsigned char> b;
};

// An EXR attribute: name and type, each ended by a zero, then the size of the value alone and the
// value. A reader steps over attributes by that size, as writtenChunks does.
void attribute(Bytes& out, const char* name, const char* type, const std::vector<unsigned char>& value) {
    out.text(name).text(type).le32(std::uint32_t(value.size())).raw(value);
}

// Negative numbers keep their two's complement bits. Floats are passed as their bit patterns, as
// partAttributes does for 1.0.
std::vector<unsigned char> le32s(std::initializer_list<std::int32_t> values) {
    Bytes b;
    for (std::int32_t v : values) b.le32(std::uint32_t(v));
    return b.b;
}

// Without a final zero, unlike Bytes::text: the attribute's size already gives the length.
std::vector<unsigned char> textValue(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The attributes every part has; the channel list sorted by name, as
// OpenEXR keeps it.
void partAttributes(Bytes& h, const EXRPartLayout& p, int displayWidth, int displayHeight) {
    // A copy, so the caller's layout keeps its own order of channels.
    std::vector<EXRChannel> sorted = p.channels;
    std::sort(sorted.begin(), sorted.end(), [](const EXRChannel& a, const EXRChannel& b) { return a.name < b.name; });
    Bytes list;
    // After the name and type come the pLinear byte, three reserved bytes, and a sampling of 1 in
    // x and in y.
    for (const EXRChannel& c : sorted) list.text(c.name).le32(std::uint32_t(c.type)).u8(c.pLinear).u8(0).u8(0).u8(0).le32(1).le32(1);
    // An empty name ends the channel list.
    list.u8(0);
    attribute(h, "channels", "chlist", list.b);
    attribute(h, "compression", "compression", {static_cast<unsigned char>(p.compression)});
    // Windows hold their last pixel, not the size: a width of 1,000 gives 0 to 999.
    attribute(h, "dataWindow", "box2i", le32s({0, 0, p.width - 1, p.height - 1}));
    attribute(h, "displayWindow", "box2i", le32s({0, 0, displayWidth - 1, displayHeight - 1}));
    attribute(h, "lineOrder", "lineOrder", {0});
    attribute(h, "pixelAspectRatio", "float", le32s({0x3f800000}));
    attribute(h, "screenWindowCenter", "v2f", le32s({0, 0}));
    attribute(h, "screenWindowWidth", "float", le32s({0x3f800000}));
    // A tile width of 0 means scan lines, here and in the functions below. The last byte, 0, asks
    // for one level.
    if (p.tileWidth) attribute(h, "tiles", "tiledesc", Bytes().le32(p.tileWidth).le32(p.tileHeight).u8(0).b);
}

// Reads n bytes, at most 8, stored low byte first, by starting from the highest: 10 27 00 00 gives
// 0x2710, 10,000.
std::uint64_t little(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

} // namespace

std::vector<EXRChannel> rgbChannels(Imf::PixelType type, bool alpha) {
    std::vector<EXRChannel> out = {{"R", type}, {"G", type}, {"B", type}};
    if (alpha) out.push_back({"A", type});
    return out;
}

// Indexed by OpenEXR's own numbering of compressions, from 0 (none) to 9 (DWAB), so the table's
// order must follow that enum.
int linesPerChunk(Imf::Compression compression) {
    static const int lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return lines[int(compression)];
}

// Returns the chunks' packed bytes without their coordinates and sizes, which exrFile writes anew.
// They come in the order of the offset table: from the top down, tiles row by row. Throws if the
// writer fails.
std::vector<EXRChunk> writtenChunks(const EXRPartLayout& p) {
    ScratchFolder dir;
    const std::string path = dir.path("written.exr");
    const LimitedOutcome written = runLimited(
        [&] {
            Imf::Header header(p.width, p.height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, p.compression);
            std::size_t pixelBytes = 0;
            for (const EXRChannel& c : p.channels) pixelBytes += c.type == Imf::HALF ? 2 : 4;
            // Zeros for the whole image, channels interleaved. Three half channels take 6 bytes a
            // pixel and start at offsets 0, 2 and 4; the step to the next row is 6 times the
            // width.
            std::vector<char> pixels(std::size_t(p.width) * std::size_t(p.height) * pixelBytes, 0);
            Imf::FrameBuffer frame;
            std::size_t offset = 0;
            for (const EXRChannel& c : p.channels) {
                header.channels().insert(c.name, Imf::Channel(c.type));
                frame.insert(c.name, Imf::Slice(c.type, pixels.data() + offset, pixelBytes, pixelBytes * std::size_t(p.width)));
                offset += c.type == Imf::HALF ? 2 : 4;
            }
            if (p.tileWidth) {
                header.setTileDescription(Imf::TileDescription(p.tileWidth, p.tileHeight, Imf::ONE_LEVEL));
                Imf::TiledOutputFile out(path.c_str(), header);
                out.setFrameBuffer(frame);
                out.writeTiles(0, out.numXTiles(0) - 1, 0, out.numYTiles(0) - 1);
            } else {
                Imf::OutputFile out(path.c_str(), header);
                out.setFrameBuffer(frame);
                out.writePixels(p.height);
            }
            // An empty message stands for success; the check after the run needs both this and a
            // finished run.
            return std::string();
        },
        4096);
    if (!written.finished || !written.message.empty()) throw std::runtime_error("the writer failed: " + written.message);
    const std::vector<unsigned char> f = readBytes(path);
    // The header's attributes, then the offset table.
    std::size_t at = 8;
    // Starts past the magic number and the version, 4 bytes each. Each turn skips a name, a type,
    // the 4-byte size and the value; a zero where a name would start ends the header.
    while (f.at(at) != 0) {
        at += std::strlen(reinterpret_cast<const char*>(&f[at])) + 1;
        at += std::strlen(reinterpret_cast<const char*>(&f[at])) + 1;
        at += 4 + std::size_t(little(&f.at(at), 4));
    }
    ++at;
    // Rounded up, as the last chunk may be cut: 1,800 lines in chunks of 32 make 57, in chunks of
    // 256 make 8.
    const std::size_t count = p.tileWidth ? std::size_t((p.width + p.tileWidth - 1) / p.tileWidth) *
                                                std::size_t((p.height + p.tileHeight - 1) / p.tileHeight)
                                          : std::size_t((p.height + linesPerChunk(p.compression) - 1) / linesPerChunk(p.compression));
    std::vector<EXRChunk> chunks;
    for (std::size_t i = 0; i < count; ++i) {
        // Each table entry points at the chunk's coordinates: four numbers for a tile, one line
        // number otherwise. Stepping over them leads to the packed size.
        const std::size_t start = std::size_t(little(&f.at(at + 8 * i), 8)) + (p.tileWidth ? 16 : 4);
        const std::size_t size = std::size_t(little(&f.at(start), 4));
        chunks.emplace_back(f.begin() + std::ptrdiff_t(start + 4), f.begin() + std::ptrdiff_t(start + 4 + size));
    }
    return chunks;
}

// Chunks are stored as given, and their number sets the length of the offset table, whether or not
// it suits the layout; a test wanting a complete table must pass as many as the header implies.
std::vector<unsigned char> exrFile(const EXRPartLayout& p, const std::vector<EXRChunk>& chunks, bool deepPartAfter,
                                   std::size_t fileBytes) {
    Bytes h;
    // The version is 2; 0x200 marks a single tiled part, 0x800 deep data and 0x1000 several parts.
    // With several parts the tiled flag stays off, and the part's type attribute tells tiles from
    // scan lines.
    h.raw({0x76, 0x2f, 0x31, 0x01}).le32(deepPartAfter ? 2 | 0x800 | 0x1000 : p.tileWidth ? 2 | 0x200 : 2);
    partAttributes(h, p, p.width, p.height);
    if (deepPartAfter) {
        attribute(h, "name", "string", textValue("image"));
        attribute(h, "type", "string", textValue(p.tileWidth ? "tiledimage" : "scanlineimage"));
        attribute(h, "chunkCount", "int", le32s({std::int32_t(chunks.size())}));
        // Ends the first part's header; the deep part's attributes follow directly.
        h.u8(0);
        // One pixel of depth; the attributes the parts share are the same.
        EXRPartLayout deep;
        deep.compression = Imf::ZIPS_COMPRESSION;
        deep.channels = {{"Z", Imf::FLOAT}};
        // Takes the image's display window, not its own size, because parts of one file must agree
        // on it.
        partAttributes(h, deep, p.width, p.height);
        attribute(h, "name", "string", textValue("depth"));
        attribute(h, "type", "string", textValue("deepscanline"));
        attribute(h, "chunkCount", "int", le32s({1}));
    }
    h.u8(0);
    if (deepPartAfter) h.u8(0); // the end of the headers
    const std::size_t prefix = deepPartAfter ? 4 : 0; // the part number
    // Four tile coordinates and a size make 20 bytes, a line number and a size 8. This must match
    // what the loop below writes, or the offsets point to the wrong places.
    const std::size_t chunkHeader = prefix + (p.tileWidth ? 20 : 8);
    // Where the first chunk will start: after the headers and the 8-byte offsets of both parts,
    // which are written before any chunk.
    std::size_t at = h.b.size() + 8 * (chunks.size() + (deepPartAfter ? 1 : 0));
    std::vector<std::uint64_t> offsets;
    for (const EXRChunk& c : chunks) {
        offsets.push_back(at);
        at += chunkHeader + c.size();
    }
    for (std::uint64_t o : offsets) h.le64(o);
    // By now this is the end of the image's last chunk, where the deep chunk begins.
    if (deepPartAfter) h.le64(at);
    // Tiles are numbered row by row: with 9 across, chunk 11 is column 2 of row 1.
    const std::size_t across = p.tileWidth ? (std::size_t(p.width) + p.tileWidth - 1) / p.tileWidth : 1;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (deepPartAfter) h.le32(0);
        if (p.tileWidth)
            h.le32(std::uint32_t(i % across)).le32(std::uint32_t(i / across)).le32(0).le32(0);
        else
            h.le32(std::uint32_t(i * std::size_t(linesPerChunk(p.compression))));
        h.le32(std::uint32_t(chunks[i].size())).raw(chunks[i]);
    }
    // After the part and line numbers come three sizes: packed count table, packed samples,
    // unpacked samples. Packed and unpacked sizes being equal tells the reader that the samples
    // are not compressed.
    if (deepPartAfter) {
        // Part 1, line 0: a table of one count and one float, stored raw.
        h.le32(1).le32(0).le64(4).le64(4).le64(4).le32(1).le32(0x40200000);
    }
    // Pads with zeros after the last chunk, leaving the offsets valid; a file already longer is
    // not cut.
    if (h.b.size() < fileBytes) h.b.resize(fileBytes, 0);
    return h.b;
}

// A xorshift generator, so the same seed gives the same bytes on each run. A state of zero would
// yield nothing but zeros, hence the nonzero start for seed 0.
std::vector<unsigned char> noiseBytes(std::size_t n, unsigned seed) {
    std::vector<unsigned char> out(n);
    std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (unsigned char& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return out;
}

namespace {

// zlib needs room for the worst case beforehand; compress2 then sets size to what it used, and the
// rest is dropped.
std::vector<unsigned char> deflated(const std::vector<unsigned char>& in) {
    uLongf size = compressBound(uLong(in.size()));
    std::vector<unsigned char> out(size);
    if (compress2(out.data(), &size, in.data(), uLong(in.size()), 9) != Z_OK) throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

std::vector<unsigned char> bytesOf(const std::vector<unsigned short>& values) {
    std::vector<unsigned char> out;
    for (unsigned short v : values) {
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(v >> 8));
    }
    return out;
}

// The DC section: even bytes, then odd ones, each the difference to the
// one before plus 128; then zlib.
std::vector<unsigned char> packedDc(const std::vector<unsigned short>& values) {
    const std::vector<unsigned char> raw = bytesOf(values);
    std::vector<unsigned char> split;
    // Low bytes first, since bytesOf puts them at even places: 0x3c00 and 0x3c01 become 00 01 3c
    // 3c.
    for (std::size_t i = 0; i < raw.size(); i += 2) split.push_back(raw[i]);
    for (std::size_t i = 1; i < raw.size(); i += 2) split.push_back(raw[i]);
    // Runs from the back so that each difference is taken from a neighbour not yet changed; the
    // first byte stays. 00 01 3c 3c becomes 00 81 bb 80.
    for (std::size_t i = split.size(); i-- > 1;) split[i] = static_cast<unsigned char>(split[i] - split[i - 1] + 128);
    return deflated(split);
}

// Run lengths: a count n >= 0 repeats the next byte n + 1 times; -n copies
// n bytes.
std::vector<unsigned char> runLengths(const std::vector<unsigned char>& raw) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t run = 1;
        while (i + run < raw.size() && raw[i + run] == raw[i] && run < 128) ++run;
        // Writes repeats alone, never the copying form, so a lone byte takes two. Runs stop at 128
        // to keep the count within a signed byte: 300 equal bytes give counts 127, 127 and 43.
        out.push_back(static_cast<unsigned char>(run - 1));
        out.push_back(raw[i]);
        i += run;
    }
    return out;
}

// Bits written most significant first, the last byte filled with zeros.
class Bits {
public:
    // Appends the low n bits of v, the highest of them first: 5 in 3 bits starts a byte as 0xa0.
    void put(std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (used_ % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= static_cast<unsigned char>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    std::uint64_t used() const { return used_; }
    std::vector<unsigned char> bytes;

private:
    std::uint64_t used_ = 0;
};

} // namespace

// Codes values in the layout of OpenEXR's Huffman coder, but with code lengths the caller picks.
// lengths[i] belongs to symbol least + i, is at most 58, and 0 means no code. Each value must lie
// in that range and have a code.
std::vector<unsigned char> huffmanCoded(unsigned least, const std::vector<unsigned char>& lengths,
                                        const std::vector<unsigned short>& values) {
    std::uint64_t next[59] = {};
    for (unsigned char l : lengths) ++next[l];
    std::uint64_t c = 0;
    // Turns the count of codes of each length into the first code of that length, from the longest
    // up. Lengths 1, 2, 2 give the codes 1, 00 and 01. The longest codes thus start at zero.
    for (int l = 58; l > 0; --l) {
        const std::uint64_t shorter = (c + next[l]) >> 1;
        next[l] = c;
        c = shorter;
    }
    std::vector<std::uint64_t> codeOf(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codeOf[i] = next[lengths[i]]++;
    // The lengths: 6 bits each, 59 to 62 for 2 to 5 symbols of no code, 63
    // and 8 bits more for 6 and more.
    Bits table;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t none = 0;
        while (i + none < lengths.size() && lengths[i + none] == 0 && none < 255 + 6) ++none;
        // One entry covers at most 261 symbols, as 8 bits hold up to 255 more than 6: 300 symbols
        // without a code are written as 261 and 39.
        if (none >= 6) {
            table.put(63, 6);
            table.put(none - 6, 8);
        } else if (none >= 2) {
            table.put(59 + none - 2, 6);
        } else {
            // Either a real length or a single 0, too short a run for the special entries; both
            // advance by one symbol.
            table.put(lengths[i], 6);
            none = 1;
        }
        i += none;
    }
    Bits data;
    for (unsigned short v : values) data.put(codeOf[v - least], lengths[v - least]);
    Bytes b;
    // The least and greatest symbol, the table's size in bytes, the data's size in bits, and a
    // zero. Bits are counted exactly, so that the zeros filling the last byte are not decoded.
    b.le32(least).le32(std::uint32_t(least + lengths.size() - 1)).le32(std::uint32_t(table.bytes.size()));
    b.le32(std::uint32_t(data.used())).le32(0);
    b.raw(table.bytes).raw(data.bytes);
    return b.b;
}

// Declares and appends dataBytes of zeros behind a valid table, without listing values. Zero bits
// decode as the first symbol of the longest length. 100 bytes set the bit count to 800, stored as
// 20 03 00 00.
std::vector<unsigned char> zeroDataCoded(unsigned least, const std::vector<unsigned char>& lengths,
                                         std::size_t dataBytes) {
    std::vector<unsigned char> s = huffmanCoded(least, lengths, {});
    const std::uint32_t bits = std::uint32_t(8 * dataBytes); // the header's fourth number
    for (int b = 0; b < 4; ++b) s.at(12 + std::size_t(b)) = static_cast<unsigned char>(bits >> (8 * b));
    s.insert(s.end(), dataBytes, 0);
    return s;
}

// Sections left empty stay at zero bytes rather than becoming an empty zlib stream. The AC values
// are coded with zlib, with the caller's code lengths, or by OpenEXR's own coder, in that order of
// choice.
EXRChunk dwaChunk(const DWAChunkParts& parts, const std::vector<std::pair<DWAField, unsigned long long>>& fields) {
    const std::vector<unsigned char> whole = parts.whole.empty() ? std::vector<unsigned char>() : deflated(parts.whole);
    std::vector<unsigned char> ac;
    if (!parts.ac.empty() && parts.acDeflated) {
        ac = deflated(bytesOf(parts.ac));
    } else if (!parts.ac.empty() && !parts.acCodeLengths.empty()) {
        ac = huffmanCoded(parts.acLeast, parts.acCodeLengths, parts.ac);
    } else if (!parts.ac.empty()) {
        // hufCompress is not told how much room it has, so the buffer is made large enough for the
        // code table and the data first, then cut to the length it returns.
        ac.resize(parts.ac.size() * 2 + 65536);
        ac.resize(std::size_t(Imf::hufCompress(parts.ac.data(), int(parts.ac.size()), reinterpret_cast<char*>(ac.data()))));
    }
    const std::vector<unsigned char> dc = parts.dc.empty() ? std::vector<unsigned char>() : packedDc(parts.dc);
    const std::vector<unsigned char> runs = parts.runs.empty() ? std::vector<unsigned char>() : runLengths(parts.runs);
    const std::vector<unsigned char> runsPacked = runs.empty() ? std::vector<unsigned char>() : deflated(runs);
    unsigned long long header[11] = {(unsigned long long)parts.version, parts.whole.size(), whole.size(), ac.size(),
                                     dc.size(), runsPacked.size(), runs.size(), parts.runs.size(),
                                     parts.ac.size(), parts.dc.size(), parts.acDeflated ? 1ull : 0ull};
    // Replaces numbers after the true ones are in place, so the header can contradict the
    // sections, which stay as they were packed.
    for (const auto& [field, value] : fields) header[field] = value;
    Bytes b;
    for (unsigned long long v : header) b.le64(v);
    if (parts.version >= 2) {
        // The size of the rules counts its own two bytes, so 20 bytes of rules are announced as
        // 22.
        const std::size_t size = parts.rules.size() + 2;
        b.u8(unsigned(size & 0xff)).u8(unsigned(size >> 8)).raw(parts.rules);
    }
    // The header gives sizes but no positions: a reader finds each section by adding up those
    // before it, so this order is fixed.
    b.raw(whole).raw(ac).raw(dc).raw(runsPacked);
    return b.b;
}

// The group goes in the high four bits plus one, so that -1, no group, becomes 0; the scheme sits
// in bits 2 and 3. Scheme 1 gives 0x14 in group 0 and 0x04 in none.
std::vector<unsigned char> dwaRule(const std::string& suffix, int scheme, Imf::PixelType type, int group) {
    Bytes b;
    b.text(suffix).u8(unsigned((group + 1) << 4 | scheme << 2)).u8(unsigned(type));
    return b.b;
}

// R, G and B use the lossy DCT (scheme 1) as members 0, 1 and 2 of one colour group, for half and
// float; A uses run lengths (scheme 2) for each pixel type.
std::vector<unsigned char> dwaRulesRGBA() {
    std::vector<unsigned char> out;
    const char* names[3] = {"R", "G", "B"};
    for (int g = 0; g < 3; ++g)
        for (Imf::PixelType t : {Imf::HALF, Imf::FLOAT}) {
            const std::vector<unsigned char> r = dwaRule(names[g], 1, t, g);
            out.insert(out.end(), r.begin(), r.end());
        }
    for (Imf::PixelType t : {Imf::UINT, Imf::HALF, Imf::FLOAT}) {
        const std::vector<unsigned char> r = dwaRule("A", 2, t);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Repeatable nonzero coefficients, 0x3000 to 0x3003, for each block.
std::vector<unsigned short> liveAcValues(std::size_t blocks, int coefficients) {
    std::vector<unsigned short> v;
    std::uint32_t s = 7;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (int i = 0; i < coefficients; ++i) {
            s = s * 1664525u + 1013904223u;
            v.push_back(static_cast<unsigned short>(0x3000 + ((s >> 20) % 4)));
        }
        // 0xff00 ends a block early. A block has 63 AC coefficients, so a full one needs no mark:
        // 2 blocks of 3 give 8 values, 2 of 63 give 126.
        if (coefficients < 63) v.push_back(0xff00);
    }
    return v;
}

// Each group is a code length and how many consecutive symbols have it. R, G and B form a colour
// group, Y stands alone.
DWAChunkParts handCodedRGBY(int width, int height, const std::vector<std::pair<unsigned, unsigned>>& groups) {
    DWAChunkParts p;
    const char* const names[] = {"R", "G", "B", "Y"};
    for (int i = 0; i < 4; ++i) {
        const std::vector<unsigned char> r = dwaRule(names[i], 1, Imf::HALF, i < 3 ? i : -1);
        p.rules.insert(p.rules.end(), r.begin(), r.end());
    }
    for (const auto& [length, codes] : groups)
        p.acCodeLengths.insert(p.acCodeLengths.end(), codes, static_cast<unsigned char>(length));
    // Makes the greatest symbol 65,536, beyond any 16-bit value; OpenEXR's coder takes the
    // greatest as its run mark. The values below go down to 0xf000, so the groups must add up to
    // at least 4,097 symbols, which puts the least exactly there.
    p.acLeast = unsigned(65537 - p.acCodeLengths.size());
    // Blocks of 8 x 8 for four channels, rounded up: 100 x 20 gives 4 * 13 * 3 = 156.
    const std::size_t blocks = 4 * std::size_t((width + 7) / 8) * std::size_t((height + 7) / 8);
    // Values among the symbols coded: within the last 4,096 below the end
    // mark, which every table here codes.
    p.ac = liveAcValues(blocks);
    // Moves coefficients up into the coded range, 0x3002 to 0xf002, and leaves the end marks,
    // without which the blocks would run together.
    for (unsigned short& v : p.ac)
        if (v != 0xff00) v = static_cast<unsigned short>(0xf000 + (v & 0xff));
    p.dc.assign(blocks, 0);
    return p;
}

// An end mark alone for each block: no AC coefficient differs from zero.
std::vector<unsigned short> blackAcValues(std::size_t blocks) {
    return std::vector<unsigned short>(blocks, 0xff00);
}

} // namespace qelpng_test
