/*
 * Both directions work the same way: detail::pixelIndex turns the image-plane coordinates into a
 * pixel count from the start of the buffer, and the switch on the pixel format scales that count
 * by the channels per pixel and picks the channel order. Reading hands back float and half values
 * as stored and divides bytes by 255. Writing first limits each channel to [0, 1], through toByte
 * for the 8-bit layouts and clampUnitKeepNan for the others. A new layout needs a case in both
 * switches, or one direction throws.
 */
#pragma once
// Reading and writing one pixel of a CPU image as four floats (r, g, b, a),
// whatever its layout. Handles the 8-bit BGR/BGRA/RGB/RGBA, float RGB/RGBA
// and half RGB/RGBA layouts; any other format throws InternalException
// "Invalid input image type". Coordinates are those of the image plane and
// are not checked: callers keep (x, y) inside the image.
#include <cstddef>
#include <cstdint>

#include "pellor/ImageCPU.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "qel_core/Vectors.h"

namespace QEL {

namespace detail {

// Counts pixels, not bytes or channels; the callers multiply by 3 or 4. Rows are stepped by
// rowLength rather than by the width. With offset (10, 20) and a row length of 100, pixel (12, 23)
// gives 3 * 100 + 2 = 302, which is byte 906 in a BGR8 image. Widening to ptrdiff_t comes before
// the subtraction and the product, so these are not computed in int.
inline std::ptrdiff_t pixelIndex(const ImageCPU& image, int x, int y) {
    return (std::ptrdiff_t(y) - image.offsetY()) * std::ptrdiff_t(image.rowLength()) +
           (std::ptrdiff_t(x) - image.offsetX());
}

// Clamped to [0, 1]; NaN becomes 0 so that the byte conversion is defined.
inline float clampUnit(float v) {
    if (v > 1.0f) return 1.0f;
    // NaN fails this comparison as well as the one above and so reaches the final return. Testing
    // v < 0 instead would let it through.
    if (v >= 0.0f) return v;
    return 0.0f;
}

// Clamped to [0, 1]; NaN kept (float and half layouts store it as it is).
inline float clampUnitKeepNan(float v) {
    // NaN fails both comparisons and falls through to the last return unchanged.
    if (v > 1.0f) return 1.0f;
    if (v < 0.0f) return 0.0f;
    return v;
}

// The cast drops the fraction: 0.5 gives 127.5 and is stored as 127, and 255 needs a value of 1 or
// more. The clamp must come first, because converting an out-of-range float or NaN to an integer
// is undefined.
inline std::uint8_t toByte(float v) {
    return static_cast<std::uint8_t>(clampUnit(v) * 255.0f);
}

} // namespace detail

// Layouts without alpha report an alpha of 1, so the caller sees an opaque pixel.
inline float4 readPixel(const ImageCPU& image, int x, int y) {
    const std::ptrdiff_t i = detail::pixelIndex(image, x, y);
    float4 c(0.0f);
    switch (image.pixelFormat()) {
    // Blue is first in memory, so the indices run backwards to return red in x. Bytes 0, 51, 255
    // come back as (1.0, 0.2, 0.0, 1.0).
    case ImageCPU::PIXEL_FORMAT_BGR8: {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(image.pixels()) + i * 3;
        return float4(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, 1.0f);
    }
    case ImageCPU::PIXEL_FORMAT_BGRA8: {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(image.pixels()) + i * 4;
        return float4(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f);
    }
    case ImageCPU::PIXEL_FORMAT_RGB8: {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(image.pixels()) + i * 3;
        return float4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f);
    }
    case ImageCPU::PIXEL_FORMAT_RGBA8: {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(image.pixels()) + i * 4;
        return float4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
    }
    // Float values are returned without a clamp, so anything outside [0, 1] already in the buffer
    // reaches the caller.
    case ImageCPU::PIXEL_FORMAT_RGB32F: {
        const float* p = static_cast<const float*>(image.pixels()) + i * 3;
        return float4(p[0], p[1], p[2], 1.0f);
    }
    case ImageCPU::PIXEL_FORMAT_RGBA32F: {
        const float* p = static_cast<const float*>(image.pixels()) + i * 4;
        return float4(p[0], p[1], p[2], p[3]);
    }
    case ImageCPU::PIXEL_FORMAT_RGB16F: {
        const half* p = static_cast<const half*>(image.pixels()) + i * 3;
        return float4(float(p[0]), float(p[1]), float(p[2]), 1.0f);
    }
    case ImageCPU::PIXEL_FORMAT_RGBA16F: {
        const half* p = static_cast<const half*>(image.pixels()) + i * 4;
        return float4(float(p[0]), float(p[1]), float(p[2]), float(p[3]));
    }
    default:
        QEL_THROW_INTERNAL("Invalid input image type");
    }
    return c;
}

