#pragma once
// Conversion between pixel rectangles and world rectangles: pixel (i, j)
// covers the world square [i, i + 1) x [j, j + 1) scaled by the pixel size.
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"

namespace QEL {

// The world rectangle the pixels cover (from offset * pixelSize to
// (offset + size) * pixelSize; empty for an empty pixel rectangle).
BoundingRect pixelToWorldSpace(const IntegerRect& pixels, const float2& pixelSize);

// The smallest pixel rectangle that covers the world rectangle. Coordinates
// within float rounding of a pixel edge count as on it, so a rectangle that
// came from pixelToWorldSpace converts back to the same pixels. An empty
// rectangle gives the empty pixel rectangle at (0, 0).
// Throws ParameterException for a pixel size that is not positive and
// finite, and for a rectangle that is infinite or does not fit 32-bit pixel
// coordinates.
IntegerRect worldToPixelSpace(const BoundingRect& world, const float2& pixelSize);

} // namespace QEL
