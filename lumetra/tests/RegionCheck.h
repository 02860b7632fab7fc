#pragma once
// Region correctness of an image node: render the whole domain, then a
// smaller region of interest, and compare where both have pixels. A node
// whose `needed` asks its inputs for too little computes the edge of the
// smaller render from missing (transparent) input and fails. `render` runs
// the node's graph for a region of interest and returns an image with
// `rect` (IntegerRect), `channels` and `at(x, y, channel)`.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "qel_core/Regions.h"

namespace nodetest {

template <class Render>
::testing::AssertionResult regionsAgree(const Render& render, const QEL::BoundingRegion& domain,
                                        const QEL::BoundingRegion& roi, float tolerance = 1e-5f) {
    const auto whole = render(domain);
    const auto part = render(roi);
    if (whole.channels != part.channels)
        return ::testing::AssertionFailure() << "channel counts differ: " << whole.channels << " and " << part.channels;
    const QEL::IntegerRect overlap = whole.rect.intersected(part.rect);
    if (overlap.isEmpty())
        return ::testing::AssertionFailure() << "the region of interest rendered nothing inside the whole render";
    int bad = 0;
    std::ostringstream first;
    for (int y = overlap.y(); y < int(overlap.endY()); ++y)
        for (int x = overlap.x(); x < int(overlap.endX()); ++x)
            for (unsigned c = 0; c < whole.channels; ++c) {
                const float a = whole.at(x, y, c), b = part.at(x, y, c);
                const bool same = (std::isnan(a) && std::isnan(b)) ||
                                  std::fabs(a - b) <= tolerance * (1.0f + std::fmax(std::fabs(a), std::fabs(b)));
                if (!same && bad++ == 0)
                    first << "pixel (" << x << ", " << y << ") channel " << c << ": whole " << a << ", region " << b;
            }
    if (bad) return ::testing::AssertionFailure() << bad << " values differ; first at " << first.str();
    return ::testing::AssertionSuccess();
}

} // namespace nodetest
