// Clock values: tick counts of the processor's time-stamp counter.
#pragma once

#include "basic_config.hpp"

namespace basic {

class BASIC_API time_support {
public:
    // The counter, read on the processor the caller runs on.
    static int64_t time_now();
    // Seconds per tick, calibrated once.
    static double time_unit();
    // Ticks for s seconds, truncated toward zero and clamped to the 64-bit
    // range (a NaN gives 0).
    static int64_t ticks(double s);
    // a + b, saturating instead of wrapping.
    static int64_t saturated_add(int64_t a, int64_t b);
    time_support& operator=(const time_support&) { return *this; }
};

// The value operations shared by the two clock classes; Derived only fixes
// how `now` reads the counter.
template <class Derived>
class time_value {
public:
    time_value() = default;
    int64_t value() const { return _ticks; }
    double seconds() const { return double(_ticks) * time_support::time_unit(); }
    static Derived seconds(double s) { return make(time_support::ticks(s)); }
    // A deadline s seconds ahead; saturates rather than wrapping for huge s.
    static Derived then(double s) { return make(time_support::saturated_add(Derived::now().value(), time_support::ticks(s))); }

    friend Derived operator+(Derived a, Derived b) { return make(int64_t(uint64_t(a._ticks) + uint64_t(b._ticks))); }
    friend Derived operator-(Derived a, Derived b) { return make(int64_t(uint64_t(a._ticks) - uint64_t(b._ticks))); }
    friend Derived operator-(Derived a) { return make(int64_t(0 - uint64_t(a._ticks))); }
    Derived& operator+=(Derived b) {
        _ticks = int64_t(uint64_t(_ticks) + uint64_t(b._ticks));
        return static_cast<Derived&>(*this);
    }
    Derived& operator-=(Derived b) {
        _ticks = int64_t(uint64_t(_ticks) - uint64_t(b._ticks));
        return static_cast<Derived&>(*this);
    }
    friend bool operator==(Derived a, Derived b) { return a._ticks == b._ticks; }
    friend bool operator!=(Derived a, Derived b) { return a._ticks != b._ticks; }
    friend bool operator<(Derived a, Derived b) { return a._ticks < b._ticks; }
    friend bool operator<=(Derived a, Derived b) { return a._ticks <= b._ticks; }
    friend bool operator>(Derived a, Derived b) { return a._ticks > b._ticks; }
    friend bool operator>=(Derived a, Derived b) { return a._ticks >= b._ticks; }

protected:
    explicit time_value(int64_t ticks)
        : _ticks(ticks) {}

private:
    static Derived make(int64_t ticks) { return Derived(ticks); }
    int64_t _ticks = 0;
};

// Readings on the first processor the process may use, served by the clock
// server, so that readings of different threads compare.
class BASIC_API time : public time_value<time> {
public:
    time() = default;
    static time now();

private:
    friend class time_value<time>;
    explicit time(int64_t ticks)
        : time_value<time>(ticks) {}
};

// Readings on the calling processor: one counter read, no lock.
class BASIC_API time_base : public time_value<time_base> {
public:
    time_base() = default;
    static time_base now() { return time_base(time_support::time_now()); }

private:
    friend class time_value<time_base>;
    explicit time_base(int64_t ticks)
        : time_value<time_base>(ticks) {}
};

// Milliseconds from now until the deadline for an operating-system wait:
// 0 when past, rounded up (so a wait never ends before the deadline), and
// 0x7FFFFFFF when it does not fit a signed 32-bit count.
BASIC_API unsigned long wait_milliseconds(const time& deadline);
// The same for a given remainder of ticks.
BASIC_API unsigned long wait_milliseconds(int64_t remaining_ticks);

} // namespace basic
