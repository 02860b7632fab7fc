#include "utilities/qel_png/exr/EXRHeaderCheck.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "qel_core/Exceptions.h"
#include "utilities/qel_png/ImageFileData.h"

namespace QEL {

namespace {

// Flags in the version field after the version number 2.
constexpr std::uint32_t kTiledFlag = 0x200;
constexpr std::uint32_t kLongNamesFlag = 0x400;
constexpr std::uint32_t kDeepFlag = 0x800;
constexpr std::uint32_t kMultipartFlag = 0x1000;

class Refusal {
public:
    explicit Refusal(const std::string& fileName)
        : fileName_(fileName) {}
    [[noreturn]] void operator()(const std::string& reason) const {
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName_ + "\": " + reason);
    }
    [[noreturn]] void damaged() const { (*this)("its header is damaged"); }

private:
    std::string fileName_;
};

// Reads the file front to back and never past its end.
class Reader {
public:
    Reader(std::FILE* file, unsigned long long fileBytes, const Refusal& refuse)
        : file_(file), size_(fileBytes), refuse_(refuse) {}
    unsigned long long at() const { return at_; }
    unsigned long long left() const { return size_ - at_; }
    void bytes(void* out, unsigned long long n) {
        if (n > left() || std::fread(out, 1, std::size_t(n), file_) != n) refuse_.damaged();
        at_ += n;
    }
    void skip(unsigned long long n) {
        if (n > left() || ::fseeko(file_, off_t(n), SEEK_CUR) != 0) refuse_.damaged();
        at_ += n;
    }
    std::uint8_t byte() {
        std::uint8_t b = 0;
        bytes(&b, 1);
        return b;
    }
    std::uint32_t u32() {
        unsigned char b[4];
        bytes(b, 4);
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    }
    // A zero-terminated name of at most `longest` characters.
    std::string name(std::size_t longest) {
        std::string text;
        for (std::uint8_t c = byte(); c != 0; c = byte()) {
            if (text.size() == longest) refuse_.damaged();
            text.push_back(char(c));
        }
        return text;
    }

private:
    std::FILE* file_;
    unsigned long long size_;
    unsigned long long at_ = 0;
    const Refusal& refuse_;
};

std::int32_t s32(const unsigned char* p) {
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

struct Channel {
    std::string name;
    int type; // 0 uint, 1 half, 2 float
    int bytes; // of one sample
    long long xSampling, ySampling;
};

struct Part {
    bool window = false, compressionSet = false, tiles = false, channelsSet = false;
    long long xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int compression = -1;
    long long tileWidth = 0, tileHeight = 0;
    long long chunkCount = -1;
    bool deep = false;
    std::vector<Channel> channels;
    // The attributes the parts of a file share, as OpenEXR's classic reader
    // compares them (absent ones as its headers' defaults).
    std::string name;
    std::int32_t display[4] = {0, 0, 63, 63};
    float aspect = 1.0f;
    std::vector<unsigned char> timecode, chromaticities; // empty: absent
};

float f32(const unsigned char* p) {
    const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                               std::uint32_t(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The shared attributes of `part` that differ from part 0's, as OpenEXR's
// classic reader names them: the display window and pixel aspect ratio; a
// time code or chromaticities that part 0 lacks or holds otherwise.
std::string unsharedAttributes(const Part& first, const Part& part) {
    std::string out;
    auto add = [&out](const char* name) { out += (out.empty() ? "" : " ") + std::string(name); };
    if (!std::equal(std::begin(first.display), std::end(first.display), std::begin(part.display)))
        add("displayWindow");
    if (first.aspect != part.aspect) add("pixelAspectRatio"); // compared as floats
    if (!part.timecode.empty() && first.timecode != part.timecode) add("timecode");
    if (!part.chromaticities.empty()) {
        bool same = first.chromaticities.size() == part.chromaticities.size();
        for (std::size_t i = 0; same && i < 8; ++i)
            same = f32(&first.chromaticities[4 * i]) == f32(&part.chromaticities[4 * i]);
        if (!same) add("chromaticities");
    }
    return out;
}

// Attributes whose reader takes a fixed number of bytes: a different length
// would leave OpenEXR reading the next attribute from the wrong place.
struct FixedSize {
    const char* type;
    std::uint32_t bytes;
};
constexpr FixedSize kFixedSizes[] = {
    {"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"double", 8}, {"envmap", 1},
    {"float", 4}, {"int", 4}, {"keycode", 28}, {"lineOrder", 1}, {"m33f", 36}, {"m33d", 72}, {"m44f", 64},
    {"m44d", 128}, {"rational", 8}, {"tiledesc", 9}, {"timecode", 8}, {"v2i", 8}, {"v2f", 8}, {"v2d", 16},
    {"v3i", 12}, {"v3f", 12}, {"v3d", 24}, {"deepImageState", 1},
};

// The attributes every header has, with their types: a reader takes each as
// its type (OpenEXR's classic reader refuses one of another type; its core
// library reads the value as its own type, or loads the file without it).
struct StandardAttribute {
    const char* name;
    const char* type;
};
constexpr StandardAttribute kStandardAttributes[] = {
    {"channels", "chlist"},        {"compression", "compression"},       {"dataWindow", "box2i"},
    {"displayWindow", "box2i"},    {"lineOrder", "lineOrder"},           {"pixelAspectRatio", "float"},
    {"screenWindowCenter", "v2f"}, {"screenWindowWidth", "float"},
};

// The channel list: entries of a name and 16 bytes, closed by an empty name,
// filling the attribute exactly.
void readChannels(const std::vector<unsigned char>& v, std::size_t longest, Part& part, const Refusal& refuse) {
    std::size_t at = 0;
    for (;;) {
        const void* end = at < v.size() ? std::memchr(v.data() + at, 0, v.size() - at) : nullptr;
        if (!end) refuse.damaged();
        const std::size_t length = std::size_t(static_cast<const unsigned char*>(end) - (v.data() + at));
        if (length == 0) {
            if (at + 1 != v.size()) refuse.damaged();
            return;
        }
        if (length > longest || at + length + 1 + 16 > v.size()) refuse.damaged();
        const unsigned char* p = v.data() + at + length + 1;
        const std::int32_t type = s32(p), xSampling = s32(p + 8), ySampling = s32(p + 12);
        if (type < 0 || type > 2 || xSampling < 1 || ySampling < 1) refuse.damaged();
        std::string name(reinterpret_cast<const char*>(v.data() + at), length);
        // pLinear is a boolean (OpenEXR's core library refuses any other
        // value; its classic reader takes it as true).
        if (p[4] > 1)
            refuse("its channel list gives channel " + name + " a pLinear byte of " + std::to_string(p[4]) +
                   ", which is not 0 or 1 (damaged)");
        part.channels.push_back({std::move(name), type, type == 1 ? 2 : 4, xSampling, ySampling});
        at += length + 1 + 16;
    }
}

// Strings of a length and that many bytes, filling the attribute exactly.
void checkStringVector(const std::vector<unsigned char>& v, const Refusal& refuse) {
    std::size_t at = 0;
    while (at < v.size()) {
        if (v.size() - at < 4) refuse.damaged();
        const std::int32_t length = s32(v.data() + at);
        at += 4;
        if (length < 0 || std::size_t(length) > v.size() - at) refuse.damaged();
        at += std::size_t(length);
    }
}

// An attribute of an enumerated type whose value lies beyond its last
// defined one: no writer makes it, and readers differ on what it means.
void checkDefined(const std::string& name, const char* what, unsigned value, unsigned last, const Refusal& refuse) {
    if (value > last)
        refuse("its " + name + " attribute holds " + what + std::to_string(value) +
               ", which is not one of its defined values (damaged)");
}

// The lines one chunk of a scan-line file holds, by compression; 0 for a
// compression OpenEXR does not know.
int linesPerChunk(int compression) {
    static const int lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression >= 0 && compression < 10 ? lines[compression] : 0;
}

// How many bytes of image data one byte of a chunk can hold at most, by
// compression: raw 1; run lengths 128 bytes in 2; zlib 1032:1 (PIZ's
// Huffman runs pack less, 512 bytes in 10 bits); PXR24 zlib over floats cut
// to 3 bytes; B44 16 halves in 3 bytes. DWA: zlib over run lengths of 128
// bytes in 2 (its lossless channels), or over one DC and at least one AC
// value of 2 bytes for each 8 x 8 block of floats (its lossy ones), both
// 66,048:1; OpenEXR's writer packs a flat frame of float RGBA 38,900:1.
unsigned long long maximumRatio(int compression) {
    static const unsigned long long ratio[] = {1, 64, 1032, 1032, 1032, 1376, 11, 11, 66048, 66048};
    return ratio[compression];
}

} // namespace

unsigned long long checkEXRHeaders(std::FILE* file, unsigned long long fileBytes, const std::string& fileName,
                                   EXRPartShape* part0) {
    const Refusal refuse(fileName);
    Reader in(file, fileBytes, refuse);
    if (std::fseek(file, 0, SEEK_SET) != 0) refuse.damaged();
    in.skip(4); // the signature, checked before
    const std::uint32_t version = in.u32();
    if ((version & 0xff) != 2 || (version & ~std::uint32_t(0x1eff)) != 0) refuse("its version is not one this program reads");
    const bool multipart = (version & kMultipartFlag) != 0;
    // In a multi-part file the flag says that some part is deep; each part's
    // type says which. The loader reads part 0 only.
    if ((version & kDeepFlag) && !multipart) refuse("it holds deep data, which this program cannot load");
    const bool tiledFile = (version & kTiledFlag) != 0;
    const std::size_t longest = (version & kLongNamesFlag) ? 255 : 31;

    std::vector<Part> parts;
    for (;;) {
        Part part;
        std::string name = in.name(longest);
        if (name.empty() && multipart && !parts.empty()) break; // the end of the headers
        for (; !name.empty(); name = in.name(longest)) {
            const std::string type = in.name(longest);
            const std::uint32_t size = in.u32();
            if (size > 0x7fffffffu || size > in.left()) refuse.damaged();
            for (const StandardAttribute& a : kStandardAttributes)
                if (name == a.name && type != a.type)
                    refuse("its " + name + " attribute is of type \"" + type + "\" where it must be \"" + a.type +
                           "\" (damaged)");
            for (const FixedSize& f : kFixedSizes)
                if (type == f.type && size != f.bytes) refuse.damaged();
            // The enumerated types are read whatever the attribute's name.
            const bool wanted = type == "chlist" || type == "stringvector" || type == "preview" ||
                                type == "compression" || type == "tiledesc" || type == "lineOrder" ||
                                type == "envmap" || type == "deepImageState" ||
                                (type == "box2i" && name == "dataWindow") || (type == "string" && name == "type") ||
                                (type == "int" && name == "chunkCount") || (type == "string" && name == "name") ||
                                (type == "box2i" && name == "displayWindow") ||
                                (type == "float" && name == "pixelAspectRatio") ||
                                (type == "timecode" && name == "timecode") ||
                                (type == "chromaticities" && name == "chromaticities");
            if (!wanted) {
                in.skip(size);
                continue;
            }
            std::vector<unsigned char> v(size);
            in.bytes(v.data(), size);
            if (type == "chlist") {
                if (name == "channels") {
                    part.channels.clear();
                    readChannels(v, longest, part, refuse);
                    part.channelsSet = true;
                } else {
                    Part ignored;
                    readChannels(v, longest, ignored, refuse);
                }
            } else if (type == "stringvector") {
                checkStringVector(v, refuse);
            } else if (type == "preview") {
                // Its pixels' bytes need 66 bits: a 64-bit product wraps.
                if (size < 8 || 8 + 4 * (unsigned __int128)std::uint32_t(s32(v.data())) * std::uint32_t(s32(v.data() + 4)) != size)
                    refuse.damaged();
            } else if (type == "lineOrder") {
                checkDefined(name, "", v[0], 2, refuse); // increasing, decreasing, random y
            } else if (type == "envmap") {
                checkDefined(name, "", v[0], 1, refuse); // latitude-longitude, cube
            } else if (type == "deepImageState") {
                checkDefined(name, "", v[0], 3, refuse); // messy, sorted, non-overlapping, tidy
            } else if (type == "compression") {
                // Part 0's own compression is refused below as one this
                // program does not read: newer writers know more.
                if (name == "compression") {
                    part.compression = v[0];
                    part.compressionSet = true;
                } else {
                    checkDefined(name, "", v[0], 9, refuse);
                }
            } else if (type == "tiledesc") {
                // The mode byte: the level mode (one level, mipmaps,
                // ripmaps) in its low four bits, the rounding mode (down,
                // up) in its high four.
                checkDefined(name, "level mode ", v[8] & 0x0fu, 2, refuse);
                checkDefined(name, "rounding mode ", v[8] >> 4, 1, refuse);
                if (name == "tiles") {
                    part.tileWidth = std::uint32_t(s32(v.data()));
                    part.tileHeight = std::uint32_t(s32(v.data() + 4));
                    part.tiles = true;
                }
            } else if (name == "dataWindow") {
                part.xMin = s32(v.data());
                part.yMin = s32(v.data() + 4);
                part.xMax = s32(v.data() + 8);
                part.yMax = s32(v.data() + 12);
                part.window = true;
            } else if (name == "displayWindow") {
                for (int i = 0; i < 4; ++i) part.display[i] = s32(v.data() + 4 * i);
            } else if (name == "pixelAspectRatio") {
                part.aspect = f32(v.data());
            } else if (name == "timecode") {
                part.timecode = v;
            } else if (name == "chromaticities") {
                part.chromaticities = v;
            } else if (name == "name") {
                part.name.assign(v.begin(), v.end());
            } else if (name == "type") {
                const std::string kind(v.begin(), v.end());
                if (kind.rfind("deep", 0) == 0) part.deep = true;
            } else if (name == "chunkCount") {
                part.chunkCount = s32(v.data());
            }
        }
        if (part.deep && parts.empty()) refuse("it holds deep data, which this program cannot load");
        parts.push_back(std::move(part));
        if (!multipart) break;
    }
    const unsigned long long headerEnd = in.at();
    // OpenEXR's classic reader refuses a file whose parts disagree on these.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string unshared = unsharedAttributes(parts[0], parts[i]);
        if (!unshared.empty())
            refuse("Header name " + parts[i].name + " has non-conforming shared attributes: " + unshared);
    }

    // What the chunks need: every chunk has an entry of 8 bytes in the offset
    // tables and a header of its own; a valid file holds them all.
    unsigned long long needed = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        if (!part.window || !part.compressionSet || !part.channelsSet) refuse("its header lacks the image's size, compression or channels");
        if (linesPerChunk(part.compression) == 0) refuse("its compression is not one this program reads");
        const long long width = part.xMax - part.xMin + 1, height = part.yMax - part.yMin + 1;
        if (width <= 0 || height <= 0) refuse.damaged();
        if (i == 0) {
            // The loader's image: three half channels are the least it holds.
            if (checkedImageBytes(width, height, 3, 2) == 0) refuse(imageSizeRefusal());
            // It reads these channels one sample per pixel.
            for (const Channel& c : part.channels)
                if ((c.name == "R" || c.name == "G" || c.name == "B" || c.name == "A") &&
                    (c.xSampling != 1 || c.ySampling != 1))
                    refuse("its " + c.name + " channel is subsampled, which this program cannot load");
        }
        const bool tiled = multipart ? part.tiles : tiledFile;
        unsigned __int128 chunks = 0;
        if (tiled) {
            if (!part.tiles || part.tileWidth < 1 || part.tileHeight < 1) refuse.damaged();
            // The full-resolution level alone: the smallest count any level
            // mode has. A part after part 0 may span 2^32 x 2^32 tiles: the
            // count needs more than 64 bits.
            chunks = (unsigned __int128)((width + part.tileWidth - 1) / part.tileWidth) *
                     (unsigned long long)((height + part.tileHeight - 1) / part.tileHeight);
        } else {
            chunks = (unsigned long long)((height + linesPerChunk(part.compression) - 1) / linesPerChunk(part.compression));
        }
        if (multipart && (part.chunkCount < 0 || (unsigned long long)part.chunkCount > fileBytes / 8)) refuse.damaged();
        if (chunks > fileBytes) refuse("the file is too short for the image its header describes (damaged or cut short)");
        const unsigned long long listed =
            multipart ? std::max<unsigned long long>((unsigned long long)chunks, part.chunkCount) : (unsigned long long)chunks;
        const unsigned long long chunkHeader = (multipart ? 4 : 0) + (tiled ? 20 : 8);
        if (listed > fileBytes) refuse("the file is too short for the image its header describes (damaged or cut short)");
        // Each part's need within the file keeps the sum within 64 bits.
        needed += listed * (8 + chunkHeader);
        if (needed > fileBytes)
            refuse("the file is too short for the image its header describes (damaged or cut short)");
        // The samples of the full-resolution level against what the file's
        // bytes can unpack to. A deep part holds any number of samples per
        // pixel, none at all included.
        const unsigned long long ratio = part.deep ? 0 : maximumRatio(part.compression);
        if (ratio != 0) {
            unsigned __int128 samples = 0;
            for (const Channel& c : part.channels)
                samples += (unsigned __int128)(width / c.xSampling) * (unsigned long long)(height / c.ySampling) * c.bytes;
            if (samples > (unsigned __int128)fileBytes * ratio)
                refuse("the file is too short for the image its header describes (damaged or cut short)");
        }
    }
    if (needed > fileBytes - headerEnd)
        refuse("the file is too short for the image its header describes (damaged or cut short)");
    if (part0) {
        const Part& p = parts[0];
        part0->width = p.xMax - p.xMin + 1;
        part0->height = p.yMax - p.yMin + 1;
        part0->compression = p.compression;
        part0->tiled = multipart ? p.tiles : tiledFile;
        part0->tileWidth = p.tileWidth;
        part0->tileHeight = p.tileHeight;
        part0->chunkLines = linesPerChunk(p.compression);
        part0->pixelBytes = 0;
        for (const Channel& c : p.channels) part0->pixelBytes += c.bytes;
        part0->ratio = maximumRatio(p.compression);
        part0->xMin = p.xMin;
        part0->yMin = p.yMin;
        part0->multipart = multipart;
        part0->channels.clear();
        for (const Channel& c : p.channels) part0->channels.push_back({c.name, c.type, int(c.xSampling), int(c.ySampling)});
        part0->tableLengths.clear();
        if (multipart)
            for (const Part& q : parts) part0->tableLengths.push_back((unsigned long long)q.chunkCount);
    }
    return headerEnd;
}

} // namespace QEL
