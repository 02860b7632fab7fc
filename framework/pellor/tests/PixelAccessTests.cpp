// readPixel / writePixel against an independent reference of each layout,
// over a grid of sizes, pixel offsets and padded rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pellor/ImageAccessors.h"
#include "pellor/ImageCPUUtils.h"

using namespace QEL;

namespace {

typedef ImageCPU::tePixelFormat F;

struct Layout {
    F format;
    enum Kind { U8,
                F32,
                F16 } kind;
    int order[4]; // memory slot of r, g, b, a (-1: no alpha)
    unsigned channels;
};

const Layout kLayouts[] = {
    {ImageCPU::PIXEL_FORMAT_BGR8, Layout::U8, {2, 1, 0, -1}, 3},
    {ImageCPU::PIXEL_FORMAT_BGRA8, Layout::U8, {2, 1, 0, 3}, 4},
    {ImageCPU::PIXEL_FORMAT_RGB8, Layout::U8, {0, 1, 2, -1}, 3},
    {ImageCPU::PIXEL_FORMAT_RGBA8, Layout::U8, {0, 1, 2, 3}, 4},
    {ImageCPU::PIXEL_FORMAT_RGB32F, Layout::F32, {0, 1, 2, -1}, 3},
    {ImageCPU::PIXEL_FORMAT_RGBA32F, Layout::F32, {0, 1, 2, 3}, 4},
    {ImageCPU::PIXEL_FORMAT_RGB16F, Layout::F16, {0, 1, 2, -1}, 3},
    {ImageCPU::PIXEL_FORMAT_RGBA16F, Layout::F16, {0, 1, 2, 3}, 4},
};

float clamp01(float v) {
    return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
}

// A colour per pixel that exercises clamping (values outside [0, 1]).
float4 colourAt(int x, int y) {
    return float4(float(x % 7) * 0.21f - 0.1f, float(y % 5) * 0.3f, 0.5f + 0.01f * float(x + y), 1.3f - 0.1f * float(x % 4));
}

// What a stored channel reads back as, computed without the library.
float stored(Layout::Kind kind, float v) {
    v = clamp01(v);
    switch (kind) {
    case Layout::U8:
        return float(int(v * 255.0f)) / 255.0f;
    case Layout::F32:
        return v;
    case Layout::F16:
        return float(half(v));
    }
    return 0;
}

// Reads element `slot` of pixel (col, row) of the raw buffer.
float rawElement(const Layout& l, const unsigned char* base, std::size_t rowLength, unsigned col, unsigned row,
                 int slot) {
    const std::size_t element = (std::size_t(row) * rowLength + col) * l.channels + slot;
    switch (l.kind) {
    case Layout::U8:
        return base[element] / 255.0f;
    case Layout::F32: {
        float f;
        std::memcpy(&f, base + element * 4, 4);
        return f;
    }
    case Layout::F16: {
        unsigned short b;
        std::memcpy(&b, base + element * 2, 2);
        return float(half::fromBits(b));
    }
    }
    return 0;
}

TEST(PixelAccess, EveryLayoutOverSizesOffsetsAndPadding) {
    const size2 sizes[] = {size2(1u, 1u), size2(3u, 2u), size2(17u, 5u), size2(64u, 3u), size2(2u, 33u)};
    const int2 offsets[] = {int2(0, 0), int2(10, 5), int2(-7, 3), int2(-100000, -2)};
    const unsigned paddings[] = {0, 1, 5};
    const unsigned char sentinel = 0xcd;

    for (const Layout& l : kLayouts) {
        for (size2 size : sizes) {
            for (int2 off : offsets) {
                for (unsigned pad : paddings) {
                    SCOPED_TRACE(testing::Message() << "format " << l.format << " size " << size << " offset " << off
                                                    << " padding " << pad);
                    const unsigned rowLength = size.x + pad;
                    const unsigned rows = size.y + (pad ? 1 : 0);
                    const std::size_t bytes = std::size_t(rowLength) * rows * ImageCPU::PixelSize(l.format);
                    std::vector<unsigned char> buffer(bytes, sentinel);
                    ImageCPU image(l.format, buffer.data(), size.x, size.y, float2(1.0f), off.x, off.y,
                                   rowLength, rows);
                    ImageCPUWriteAccessor writer(image);
                    for (unsigned row = 0; row < size.y; ++row)
                        for (unsigned col = 0; col < size.x; ++col)
                            writer.write(colourAt(col, row), off.x + int(col), off.y + int(row));

                    ImageCPUReadAccessor reader(image);
                    for (unsigned row = 0; row < rows; ++row) {
                        for (unsigned col = 0; col < rowLength; ++col) {
                            const std::size_t first = (std::size_t(row) * rowLength + col) * ImageCPU::PixelSize(l.format);
                            if (row >= size.y || col >= size.x) {
                                // Padding is never touched.
                                for (unsigned b = 0; b < ImageCPU::PixelSize(l.format); ++b)
                                    ASSERT_EQ(buffer[first + b], sentinel) << "padding at " << col << "," << row;
                                continue;
                            }
                            const float4 in = colourAt(col, row);
                            const float expected[4] = {stored(l.kind, in.x), stored(l.kind, in.y), stored(l.kind, in.z),
                                                       l.order[3] < 0 ? 1.0f : stored(l.kind, in.w)};
                            // Memory holds the channels in the layout's order...
                            for (int c = 0; c < 4; ++c) {
                                if (l.order[c] < 0) continue;
                                ASSERT_EQ(rawElement(l, buffer.data(), rowLength, col, row, l.order[c]), expected[c])
                                    << "channel " << c << " at " << col << "," << row;
                            }
                            // ...and reading gives them back as (r, g, b, a).
                            const float4 out = reader.read(off.x + int(col), off.y + int(row));
                            ASSERT_EQ(out, float4(expected[0], expected[1], expected[2], expected[3]))
                                << "at " << col << "," << row;
                        }
                    }
                }
            }
        }
    }
}

TEST(PixelAccess, ByteEdgeCases) {
    ImageCPU rgba(ImageCPU::PIXEL_FORMAT_RGBA8, 1, 1, float2(1.0f), 0, 0, 0, 0);
    writePixel(rgba, float4(1.5f, -0.2f, 0.5f, 2.0f), 0, 0);
    const unsigned char* p = static_cast<const unsigned char*>(rgba.pixels());
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 127); // 0.5 * 255 = 127.5, truncated
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(readPixel(rgba, 0, 0), float4(1.0f, 0.0f, 127.0f / 255.0f, 1.0f));

