#pragma once

namespace QEL {

// Channel order of a host's raw pixel buffer.
enum tePixelFormat : int { PIXEL_FORMAT_BGRA = 0,
                           PIXEL_FORMAT_RGBA = 1,
                           PIXEL_FORMAT_RGB = 2,
                           PIXEL_FORMAT_LUMINANCE = 3 };

} // namespace QEL
