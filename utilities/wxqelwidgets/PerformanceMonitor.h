#pragma once
// Frame-time statistics: a ring of the last `sampleSize` samples in clock
// ticks with a running sum, so a sample costs one clock read and constant work.
#include <cstdint>
#include <memory>

class PerformanceMonitor {
public:
    explicit PerformanceMonitor(int sampleSize);
    ~PerformanceMonitor();
    PerformanceMonitor(const PerformanceMonitor&) = delete;
    PerformanceMonitor& operator=(const PerformanceMonitor&) = delete;

    // Forgets the statistics; the ring's old values are overwritten later.
    void Reset();
    // Marks now as the start of a sample.
    void Start();
    // Adds the time since the start mark as a sample; the mark stays.
    void Stop();
    void AddSample(std::int64_t ticks);

    // Mean of the last `sampleSize` samples in seconds (of those taken so far
    // until the ring is full); 0 before the first sample.
    double MeanSeconds() const { return meanSeconds_; }
    // 1 / mean; 0 while the mean is below 1e-7 s.
    double FramesPerSecond() const;
    int SampleSize() const { return sampleSize_; }

    // The clock behind the samples: ticks and ticks per second.
    static std::int64_t Counter();
    static std::int64_t Frequency();

private:
    std::unique_ptr<std::int64_t[]> samples_;
    std::int64_t startMark_ = 0;
    std::int64_t sum_ = 0;
    bool wrapped_ = false;
    int count_ = 0;
    double meanSeconds_ = 0.0;
    int sampleSize_;
};
