// The canvas's pixel-format request: defaults, the attribute-list codes that
// change it, and its translation into the attribute list of the window
// system's OpenGL canvas. Pure functions, no display needed.
#pragma once

#include <cstdint>
#include <vector>

namespace GLAttributes {

enum : std::uint32_t {
    PFD_DOUBLEBUFFER = 0x01,
    PFD_STEREO = 0x02,
    PFD_DRAW_TO_WINDOW = 0x04,
    PFD_SUPPORT_OPENGL = 0x20,
    PFD_NEED_PALETTE = 0x80
};
enum : std::uint8_t { PFD_TYPE_RGBA = 0,
                      PFD_TYPE_COLORINDEX = 1 };
enum : std::uint8_t { PFD_MAIN_PLANE = 0,
                      PFD_OVERLAY_PLANE = 1,
                      PFD_UNDERLAY_PLANE = 255 };

// The fields of a pixel-format request (byte-wide counts, as the platform's
// descriptor keeps them).
struct PixelFormatRequest {
    std::uint32_t dwFlags = 0;
    std::uint8_t iPixelType = PFD_TYPE_RGBA;
    std::uint8_t cColorBits = 0;
    std::uint8_t cRedBits = 0, cGreenBits = 0, cBlueBits = 0, cAlphaBits = 0;
    std::uint8_t cAccumBits = 0, cAccumRedBits = 0, cAccumGreenBits = 0, cAccumBlueBits = 0, cAccumAlphaBits = 0;
    std::uint8_t cDepthBits = 0, cStencilBits = 0, cAuxBuffers = 0;
    std::uint8_t iLayerType = PFD_MAIN_PLANE;

    bool operator==(const PixelFormatRequest&) const = default;
};

// Double-buffered RGBA window drawing with 32 colour, 8 alpha and 16 depth bits.
PixelFormatRequest CanvasDefaults();
// The same with 16 colour bits and no alpha.
PixelFormatRequest DisplayTestDefaults();
// A null list keeps the defaults; any other list first resets the request to
// single-buffered colour index with no colour bits, then applies its codes up
// to the terminating 0 (unknown codes are skipped alone).
PixelFormatRequest ApplyAttributeList(PixelFormatRequest request, const int* attributes);
// The canvas attribute list (WX_GL_* codes, 0-terminated) asking for the request.
std::vector<int> ToCanvasAttributes(const PixelFormatRequest& request);

} // namespace GLAttributes
