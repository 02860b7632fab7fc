// Frame-time statistics: the mean of the samples so far, then of the last
// samples; frames per second and the size check.
#include <gtest/gtest.h>

#include <string>

#include "qel_core/Exceptions.h"
#include "utilities/wxqelwidgets/PerformanceMonitor.h"

namespace {

std::int64_t seconds(double s) {
    return std::int64_t(s * double(PerformanceMonitor::Frequency()));
}

} // namespace

TEST(PerformanceMonitor, SizeMustBePositive) {
    for (int size : {0, -1}) {
        try {
            PerformanceMonitor monitor(size);
            ADD_FAILURE() << "size " << size << " accepted";
        } catch (const QEL::InternalException& e) {
            EXPECT_STREQ(e.message(), "sampleSize > 0");
        }
    }
}

// Until the ring is full the mean is that of the samples taken so far: a
// kernel at 10 s a frame shows its rate after one frame, not after 30.
TEST(PerformanceMonitor, MeanOfTheSamplesSoFarThenOfTheLastSamples) {
    PerformanceMonitor monitor(4);
    EXPECT_EQ(monitor.FramesPerSecond(), 0.0); // no sample yet
    monitor.AddSample(seconds(10.0));
    EXPECT_NEAR(monitor.MeanSeconds(), 10.0, 1e-9);
    EXPECT_NEAR(monitor.FramesPerSecond(), 0.1, 1e-9);
    monitor.AddSample(seconds(0.5));
    EXPECT_NEAR(monitor.MeanSeconds(), 5.25, 1e-9);
    for (int i = 0; i < 2; ++i) monitor.AddSample(seconds(0.5));
    EXPECT_NEAR(monitor.MeanSeconds(), (10.0 + 3 * 0.5) / 4, 1e-9);
    monitor.AddSample(seconds(0.1)); // sample 5 overwrites the first
    EXPECT_NEAR(monitor.MeanSeconds(), (0.5 * 3 + 0.1) / 4, 1e-9);
    for (int i = 0; i < 3; ++i) monitor.AddSample(seconds(0.1));
    EXPECT_NEAR(monitor.MeanSeconds(), 0.1, 1e-9);
    EXPECT_NEAR(monitor.FramesPerSecond(), 10.0, 1e-6);
    // A long run: the window keeps sliding.
    for (int i = 0; i < 1001; ++i) monitor.AddSample(seconds(i % 2 ? 0.2 : 0.4));
    EXPECT_NEAR(monitor.MeanSeconds(), 0.3, 1e-9);
}

TEST(PerformanceMonitor, ResetStartsOverAndTinyMeansGiveNoRate) {
    PerformanceMonitor monitor(2);
    for (int i = 0; i < 3; ++i) monitor.AddSample(seconds(0.25));
    EXPECT_NEAR(monitor.FramesPerSecond(), 4.0, 1e-6);
    monitor.Reset();
    EXPECT_EQ(monitor.MeanSeconds(), 0.0);
    monitor.AddSample(seconds(1.0));
    EXPECT_NEAR(monitor.MeanSeconds(), 1.0, 1e-9); // old ring values do not count
    monitor.AddSample(seconds(2.0));
    monitor.AddSample(seconds(2.0));
    EXPECT_NEAR(monitor.MeanSeconds(), 2.0, 1e-9);
    for (int i = 0; i < 2; ++i) monitor.AddSample(0);
    EXPECT_EQ(monitor.FramesPerSecond(), 0.0);
}

TEST(PerformanceMonitor, StartStopMeasuresTheTimeSinceTheMark) {
    PerformanceMonitor monitor(1);
    monitor.Start();
    const std::int64_t mark = PerformanceMonitor::Counter();
    while (PerformanceMonitor::Counter() - mark < seconds(0.002)) {
    }
    monitor.Stop();
    monitor.Stop(); // the mark stays: the second sample is longer still
    EXPECT_GE(monitor.MeanSeconds(), 0.002);
    EXPECT_LT(monitor.MeanSeconds(), 1.0);
}
