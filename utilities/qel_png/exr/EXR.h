#pragma once
// EXR files through OpenEXR: R, G, B (and A) channels, all half or all float.
// Failures throw QEL exceptions with the texts below, or OpenEXR's own.
#include <string>

#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/ImageFileData.h"

namespace QEL {

void loadEXRImage(const std::string& fileName, HDRImageData& data);
bool saveEXRImage(const std::string& fileName, const HDRImageData& data);
// As above, from pixels in place (3 or 4 channels of the given type). `stop`
// is asked between bands of rows and before the file is put in place; a save
// it calls off throws (see SaveStop) and writes nothing.
bool saveEXRImage(const std::string& fileName, const PixelView& pixels, HDRPixelType type,
                  const SaveStop& stop = {});
void loadEXRImageConvertFloat(const std::string& fileName, HDRImageData& data);

// Reads into the destination (values of 2 bytes for half, 4 for float) and
// returns the pixel type. The data window's top-left pixel lands first.
HDRPixelType readEXRImage(const std::string& fileName, PixelDestination& destination);
// Writes 3 or 4 channels of the given type with ZIP compression; the file it
// replaces stays untouched on failure. An 8-bit view (value bytes 1, BGR
// order allowed) is written as values of 0 to 1 of that type, widened a band
// of rows at a time.
bool writeEXRImage(const std::string& fileName, const PixelView& pixels, HDRPixelType type,
                   const SaveStop& stop = {});

} // namespace QEL
