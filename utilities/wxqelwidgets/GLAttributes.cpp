/*
 * Builds and converts pixel-format requests as plain values. A request starts from one of the two
 * defaults, ApplyAttributeList changes a copy of it by a zero-terminated list of codes, and
 * ToCanvasAttributes turns the result into the list the wxWidgets canvas takes. No state is kept
 * between the calls.
 */
#include "utilities/wxqelwidgets/GLAttributes.h"

#include <wx/glcanvas.h>

namespace GLAttributes {

PixelFormatRequest CanvasDefaults() {
    PixelFormatRequest r;
    r.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    r.iPixelType = PFD_TYPE_RGBA;
    r.cColorBits = 32;
    r.cAlphaBits = 8;
    r.cDepthBits = 16;
    return r;
}

PixelFormatRequest DisplayTestDefaults() {
    PixelFormatRequest r = CanvasDefaults();
    r.cColorBits = 16;
    r.cAlphaBits = 0;
    return r;
}

PixelFormatRequest ApplyAttributeList(PixelFormatRequest r, const int* a) {
    if (a == nullptr)
        return r;
    // Only these three settings are reset. The rest of the request survives, so a list applied to
    // CanvasDefaults() keeps 8 alpha and 16 depth bits unless its codes replace them.
    r.dwFlags &= ~PFD_DOUBLEBUFFER;
    r.iPixelType = PFD_TYPE_COLORINDEX;
    r.cColorBits = 0;
    // Keeps the low eight bits, so 300 becomes 44.
    auto byte = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    // Codes with a value read it through ++i, so a 0 in a value's place doesn't end the list: in
    // {2, 0, 1, 0} the first 0 is the colour size, 1 selects RGBA and the last 0 ends it. Each
    // such code must be followed by its value.
    for (int i = 0; a[i] != 0; ++i) {
        const int code = a[i];
        switch (code) {
        case 1:
            r.iPixelType = PFD_TYPE_RGBA;
            break;
        case 2:
            r.cColorBits = byte(a[++i]);
            break;
        case 3: {
            const int v = a[++i];
            // Only the sign of the value counts; its size is dropped.
            r.iLayerType = v > 0 ? PFD_OVERLAY_PLANE : v < 0 ? PFD_UNDERLAY_PLANE
                                                             : PFD_MAIN_PLANE;
            break;
        }
        case 4:
            r.dwFlags |= PFD_DOUBLEBUFFER;
            break;
        case 5:
            r.dwFlags |= PFD_STEREO;
            break;
        case 6:
            r.cAuxBuffers = byte(a[++i]);
            break;
        case 7:
            r.cRedBits = byte(a[++i]);
            // Each colour channel adds to the running total, so 8 red, 8 green and 8 blue give 24.
            // Order matters: code 2 overwrites the sum collected so far, while channels after it
            // add to its value.
            r.cColorBits = byte(r.cColorBits + r.cRedBits);
            break;
        case 8:
            r.cGreenBits = byte(a[++i]);
            r.cColorBits = byte(r.cColorBits + r.cGreenBits);
            break;
        case 9:
            r.cBlueBits = byte(a[++i]);
            r.cColorBits = byte(r.cColorBits + r.cBlueBits);
            break;
        case 10:
            r.cAlphaBits = byte(a[++i]);
            // Alpha stays out of the colour total, whereas accumulation alpha below is added to
            // its own total.
            break;
        case 11:
            r.cDepthBits = byte(a[++i]);
            break;
        case 12:
            r.cStencilBits = byte(a[++i]);
            break;
        case 13:
            r.cAccumRedBits = byte(a[++i]);
            r.cAccumBits = byte(r.cAccumBits + r.cAccumRedBits);
            break;
        case 14:
            r.cAccumGreenBits = byte(a[++i]);
            r.cAccumBits = byte(r.cAccumBits + r.cAccumGreenBits);
            break;
        case 15:
            r.cAccumBlueBits = byte(a[++i]);
            r.cAccumBits = byte(r.cAccumBits + r.cAccumBlueBits);
            break;
        case 16:
            r.cAccumAlphaBits = byte(a[++i]);
            r.cAccumBits = byte(r.cAccumBits + r.cAccumAlphaBits);
            break;
        default:
            break; // unknown: the next element is read as a code
        }
    }
    return r;
}

// Fields that are zero are left out. CanvasDefaults() becomes RGBA, double buffer, minimum alpha
// 8, depth 16 and the closing 0; its 32 colour bits don't appear, since an RGBA request passes on
// channel sizes only.
std::vector<int> ToCanvasAttributes(const PixelFormatRequest& r) {
    std::vector<int> a;
    auto add = [&](int code, int value) {
        a.push_back(code);
        a.push_back(value);
    };
    if (r.iPixelType == PFD_TYPE_RGBA)
        a.push_back(WX_GL_RGBA);
    if (r.dwFlags & PFD_DOUBLEBUFFER)
        a.push_back(WX_GL_DOUBLEBUFFER);
    if (r.dwFlags & PFD_STEREO)
        a.push_back(WX_GL_STEREO);
    // The main plane is level 0 and needs no entry; overlay and underlay become 1 and -1.
    if (r.iLayerType != PFD_MAIN_PLANE)
        add(WX_GL_LEVEL, r.iLayerType == PFD_OVERLAY_PLANE ? 1 : -1);
    // a colour-index request names its buffer size; an RGBA one its channels
    if (r.iPixelType != PFD_TYPE_RGBA)
        add(WX_GL_BUFFER_SIZE, r.cColorBits);
    if (r.cRedBits)
        add(WX_GL_MIN_RED, r.cRedBits);
    if (r.cGreenBits)
        add(WX_GL_MIN_GREEN, r.cGreenBits);
    if (r.cBlueBits)
        add(WX_GL_MIN_BLUE, r.cBlueBits);
    if (r.cAlphaBits)
        add(WX_GL_MIN_ALPHA, r.cAlphaBits);
    if (r.cDepthBits)
        add(WX_GL_DEPTH_SIZE, r.cDepthBits);
    if (r.cStencilBits)
        add(WX_GL_STENCIL_SIZE, r.cStencilBits);
    if (r.cAuxBuffers)
        add(WX_GL_AUX_BUFFERS, r.cAuxBuffers);
    if (r.cAccumRedBits)
        add(WX_GL_MIN_ACCUM_RED, r.cAccumRedBits);
    if (r.cAccumGreenBits)
        add(WX_GL_MIN_ACCUM_GREEN, r.cAccumGreenBits);
    if (r.cAccumBlueBits)
        add(WX_GL_MIN_ACCUM_BLUE, r.cAccumBlueBits);
    if (r.cAccumAlphaBits)
        add(WX_GL_MIN_ACCUM_ALPHA, r.cAccumAlphaBits);
    // Ends the list, which carries no length of its own when passed on as a bare pointer.
    a.push_back(0);
    return a;
}

} // namespace GLAttributes
