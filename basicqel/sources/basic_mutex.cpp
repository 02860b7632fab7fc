/*
 * Implements recursive mutexes, plain and timed, over a semaphore that only the outermost acquire
 * takes. _owner holds the holder's thread identifier, or 0 when free, and _depth counts the nested
 * acquires; the semaphore guards both. The state overloads set the whole depth aside and restore
 * it later, so a holder can give up the lock at any nesting level.
 */
#include "basic_mutex.hpp"

namespace basic {

namespace {

template <class Owner>
void check_holder(const Owner& owner, unsigned long id) {
    if (owner.load(std::memory_order_relaxed) != id)
        not_held(__FILE__, __LINE__);
}

} // namespace

// Only the holder can find its own identifier in _owner, so reading it
// without a lock is safe.

void recursive_mutex::acquire() {
    const unsigned long id = thread_support::thread_identifier();
    if (_owner.load(std::memory_order_relaxed) != id) {
        _semaphore.acquire();
        _owner.store(id, std::memory_order_relaxed);
    }
    // A result of 0 means the counter wrapped and no longer matches the releases owed. The
    // increment sits inside the assertion, so BASIC_ASSURE has to evaluate its argument in every
    // build.
    BASIC_ASSURE(++_depth != 0);
}

bool recursive_mutex::try_acquire() {
    const unsigned long id = thread_support::thread_identifier();
    if (_owner.load(std::memory_order_relaxed) != id && !_semaphore.try_acquire())
        return false;
    BASIC_ASSURE(++_depth != 0);
    _owner.store(id, std::memory_order_relaxed);
    return true;
}

void recursive_mutex::release() {
    check_holder(_owner, thread_support::thread_identifier());
    if (--_depth == 0) {
        // Cleared before the semaphore is released; afterwards this store could wipe out the next
        // holder's identifier.
        _owner.store(0, std::memory_order_relaxed);
        _semaphore.release();
    }
}

// Gives up all levels at once: a depth of 3 goes into s and _depth becomes 0. With really false
// the semaphore stays taken.
void recursive_mutex::release(state& s, bool really) {
    check_holder(_owner, thread_support::thread_identifier());
    s._semaphore = &_semaphore;
    s._depth = _depth;
    _owner.store(0, std::memory_order_relaxed);
    _depth = 0;
    if (really)
        _semaphore.release();
}

// With really false the calling thread must already hold the semaphore, since owner and depth are
// overwritten unchecked.
void recursive_mutex::acquire(state& s, bool really) {
    if (really)
        _semaphore.acquire();
    _owner.store(thread_support::thread_identifier(), std::memory_order_relaxed);
    _depth = s._depth;
}

void timed_recursive_mutex::acquire() {
    const unsigned long id = thread_support::thread_identifier();
    if (_owner.load(std::memory_order_relaxed) != id) {
        _semaphore.acquire();
        _owner.store(id, std::memory_order_relaxed);
    }
    BASIC_ASSURE(++_depth != 0);
}

bool timed_recursive_mutex::try_acquire() {
    const unsigned long id = thread_support::thread_identifier();
    if (_owner.load(std::memory_order_relaxed) != id && !_semaphore.try_acquire())
        return false;
    BASIC_ASSURE(++_depth != 0);
    _owner.store(id, std::memory_order_relaxed);
    return true;
}

// A nested acquire by the holder succeeds even after the deadline, because the semaphore is not
// touched.
bool timed_recursive_mutex::timed_acquire(const time& deadline) {
    const unsigned long id = thread_support::thread_identifier();
    if (_owner.load(std::memory_order_relaxed) != id && !_semaphore.timed_acquire(deadline))
        return false;
    BASIC_ASSURE(++_depth != 0);
    _owner.store(id, std::memory_order_relaxed);
    return true;
}

void timed_recursive_mutex::release() {
    check_holder(_owner, thread_support::thread_identifier());
    if (--_depth == 0) {
        _owner.store(0, std::memory_order_relaxed);
        _semaphore.release();
    }
}

void timed_recursive_mutex::release(state& s, bool really) {
    check_holder(_owner, thread_support::thread_identifier());
    s._semaphore = &_semaphore;
    s._depth = _depth;
    _owner.store(0, std::memory_order_relaxed);
    _depth = 0;
    if (really)
        _semaphore.release();
}

void timed_recursive_mutex::acquire(state& s, bool really) {
    if (really)
        _semaphore.acquire();
    _owner.store(thread_support::thread_identifier(), std::memory_order_relaxed);
    _depth = s._depth;
}

} // namespace basic
