#pragma once
// A DWA chunk's AC values, decoded as OpenEXR's classic reader decodes them
// and walked through the lossy blocks they fill. OpenEXR bounds only the
// first lossy decoder of a chunk by the values the chunk counts; a later one
// reads on past them into its buffer's unwritten rest. So a chunk with more
// than one lossy decoder is read only when its values fill every block
// within their count, and the values decoded here are the ones OpenEXR's
// decoders then take, handed on instead of decoded twice.
#include <cstdint>

#include "utilities/qel_png/FreshPages.h"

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

// What decodeHuffmanAc() makes of a section.
enum class AcSection {
    // OpenEXR's decoder (hufUncompress) takes the section and gives these
    // very values, and they fill every block.
    Filled,
    // OpenEXR refuses the section, or the values run out before the blocks.
    Damaged,
    // Its code lengths give more codes than the code space holds (damaged;
    // OpenEXR's fast decoder reads some such codes, with values of its own).
    OverFullCode,
    // A well-formed code OpenEXR's writer never makes, which its two
    // decoders may read otherwise: one that leaves part of the code space
    // unused, or has codes of 53 to 58 bits (its fast decoder works the
    // codes out in doubles, exact to 52 bits).
    UnreadCode,
};

// Decodes the `count` AC values stored with OpenEXR's static Huffman coder
// in the `n` bytes at `s`, into `out` when given (as the file stores values:
// little-endian pairs of bytes; `adler` then gets their Adler-32 sum), and
// walks them through `blocks` lossy blocks. The values are written only once
// the code is read, and `pages` (when given) made present just ahead of them.
// A section gives as many values as it is asked for, whatever its size:
// both OpenEXR decoders read zeros past its data (47 bytes of two codes of
// one bit give 63,000 values). Those values, all the one zeros decode to,
// are walked before any is written: a section they leave short of its
// blocks is refused having written only what its data codes.
AcSection decodeHuffmanAc(const unsigned char* s, std::uint64_t n, std::uint64_t count, std::uint64_t blocks,
                          const SpacedBytes* out, std::uint32_t* adler = nullptr, PagesAhead* pages = nullptr);

// The Adler-32 sum of `bytes` bytes laid out as `d`.
std::uint32_t adlerOf(const SpacedBytes& d, std::uint64_t bytes);

// Whether the `count` AC values laid out as `values` (little-endian pairs)
// fill `blocks` lossy blocks: each block takes values until its 63
// coefficients are filled or an end mark.
bool acValuesFill(const SpacedBytes& values, std::uint64_t count, std::uint64_t blocks);

} // namespace QEL
