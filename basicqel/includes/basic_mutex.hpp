// Mutexes: plain and recursive, untimed and timed. Each remembers its holder,
// so that a release by a thread that does not hold it ends the process.
#pragma once

#include "basic_semaphore.hpp"

namespace basic {

namespace detail {

// The plain mutexes differ only in their semaphore. All inline: the
// uncontended path is the semaphore's and one store.
template <class Semaphore>
class owned_core {
public:
    void acquire() {
        _semaphore.acquire();
        _owner.store(detail::self(), std::memory_order_relaxed);
    }
    bool try_acquire() { return taken(_semaphore.try_acquire()); }
    void release() {
        if (_owner.load(std::memory_order_relaxed) != detail::self())
            not_held(__FILE__, __LINE__);
        _owner.store(0, std::memory_order_relaxed);
        _semaphore.release();
    }

protected:
    explicit owned_core(unsigned spin) : _semaphore(1, spin) {}

    bool taken(bool ok) {
        if (ok)
            _owner.store(detail::self(), std::memory_order_relaxed);
        return ok;
    }

    Semaphore _semaphore;
    std::atomic<unsigned long> _owner{0};
    cacheline _line0;
};

// The recursive mutexes likewise.
template <class Semaphore>
class BASIC_API recursive_core {
public:
    struct state {
        Semaphore* _semaphore = nullptr;
        unsigned _depth = 0;
    };

    void acquire();
    bool try_acquire();
    void release();
    // Gives the mutex up at any depth, saving the depth in s; the inner
    // semaphore is released only when really is true.
    void release(state& s, bool really);
    // Takes it back at the depth saved in s; the inner semaphore is acquired
    // only when really is true.
    void acquire(state& s, bool really);

protected:
    explicit recursive_core(unsigned spin) : _semaphore(1, spin) {}

    // taken is the outcome of trying the semaphore; it is asked only when
    // the caller does not already hold the mutex.
    template <class Take>
    bool take(Take taken);

    cacheline _line0;
    std::atomic<unsigned long> _owner{0};
    cacheline _line1;
    unsigned _depth = 0;
    Semaphore _semaphore;
};

extern template class recursive_core<semaphore>;
extern template class recursive_core<timed_semaphore>;

} // namespace detail

class BASIC_API mutex : public detail::owned_core<semaphore> {
public:
    explicit mutex(unsigned spin = default_spin.load(std::memory_order_relaxed)) : owned_core(spin) {}
};

class BASIC_API recursive_mutex : public detail::recursive_core<semaphore> {
public:
    explicit recursive_mutex(unsigned spin = default_spin.load(std::memory_order_relaxed)) : recursive_core(spin) {}
};

class BASIC_API timed_mutex : public detail::owned_core<timed_semaphore> {
public:
    struct state {
        timed_mutex* _mutex = nullptr;
    };

    explicit timed_mutex(unsigned spin = default_spin.load(std::memory_order_relaxed)) : owned_core(spin) {}

    using owned_core::acquire;
    using owned_core::release;
    bool timed_acquire(const time& deadline) { return taken(_semaphore.timed_acquire(deadline)); }
    void release(state& s, bool really) {
        s._mutex = this;
        if (really)
            release();
    }
    void acquire(state&, bool really) {
        if (really)
            acquire();
    }
};

class BASIC_API timed_recursive_mutex : public detail::recursive_core<timed_semaphore> {
public:
    explicit timed_recursive_mutex(unsigned spin = default_spin.load(std::memory_order_relaxed))
        : recursive_core(spin) {}

    bool timed_acquire(const time& deadline);
};

// Holds a lock for a scope and gives it back on every exit.
template <class Lock>
class scoped_lock {
public:
    explicit scoped_lock(Lock& lock) : _lock(lock) {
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
