// Thread identity, processor counts and affinity.
#pragma once

#include "basic_config.hpp"

namespace basic {

class time;

// Affinity masks have one bit per processor, processor 0 in bit 0; the
// system mask covers the processors the system reports (at most 64).
class BASIC_API thread_support {
public:
    static unsigned long thread_identifier();
    static bool thread_identifier_equal(unsigned long a, unsigned long b) { return a == b; }
    static void yield();
    // Sleeps until the deadline; returns at once when it has passed.
    static void timed_yield(const time& deadline);
    static unsigned processors();
    static unsigned available_processors();
    static uint64_t system_affinity();
    static uint64_t process_affinity();
    // Sets every thread of the process to mask AND system mask; false (and
    // nothing changed) when that is empty or the system refuses it.
    static bool process_affinity(uint64_t mask);
    static uint64_t thread_affinity();
    // Sets the calling thread to mask AND system mask; false when that is
    // empty or the system refuses it.
    static bool thread_affinity(uint64_t mask);
    // The lowest processor the process may run on.
    static unsigned first_available_processor();
};

// Runs f once per flag (0 before, 1 after). Callers for the same flag wait
// until it has run; callers for other flags do not wait for them. Works
// before any static object of the process is built. A nested call for a
// flag whose function is running on the same thread ends the process.
BASIC_API void call_once(void (*f)(), volatile unsigned& flag);

} // namespace basic
