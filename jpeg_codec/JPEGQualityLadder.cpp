// The quality ladder: 13 levels of luminance and chrominance quantisers and
// chroma subsampling, and the per-image setup built from a level.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "jpeg_codec/JPEGEncoder.h"

namespace ZVJPEG {

namespace {

const uint16_t kLum8[64] = {6, 4, 4, 6, 9, 11, 12, 16, 4, 5, 5, 6, 8, 10, 12, 12, 4, 5, 5, 6, 10, 12,
                            12, 12, 6, 6, 6, 11, 12, 12, 12, 12, 9, 8, 10, 12, 12, 12, 12, 12, 11, 10, 12, 12,
                            12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 16, 12, 12, 12, 12, 12, 12, 12};
const uint16_t kChr8[64] = {7, 7, 13, 24, 20, 20, 17, 17, 7, 12, 16, 14, 14, 12, 12, 12, 13, 16, 14, 14, 12, 12,
                            12, 12, 24, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12,
                            12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12};
const uint16_t kLum12[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 2, 2,
                             1, 1, 1, 1, 1, 2, 2, 3, 1, 1, 1, 1, 2, 2, 3, 3, 1, 1, 1, 2, 2, 3, 3, 3, 1, 1, 2, 2, 3, 3, 3, 3};
const uint16_t kChr12[64] = {1, 1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 3, 1, 1, 1, 3, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3, 3,
                             2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
// First luminance row of each level, from level 0 up. A row's sum also sets how far that level
// scales the level 8 tables, so editing one entry shifts both the luminance and chrominance tables
// of its level.
const uint16_t kFirstRows[13][8] = {
    {32, 33, 51, 81, 66, 39, 34, 17}, {27, 26, 41, 65, 66, 39, 34, 17}, {20, 17, 26, 41, 51, 39, 34, 17}, {18, 14, 14, 21, 30, 35, 34, 17}, {16, 11, 11, 16, 23, 27, 31, 17}, {12, 8, 8, 12, 17, 21, 24, 17}, {8, 6, 6, 8, 12, 14, 16, 17}, {10, 7, 7, 10, 15, 18, 20, 17}, {6, 4, 4, 6, 9, 11, 12, 16}, {4, 3, 3, 4, 6, 7, 8, 10}, {2, 2, 2, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 2, 2, 2, 3}, {1, 1, 1, 1, 1, 1, 1, 1}};

struct Ladder {
    uint16_t lum[13][64];
    uint16_t chr[13][64];
    Ladder() {
        int sum8 = 0;
        for (int i = 0; i < 8; ++i) sum8 += kFirstRows[8][i];
        for (int l = 0; l < 13; ++l) {
            // Levels 8 and 12 have full tables of their own; the other levels are scaled from
            // level 8.
            if (l == 8 || l == 12) {
                std::memcpy(lum[l], l == 8 ? kLum8 : kLum12, sizeof kLum8);
                std::memcpy(chr[l], l == 8 ? kChr8 : kChr12, sizeof kChr8);
                continue;
            }
            int sum = 0;
            for (int i = 0; i < 8; ++i) sum += kFirstRows[l][i];
            // Level 8's row sums to 68. Level 0 sums to 353, so r is about 5.19 and an entry of 4
            // becomes 21; level 11 sums to 13, so the same entry becomes 1.
            double r = double(sum) / sum8;
            for (int k = 0; k < 64; ++k) {
                // The lower bound keeps a divisor from being 0, the upper one keeps it within 8
                // bits.
                lum[l][k] = uint16_t(std::clamp(int(std::lround(kLum8[k] * r)), 1, 255));
                chr[l][k] = uint16_t(std::clamp(int(std::lround(kChr8[k] * r)), 1, 255));
            }
            // Scaling only approximates the listed row: at level 0 the first entry would be 31,
            // not 32. Chrominance keeps its scaled row.
            for (int k = 0; k < 8; ++k) lum[l][k] = kFirstRows[l][k];
        }
    }
};
// Built on the first call and kept until the program ends, so pointers into it stay valid.
const Ladder& TheLadder() {
    static const Ladder ladder;
    return ladder;
}

} // namespace

const uint16_t* QualityTable(int quality, bool chroma) {
    quality = std::clamp(quality, 0, 12);
    return chroma ? TheLadder().chr[quality] : TheLadder().lum[quality];
}

// Clears the whole setup first, so tables and components beyond those set here stay zero.
void BuildQualitySetup(int quality, int components, ImageSetup& s) {
    std::memset(&s, 0, sizeof s);
    quality = std::clamp(quality, 0, 12);
    s.componentCount = components;
    std::memcpy(s.quant[0], QualityTable(quality, false), 128);
    if (components == 3) {
        std::memcpy(s.quant[1], QualityTable(quality, true), 128);
        s.tableCount = 2;
        // Levels 0 to 6 halve chrominance in both directions. Level 7 drops the subsampling but
        // has coarser tables than level 6 (row sum 104 against 87).
        bool sub = quality <= 6;
        s.comp[0] = {sub ? 2 : 1, sub ? 2 : 1, 0};
        s.comp[1] = {1, 1, 1};
        s.comp[2] = {1, 1, 1};
    } else {
        s.tableCount = 1;
        for (int i = 0; i < components; ++i) s.comp[i] = {1, 1, 0};
    }
}

} // namespace ZVJPEG
