// Counting semaphores: one that polls before it blocks, and one whose whole
// count lives in the operating system and that can wait until a deadline.
#pragma once

#include "basic_config.hpp"
#include "basic_thread_support.hpp"
#include "basic_time.hpp"

#include <atomic>
#include <semaphore.h>

namespace basic {

// Rounds of polling for every default-constructed lock: 1024 when the
// process may run on more than one processor, else 0. Process-wide because
// it describes the machine; set at start-up, atomic since any thread may set it.
BASIC_API extern std::atomic<unsigned> default_spin;
// Sets default_spin to n, or to 0 when only one processor is available.
BASIC_API void set_default_spin(unsigned n);
BASIC_API unsigned estimate_default_spin();

namespace detail {

// A value unique to each running thread, read without a call: the thread
// pointer. Used as the holder of the plain mutexes.
inline unsigned long self() {
    return reinterpret_cast<unsigned long>(__builtin_thread_pointer());
}

inline void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A kernel counting semaphore; interrupted waits are resumed, never reported.
class BASIC_API os_semaphore {
public:
    explicit os_semaphore(unsigned value);
    ~os_semaphore();
    os_semaphore(const os_semaphore&) = delete;
    os_semaphore& operator=(const os_semaphore&) = delete;
    void wait();
    bool try_wait();
    // Waits until time::now has reached the deadline at the latest; a
    // time-out is only reported once the clock has passed the deadline.
    bool timed_wait(const time& deadline);
    void post();

private:
    sem_t _semaphore;
};

} // namespace detail

class BASIC_API semaphore {
public:
    explicit semaphore(int value = 0, unsigned spin = default_spin.load(std::memory_order_relaxed));
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void acquire() {
        if (_value.load(std::memory_order_relaxed) <= 0)
            _poll();
        if (_value.fetch_sub(1, std::memory_order_acq_rel) <= 0)
            _semaphore.wait();
    }
    bool try_acquire() {
        int v = _value.load(std::memory_order_relaxed);
        while (v >= 1)
            if (_value.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        return false;
    }
    void release() {
        if (_value.fetch_add(1, std::memory_order_acq_rel) < 0)
            _semaphore.post();
    }

private:
    void _poll();

    cacheline _line0;
    std::atomic<int32_t> _value;
    cacheline _line1;
    unsigned _spin;
    detail::os_semaphore _semaphore;
    cacheline _line2;
};

class BASIC_API timed_semaphore {
public:
    // The spin is accepted for symmetry with semaphore and not used.
    explicit timed_semaphore(int value = 0, unsigned spin = 0);
    timed_semaphore(const timed_semaphore&) = delete;
    timed_semaphore& operator=(const timed_semaphore&) = delete;

    void acquire() { _semaphore.wait(); }
    bool try_acquire() { return _semaphore.try_wait(); }
    bool timed_acquire(const time& deadline) { return _semaphore.timed_wait(deadline); }
    void release() { _semaphore.post(); }

private:
    static unsigned checked(int value);

    cacheline _line0;
    detail::os_semaphore _semaphore;
    cacheline _line1;
};

// Ends the process when a lock is given back by a thread that does not hold it.
[[noreturn]] BASIC_API void not_held(const char* file, int line);

} // namespace basic
