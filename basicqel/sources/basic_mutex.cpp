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

namespace detail {

template <class Semaphore>
void recursive_core<Semaphore>::acquire() {
    const unsigned long id = thread_support::thread_identifier();
    if (_owner.load(std::memory_order_relaxed) != id) {
        _semaphore.acquire();
        _owner.store(id, std::memory_order_relaxed);
    }
    BASIC_ASSURE(++_depth != 0);
}

template <class Semaphore>
template <class Take>
bool recursive_core<Semaphore>::take(Take taken) {
    const unsigned long id = thread_support::thread_identifier();
    if (_owner.load(std::memory_order_relaxed) != id && !taken())
        return false;
    BASIC_ASSURE(++_depth != 0);
    _owner.store(id, std::memory_order_relaxed);
    return true;
}

template <class Semaphore>
bool recursive_core<Semaphore>::try_acquire() {
    return take([this] { return _semaphore.try_acquire(); });
}

template <class Semaphore>
void recursive_core<Semaphore>::release() {
    check_holder(_owner, thread_support::thread_identifier());
    if (--_depth == 0) {
        _owner.store(0, std::memory_order_relaxed);
        _semaphore.release();
    }
}

template <class Semaphore>
void recursive_core<Semaphore>::release(state& s, bool really) {
    check_holder(_owner, thread_support::thread_identifier());
    s._semaphore = &_semaphore;
    s._depth = _depth;
    _owner.store(0, std::memory_order_relaxed);
    _depth = 0;
    if (really)
        _semaphore.release();
}

template <class Semaphore>
void recursive_core<Semaphore>::acquire(state& s, bool really) {
    if (really)
        _semaphore.acquire();
    _owner.store(thread_support::thread_identifier(), std::memory_order_relaxed);
    _depth = s._depth;
}

template class recursive_core<semaphore>;
template class recursive_core<timed_semaphore>;

} // namespace detail

bool timed_recursive_mutex::timed_acquire(const time& deadline) {
    return take([&] { return _semaphore.timed_acquire(deadline); });
}

} // namespace basic
