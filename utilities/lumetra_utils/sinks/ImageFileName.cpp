/*
 * Settles the final name and format of an image save from the typed name, the selected type and
 * the kind of pixels, without touching the disk.
 */
#include "utilities/lumetra_utils/sinks/ImageFileName.h"

#include <strings.h>

#include <cstring>

namespace QEL {

namespace {

bool endsWith(const std::string& name, const char* ending) {
    const std::size_t n = std::strlen(ending);
    // The length test comes first because the subtraction would wrap for a name shorter than the
    // ending.
    return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, ending, n) == 0;
}

} // namespace

bool ImageFormatOfName(const std::string& name, ImageFileFormat& format) {
    if (endsWith(name, ".png"))
        format = ImageFileFormat::PNG;
    else if (endsWith(name, ".jpg") || endsWith(name, ".jpeg"))
        format = ImageFileFormat::JPEG;
    else if (endsWith(name, ".exr"))
        format = ImageFileFormat::EXR;
    else
        return false;
    return true;
}

ImageFileChoice SavedImageFile(const std::string& name, ImageFileFormat format, bool floatPixels) {
    if (floatPixels) format = ImageFileFormat::EXR;
    switch (format) {
    case ImageFileFormat::EXR:
        return {endsWith(name, ".exr") ? name : name + ".exr", format};
    case ImageFileFormat::PNG:
        return {endsWith(name, ".png") ? name : name + ".png", format};
    case ImageFileFormat::JPEG:
        break;
    }
    return {endsWith(name, ".jpg") || endsWith(name, ".jpeg") ? name : name + ".jpg", ImageFileFormat::JPEG};
}

ImageFileChoice ChooseImageFile(const std::string& typed, ImageFileFormat selected, bool floatPixels) {
    // The result can be ignored: without a known extension `selected` keeps its value. With 8-bit
    // pixels and JPEG selected, "a.PNG" stays "a.PNG" as PNG; with float pixels it becomes
    // "a.PNG.exr".
    ImageFormatOfName(typed, selected);
    return SavedImageFile(typed, selected, floatPixels);
}

} // namespace QEL
