/*
 * Turns an image format code into the layout the generated code loads and stores by, and finds
 * which channels a read has to fetch. formatOf() searches a constant table and copies the matching
 * row into a Format, adding the pixel size it derives. storedNeeded() then takes wanted RGBA
 * components through that Format's from map to stored channels.
 */
#include "tansic/jit/PixelFormats.h"

#include <algorithm>
#include <string>

#include "pellor/ImageCPU.h"
#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

Format formatOf(int f) {
    typedef ImageCPU I;
    struct Row {
        int format;
        Elem elem;
        int stored;
        int from[4], to[4];
        float alpha = 1.0f;
    };
    // Entries left out of `to` become 0. LUMINANCE_ALPHA8 reads channel 0 into red, green and
    // blue, and writes channel 0 from red and channel 1 from alpha.
    static constexpr Row kRows[] = {
        {I::PIXEL_FORMAT_BGR8, Elem::U8, 3, {2, 1, 0, -1}, {2, 1, 0}},
        {I::PIXEL_FORMAT_BGRA8, Elem::U8, 4, {2, 1, 0, 3}, {2, 1, 0, 3}},
        {I::PIXEL_FORMAT_RGB8, Elem::U8, 3, {0, 1, 2, -1}, {0, 1, 2}},
        {I::PIXEL_FORMAT_RGBA8, Elem::U8, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        // the alpha as the interpreter converts its filler
        {I::PIXEL_FORMAT_RGB16, Elem::U16, 3, {0, 1, 2, -1}, {0, 1, 2}, 65535.0f * (1.0f / 65535.0f)},
        {I::PIXEL_FORMAT_RGBA16, Elem::U16, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {I::PIXEL_FORMAT_RGB32F, Elem::F32, 3, {0, 1, 2, -1}, {0, 1, 2}},
        {I::PIXEL_FORMAT_RGBA32F, Elem::F32, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {I::PIXEL_FORMAT_LUMINANCE8, Elem::U8, 1, {0, 0, 0, -1}, {0}},
        {I::PIXEL_FORMAT_LUMINANCE16, Elem::U16, 1, {0, 0, 0, -1}, {0}},
        {I::PIXEL_FORMAT_LUMINANCE32F, Elem::F32, 1, {0, 0, 0, -1}, {0}},
        {I::PIXEL_FORMAT_LUMINANCE_ALPHA8, Elem::U8, 2, {0, 0, 0, 1}, {0, 3}},
        {I::PIXEL_FORMAT_RGB16F, Elem::F16, 3, {0, 1, 2, -1}, {0, 1, 2}},
        {I::PIXEL_FORMAT_RGBA16F, Elem::F16, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const Row& row : kRows) {
        if (row.format != f)
            continue;
        Format r;
        r.elem = row.elem;
        r.stored = row.stored;
        // U16 and F16 both take 2 bytes: RGB16F gives 3 * 2 = 6.
        r.bpp = row.stored * (row.elem == Elem::U8 ? 1 : (row.elem == Elem::F32 ? 4 : 2));
        std::copy(row.from, row.from + 4, r.from);
        std::copy(row.to, row.to + 4, r.to);
        r.alpha = row.alpha;
        return r;
    }
    throw Unsupported("pixel format " + std::to_string(f));
}

void storedNeeded(const Format& f, const bool want[4], bool needStored[4]) {
    for (int s = 0; s < 4; ++s)
        needStored[s] = false;
    // For BGR8 with red and alpha wanted, from[0] = 2 sets needStored[2], while from[3] = -1 sets
    // nothing.
    for (int c = 0; c < 4; ++c)
        if (want[c] && f.from[c] >= 0)
            needStored[f.from[c]] = true;
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
