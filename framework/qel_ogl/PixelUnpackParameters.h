// How pixels are laid out in client memory (or an unpack buffer) for uploads.
#pragma once

#include <cstddef>

namespace QEL::OGL {

// Defaults describe tightly packed rows. The alignment defaults to 1 rather
// than OpenGL's 4: with 4, an RGB8 image of odd width would be read past the
// end of its last row.
struct PixelUnpackParameters {
    int rowLength = 0; // pixels per row in memory; 0 = the region's width
    int imageHeight = 0; // rows per image (3D); 0 = the region's height
    int skipPixels = 0;
    int skipRows = 0;
    int skipImages = 0;
    int alignment = 1; // 1, 2, 4 or 8
    int swapBytes = 0;

    // Throws QEL::ParameterException for negative values or a bad alignment.
    void validate() const;
    // Sets OpenGL's unpack state (the caller saves and restores it).
    void apply() const;
    // Bytes from the start of the data to the end of the last pixel read for a
    // region of width x height x depth pixels of `bytesPerPixel` bytes.
    std::size_t byteCount(unsigned int width, unsigned int height, unsigned int depth,
                          unsigned int bytesPerPixel) const;
};

} // namespace QEL::OGL
