#pragma once
#include <string>

#include "dravel/EmitterInterface.h"
#include "qel_core/Vectors.h"

namespace QEL {

// What the program's graph facade needs of an image file loader, CPU or GPU.
class ImageFileLoaderInterface : public Dravel::EmitterInterface {
public:
    // Reads the file; on failure throws and keeps the image (and name) it had.
    virtual void loadImage(const std::string& fileName, int channels, const float2& pixelSize) = 0;
    // The file of the image the loader holds.
    virtual std::string fileName() const = 0;
    virtual unsigned width() const = 0;
    virtual unsigned height() const = 0;
    virtual size2 size() const = 0;
    virtual unsigned channels() const = 0;
};

} // namespace QEL
