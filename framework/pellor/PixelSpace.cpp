/*
 * Converts rectangles both ways by scaling with the pixel size, in double so that int coordinates
 * stay exact until the result is made. Going to pixels, the edges are snapped to near whole
 * numbers, rounded outwards and range-checked before the casts.
 */
#include "pellor/PixelSpace.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

void checkPixelSize(const float2& ps, const char* where) {
    // Written as !(x > 0) so that NaN is refused too.
    if (!(ps.x > 0.0f) || !(ps.y > 0.0f) || !std::isfinite(ps.x) || !std::isfinite(ps.y)) {
        std::ostringstream os;
        os << where << ": pixel size " << ps << " is not positive and finite";
        QEL_THROW_PARAMETER(os.str());
    }
}

// A float world coordinate divided by the pixel size carries a relative
// error of a few float ulps; within that distance of a whole number it is
// taken as that number.
double snap(double v) {
    // The tolerance grows with the value. 2.99995 lies within about 0.0001 of 3 and becomes 3, so
    // floor gives 3 and not 2; 2.999 is too far away and stays.
    const double r = std::nearbyint(v);
    const double tolerance = 1e-4 + std::fabs(v) * 4.0 * std::numeric_limits<float>::epsilon();
    return std::fabs(v - r) <= tolerance ? r : v;
}

} // namespace

BoundingRect pixelToWorldSpace(const IntegerRect& pixels, const float2& pixelSize) {
    checkPixelSize(pixelSize, "pixelToWorldSpace");
    const double x0 = double(pixels.x()) * pixelSize.x;
    const double y0 = double(pixels.y()) * pixelSize.y;
    const double x1 = double(pixels.endX()) * pixelSize.x;
    const double y1 = double(pixels.endY()) * pixelSize.y;
    return BoundingRect(float(x0), float(y0), float(x1), float(y1));
}

// The pixel size is checked first, so a bad one throws even for an empty rectangle.
IntegerRect worldToPixelSpace(const BoundingRect& world, const float2& pixelSize) {
    checkPixelSize(pixelSize, "worldToPixelSpace");
    if (world.isEmpty()) return IntegerRect();
    if (!world.isFinite()) {
        std::ostringstream os;
        os << "worldToPixelSpace: the rectangle " << world << " is not finite";
        QEL_THROW_PARAMETER(os.str());
    }
    const double x0 = std::floor(snap(double(world.minimum().x) / pixelSize.x));
    const double y0 = std::floor(snap(double(world.minimum().y) / pixelSize.y));
    const double x1 = std::ceil(snap(double(world.maximum().x) / pixelSize.x));
    const double y1 = std::ceil(snap(double(world.maximum().y) / pixelSize.y));
    constexpr double intMin = std::numeric_limits<int>::min();
    constexpr double intMax = std::numeric_limits<int>::max();
    constexpr double sizeMax = std::numeric_limits<unsigned int>::max();
    // Must precede the casts below, since converting a double that does not fit the integer type
    // is undefined.
    if (x0 < intMin || x0 > intMax || y0 < intMin || y0 > intMax || x1 - x0 > sizeMax || y1 - y0 > sizeMax) {
        std::ostringstream os;
        os << "worldToPixelSpace: the rectangle " << world << " at pixel size " << pixelSize
           << " does not fit 32-bit pixel coordinates";
        QEL_THROW_PARAMETER(os.str());
    }
    // Snapping can close a very thin rectangle: edges at 2.99998 and 3.00002 both become 3.
    if (x1 <= x0 || y1 <= y0) return IntegerRect();
    return IntegerRect(int(x0), int(y0), unsigned(x1 - x0), unsigned(y1 - y0));
}

} // namespace QEL
