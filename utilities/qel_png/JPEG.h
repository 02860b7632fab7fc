#pragma once
// JPEG files through the program's codec (its class layer).
#include <string>

#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/ImageFileData.h"

namespace QEL {

// False on failure; `error` (when given) receives the reason. Colour files
// (YCbCr, RGB, CMYK and YCCK alike) read as R, G, B; grey files as one channel.
bool loadJPG(const char* fileName, ImageFileData* data, std::string* error = nullptr);
// True, or throws: the codec's ZVJPEG::Exception, QEL::ParameterException for
// an image a JPEG file cannot hold, QEL::ResourceException when the file
// cannot be written. The file it replaces stays untouched on failure.
bool saveJPG(const char* fileName, const ImageFileData& data);

// As loadJPG, into a destination (whose exceptions pass on).
bool readJPG(const char* fileName, PixelDestination& destination, std::string* error = nullptr);
// Writes 8-bit pixels of 3 channels, or of 4 with the fourth left out, with the
// file layer's encoder settings (quality level 12 of the codec's 0 to 12).
// `stop` is asked as the encoded bytes go out and before the file is put in
// place; a save it calls off throws (see SaveStop) and writes nothing.
constexpr int kFileJPEGQuality = 12;
bool writeJPG(const std::string& fileName, const PixelView& pixels, int quality = kFileJPEGQuality,
              const SaveStop& stop = {});

} // namespace QEL
