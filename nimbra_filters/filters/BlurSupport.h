#pragma once
// Host-side reach of the blur kernels: how far (in pixels) a pass reads
// from its output pixel, for the compounds' region planning.
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"

namespace QEL {

// Gaussian support and sigma of a SingleBlur radius, step for step as the
// kernel computes them (single precision).
void gaussianBlurSupport(float radius, int& support, float& sigma);

// Half-support of one SinglePassFastBlur pass (at most 57).
void fastBlurSupport(float radius, float& support);
// Half-support of one SingleChannelBlur pass for the widest channel.
void channelBlurSupport(const float4& radius, float& support);

// `r` grown by (dx, dy) on each side, by whole pixels (fractional reaches
// round outwards, as a tap at a fraction still reads the next pixel).
BoundingRegion outsetWhole(const BoundingRegion& r, float dx, float dy);
// The rectangle (x0, y0, x1, y1) as a region.
BoundingRegion regionOf(const float4& rect);

} // namespace QEL
