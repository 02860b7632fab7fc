#pragma once
// The name and format an image save ends up with, worked out before anything
// is written, so that the program can ask about the file it will replace and
// name the file it wrote.
#include <functional>
#include <string>

namespace QEL {

enum class ImageFileFormat { JPEG,
                             PNG,
                             EXR };

struct ImageFileChoice {
    std::string name;
    ImageFileFormat format;
    bool operator==(const ImageFileChoice&) const = default;
};

// The format a name's own extension stands for (".jpg", ".jpeg", ".png",
// ".exr", in any case); false when it has none of them.
bool ImageFormatOfName(const std::string& name, ImageFileFormat& format);

// What the saver writes for `name`: float pixels always as EXR, 8-bit ones in
// `format`; the format's extension is appended unless the name ends with it
// (in any case; ".jpeg" counts for JPEG).
ImageFileChoice SavedImageFile(const std::string& name, ImageFileFormat format, bool floatPixels);

// What a save the user asked for writes: a known extension typed in the name
// chooses the format whatever type was selected, else the selected one does.
ImageFileChoice ChooseImageFile(const std::string& typed, ImageFileFormat selected, bool floatPixels);

// Called by a save with the final file name before anything is written;
// false stops the save.
using ImageSaveCheck = std::function<bool(const std::string& finalName)>;

} // namespace QEL
