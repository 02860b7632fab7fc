// The system's absolute time-outs run on the real-time clock; this turns a
// wait of ms milliseconds into such a deadline. Private to the library.
#pragma once

#include <ctime>

namespace basic::detail {

inline timespec system_deadline(unsigned long ms) {
    timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += time_t(ms / 1000);
    at.tv_nsec += long(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

} // namespace basic::detail
