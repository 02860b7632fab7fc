#include "utilities/wxqelwidgets/PerformanceMonitor.h"

#include <chrono>

#include "qel_core/Exceptions.h"

PerformanceMonitor::PerformanceMonitor(int sampleSize)
    : sampleSize_(sampleSize) {
    if (sampleSize <= 0) throw QEL::InternalException(__FILE__, __LINE__, "sampleSize > 0");
    samples_ = std::make_unique<std::int64_t[]>(std::size_t(sampleSize));
    Reset();
}

PerformanceMonitor::~PerformanceMonitor() = default;

void PerformanceMonitor::Reset() {
    meanSeconds_ = 0.0;
    wrapped_ = false;
    count_ = 0;
    startMark_ = 0;
    sum_ = 0;
}

void PerformanceMonitor::Start() {
    startMark_ = Counter();
}

void PerformanceMonitor::Stop() {
    AddSample(Counter() - startMark_);
}

void PerformanceMonitor::AddSample(std::int64_t ticks) {
    int position = count_;
    ++count_;
    if (position >= sampleSize_) {
        wrapped_ = true;
        position %= sampleSize_;
        // Keeps the count from overflowing on a long run; same position modulo the size.
        if (count_ >= 2 * sampleSize_) count_ -= sampleSize_;
    }
    if (wrapped_) sum_ -= samples_[std::size_t(position)];
    samples_[std::size_t(position)] = ticks;
    sum_ += ticks;
    // Until the ring fills, the mean of the samples taken so far: a slow
    // kernel must show its rate (and trip the slow-kernel guard) after its
    // first frame, not after sampleSize of them.
    const int taken = wrapped_ ? sampleSize_ : count_;
    meanSeconds_ = double(sum_) / taken / double(Frequency());
}

double PerformanceMonitor::FramesPerSecond() const {
    return meanSeconds_ < 1e-7 ? 0.0 : 1.0 / meanSeconds_;
}

std::int64_t PerformanceMonitor::Counter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t PerformanceMonitor::Frequency() {
    return 1000000000;
}
