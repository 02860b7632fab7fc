// Mutexes: plain and recursive, untimed and timed. A plain mutex is a
// semaphore of one unit: any thread may give it back, so a lock taken on one
// thread can be handed to another. A recursive one counts depth per holder,
// so a release by a thread that does not hold it ends the process.
#pragma once

#include "basic_semaphore.hpp"

namespace basic {

class BASIC_API mutex {
public:
    explicit mutex(unsigned spin = default_spin.load(std::memory_order_relaxed))
        : _semaphore(1, spin) {}

    void acquire() { _semaphore.acquire(); }
    bool try_acquire() { return _semaphore.try_acquire(); }
    void release() { _semaphore.release(); }

private:
    semaphore _semaphore;
};

class BASIC_API recursive_mutex {
public:
    struct state {
        semaphore* _semaphore = nullptr;
        unsigned _depth = 0;
    };

    explicit recursive_mutex(unsigned spin = default_spin.load(std::memory_order_relaxed))
        : _semaphore(1, spin) {}

    void acquire();
    bool try_acquire();
    void release();
    // Gives the mutex up at any depth, saving the depth in s; the inner
    // semaphore is released only when really is true.
    void release(state& s, bool really);
    // Takes it back at the depth saved in s; the inner semaphore is acquired
    // only when really is true.
    void acquire(state& s, bool really);

private:
    cacheline _line0;
    std::atomic<unsigned long> _owner{0};
    cacheline _line1;
    unsigned _depth = 0;
    semaphore _semaphore;
};

class BASIC_API timed_mutex {
public:
    struct state {
        timed_mutex* _mutex = nullptr;
    };

    explicit timed_mutex(unsigned spin = default_spin.load(std::memory_order_relaxed))
        : _semaphore(1, spin) {}

    void acquire() { _semaphore.acquire(); }
    bool try_acquire() { return _semaphore.try_acquire(); }
    bool timed_acquire(const time& deadline) { return _semaphore.timed_acquire(deadline); }
    void release() { _semaphore.release(); }
    void release(state& s, bool really) {
        s._mutex = this;
        if (really)
            release();
    }
    void acquire(state&, bool really) {
        if (really)
            acquire();
    }

private:
    timed_semaphore _semaphore;
};

// recursive_mutex again over a timed semaphore. Its shared body went out
// together with the conditions' (see timed_condition), not for a fault of
// its own; keep the two in step.
class BASIC_API timed_recursive_mutex {
public:
    struct state {
        timed_semaphore* _semaphore = nullptr;
        unsigned _depth = 0;
    };

    explicit timed_recursive_mutex(unsigned spin = default_spin.load(std::memory_order_relaxed))
        : _semaphore(1, spin) {}

    void acquire();
    bool try_acquire();
    bool timed_acquire(const time& deadline);
    void release();
    void release(state& s, bool really);
    void acquire(state& s, bool really);

private:
    cacheline _line0;
    std::atomic<unsigned long> _owner{0};
    cacheline _line1;
    unsigned _depth = 0;
    timed_semaphore _semaphore;
};

// Holds a lock for a scope and gives it back on every exit.
template <class Lock>
class scoped_lock {
public:
    explicit scoped_lock(Lock& lock)
        : _lock(lock) {
        _lock.acquire();
        _held = true;
    }
    ~scoped_lock() {
        if (_held)
            _lock.release();
    }
    void release() {
        _held = false;
        _lock.release();
    }
    void acquire() {
        _lock.acquire();
        _held = true;
    }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

private:
    Lock& _lock;
    bool _held = false;
};

} // namespace basic
