/*
 * Checks the tick arithmetic of basic::time and time_base, the calibration of their clock and the
 * turning of deadlines into millisecond waits. Most values are built from seconds and compared as
 * raw ticks. time_unit() gives the length of one tick in seconds, so multiples of it probe the
 * rounding whatever the tick length of the machine is.
 */
#include "TestSupport.hpp"
#include "basic_time.hpp"

#include <climits>
#include <cmath>

using btime = basic::time;
using basic::time_base;
using basic::time_support;

TEST(Time, SecondsTruncateTowardZero) {
    const double u = time_support::time_unit();
    EXPECT_EQ(btime::seconds(2.9 * u).value(), 2);
    // Rounding down would give -3 here, and rounding to the nearest would give 3 in the case
    // above.
    EXPECT_EQ(btime::seconds(-2.9 * u).value(), -2);
    EXPECT_EQ(time_base::seconds(2.9 * u).value(), 2);
    EXPECT_NEAR(btime::seconds(1.0).seconds(), 1.0, 1e-9);
}

// Huge, infinite and NaN seconds clamp instead of overflowing the cast.
TEST(Time, HugeSecondsAreClamped) {
    struct Case {
        double s;
        int64_t ticks;
    } cases[] = {
        {1e300, INT64_MAX},
        {-1e300, INT64_MIN},
        {INFINITY, INT64_MAX},
        {-INFINITY, INT64_MIN},
        {NAN, 0},
        {1e30, INT64_MAX},
    };
    // NaN compares false with every bound, so range checks alone would let it through to the cast;
    // it needs its own answer, 0.
    for (const Case& c : cases) {
        EXPECT_EQ(btime::seconds(c.s).value(), c.ticks) << c.s;
        EXPECT_EQ(time_base::seconds(c.s).value(), c.ticks) << c.s;
    }
    // A deadline far ahead stays in the future rather than wrapping into the past.
    EXPECT_EQ(btime::then(1e300).value(), INT64_MAX);
    EXPECT_GT(btime::then(1e300), btime::now());
    EXPECT_LT(btime::then(-1e300), btime::now());
}

TEST(Time, ArithmeticAndOrder) {
    const btime zero;
    // 1.5 ticks truncate to 1 before the minus is applied, which gives exactly -1.
    const btime minus_one = -btime::seconds(time_support::time_unit() * 1.5);
    EXPECT_EQ(minus_one.value(), -1);
    EXPECT_LT(minus_one, zero);
    EXPECT_TRUE(minus_one <= zero && zero >= minus_one && zero > minus_one && zero != minus_one);
    btime t = zero;
    t += btime::seconds(1.0);
    t -= btime::seconds(0.5);
    EXPECT_EQ(t, btime::seconds(1.0) - btime::seconds(0.5));
    // Two's complement: the largest value plus one tick wraps.
    const btime max = btime::seconds(1e300);
    EXPECT_EQ((max + (-minus_one)).value(), INT64_MIN);
}

TEST(Time, ThenIsRelativeToNow) {
    const btime before = btime::now();
    const btime at = btime::then(0.0);
    const btime after = btime::now();
    // Equality is allowed because readings this close can fall on the same tick.
    EXPECT_LE(before, at);
    EXPECT_LE(at, after);
    EXPECT_LT(btime::then(-1.0), btime::now());
    const time_base b0 = time_base::now();
    EXPECT_LE(b0, time_base::then(0.0));
}

// The calibrated unit measures the same interval as the system's clock.
TEST(Time, UnitMatchesTheSystemClock) {
    const auto s0 = std::chrono::steady_clock::now();
    const time_base t0 = time_base::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const time_base t1 = time_base::now();
    const auto s1 = std::chrono::steady_clock::now();
    const double system = std::chrono::duration<double>(s1 - s0).count();
    // The system readings enclose the others, so their interval is slightly longer; 2% of 100 ms
    // leaves about 2 ms for that and for calibration error.
    EXPECT_NEAR((t1 - t0).seconds(), system, system * 0.02);
}

TEST(Time, WaitMillisecondsRoundUpAndClamp) {
    EXPECT_EQ(basic::wait_milliseconds(btime::then(-1.0)), 0u);
    // 30 days are 2,592,000,000 ms, more than 0x7FFFFFFF = 2,147,483,647 (about 24.8 days), so the
    // result is clamped.
    EXPECT_EQ(basic::wait_milliseconds(btime::then(30.0 * 86400.0)), 0x7FFFFFFFu);
    EXPECT_EQ(basic::wait_milliseconds(btime::then(1e300)), 0x7FFFFFFFu);
    // Rounding to the nearest would end these waits early.
    EXPECT_EQ(basic::wait_milliseconds(btime::seconds(0.0004).value()), 1u);
    EXPECT_EQ(basic::wait_milliseconds(btime::seconds(0.0012).value()), 2u);
    // Rounding up must not turn a wait with nothing left into one of a millisecond.
    EXPECT_EQ(basic::wait_milliseconds(int64_t(0)), 0u);
    EXPECT_EQ(basic::wait_milliseconds(int64_t(-5)), 0u);
}
