#include "basic_condition.hpp"

namespace basic {

// _queued grows under the gate and shrinks under the internal lock while the
// gate is closed, so the two never race; _released changes under the lock.

condition::condition(unsigned spin)
    : _lock(1, spin), _gate(1, spin), _queue(0, spin) {}

void condition::_acquire_gate() {
    _gate.acquire();
    _queued.fetch_add(1, std::memory_order_acq_rel);
    _gate.release();
}

void condition::_release_gate() {
    _lock.acquire();
    BASIC_ASSURE(_released != 0);
    const bool open = --_released == 0;
    _lock.release();
    if (open)
        _gate.release();
}

void condition::_release_one() {
    _lock.acquire();
    if (_queued.load(std::memory_order_relaxed) == 0) {
        _lock.release();
        return;
    }
    if (++_released == 1)
        _gate.acquire();
    _queued.fetch_sub(1, std::memory_order_acq_rel);
    _lock.release();
    _queue.release();
}

void condition::_release_all() {
    _lock.acquire();
    if (_queued.load(std::memory_order_relaxed) == 0) {
        _lock.release();
        return;
    }
    if (++_released == 1)
        _gate.acquire();
    // Read only now: until the gate closed, waiters could still come in.
    const unsigned n = _queued.exchange(0, std::memory_order_acq_rel);
    _released += n - 1;
    _lock.release();
    for (unsigned i = 0; i < n; ++i)
        _queue.release();
}

// All but _release_gate below repeats condition's: kept apart on purpose
// (see timed_condition in the header).

timed_condition::timed_condition(unsigned spin)
    : _lock(1, spin), _gate(1, spin), _queue(0, spin) {}

void timed_condition::_acquire_gate() {
    _gate.acquire();
    _queued.fetch_add(1, std::memory_order_acq_rel);
    _gate.release();
}

bool timed_condition::_release_gate(bool signalled) {
    _lock.acquire();
    if (_released != 0) {
        if (!signalled && _queued.load(std::memory_order_relaxed) != 0) {
            // Still counted as waiting: withdraw without taking a wake-up.
            _queued.fetch_sub(1, std::memory_order_acq_rel);
            _lock.release();
            return false;
        }
        // A wake-up was given on this waiter's behalf: take it before the
        // count can reach 0. Taken after the lock was given back, the gate
        // could open first and a newly arrived waiter take that wake-up,
        // leaving this one blocked for good. Releasers post without the lock,
        // so waiting for it here cannot stall them.
        if (!signalled)
            _queue.acquire();
        const bool open = --_released == 0;
        _lock.release();
        if (open)
            _gate.release();
        return true;
    }
    // Timed out with no release under way.
    _gate.acquire();
    BASIC_ASSURE(_queued.load(std::memory_order_relaxed) != 0);
    _queued.fetch_sub(1, std::memory_order_acq_rel);
    _lock.release();
    _gate.release();
    return false;
}

void timed_condition::_release_one() {
    _lock.acquire();
    if (_queued.load(std::memory_order_relaxed) == 0) {
        _lock.release();
        return;
    }
    if (++_released == 1)
        _gate.acquire();
    _queued.fetch_sub(1, std::memory_order_acq_rel);
    _lock.release();
    _queue.release();
}

void timed_condition::_release_all() {
    _lock.acquire();
    if (_queued.load(std::memory_order_relaxed) == 0) {
        _lock.release();
        return;
    }
    if (++_released == 1)
        _gate.acquire();
    // Read only now: until the gate closed, waiters could still come in.
    const unsigned n = _queued.exchange(0, std::memory_order_acq_rel);
    _released += n - 1;
    _lock.release();
    for (unsigned i = 0; i < n; ++i)
        _queue.release();
}

barrier::barrier(unsigned capacity, unsigned spin)
    : _lock(1, spin), _capacity(capacity), _queue(0, spin) {}

bool barrier::acquire(bool& last) {
    _lock.acquire();
    const unsigned count = _count.load(std::memory_order_relaxed) + 1;
    _count.store(count, std::memory_order_relaxed);
    last = count == _capacity;
    if (!last) {
        _lock.release();
        _queue.acquire(); // the releasing thread hands the lock over with it
    } else {
        _released = true;
    }
    const bool result = _released;
    const unsigned left = _count.load(std::memory_order_relaxed) - 1;
    _count.store(left, std::memory_order_relaxed);
    if (left != 0) {
        _queue.release();
    } else {
        _released = false;
        _lock.release();
    }
    return result;
}

void barrier::release_all() {
    if (_count.load(std::memory_order_relaxed) == 0)
        return;
    _lock.acquire();
    if (_count.load(std::memory_order_relaxed) != 0)
        _queue.release();
    else
        _lock.release();
}

timed_barrier::timed_barrier(unsigned capacity, unsigned spin)
    : _lock(1, spin), _gate(1, spin), _capacity(capacity), _queue(0, spin) {}

// With the lock held: one thread leaves; the gate stays closed until the
// last one has.
bool timed_barrier::_leave() {
    const unsigned left = _count.load(std::memory_order_relaxed) - 1;
    _count.store(left, std::memory_order_relaxed);
    const bool result = _released;
    if (left != 0) {
        _lock.release();
        _queue.release();
    } else {
        _released = false;
        _lock.release();
        _gate.release();
    }
    return result;
}

bool timed_barrier::acquire(bool& last) {
    _gate.acquire();
    _lock.acquire();
    const unsigned count = _count.load(std::memory_order_relaxed) + 1;
    _count.store(count, std::memory_order_relaxed);
    last = count == _capacity;
    if (!last) {
        _lock.release();
        _gate.release();
        _queue.acquire();
        _lock.acquire();
    } else {
        _released = true;
    }
    return _leave();
}

bool timed_barrier::timed_acquire(bool& last, const time& deadline) {
    if (!_gate.timed_acquire(deadline))
        return false;
    _lock.acquire();
    const unsigned count = _count.load(std::memory_order_relaxed) + 1;
    _count.store(count, std::memory_order_relaxed);
    last = count == _capacity;
    if (!last) {
        _lock.release();
        _gate.release();
        if (!_queue.timed_acquire(deadline)) {
            _lock.acquire();
            const bool result = _released;
            const unsigned left = _count.load(std::memory_order_relaxed) - 1;
            _count.store(left, std::memory_order_relaxed);
            if (result && left == 0) {
                _queue.acquire(); // the wake-up given on this thread's behalf
                _released = false;
                _lock.release();
                _gate.release();
            } else {
                _lock.release();
            }
            last = false;
            return result;
        }
        _lock.acquire();
    } else {
        _released = true;
    }
    return _leave();
}

void timed_barrier::release_all() {
    if (_count.load(std::memory_order_relaxed) == 0)
        return;
    _gate.acquire();
    _lock.acquire();
    if (_count.load(std::memory_order_relaxed) != 0) {
        _lock.release();
        _queue.release();
    } else {
        _lock.release();
        _gate.release();
    }
}

} // namespace basic
