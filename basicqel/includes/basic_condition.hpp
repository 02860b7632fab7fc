// Conditions whose wake-ups go only to threads already waiting, and
// barriers that let a fixed number of threads meet.
#pragma once

#include "basic_mutex.hpp"

namespace basic {

// A wake-up always goes to a thread counted as waiting before it was given:
// while a release is under way the gate is closed and new waiters stop at it.
class BASIC_API condition {
public:
    explicit condition(unsigned spin = default_spin.load(std::memory_order_relaxed));

    void release_one() {
        if (_queued.load(std::memory_order_acquire) != 0)
            _release_one();
    }
    void release_all() {
        if (_queued.load(std::memory_order_acquire) != 0)
            _release_all();
    }

    // Waits with m held by the caller: gives m up, waits, takes m back.
    template <class Mutex>
    void wait(Mutex& m) {
        _acquire_gate();
        m.release();
        _queue.acquire();
        _release_gate();
        m.acquire();
    }
    // A recursive mutex is given up at whatever depth it is held.
    void wait(recursive_mutex& m) {
        recursive_mutex::state s;
        _acquire_gate();
        m.release(s, true);
        _queue.acquire();
        _release_gate();
        m.acquire(s, true);
    }

    void _acquire_gate();
    void _release_gate();
    void _release_one();
    void _release_all();

private:
    semaphore _lock;
    std::atomic<unsigned> _queued{0};
    cacheline _line0;
    unsigned _released = 0;
    semaphore _gate;
    semaphore _queue;
};

// A second copy on purpose: the gate, count and release paths repeat
// condition's line for line, but a template core shared by the two deadlocked
// the time-out race test (TimedCondition.TimeOutsRacingWithReleases) and was
// taken back. The likely cause, a timed-out waiter taking its owed wake-up
// after the gate could open, was mended later in _release_gate; share them
// again only after that test and OwedWakeUpsSurviveACrowdedProcessor have run
// long under load. Until then a change to one body goes into the other.
class BASIC_API timed_condition {
public:
    explicit timed_condition(unsigned spin = default_spin.load(std::memory_order_relaxed));

    void release_one() {
        if (_queued.load(std::memory_order_acquire) != 0)
            _release_one();
    }
    void release_all() {
        if (_queued.load(std::memory_order_acquire) != 0)
            _release_all();
    }

    template <class Mutex>
    void wait(Mutex& m) {
        _acquire_gate();
        m.release();
        _queue.acquire();
        _release_gate(true);
        m.acquire();
    }
    // Returns true when the wait took a wake-up, false when it timed out
    // without one; m is held again either way.
    template <class Mutex>
    bool timed_wait(Mutex& m, const time& deadline) {
        _acquire_gate();
        m.release();
        const bool signalled = _queue.timed_acquire(deadline);
        const bool woken = _release_gate(signalled);
        m.acquire();
        return woken;
    }

    void _acquire_gate();
    // Takes the waiter out of the count; returns whether it took a wake-up.
    bool _release_gate(bool signalled);
    void _release_one();
    void _release_all();

private:
    semaphore _lock;
    std::atomic<unsigned> _queued{0};
    cacheline _line0;
    unsigned _released = 0;
    semaphore _gate;
    timed_semaphore _queue;
};

// The internal lock is handed from thread to thread while the barrier empties.
class BASIC_API barrier {
public:
    explicit barrier(unsigned capacity, unsigned spin = default_spin.load(std::memory_order_relaxed));

    // True when the barrier opened because it was full; false when
    // release_all opened it. last tells whether this thread arrived last.
    bool acquire(bool& last);
    bool acquire() {
        bool last;
        return acquire(last);
    }
    void release_all();
    unsigned capacity() const { return _capacity; }

private:
    semaphore _lock;
    unsigned _capacity;
    std::atomic<unsigned> _count{0};
    bool _released = false;
    semaphore _queue;
};

// Hands on the gate instead of the lock, so that a waiter can time out.
class BASIC_API timed_barrier {
public:
    explicit timed_barrier(unsigned capacity, unsigned spin = default_spin.load(std::memory_order_relaxed));

    bool acquire(bool& last);
    bool acquire() {
        bool last;
        return acquire(last);
    }
    // False when the deadline passes first (last then is left untouched when
    // the barrier could not even be entered).
    bool timed_acquire(bool& last, const time& deadline);
    bool timed_acquire(const time& deadline) {
        bool last;
        return timed_acquire(last, deadline);
    }
    void release_all();
    unsigned capacity() const { return _capacity; }

private:
    bool _leave();

    semaphore _lock;
    timed_semaphore _gate;
    unsigned _capacity;
    std::atomic<unsigned> _count{0};
    bool _released = false;
    timed_semaphore _queue;
};

} // namespace basic
