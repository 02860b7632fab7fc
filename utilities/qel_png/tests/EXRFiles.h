#pragma once
// EXR files put together byte by byte for the tests of the readers' bounds:
// a header that says what a test needs (shapes OpenEXR's writer would not
// make, or not in a few kilobytes), with chunks OpenEXR's writer stored for
// a real image.
#include <ImfCompression.h>
#include <ImfPixelType.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qelpng_test {

struct EXRChannel {
    std::string name;
    Imf::PixelType type;
    unsigned char pLinear = 0;
};

// Part 0: scan lines when tileWidth is 0.
struct EXRPartLayout {
    int width = 1, height = 1;
    Imf::Compression compression = Imf::NO_COMPRESSION;
    std::vector<EXRChannel> channels;
    unsigned tileWidth = 0, tileHeight = 0;
};

using EXRChunk = std::vector<unsigned char>;

// R, G, B (and A) of one type.
std::vector<EXRChannel> rgbChannels(Imf::PixelType type, bool alpha = false);

// The lines one scan-line chunk holds, by compression.
int linesPerChunk(Imf::Compression compression);

// The chunks OpenEXR's writer stores for the part's image, black, with tiles
// of the part's tile size; in offset table order. The writer's own buffers
// follow the nominal chunk: it runs in a child process.
std::vector<EXRChunk> writtenChunks(const EXRPartLayout& part);

// A file of the part's header and the given chunks: chunk i holds the lines
// from i x linesPerChunk, or the i-th tile, row by row. With `deepPartAfter`, a
// multi-part file whose part 1 is a deep part written without the version
// attribute (OpenEXR's core library refuses such headers). Zeros after the
// chunks fill the file to `fileBytes`, when more than it needs.
std::vector<unsigned char> exrFile(const EXRPartLayout& part, const std::vector<EXRChunk>& chunks,
                                   bool deepPartAfter = false, std::size_t fileBytes = 0);

// Bytes that stand in for damaged data: the same every run.
std::vector<unsigned char> noiseBytes(std::size_t n, unsigned seed = 1);

// A DWA chunk put together section by section, as OpenEXR's writer packs
// one: a header of eleven 64-bit fields, the channel rules (from version 2
// on), then the channels kept whole (zlib), the AC values (Huffman coded, or
// zlib over their bytes, which OpenEXR's reader takes too), the DC values
// (zlib over their bytes split and differenced) and the run-length channels
// (run lengths, then zlib).
struct DWAChunkParts {
    int version = 2;
    std::vector<unsigned char> rules; // dwaRule()s, without their size
    std::vector<unsigned char> whole; // the bytes of the channels kept whole
    std::vector<unsigned short> ac, dc;
    bool acDeflated = false;
    // When given, the AC values are Huffman coded with this code table made
    // by hand (see huffmanCoded()) instead of the one OpenEXR's writer makes.
    std::vector<unsigned char> acCodeLengths;
    unsigned acLeast = 0;
    std::vector<unsigned char> runs; // the bytes of the run-length channels
};
enum DWAField { DWAVersion, DWAWholeUnpacked, DWAWholePacked, DWAAcPacked, DWADcPacked, DWARunsPacked,
                DWARunsUnpacked, DWARunsRaw, DWAAcCount, DWADcCount, DWAAcCoding };
// `fields` replace the header's fields as the parts give them.
EXRChunk dwaChunk(const DWAChunkParts& parts, const std::vector<std::pair<DWAField, unsigned long long>>& fields = {});
// A rule: channels whose name ends in `suffix` (after the last dot) and of
// the given type are stored lossy (scheme 1), run-length coded (2) or whole
// (0); lossy red, green and blue (group 0, 1, 2) of one prefix go together.
std::vector<unsigned char> dwaRule(const std::string& suffix, int scheme, Imf::PixelType type, int group = -1);
// The rules OpenEXR's writer stores for R, G, B and A.
std::vector<unsigned char> dwaRulesRGBA();
// `values` coded as OpenEXR's writer packs a Huffman stream, with a code
// table made by hand: symbol `least + i` has the code length `lengths[i]`
// (0: no code), the codes numbered as the writer numbers them; the last
// symbol marks runs. The values are coded one by one (none is the run mark).
std::vector<unsigned char> huffmanCoded(unsigned least, const std::vector<unsigned char>& lengths,
                                        const std::vector<unsigned short>& values);
// A section of the same code table whose data is `dataBytes` zero bytes:
// both of OpenEXR's decoders read zeros on past the data, so it gives as
// many values as are counted, each the one zeros decode to.
std::vector<unsigned char> zeroDataCoded(unsigned least, const std::vector<unsigned char>& lengths,
                                         std::size_t dataBytes);
// AC values of blocks that are not flat: `coefficients` values and an end
// mark each (none with 63 coefficients: the block is full), the same every
// run.
std::vector<unsigned short> liveAcValues(std::size_t blocks, int coefficients = 20);
// Black R, G and B (lossy, one group) and Y (lossy) in half, `width` x
// `height` pixels, whose AC values (liveAcValues()) are coded with a table
// made by hand: `groups` of (code length, codes), over the symbols up to the
// run mark (65,536).
DWAChunkParts handCodedRGBY(int width, int height, const std::vector<std::pair<unsigned, unsigned>>& groups);
// AC values of black blocks: an end mark for each.
std::vector<unsigned short> blackAcValues(std::size_t blocks);

} // namespace qelpng_test
