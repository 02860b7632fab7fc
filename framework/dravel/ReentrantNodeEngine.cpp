/*
 * Splits rows into contiguous slices, giving the leftover rows to the first slices.
 */
#include "dravel/ReentrantNodeEngine.h"

#include <algorithm>

namespace QEL::Dravel {

void ReentrantNodeEngine::calculateRowsAndSlices(int& first, int& end, int slice, int rows, unsigned threads) {
    if (rows < 0) rows = 0;
    int slices = 1;
    if (threads > 0 && rows > 0) slices = static_cast<int>(std::min<long long>(threads, rows));
    numberOfSlices_ = slices;
    if (slice < 0 || slice >= slices) {
        first = end = rows;
        return;
    }
    // For 10 rows and 4 threads, base is 2 and extra is 2, giving [0,3), [3,6), [6,8) and [8,10).
    const int base = rows / slices;
    const int extra = rows % slices;
    first = slice * base + std::min(slice, extra);
    end = first + base + (slice < extra ? 1 : 0);
}

} // namespace QEL::Dravel
