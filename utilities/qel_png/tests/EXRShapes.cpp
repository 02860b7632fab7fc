/*
 * Produces EXR files from a Shape with OpenEXR's own writer and reads files back with its reader,
 * giving tests a known input and a reference result. Pixel values come from hashes of position and
 * channel, so each run gives the same data without stored state. writeShape fills one plane per
 * channel, describes the planes in a frame buffer and passes that to the line or tile writer,
 * either for a plain file or for part 0 next to an empty deep part. classicReaderLoads checks the
 * header first and then uses classicRead for the full read.
 */
#include "EXRShapes.h"

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepImageStateAttribute.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfEnvmapAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfPreviewImageAttribute.h>
#include <ImfStringVectorAttribute.h>
#include <ImfTiledOutputFile.h>
#include <ImfTiledOutputPart.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

namespace qelpng_test {

namespace {

// Each step can be undone (xor with a shifted copy, multiplication by an odd number modulo 2^32),
// so different inputs give different outputs. 0 maps to 0.
std::uint32_t mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// y and c go through mix before x joins them, so the coordinates do not simply cancel in one xor.
std::uint32_t hashOf(int x, int y, int c) {
    return mix(std::uint32_t(x) * 0x9e3779b1u ^ mix(std::uint32_t(y) * 0x85ebca77u ^ std::uint32_t(c) * 0xc2b2ae3du));
}

} // namespace

// Works on a copy, so calls can be nested with inOrder. It leaves storage alone: the tile fields
// take effect only when storage is not ScanLines.
Shape tiled(Shape s, int tileWidth, int tileHeight, Imf::LevelRoundingMode rounding) {
    s.tileWidth = tileWidth;
    s.tileHeight = tileHeight;
    s.rounding = rounding;
    return s;
}

Shape inOrder(Shape s, Imf::LineOrder order) {
    s.order = order;
    return s;
}

std::vector<ChannelSpec> rgb(Imf::PixelType type) {
    return {{"R", type}, {"G", type}, {"B", type}};
}

std::vector<ChannelSpec> rgba(Imf::PixelType type, Imf::PixelType alpha) {
    return {{"R", type}, {"G", type}, {"B", type}, {"A", alpha}};
}

float valueAt(int x, int y, int c) {
    // x >> 2 and y >> 2 give all 16 pixels of a 4 x 4 block the same hash. The + 16 keeps it apart
    // from the per-pixel hash below as long as there are at most 16 channels.
    const std::uint32_t block = hashOf(x >> 2, y >> 2, c + 16);
    // The low two bits choose the flat blocks and the top byte their value, from 0 / 16 - 8 = -8
    // to 255 / 16 - 8 = 7.9375.
    if (block % 4 == 0) return float(block >> 24) / 16.0f - 8.0f;
    // Runs from -4 to just under 4 in steps of 1/1024. Half has steps of 1/512 from magnitude 2 up
    // to 4, so some of these values are rounded in a HALF channel.
    return float(hashOf(x, y, c) % 8192) / 1024.0f - 4.0f;
}

namespace {

template <typename Out>
void writeLines(Out& out, const Imf::FrameBuffer& frame, const Shape& s) {
    out.setFrameBuffer(frame);
    out.writePixels(s.height);
}

// Every level, as a complete file has them; the smaller levels take the
// top-left part of the same planes.
template <typename Out>
void writeTiles(Out& out, const Imf::FrameBuffer& frame, const Shape& s) {
    out.setFrameBuffer(frame);
    const bool ripmap = s.storage == Storage::RipMap;
    struct Tile {
        int x, y, lx, ly;
    };
    std::vector<Tile> tiles;
    for (int ly = 0; ly < out.numYLevels(); ++ly)
        for (int lx = 0; lx < out.numXLevels(); ++lx) {
            // Mipmap levels shrink both sides together, so only pairs with lx == ly exist, while a
            // ripmap has every combination. ONE_LEVEL leaves just (0, 0).
            if (!ripmap && lx != ly) continue;
            for (int y = 0; y < out.numYTiles(ly); ++y)
                for (int x = 0; x < out.numXTiles(lx); ++x) tiles.push_back({x, y, lx, ly});
        }
    // The list holds the tiles of all levels, so the shuffle mixes levels as well as positions.
    // The generator is built anew with a fixed seed in each call.
    if (s.order == Imf::RANDOM_Y) std::shuffle(tiles.begin(), tiles.end(), std::mt19937(7));
    for (const Tile& t : tiles) out.writeTile(t.x, t.y, t.lx, t.ly);
}

} // namespace

void writeShape(const std::string& path, const Shape& s) {
    // Box2i includes its maximum, hence the - 1: x0 = 10 with width 5 covers columns 10 to 14.
    const Imath::Box2i window(Imath::V2i(s.x0, s.y0), Imath::V2i(s.x0 + s.width - 1, s.y0 + s.height - 1));
    Imf::Header header(window, window, 1.0f, Imath::V2f(0, 0), 1.0f, s.order, s.compression);
    if (s.annotated) {
        header.insert("envmap", Imf::EnvmapAttribute(Imf::ENVMAP_LATLONG));
        header.insert("deepImageState", Imf::DeepImageStateAttribute(Imf::DIS_TIDY));
        header.insert("multiView", Imf::StringVectorAttribute({"left", "right"}));
        const Imf::PreviewRgba grey[4] = {{128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}};
        header.insert("preview", Imf::PreviewImageAttribute(Imf::PreviewImage(2, 2, grey)));
    }
    // Owns the pixel memory the frame buffer points into, so it has to live until the write is
    // finished. Growing the outer vector moves the inner ones without moving their data, so
    // earlier slices stay valid.
    std::vector<std::vector<unsigned char>> planes;
    Imf::FrameBuffer frame;
    for (std::size_t c = 0; c < s.channels.size(); ++c) {
        const ChannelSpec& spec = s.channels[c];
        header.channels().insert(spec.name, Imf::Channel(spec.type, spec.sampling, spec.sampling));
        // A subsampled channel stores one value per sampling step in each direction. OpenEXR wants
        // the window's origin and size to be multiples of the sampling, so the divisions are exact
        // for a shape it accepts.
        const int w = s.width / spec.sampling, h = s.height / spec.sampling;
        const std::size_t valueBytes = spec.type == Imf::HALF ? 2 : 4;
        std::vector<unsigned char> plane(std::size_t(w) * h * valueBytes);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = plane.data() + (std::size_t(y) * w + x) * valueBytes;
                // x and y count from the plane's corner, not from the window's origin, so moving
                // the window does not change the pattern.
                const float v = valueAt(x, y, int(c));
                if (spec.type == Imf::HALF) {
                    const Imath::half h16(v);
                    std::memcpy(p, &h16, 2);
                } else if (spec.type == Imf::FLOAT) {
                    std::memcpy(p, &v, 4);
                } else {
                    // UINT channels take the raw 32 hash bits, so the full integer range can
                    // occur; + 32 sets them apart from the hashes used in valueAt.
                    const std::uint32_t u = hashOf(x, y, int(c) + 32);
                    std::memcpy(p, &u, 4);
                }
            }
        planes.push_back(std::move(plane));
        // The slice's origin is pixel (0, 0) of the sampled plane's grid.
        char* base = reinterpret_cast<char*>(planes.back().data()) -
                     (std::ptrdiff_t(s.x0 / spec.sampling) + std::ptrdiff_t(s.y0 / spec.sampling) * w) *
                         std::ptrdiff_t(valueBytes);
        // The library looks for a value at base + (x / sampling) * xStride + (y / sampling) *
        // yStride with x and y in file coordinates. With x0 = 4, y0 = 2, sampling 2 and w = 4,
        // base lies 2 + 1 * 4 = 6 values before the plane, so pixel (4, 2) lands on its first
        // value.
        frame.insert(spec.name, Imf::Slice(spec.type, base, valueBytes, valueBytes * std::size_t(w), spec.sampling,
                                           spec.sampling));
    }
    if (s.storage != Storage::ScanLines) {
        const Imf::LevelMode mode = s.storage == Storage::OneLevel ? Imf::ONE_LEVEL
                                    : s.storage == Storage::MipMap ? Imf::MIPMAP_LEVELS
                                                                   : Imf::RIPMAP_LEVELS;
        header.setTileDescription(
            Imf::TileDescription(unsigned(s.tileWidth), unsigned(s.tileHeight), mode, s.rounding));
    }
    if (!s.deepPartAfter) {
        if (s.storage == Storage::ScanLines) {
            Imf::OutputFile out(path.c_str(), header);
            writeLines(out, frame, s);
        } else {
            Imf::TiledOutputFile out(path.c_str(), header);
            writeTiles(out, frame, s);
        }
        return;
    }
    // A multi-part file needs a distinct name and a type for each part; the single-part branch
    // above does without them.
    header.setName("image");
    header.setType(s.storage == Storage::ScanLines ? Imf::SCANLINEIMAGE : Imf::TILEDIMAGE);
    Imf::Header deep(window, window);
    deep.setName("depth");
    deep.setType(Imf::DEEPSCANLINE);
    // A new Header starts with ZIP, which OpenEXR does not accept for deep data; ZIPS is accepted.
    deep.compression() = Imf::ZIPS_COMPRESSION;
    deep.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    const Imf::Header headers[2] = {header, deep};
    Imf::MultiPartOutputFile out(path.c_str(), headers, 2);
    if (s.storage == Storage::ScanLines) {
        Imf::OutputPart part(out, 0);
        writeLines(part, frame, s);
    } else {
        Imf::TiledOutputPart part(out, 0);
        writeTiles(part, frame, s);
    }
    // No sample in any pixel of the deep part.
    Imf::DeepScanLineOutputPart depth(out, 1);
    std::vector<unsigned> counts(std::size_t(s.width) * s.height, 0);
    // One pointer per pixel to its samples. They can stay null because every count is 0 and there
    // is nothing to read through them.
    std::vector<float*> z(counts.size(), nullptr);
    Imf::DeepFrameBuffer deepFrame;
    deepFrame.insertSampleCountSlice(Imf::Slice::Make(Imf::UINT, counts.data(), window));
    // The same shift of origin as for the flat planes, here in units of pointers: x0 = 3, y0 = 2
    // and width 10 move the base back by 23.
    deepFrame.insert("Z", Imf::DeepSlice(Imf::FLOAT,
                                         reinterpret_cast<char*>(z.data()) -
                                             (std::ptrdiff_t(s.x0) + std::ptrdiff_t(s.y0) * s.width) * sizeof(float*),
                                         sizeof(float*), sizeof(float*) * s.width, sizeof(float)));
    depth.setFrameBuffer(deepFrame);
    depth.writePixels(s.height);
}