    unsigned char bgr[3] = {10, 20, 30};
    ImageCPU image(ImageCPU::PIXEL_FORMAT_BGR8, bgr, 1, 1, float2(1.0f), 0, 0, 0, 0);
    EXPECT_EQ(readPixel(image, 0, 0), float4(30.0f / 255.0f, 20.0f / 255.0f, 10.0f / 255.0f, 1.0f));

    // The coordinates-first form writes the same.
    writePixel(rgba, 0, 0, float4(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(readPixel(rgba, 0, 0), float4(0.0f, 1.0f, 0.0f, 1.0f));
}

TEST(PixelAccess, NanChannels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ImageCPU bytes(ImageCPU::PIXEL_FORMAT_RGBA8, 1, 1, float2(1.0f), 0, 0, 0, 0);
    writePixel(bytes, float4(nan, 0.5f, nan, nan), 0, 0);
    EXPECT_EQ(readPixel(bytes, 0, 0), float4(0.0f, 127.0f / 255.0f, 0.0f, 0.0f)); // NaN stores as 0
    ImageCPU floats(ImageCPU::PIXEL_FORMAT_RGBA32F, 1, 1, float2(1.0f), 0, 0, 0, 0);
    writePixel(floats, float4(nan, 0.5f, 0.0f, 1.0f), 0, 0);
    EXPECT_TRUE(std::isnan(readPixel(floats, 0, 0).x));
    ImageCPU halves(ImageCPU::PIXEL_FORMAT_RGB16F, 1, 1, float2(1.0f), 0, 0, 0, 0);
    writePixel(halves, float4(nan, 0.5f, 0.0f, 1.0f), 0, 0);
    EXPECT_TRUE(std::isnan(readPixel(halves, 0, 0).x));
}

TEST(PixelAccess, OffsetAddressesTheFirstStoredPixel) {
    float data[2 * 2 * 4] = {0.1f, 0.2f, 0.3f, 0.4f};
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA32F, data, 2, 2, float2(1.0f), 10, 5, 0, 0);
    EXPECT_EQ(readPixel(image, 10, 5), float4(0.1f, 0.2f, 0.3f, 0.4f));
    writePixel(image, float4(0.9f), 11, 6);
    EXPECT_EQ(data[12], 0.9f); // last pixel: (1 * 2 + 1) * 4
}

TEST(PixelAccess, OtherFormatsAreRefused) {
    for (F format : {ImageCPU::PIXEL_FORMAT_RGB16, ImageCPU::PIXEL_FORMAT_RGBA16, ImageCPU::PIXEL_FORMAT_LUMINANCE8,
                     ImageCPU::PIXEL_FORMAT_LUMINANCE16, ImageCPU::PIXEL_FORMAT_LUMINANCE32F,
                     ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8}) {
        ImageCPU image(format, 2, 2, float2(1.0f), 0, 0, 0, 0);
        std::memset(image.pixels(), 0, image.byteCount());
        try {
            readPixel(image, 0, 0);
            ADD_FAILURE() << "read of format " << format;
        } catch (const InternalException& e) {
            EXPECT_STREQ(e.what(), "Invalid input image type");
        }
        try {
            writePixel(image, float4(0.5f), 0, 0);
            ADD_FAILURE() << "write of format " << format;
        } catch (const InternalException& e) {
            EXPECT_STREQ(e.what(), "Invalid input image type");
        }
        const unsigned char* p = static_cast<const unsigned char*>(image.pixels());
        for (std::size_t i = 0; i < image.byteCount(); ++i) ASSERT_EQ(p[i], 0) << "a refused write changed memory";
    }
}

TEST(PixelAccess, AccessorBasesCarryNoData) {
    EXPECT_TRUE(std::has_virtual_destructor_v<ImageAccessorBase>);
    EXPECT_TRUE((std::is_base_of_v<ImageAccessorBase, ImageReadAccessor>));
    EXPECT_TRUE((std::is_base_of_v<ImageAccessorBase, ImageWriteAccessor>));
    EXPECT_EQ(sizeof(ImageAccessorBase), sizeof(void*)); // only the vtable pointer
}

} // namespace
