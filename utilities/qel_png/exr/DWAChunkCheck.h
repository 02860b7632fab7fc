#pragma once
// A check of a DWAA or DWAB chunk against its own header before OpenEXR's
// decoder sees it. The decoder unpacks the chunk's sections (zlib data of
// the channels it keeps whole, run lengths, the lossy channels' DC and AC
// values) into buffers of its own that outlive the chunk, then takes each
// channel's samples from them by the channel's size, not by what the section
// held: a section shorter than its channels leaves the rest of a buffer as it
// was (memory it never wrote, or another chunk's data), and those bytes reach
// the image. So every section must hold what the chunk's channels take from
// it, as OpenEXR's writer leaves it.
#include <cstddef>
#include <string>
#include <vector>

#include "utilities/qel_png/exr/EXRHeaderCheck.h"

namespace QEL {

// `data` is the chunk's stored bytes, `size` of them, holding the pixels
// [x0, x1] x [y0, y1] (data window coordinates) of every channel. Returns ""
// when OpenEXR's decoder writes every byte of the chunk's pixels from it (a
// chunk stored raw, its pixels' size, included), else the reason to refuse
// the chunk. Allocates nothing of the chunk's size.
std::string checkDWAChunk(const unsigned char* data, std::size_t size, const std::vector<EXRChannelShape>& channels,
                          long long x0, long long y0, long long x1, long long y1);

} // namespace QEL
