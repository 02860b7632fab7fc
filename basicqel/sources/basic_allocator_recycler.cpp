/*
 * Runs a background loop that periodically returns part of the global allocator's surplus to the
 * heap, and offers the same on demand. The first release starts the loop through call_once;
 * _acquire raises the stop flag, acquires the thread and only then clears the started flag.
 */
#include "basic_allocator_recycler.hpp"
#include "basic_allocator_group.hpp"
#include "basic_recycler_thread.hpp"

namespace basic {

allocator_recycler* allocator_recycler::_global = nullptr;

void allocator_recycler::recycler_function::operator()() {
    const time period = time::seconds(_period);
    const time tenth = time::seconds(0.1);
    time next = time::now() + period;
    allocator* global = allocator_group::global()->global_allocator();
    if (_stop->load(std::memory_order_acquire))
        return;
    do {
        // Short sleeps let the loop notice a stop request within about a tenth of a second,
        // however long the period.
        thread_support::timed_yield(time::now() + tenth);
        const time now = time::now();
        // With a period of 1 second, next at 10 and now at 12.5, this recycles once and moves next
        // to 13.
        if (now > next) {
            global->recycle(0.3, true);
            // Periods that passed unnoticed are skipped, not caught up.
            while (next < now)
                next += period;
        }
    } while (!_stop->load(std::memory_order_acquire));
}

void allocator_recycler::_release() {
    allocator_recycler* r = _global;
    r->_function._period = r->_period;
    detail::recycler_started.store(true, std::memory_order_release);
    detail::recycler_thread->schedule(r->_function);
    detail::recycler_thread->release();
}

void allocator_recycler::release(double period) {
    allocator_group::global();
    // The loop works with the copy made in _release, so a later call does not change its period.
    _period = period < 1.0 ? 1.0 : period;
    call_once(_release, detail::recycler_once);
}

bool allocator_recycler::started() const {
    return detail::recycler_started.load(std::memory_order_acquire);
}

void allocator_recycler::_acquire() {
    if (!detail::recycler_started.load(std::memory_order_acquire))
        return;
    _stop.store(true, std::memory_order_release);
    detail::recycler_thread->acquire();
    detail::recycler_started.store(false, std::memory_order_release);
}

void allocator_recycler::recycle_capacity(double fraction) {
    allocator_group::global()->global_allocator()->recycle(fraction, false);
}

void allocator_recycler::recycle_minimum_capacity(double fraction) {
    allocator_group::global()->global_allocator()->recycle(fraction, true);
}

} // namespace basic
