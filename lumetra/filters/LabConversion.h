#pragma once
// sRGB-encoded colour <-> CIE XYZ <-> a normalised CIE Lab (L, a and b
// divided by 100, D65 white). Alpha (w) passes through unchanged. Shared by
// the Lab nodes and the bilateral filter's colour treatment.
#include <cstddef>

#include "qel_core/Vectors.h"

namespace QEL {

float4 RGBToXYZ(const float4& rgb);
float4 XYZToLAB(const float4& xyz);
float4 LABToXYZ(const float4& lab);
float4 XYZToRGB(const float4& xyz);

// The same conversions over `count` interleaved four-float pixels (in place
// allowed). Results agree with the single-colour forms to float rounding;
// they are what the image paths use.
void RGBToLABPixels(const float* in, float* out, std::size_t count);
void LABToRGBPixels(const float* in, float* out, std::size_t count);

} // namespace QEL
