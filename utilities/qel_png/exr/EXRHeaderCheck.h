#pragma once
// A check of an EXR file's headers before OpenEXR reads them. OpenEXR sizes
// its buffers from header fields (an attribute's length, a preview's size,
// the number of chunks) before it finds that the file cannot hold them; here
// every field is read against the bytes the file really has, and files the
// loader cannot use (part 0 deep, its R, G, B or A subsampled) are refused
// before OpenEXR sees them.
#include <cstdio>
#include <string>
#include <vector>

namespace QEL {

// A channel of a part, as its header lists it (in its order).
struct EXRChannelShape {
    std::string name;
    int type = 1; // OpenEXR's codes: 0 uint, 1 half, 2 float
    int xSampling = 1, ySampling = 1;
};

// Part 0 as its header describes it, for a reader that sizes buffers from it.
struct EXRPartShape {
    long long xMin = 0, yMin = 0; // the data window's top-left pixel
    long long width = 0, height = 0; // of the data window
    int compression = -1; // OpenEXR's code
    bool tiled = false;
    long long tileWidth = 0, tileHeight = 0;
    int chunkLines = 0; // lines of one scan-line chunk, by compression
    long long pixelBytes = 0; // one sample of every channel
    // Bytes of samples one byte of a chunk can unpack to at most.
    unsigned long long ratio = 0;
    bool multipart = false; // chunk leaders then start with the part's number
    std::vector<EXRChannelShape> channels;
    // A multi-part file's offset tables: each part's chunkCount, part 0's
    // first (empty for a file of one part).
    std::vector<unsigned long long> tableLengths;
};

// Throws QEL::ParameterException ("Cannot read EXR file \"<name>\": <reason>")
// when the open file, of `fileBytes` bytes and named `fileName`, cannot be an
// image the loader reads. Reads the headers only, never more than the file
// holds; leaves the stream's position undefined. Returns where the headers
// end, which is where part 0's chunk offset table starts, and part 0's shape
// through `part0` when given.
unsigned long long checkEXRHeaders(std::FILE* file, unsigned long long fileBytes, const std::string& fileName,
                                   EXRPartShape* part0 = nullptr);

} // namespace QEL
