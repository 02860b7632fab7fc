#pragma once
#include <atomic>

namespace QEL::Dravel {

// Hands out row slices of one node run to several threads. Each run takes its
// slice with registerSliceBegin() - 1 and its rows with calculateRowsAndSlices.
class ReentrantNodeEngine {
public:
    ReentrantNodeEngine() = default;
    ReentrantNodeEngine(const ReentrantNodeEngine&) = delete;
    ReentrantNodeEngine& operator=(const ReentrantNodeEngine&) = delete;

    // Atomic: 1 for the first caller after reset, 2 for the next, ...
    int registerSliceBegin() { return ++sliceCounter_; }

    // Rows [first, end) of `slice` when `rows` rows are split over `threads`
    // threads (0: one slice of all rows). There are min(threads, rows) slices,
    // at least one; their sizes differ by at most one row. A slice number past
    // the last gives an empty range. Records the number of slices.
    void calculateRowsAndSlices(int& first, int& end, int slice, int rows, unsigned threads);

    int numberOfSlices() const { return numberOfSlices_; }
    void reset() {
        sliceCounter_ = 0;
        numberOfSlices_ = 0;
    }

private:
    std::atomic<int> sliceCounter_{0};
    std::atomic<int> numberOfSlices_{0};
};

} // namespace QEL::Dravel
