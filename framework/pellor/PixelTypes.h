/*
 * Plain structs that fix the channel order and channel type of one pixel, so that member access
 * replaces index arithmetic. Each record holds members of a single type; swapping two of them
 * changes the layout without changing the size.
 */
#pragma once
// Pixel records of the CPU layouts, channels in memory order.
#include <cstdint>

#include "qel_core/Half.h"

namespace QEL {

struct PixelBGR8 {
    std::uint8_t b, g, r;
};
struct PixelBGRA8 {
    std::uint8_t b, g, r, a;
};
struct PixelRGB8 {
    std::uint8_t r, g, b;
};
struct PixelRGBA8 {
    std::uint8_t r, g, b, a;
};
struct PixelRGB16 {
    std::uint16_t r, g, b;
};
struct PixelRGBA16 {
    std::uint16_t r, g, b, a;
};
struct PixelRGB16F {
    half r, g, b;
};
struct PixelRGBA16F {
    half r, g, b, a;
};
struct PixelRGB32F {
    float r, g, b;
};
struct PixelRGBA32F {
    float r, g, b, a;
};
struct PixelLuminance8 {
    std::uint8_t l;
};
struct PixelLuminance16 {
    std::uint16_t l;
};
struct PixelLuminance16F {
    half l;
};
struct PixelLuminance32F {
    float l;
};
struct PixelLuminanceAlpha8 {
    std::uint8_t l, a;
};
struct PixelLuminanceAlpha16F {
    half l, a;
};
struct PixelLuminanceAlpha32F {
    float l, a;
};

// Samples one record from several channel types. The checks catch padding or a half that is not 2
// bytes, but not a wrong channel order.
static_assert(sizeof(PixelBGR8) == 3 && sizeof(PixelRGB16) == 6 && sizeof(PixelRGB16F) == 6 &&
                  sizeof(PixelRGBA32F) == 16 && sizeof(PixelLuminanceAlpha8) == 2,
              "pixel records have no padding");

} // namespace QEL
