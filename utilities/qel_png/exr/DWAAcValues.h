#pragma once
// A DWA chunk's AC values, decoded as OpenEXR's classic reader decodes them
// and walked through the lossy blocks they fill. OpenEXR bounds only the
// first lossy decoder of a chunk by the values the chunk counts; a later one
// reads on past them into its buffer's unwritten rest. So a chunk with more
// than one lossy decoder is read only when its values fill every block
// within their count, and the values decoded here are the ones OpenEXR's
// decoders then take, handed on instead of decoded twice.
#include <cstdint>

namespace QEL {

// Where decoded bytes go: from `at` on, `span` bytes at a time (an even
// number), with `skip` bytes left alone after each span (those of the next
// stored block's own, in a zlib stream of stored blocks).
struct SpacedBytes {
    unsigned char* at = nullptr;
    std::uint64_t span = ~std::uint64_t(0);
    std::uint64_t skip = 0;

    unsigned char* place(std::uint64_t i) const { return at + i + i / span * skip; }
};

// Decodes the `count` AC values stored with OpenEXR's static Huffman coder
// in the `n` bytes at `s`, into `out` when given (as the file stores values:
// little-endian pairs of bytes; `adler` then gets their Adler-32 sum), and
// walks them through `blocks` lossy blocks. True when OpenEXR's decoder
// (hufUncompress) takes the section and gives these very values, and they
// fill every block. False when it refuses the section, when the values run
// out before the blocks, and when the code is one OpenEXR's writer never
// makes and its two decoders may read otherwise: a code that is not complete
// (over- or under-full) or has codes longer than 52 bits.
bool decodeHuffmanAc(const unsigned char* s, std::uint64_t n, std::uint64_t count, std::uint64_t blocks,
                     const SpacedBytes* out, std::uint32_t* adler = nullptr);

// The Adler-32 sum of `bytes` bytes laid out as `d`.
std::uint32_t adlerOf(const SpacedBytes& d, std::uint64_t bytes);

// Whether the `count` AC values laid out as `values` (little-endian pairs)
// fill `blocks` lossy blocks: each block takes values until its 63
// coefficients are filled or an end mark.
bool acValuesFill(const SpacedBytes& values, std::uint64_t count, std::uint64_t blocks);

} // namespace QEL