// The file must have an R channel, whose type decides the type of the whole result. channels and
// half are outputs that tell the caller how to interpret the bytes.
std::vector<unsigned char> classicRead(const std::string& path, int& channels, bool& half) {
    Imf::InputFile in(path.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    // Widened before subtracting, since the distance between two int corners may not fit in an
    // int.
    const long long w = (long long)window.max.x - window.min.x + 1, h = (long long)window.max.y - window.min.y + 1;
    const Imf::PixelType type = in.header().channels().findChannel("R")->type;
    half = type == Imf::HALF;
    channels = in.header().channels().findChannel("A") ? 4 : 3;
    const std::size_t valueBytes = half ? 2 : 4;
    std::vector<unsigned char> pixels(std::size_t(w * h) * channels * valueBytes);
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    // Each channel starts c values into the pixel and steps over whole pixels. For RGBA in half a
    // pixel is 8 bytes, so alpha of the second pixel is at byte 8 + 6 = 14.
    for (int c = 0; c < channels; ++c)
        frame.insert(names[c], Imf::Slice::Make(type, pixels.data() + c * valueBytes, window, channels * valueBytes,
                                                channels * valueBytes * std::size_t(w)));
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    return pixels;
}

bool classicReaderLoads(const std::string& path) {
    try {
        Imf::InputFile in(path.c_str());
        // The library can open a file whose lines or tiles are not all present, so this has to be
        // asked separately.
        if (!in.isComplete()) return false;
        const Imf::ChannelList& list = in.header().channels();
        const Imf::Channel* red = list.findChannel("R");
        if (!red || (red->type != Imf::HALF && red->type != Imf::FLOAT)) return false;
        // Alpha is not compared: classicRead asks for it in the type of R and the library converts
        // it.
        for (const char* name : {"G", "B"})
            if (!list.findChannel(name) || list.findChannel(name)->type != red->type) return false;
        int channels = 0;
        bool half = false;
        // Only whether the read throws matters here; the pixels are dropped.
        classicRead(path, channels, half);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// GoogleTest finds this through the namespace of Shape. The compression appears as its enum
// number.
void PrintTo(const Shape& s, std::ostream* out) {
    *out << s.what << ", compression " << int(s.compression) << ", " << s.width << "x" << s.height << " at (" << s.x0
         << ", " << s.y0 << ")";
}

// Each run of other characters becomes one underscore, with none at either end: "B44A, 5x3
// (tiled)" gives "B44A_5x3_tiled". Texts that differ only in punctuation give the same name, and a
// text without letters or digits gives an empty one.
std::string testName(const std::string& text) {
    std::string out;
    for (char c : text) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast.
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (keep)
            out.push_back(c);
        else if (!out.empty() && out.back() != '_')
            out.push_back('_');
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

} // namespace qelpng_test
