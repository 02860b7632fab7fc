#pragma once
// EXR files of a given shape written by OpenEXR's classic writer, and read
// back by its classic reader: the reference the loader is held to.
#include <ImfCompression.h>
#include <ImfLineOrder.h>
#include <ImfPixelType.h>
#include <ImfTileDescription.h>

#include <ostream>
#include <string>
#include <vector>

namespace qelpng_test {

struct ChannelSpec {
    const char* name;
    Imf::PixelType type;
    int sampling = 1;
};

enum class Storage { ScanLines,
                     OneLevel,
                     MipMap,
                     RipMap };

struct Shape {
    std::string what;
    Imf::Compression compression;
    Storage storage;
    int x0, y0, width, height;
    std::vector<ChannelSpec> channels;
    int tileWidth = 16, tileHeight = 8;
    Imf::LineOrder order = Imf::INCREASING_Y;
    Imf::LevelRoundingMode rounding = Imf::ROUND_DOWN;
    // Also an envmap and a deepImageState attribute, which a flat image may
    // carry though it does not use them, a string list and a preview.
    bool annotated = false;
    // Part 0 of a multi-part file whose part 1 is a deep part without
    // samples, as OpenEXR's writer makes it: without the version attribute
    // (OpenEXR's core library refuses such headers).
    bool deepPartAfter = false;
};

// Test names and failure messages show a shape by its description.
void PrintTo(const Shape& s, std::ostream* out);

// The shape in tiles of the given size, or stored in the given order.
Shape tiled(Shape s, int tileWidth, int tileHeight, Imf::LevelRoundingMode rounding = Imf::ROUND_DOWN);
Shape inOrder(Shape s, Imf::LineOrder order);

std::vector<ChannelSpec> rgb(Imf::PixelType type);
std::vector<ChannelSpec> rgba(Imf::PixelType type, Imf::PixelType alpha);

// Channel c of pixel (x, y) as written: a pseudo-random pattern in which
// some 4 x 4 blocks are flat (what B44A packs in 3 bytes), the same every
// run.
float valueAt(int x, int y, int c);

// Writes every level of the shape. With RANDOM_Y the tiles go in a shuffled
// order (the same every run), so the offset table lists them out of place.
// The writer's buffers follow the compression's nominal chunk.
void writeShape(const std::string& path, const Shape& s);

// R, G, B (and A) of part 0's full-resolution level interleaved as
// OpenEXR's classic reader reads them, in the type of R.
std::vector<unsigned char> classicRead(const std::string& path, int& channels, bool& half);

// Whether OpenEXR's classic reader loads the file as a plain reader does:
// complete, R, G and B of one type, every line read without an exception.
bool classicReaderLoads(const std::string& path);

// A name made of letters, digits and underscores, for test names.
std::string testName(const std::string& text);

} // namespace qelpng_test
