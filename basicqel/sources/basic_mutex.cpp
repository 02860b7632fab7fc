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

// The recursive mutexes differ only in their semaphore; these bodies serve
// both and inline into each member, so no call is added.
namespace {

using owner_t = std::atomic<unsigned long>;

template <class Semaphore>
void recursive_acquire(owner_t& owner, unsigned& depth, Semaphore& semaphore) {
    const unsigned long id = thread_support::thread_identifier();
    if (owner.load(std::memory_order_relaxed) != id) {
        semaphore.acquire();
        owner.store(id, std::memory_order_relaxed);
    }
    BASIC_ASSURE(++depth != 0);
}

// taken is the outcome of trying the semaphore; it is asked only when the
// caller does not already hold the mutex.
template <class Take>
bool recursive_take(owner_t& owner, unsigned& depth, Take taken) {
    const unsigned long id = thread_support::thread_identifier();
    if (owner.load(std::memory_order_relaxed) != id && !taken())
        return false;
    BASIC_ASSURE(++depth != 0);
    owner.store(id, std::memory_order_relaxed);
    return true;
}

template <class Semaphore>
void recursive_release(owner_t& owner, unsigned& depth, Semaphore& semaphore) {
    check_holder(owner, thread_support::thread_identifier());
    if (--depth == 0) {
        owner.store(0, std::memory_order_relaxed);
        semaphore.release();
    }
}

template <class State, class Semaphore>
void recursive_save(owner_t& owner, unsigned& depth, Semaphore& semaphore, State& s, bool really) {
    check_holder(owner, thread_support::thread_identifier());
    s._semaphore = &semaphore;
    s._depth = depth;
    owner.store(0, std::memory_order_relaxed);
    depth = 0;
    if (really)
        semaphore.release();
}

template <class State, class Semaphore>
void recursive_restore(owner_t& owner, unsigned& depth, Semaphore& semaphore, const State& s, bool really) {
    if (really)
        semaphore.acquire();
    owner.store(thread_support::thread_identifier(), std::memory_order_relaxed);
    depth = s._depth;
}

} // namespace

void recursive_mutex::acquire() { recursive_acquire(_owner, _depth, _semaphore); }

bool recursive_mutex::try_acquire() {
    return recursive_take(_owner, _depth, [this] { return _semaphore.try_acquire(); });
}

void recursive_mutex::release() { recursive_release(_owner, _depth, _semaphore); }

void recursive_mutex::release(state& s, bool really) { recursive_save(_owner, _depth, _semaphore, s, really); }

void recursive_mutex::acquire(state& s, bool really) { recursive_restore(_owner, _depth, _semaphore, s, really); }

void timed_recursive_mutex::acquire() { recursive_acquire(_owner, _depth, _semaphore); }

bool timed_recursive_mutex::try_acquire() {
    return recursive_take(_owner, _depth, [this] { return _semaphore.try_acquire(); });
}

bool timed_recursive_mutex::timed_acquire(const time& deadline) {
    return recursive_take(_owner, _depth, [&] { return _semaphore.timed_acquire(deadline); });
}

void timed_recursive_mutex::release() { recursive_release(_owner, _depth, _semaphore); }

void timed_recursive_mutex::release(state& s, bool really) { recursive_save(_owner, _depth, _semaphore, s, really); }

void timed_recursive_mutex::acquire(state& s, bool really) { recursive_restore(_owner, _depth, _semaphore, s, really); }

} // namespace basic
