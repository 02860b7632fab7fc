/*
 * Checks a description of pixel memory, turns it into GL unpack state and computes how many bytes
 * an upload reads. apply() validates for itself, while byteCount() relies on values validate()
 * would accept, because it divides by the alignment and converts the skips to unsigned.
 */
#include "qel_ogl/PixelUnpackParameters.h"

#include "qel_ogl/Errors.h"
#include "qel_ogl/GL.h"

namespace QEL::OGL {

void PixelUnpackParameters::validate() const {
    if (rowLength < 0 || imageHeight < 0 || skipPixels < 0 || skipRows < 0 || skipImages < 0)
        QEL_OGL_THROW_PARAMETER("Pixel unpack parameters must not be negative.");
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8)
        QEL_OGL_THROW_PARAMETER("Pixel unpack alignment must be 1, 2, 4 or 8.");
}

void PixelUnpackParameters::apply() const {
    // Throws before the first glPixelStorei, so bad values never leave the state half set.
    validate();
    glPixelStorei(GL_UNPACK_SWAP_BYTES, swapBytes ? GL_TRUE : GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, imageHeight);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_UNPACK_SKIP_IMAGES, skipImages);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

std::size_t PixelUnpackParameters::byteCount(unsigned int width, unsigned int height, unsigned int depth,
                                             unsigned int bytesPerPixel) const {
    if (width == 0 || height == 0 || depth == 0)
        return 0;
    const std::size_t rowPixels = rowLength > 0 ? static_cast<std::size_t>(rowLength) : width;
    const std::size_t a = static_cast<std::size_t>(alignment);
    // Rounds a row up to the alignment: 3 RGB8 pixels are 9 bytes, stored as 12 with alignment 4.
    const std::size_t rowBytes = (rowPixels * bytesPerPixel + a - 1) / a * a;
    const std::size_t rowsPerImage = imageHeight > 0 ? static_cast<std::size_t>(imageHeight) : height;
    // Index of the last row read, counted from the start of the data.
    const std::size_t lastRow =
        (static_cast<std::size_t>(skipImages) + depth - 1) * rowsPerImage + static_cast<std::size_t>(skipRows) + height - 1;
    // The last row counts without padding: 3 x 2 such pixels need 1 * 12 + 9 = 21 bytes.
    return lastRow * rowBytes + (static_cast<std::size_t>(skipPixels) + width) * bytesPerPixel;
}

} // namespace QEL::OGL
