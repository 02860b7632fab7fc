/*
 * Reads the clock counter and converts between its ticks, seconds and milliseconds. On x86 a tick
 * is one step of the time-stamp counter, whose rate is measured once, over a sleep of about 20 ms,
 * against the system's raw monotonic clock; elsewhere it is a nanosecond. The first time_unit call
 * sets the rate, and the conversions go through it. Results out of range are clamped.
 */
#include "basic_time.hpp"
#include "basic_thread_support.hpp"

#include <cmath>
#include <ctime>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define BASIC_HAVE_TSC 1
#endif

namespace basic {

namespace {

// Seconds per tick: process-wide because every clock value of the process
// uses the same counter; written once under call_once, read-only after.
double seconds_per_tick = 0.0;
volatile unsigned seconds_per_tick_once = 0;

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

#ifdef BASIC_HAVE_TSC
// One (nanoseconds, ticks) pair, taking the counter between two clock
// readings and keeping the tightest of a few tries.
void paired_reading(int64_t& ns, int64_t& ticks) {
    int64_t best = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        const int64_t a = monotonic_ns();
        const int64_t t = int64_t(__rdtsc());
        const int64_t b = monotonic_ns();
        if (b - a < best) {
            best = b - a;
            ns = a + (b - a) / 2;
            ticks = t;
        }
    }
}
#endif

void calibrate() {
    double rate = 2e9;
#ifdef BASIC_HAVE_TSC
    int64_t ns0, t0, ns1, t1;
    paired_reading(ns0, t0);
    timespec pause{0, 20000000};
    // An interrupted sleep writes the time left into pause, so the next pass sleeps only for the
    // rest.
    while (nanosleep(&pause, &pause) != 0) {
    }
    paired_reading(ns1, t1);
    // 60000000 ticks in 20 ms give 3e9 ticks per second. If either clock did not advance, the
    // preset rate stays.
    if (ns1 > ns0 && t1 > t0)
        rate = double(t1 - t0) / (double(ns1 - ns0) * 1e-9);
#else
    rate = 1e9;
#endif
    seconds_per_tick = 1.0 / rate;
}

} // namespace

int64_t time_support::time_now() {
#ifdef BASIC_HAVE_TSC
    return int64_t(__rdtsc());
#else
    return monotonic_ns();
#endif
}

double time_support::time_unit() {
    call_once(calibrate, seconds_per_tick_once);
    return seconds_per_tick;
}

int64_t time_support::ticks(double s) {
    const double q = s / time_unit();
    if (std::isnan(q))
        return 0;
    // As a double this bound is 2 to the power 63, one past INT64_MAX; casting it would be
    // undefined.
    if (q >= 9223372036854775807.0)
        return INT64_MAX;
    if (q <= -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(q);
}

int64_t time_support::saturated_add(int64_t a, int64_t b) {
    int64_t r;
    // A sum overflows only if both terms have the same sign, so the sign of b tells which end was
    // passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

unsigned long wait_milliseconds(int64_t remaining) {
    if (remaining <= 0)
        return 0;
    // Rounded up so that a wait does not end early: 1500000 ticks of 1 ns give 2 ms.
    const double ms = std::ceil(double(remaining) * time_support::time_unit() * 1000.0);
    if (!(ms < 2147483647.0))
        return 0x7FFFFFFFul;
    return static_cast<unsigned long>(ms);
}

unsigned long wait_milliseconds(const time& deadline) {
    return wait_milliseconds(int64_t(uint64_t(deadline.value()) - uint64_t(time::now().value())));
}

} // namespace basic
