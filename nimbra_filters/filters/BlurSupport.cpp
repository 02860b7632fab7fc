/*
 * Turns blur radii into the distance a pass reads, with lower and upper limits, and builds or
 * grows regions from such distances.
 */
#include "nimbra_filters/filters/BlurSupport.h"

#include <algorithm>
#include <cmath>

namespace QEL {

// Radius 4 gives sigma of about 2.30, and 2.5 times that rounds up to a support of 6. Radius 0
// ends at the minimum of 2; the sigma cap limits support to 49.
void gaussianBlurSupport(float radius, int& support, float& sigma) {
    sigma = float(std::sqrt(radius)) * 0.5412309765815735f + radius * 0.3040117919445038f;
    const float maxSigma = 50.0f * 0.384151f;
    if (sigma > maxSigma)
        sigma = maxSigma;
    else if (sigma < 0.01f)
        sigma = 0.01f;
    support = int(std::ceil(float(sigma * 2.5f)));
    if (support < 2) support = 2;
}

void fastBlurSupport(float radius, float& support) {
    if (radius <= 0.0f)
        support = 0.0f;
    else if (radius <= 1.7114047f)
        support = 3.0f * (0.660132f + 0.247394f * radius);
    else
        support = 3.0f * (0.443908f + 0.373737f * radius);
    support = std::min(support, 57.0f);
}

// A negative maximum is raised to 0 before the square root, which would otherwise give NaN.
void channelBlurSupport(const float4& radius, float& support) {
    const float m = std::max(std::max(radius.x, radius.y), std::max(radius.z, radius.w));
    support = std::max(2.5f * (0.541231f * std::sqrt(std::max(m, 0.0f)) + 0.304012f * m), 2.0f);
}

BoundingRegion outsetWhole(const BoundingRegion& r, float dx, float dy) {
    return outset(r, float2(std::ceil(dx), std::ceil(dy)));
}

BoundingRegion regionOf(const float4& rect) {
    return BoundingRegion(rect.x, rect.y, rect.z, rect.w);
}

} // namespace QEL
