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

// Sleeps while the 32-bit word at address still holds expected (or until a
// wake-up or a signal); the caller checks again.
BASIC_API void wait_while(void* word, uint32_t expected);
// Wakes one thread sleeping on word. Safe after the memory has been freed:
// the address is only a key to the kernel.
BASIC_API void wake_one(void* word);

} // namespace detail

// Counts units in user space and sleeps on the counter's own word. A released
// unit goes to whichever thread takes it first, a running thread included, so
// a contended lock passes between running threads without a kernel round
// trip. A release wakes a sleeper only when some are counted and no wake-up
// is already on its way.
class BASIC_API semaphore {
public:
    explicit semaphore(int value = 0, unsigned spin = default_spin.load(std::memory_order_relaxed));
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void acquire() {
        uint64_t v = _value.load(std::memory_order_relaxed);
        if ((v & unit_mask) != 0 && _value.compare_exchange_weak(v, v - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        _acquire_contended();
    }
    bool try_acquire() {
        uint64_t v = _value.load(std::memory_order_relaxed);
        while ((v & unit_mask) != 0)
            if (_value.compare_exchange_weak(v, v - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        return false;
    }
    // Once the unit is visible, a thread that takes it may destroy the
    // semaphore: nothing here reads the object after the exchange, and the
    // wake-up only names the word's address, which the kernel never reads.
    void release() {
        void* const word = &_value;
        uint64_t v = _value.load(std::memory_order_relaxed), next;
        do {
            BASIC_ASSURE_TEXT((v & unit_mask) < unit_mask, "units < 0x7FFFFFFF");
            next = v + 1;
            if ((v >> 32) != 0)
                next |= waking;
        } while (!_value.compare_exchange_weak(v, next, std::memory_order_acq_rel, std::memory_order_relaxed));
        if ((next ^ v) & waking)
            detail::wake_one(word);
    }

private:
    static constexpr uint64_t unit_mask = 0x7FFFFFFF;
    // Set with a wake-up, cleared by a sleeper that looks at the word again.
    static constexpr uint64_t waking = 0x80000000;
    static constexpr uint64_t sleeper = uint64_t(1) << 32;

    void _acquire_contended();
    void _block();

    cacheline _line0;
    // One atomic word, so a release sees every sleeper counted before its
    // unit became visible. Low half (the word sleepers wait on): the units
    // and the waking flag; high half: the sleepers.
    std::atomic<uint64_t> _value;
    cacheline _line1;
    unsigned _spin;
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
