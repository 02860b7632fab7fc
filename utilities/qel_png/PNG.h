#pragma once
// PNG files through libpng: read to 8-bit RGB or RGBA, written 8-bit.
// The functions report failure by their result; where a std::string is
// given, it receives the reason.
#include <cstdint>
#include <cstdio>
#include <string>

#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/ImageFileData.h"

namespace QEL {

// The state between openPNG and closePNG. The read structures are libpng's
// (kept as void* so that this header does not need libpng's).
struct pngInfo {
    std::FILE* file = nullptr;
    void* readStruct = nullptr;
    void* infoStruct = nullptr;
    void* endInfoStruct = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    char message[160] = {}; // libpng's last error text
    unsigned long long imageDataBytes = 0; // of the image data chunks, before IEND
};

bool openPNG(const char* fileName, pngInfo* info, std::string* error = nullptr);
void closePNG(pngInfo* info);
// Channels: 3 for RGB files, 4 for RGB with alpha, 0 for every other type.
bool getPNGInfo(const char* fileName, int* width, int* height, int* channels, std::string* error = nullptr);
bool loadPNG(const char* fileName, ImageFileData* data, std::string* error = nullptr);
bool loadPNG4Channel(const char* fileName, ImageFileData* data, std::string* error = nullptr);
bool savePNG(const char* fileName, const ImageFileData& data, std::string* error = nullptr);
bool savePNG3Channel(const char* fileName, const ImageFileData& data, std::string* error = nullptr);

// Reads a file into the destination as 8-bit RGB or RGBA (RGBA always when
// fourChannels is set). A large image's destination is reserved once a
// quarter of its rows has decoded (RowAssembler.h). A failed allocation is
// reported as a failure ("Not enough memory to load ..."); other exceptions
// of the destination pass on.
bool readPNG(const char* fileName, bool fourChannels, PixelDestination& destination, std::string* error = nullptr);
// Writes 8-bit pixels of 3 channels (RGB), 4 (RGB with alpha) or any other
// count as grey, at `compressionLevel` (the file layer's is 9). `stop` is
// asked between rows and before the file is put in place; a save it calls
// off throws (see SaveStop) and writes nothing.
constexpr int kFilePNGLevel = 9;
bool writePNG(const std::string& fileName, const PixelView& pixels, std::string* error = nullptr,
              int compressionLevel = kFilePNGLevel, const SaveStop& stop = {});

} // namespace QEL
