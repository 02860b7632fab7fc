/*
 * Packs a list of blend pairs into a source and a backdrop image and checks a rendered result
 * against blendref::harness, channel by channel. Pair i sits at column i % 8 and row i / 8 in both
 * directions, so packing and checking have to change together.
 */
#pragma once
// Blend kernels against the reference: the pairs laid out as two images
// (source and backdrop), a pixel per pair.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "BlendReference.h"
#include "NodeTestSupport.h"
#include "nimbra_filters/filters/BlendModes.h"

namespace nodetest {

const int kPairColumns = 8;

inline PixelFunction pairImage(const std::vector<blendref::Pair>& pairs, bool source) {
    // The list is captured by copy, so the function stays valid after the caller's vector is gone.
    // x must lie in 0..7, since x = 8 in row 0 would read the first pair of row 1.
    return [pairs, source](int x, int y, int c) {
        const std::size_t i = std::size_t(y) * kPairColumns + std::size_t(x);
        // The unused cells of a part-filled last row read as transparent black.
        if (i >= pairs.size()) return 0.0f;
        const blendref::Px& p = source ? pairs[i].S : pairs[i].D;
        return c == 0 ? p.r : c == 1 ? p.g
                          : c == 2   ? p.b
                                     : p.a;
    };
}

inline IntegerRect pairDomain(std::size_t n) {
    // Rounds the row count up: 9 pairs need 2 rows, 64 need 8.
    return IntegerRect(0, 0, kPairColumns, unsigned((n + kPairColumns - 1) / kPairColumns));
}

// Every pair's result against the reference, within `tolerance` (absolute
// plus relative); never NaN.
inline void expectMatchesReference(const RegionImage& out, const std::vector<blendref::Pair>& pairs, int mode,
                                   int compositeResult, float tolerance) {
    int bad = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const int x = int(i % kPairColumns), y = int(i / kPairColumns);
        const blendref::Px want = blendref::harness(mode, pairs[i].S, pairs[i].D, compositeResult);
        const float w[4] = {want.r, want.g, want.b, want.a};
        for (unsigned c = 0; c < 4; ++c) {
            const float got = out.at(x, y, c);
            const bool ok = !std::isnan(got) &&
                            (std::fabs(got - w[c]) <= tolerance * (1.0f + std::fabs(w[c])) || (std::isnan(w[c]) && false));
            // Counts each mismatch but reports just the first four, so a broken mode does not
            // flood the log. At a tolerance of 1e-4 a wanted value of 2 may be off by 3e-4.
            if (!ok && bad++ < 4)
                ADD_FAILURE() << blendModeNames()[std::size_t(mode)] << " (compositeResult " << compositeResult << ") pair "
                              << i << " channel " << c << ": got " << got << ", want " << w[c];
        }
    }
}

} // namespace nodetest
