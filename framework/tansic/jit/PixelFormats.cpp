#include "tansic/jit/PixelFormats.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "pellor/ImageCPU.h"
#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

Format formatOf(int f) {
    typedef ImageCPU I;
    Format r;
    auto set = [&](Elem e, int stored, std::initializer_list<int> from, std::initializer_list<int> to) {
        r.elem = e;
        r.stored = stored;
        const int size = e == Elem::U8 ? 1 : (e == Elem::F32 ? 4 : 2);
        r.bpp = stored * size;
        std::copy(from.begin(), from.end(), r.from);
        std::copy(to.begin(), to.end(), r.to);
    };
    switch (f) {
    case I::PIXEL_FORMAT_BGR8:
        set(Elem::U8, 3, {2, 1, 0, -1}, {2, 1, 0});
        break;
    case I::PIXEL_FORMAT_BGRA8:
        set(Elem::U8, 4, {2, 1, 0, 3}, {2, 1, 0, 3});
        break;
    case I::PIXEL_FORMAT_RGB8:
        set(Elem::U8, 3, {0, 1, 2, -1}, {0, 1, 2});
        break;
    case I::PIXEL_FORMAT_RGBA8:
        set(Elem::U8, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    case I::PIXEL_FORMAT_RGB16:
        set(Elem::U16, 3, {0, 1, 2, -1}, {0, 1, 2});
        r.alpha = 65535.0f * (1.0f / 65535.0f); // as the interpreter converts its filler
        break;
    case I::PIXEL_FORMAT_RGBA16:
        set(Elem::U16, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    case I::PIXEL_FORMAT_RGB32F:
        set(Elem::F32, 3, {0, 1, 2, -1}, {0, 1, 2});
        break;
    case I::PIXEL_FORMAT_RGBA32F:
        set(Elem::F32, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    case I::PIXEL_FORMAT_LUMINANCE8:
        set(Elem::U8, 1, {0, 0, 0, -1}, {0});
        break;
    case I::PIXEL_FORMAT_LUMINANCE16:
        set(Elem::U16, 1, {0, 0, 0, -1}, {0});
        break;
    case I::PIXEL_FORMAT_LUMINANCE32F:
        set(Elem::F32, 1, {0, 0, 0, -1}, {0});
        break;
    case I::PIXEL_FORMAT_LUMINANCE_ALPHA8:
        set(Elem::U8, 2, {0, 0, 0, 1}, {0, 3});
        break;
    case I::PIXEL_FORMAT_RGB16F:
        set(Elem::F16, 3, {0, 1, 2, -1}, {0, 1, 2});
        break;
    case I::PIXEL_FORMAT_RGBA16F:
        set(Elem::F16, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    default:
        throw Unsupported("pixel format " + std::to_string(f));
    }
    return r;
}

void storedNeeded(const Format& f, const bool want[4], bool needStored[4]) {
    for (int s = 0; s < 4; ++s)
        needStored[s] = false;
    for (int c = 0; c < 4; ++c)
        if (want[c] && f.from[c] >= 0)
            needStored[f.from[c]] = true;
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