// Layouts without alpha ignore colour.w. The other channels of the pixel are overwritten; no
// blending takes place.
inline void writePixel(ImageCPU& image, const float4& colour, int x, int y) {
    const std::ptrdiff_t i = detail::pixelIndex(image, x, y);
    switch (image.pixelFormat()) {
    case ImageCPU::PIXEL_FORMAT_BGR8: {
        std::uint8_t* p = static_cast<std::uint8_t*>(image.pixels()) + i * 3;
        p[0] = detail::toByte(colour.z);
        p[1] = detail::toByte(colour.y);
        p[2] = detail::toByte(colour.x);
        return;
    }
    case ImageCPU::PIXEL_FORMAT_BGRA8: {
        std::uint8_t* p = static_cast<std::uint8_t*>(image.pixels()) + i * 4;
        p[0] = detail::toByte(colour.z);
        p[1] = detail::toByte(colour.y);
        p[2] = detail::toByte(colour.x);
        p[3] = detail::toByte(colour.w);
        return;
    }
    case ImageCPU::PIXEL_FORMAT_RGB8: {
        std::uint8_t* p = static_cast<std::uint8_t*>(image.pixels()) + i * 3;
        p[0] = detail::toByte(colour.x);
        p[1] = detail::toByte(colour.y);
        p[2] = detail::toByte(colour.z);
        return;
    }
    case ImageCPU::PIXEL_FORMAT_RGBA8: {
        std::uint8_t* p = static_cast<std::uint8_t*>(image.pixels()) + i * 4;
        p[0] = detail::toByte(colour.x);
        p[1] = detail::toByte(colour.y);
        p[2] = detail::toByte(colour.z);
        p[3] = detail::toByte(colour.w);
        return;
    }
    // Unlike reading, writing limits float layouts too: 2.5 is stored as 1.0 and -0.5 as 0.0.
    case ImageCPU::PIXEL_FORMAT_RGB32F: {
        float* p = static_cast<float*>(image.pixels()) + i * 3;
        p[0] = detail::clampUnitKeepNan(colour.x);
        p[1] = detail::clampUnitKeepNan(colour.y);
        p[2] = detail::clampUnitKeepNan(colour.z);
        return;
    }
    case ImageCPU::PIXEL_FORMAT_RGBA32F: {
        float* p = static_cast<float*>(image.pixels()) + i * 4;
        p[0] = detail::clampUnitKeepNan(colour.x);
        p[1] = detail::clampUnitKeepNan(colour.y);
        p[2] = detail::clampUnitKeepNan(colour.z);
        p[3] = detail::clampUnitKeepNan(colour.w);
        return;
    }
    // The clamp is done in float, before the conversion to half, so large values never reach the
    // half conversion.
    case ImageCPU::PIXEL_FORMAT_RGB16F: {
        half* p = static_cast<half*>(image.pixels()) + i * 3;
        p[0] = half(detail::clampUnitKeepNan(colour.x));
        p[1] = half(detail::clampUnitKeepNan(colour.y));
        p[2] = half(detail::clampUnitKeepNan(colour.z));
        return;
    }
    case ImageCPU::PIXEL_FORMAT_RGBA16F: {
        half* p = static_cast<half*>(image.pixels()) + i * 4;
        p[0] = half(detail::clampUnitKeepNan(colour.x));
        p[1] = half(detail::clampUnitKeepNan(colour.y));
        p[2] = half(detail::clampUnitKeepNan(colour.z));
        p[3] = half(detail::clampUnitKeepNan(colour.w));
        return;
    }
    default:
        QEL_THROW_INTERNAL("Invalid input image type");
    }
}

// The same with the coordinates first.
inline void writePixel(ImageCPU& image, int x, int y, const float4& colour) {
    // Passing the colour second selects the other overload; keeping the coordinates first here
    // would make this one call itself.
    writePixel(image, colour, x, y);
}

} // namespace QEL
