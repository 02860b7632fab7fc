#pragma once
// Part 0 of an EXR file read chunk by chunk through OpenEXR's core library.
// Every buffer is sized by the chunk at hand: the lines it really holds and
// its tile cut at the data window, never the compression's nominal chunk (16
// to 256 lines) nor a tile size the header merely claims. So a file of a few
// kilobytes cannot make the reader ask for hundreds of megabytes before its
// damage shows. The classic reader (EXR.cpp) takes what the core library
// cannot decode.
#include <cstdio>
#include <memory>
#include <string>

#include "utilities/qel_png/ImageFileData.h"

namespace QEL {

class EXRChunkReader {
public:
    // The pixel type of a channel of part 0: OpenEXR's codes (0 uint, 1 half,
    // 2 float), kMissing when the part has no such channel.
    static constexpr int kMissing = -1;

    // Reads the headers of the open file (`fileBytes` long) through the
    // descriptor; the stream's position is not used. Throws
    // QEL::ResourceException when memory runs out; headers the core library
    // refuses leave nothing to decode.
    EXRChunkReader(std::FILE* file, unsigned long long fileBytes, const std::string& fileName);
    ~EXRChunkReader();
    EXRChunkReader(const EXRChunkReader&) = delete;
    EXRChunkReader& operator=(const EXRChunkReader&) = delete;

    // Whether the core library took the headers (of a flat part 0 in scan
    // lines or tiles). The calls below need it true.
    bool tookHeaders() const;
    // Whether it also decodes part 0 as the classic reader does: it has no
    // DWA decoder. read() needs it true.
    bool decodes() const;
    int channelType(const char* name) const;
    long long width() const;
    long long height() const;
    // Reads part 0's chunk offset table, which starts at `tableStart`, in
    // one pass. False when an entry is empty: the file was not written to
    // its end. Throws QEL::ParameterException when an entry points into the
    // headers or offset tables, past the end of the file or at the place of
    // another chunk. Needed before read().
    bool complete(unsigned long long tableStart);
    // Reads the leader of every chunk of the full-resolution level without
    // decoding any, for a file the classic reader decodes: the refusals of
    // read() for leaders that are not their place or data that runs on.
    // Needs complete().
    void checkChunks() const;
    // Reads R, G, B (and A when present) of the full-resolution level into
    // the destination as values of `valueType` (1 half, 2 float), the data
    // window's top-left pixel first. A chunk whose leader is not its place
    // in the offset table, or whose data runs into the next chunk or past
    // the end of the file, is refused (QEL::ParameterException).
    void read(int valueType, PixelDestination& destination);

    struct Context;

private:
    std::unique_ptr<Context> context_;
};

} // namespace QEL
