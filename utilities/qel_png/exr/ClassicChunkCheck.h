#pragma once
// A check of a chunk's stored bytes before OpenEXR's classic reader decodes
// them. That reader takes a chunk that holds its pixels' bytes or more as
// stored raw, and reads an uncompressed one for its pixels' bytes whatever
// it holds. Its DWA decoder unpacks the chunk's sections (zlib data of the
// channels it keeps whole, run lengths, the lossy channels' DC and AC values)
// into buffers of its own that outlive the chunk, then takes each channel's
// samples from them by the channel's size, not by what the section held: a
// section shorter than its channels leaves the rest of a buffer as it was
// (memory it never wrote, or another chunk's data), and those bytes reach the
// image. So a chunk holds no more than its pixels, an uncompressed one
// exactly them, and each DWA section what the chunk's channels take from it,
// as OpenEXR's writer leaves them: the AC values are decoded here too, since
// OpenEXR's later decoders of a chunk read on past the values it counts.
//
// What the check decodes is decoded once: it can hand on the chunk with
// those sections (the channels kept whole, the AC values) stored as zlib
// streams of stored blocks, which OpenEXR's inflater only copies, where the
// chunk stays smaller than its pixels (else OpenEXR would take it as raw):
// DWARestore.h.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "utilities/qel_png/exr/DWARestore.h"
#include "utilities/qel_png/exr/EXRHeaderCheck.h"

namespace QEL {

// What the checks of one file's chunks share, checked one at a time: the
// channels kept whole of the largest chunk so far, inflated, for chunks the
// check does not hand on re-stored, and the piece zlib inflates into. Fresh
// memory for each chunk would cost its pages again every time.
struct ClassicChunkScratch {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    std::unique_ptr<unsigned char[]> piece;
};

// `data` is the chunk's stored bytes, `size` of them, holding the pixels
// [x0, x1] x [y0, y1] (data window coordinates) of every channel, stored
// with `compression` (OpenEXR's code). Returns "" when the classic reader
// writes every byte of the chunk's pixels from it, else the reason to refuse
// the chunk. With `restored`, a DWA chunk whose sections the check decodes
// is handed on through it, those sections re-stored, when that keeps it
// smaller than its pixels; it then holds less than the pixels. Else the
// check inflates the channels kept whole in `scratch`.
std::string checkClassicChunk(int compression, const unsigned char* data, std::size_t size,
                              const std::vector<EXRChannelShape>& channels, long long x0, long long y0, long long x1,
                              long long y1, ClassicChunkScratch& scratch, RestoredChunk* restored = nullptr);

} // namespace QEL
