/*
 * Runs queued functions on a fixed set of workers that share a space budget. schedule queues an
 * item and wakes one worker; a worker takes the first item that fits the space left, charges it,
 * runs it unlocked and gives the space back. _lock guards the queue, the space left and the
 * concluded flag. conclude lets the workers empty the queue and leave; the acquire that joins the
 * last of them clears the flag, so the group can be released again.
 */
#include "basic_thread_group.hpp"
#include "basic_allocator_group.hpp"

#include <new>

namespace basic {

namespace detail {

// The first item, in queue order, whose space fits what is left: a
// lower-bound search, since the queue is ordered by decreasing space.
thread_group_queue::iterator thread_group_function_base::find_element() {
    // With spaces 5, 3 and 1 queued and 3.5 left, 5 is passed over and the item of 3 is taken.
    return _queue.lower_bound(_space, [](const thread_group_item& item, double space) { return item.third > space; });
}

void thread_group_function_base::operator()() {
    allocator_group* group = allocator_group::global();
    group->deactivate_allocator(true);
    _lock.acquire();
    for (;;) {
        if (_queue.empty()) {
            // Looked at only when the queue is empty, so items queued before conclude still run.
            if (_concluded)
                break;
            _condition.wait(_lock);
            continue;
        }
        auto it = find_element();
        if (it == _queue.end()) {
            _condition.wait(_lock);
            continue;
        }
        group->activate_allocator();
        // Copied, because erase ends the queued item's life and its space is needed again after
        // the run.
        const thread_group_item item = *it;
        _queue.erase(it);
        _space -= item.third;
        _lock.release();
        try {
            (*item.first)();
        } catch (...) {
            BASIC_UNEXPECTED();
        }
        group->deactivate_allocator(true);
        _lock.acquire();
        _space += item.third;
        _lock.release();
        // Freed space may let waiting workers start; space 0 frees nothing.
        if (item.third != 0)
            _condition.release_all();
        _lock.acquire();
    }
    _lock.release();
    group->activate_allocator();
}

} // namespace detail

// One worker per available processor. The budget is 0, so schedule accepts only items of space 0.
thread_group::thread_group(size_t stack_size)
    : _threads(thread_support::available_processors()), _stack_size(stack_size), _acquired(_threads), _space(0), _budget(0) {}

thread_group::thread_group(unsigned threads, double space, size_t stack_size)
    : _threads(threads), _stack_size(stack_size), _acquired(threads), _space(space), _budget(space) {
    BASIC_ASSURE(_threads != 0 && space >= 0);
}

thread_group::~thread_group() {
    BASIC_ASSURE(_acquired == _threads);
    _destruct();
}

void thread_group::schedule(thread_function& f, double time_, double space_) {
    // Checked against the space given at construction: the budget left
    // changes while items run, and an item above the whole space never runs.
    BASIC_ASSURE(time_ > 0 && space_ >= 0 && space_ <= _budget);
    _lock.acquire();
    if (_concluded) {
        _lock.release();
        BASIC_ASSURE(!_concluded);
    }
    try {
        _queue.insert(detail::thread_group_item{&f, time_, space_});
    } catch (...) {
        _lock.release();
        throw;
    }
    _lock.release();
    _condition.release_one();
}

void thread_group::_build() {
    void* functions = nullptr;
    void* threads = nullptr;
    void* joined = nullptr;
    try {
        functions = allocator_support::allocate(sizeof(detail::thread_group_function_base) * _threads);
        threads = allocator_support::allocate(sizeof(thread) * _threads);
        joined = allocator_support::allocate(sizeof(bool) * _threads);
    } catch (...) {
        allocator_support::deallocate(functions);
        allocator_support::deallocate(threads);
        allocator_support::deallocate(joined);
        throw;
    }
    // Set only after all three allocations succeeded: a failure leaves _function null, and the
    // next release builds again.
    _function = static_cast<detail::thread_group_function_base*>(functions);
    _thread = static_cast<thread*>(threads);
    _joined = static_cast<bool*>(joined);
    for (unsigned i = 0; i < _threads; ++i) {
        new (&_function[i]) detail::thread_group_function_base(_lock, _condition, _space, _concluded, _queue);
        new (&_thread[i]) thread(_stack_size);
        _joined[i] = true;
    }
}

void thread_group::_destruct() {
    _acquired = 0;
    if (_function) {
        for (unsigned i = 0; i < _threads; ++i) {
            _thread[i].~thread();
            _function[i].~thread_group_function_base();
        }
    }
    allocator_support::deallocate(_function);
    allocator_support::deallocate(_thread);
    allocator_support::deallocate(_joined);
    _function = nullptr;
    _thread = nullptr;
    _joined = nullptr;
    _acquired = _threads;
}

void thread_group::release() {
    BASIC_ASSURE(_acquired == _threads);
    if (!_function)
        _build();
    for (unsigned i = 0; i < _threads; ++i) {
        _thread[i].schedule(_function[i]);
        _thread[i].release();
        _joined[i] = false;
        --_acquired;
    }
}

void thread_group::conclude() {
    _lock.acquire();
    if (_concluded) {
        _lock.release();
        BASIC_ASSURE(!_concluded);
    }
    // Set under the lock, which a worker holds from its look at the flag until it waits, so the
    // wake-up below cannot be missed.
    _concluded = true;
    _lock.release();
    _condition.release_all();
}

// Joins in index order and stops at the first worker that is not finished. If workers 0 and 1 of 4
// are joined and 2 is not ready, _acquired becomes 2 and the next call goes on at 2.
template <class Join>
bool thread_group::_join(Join join) {
    BASIC_ASSURE(_function != 0 && _acquired != _threads);
    for (unsigned i = 0; i < _threads; ++i) {
        if (_joined[i])
            continue;
        if (!join(_thread[i]))
            return false;
        _joined[i] = true;
        ++_acquired;
    }
    _lock.acquire();
    // Cleared only now, since a worker must see the flag to leave its loop.
    _concluded = false;
    _lock.release();
    return true;
}

void thread_group::acquire() {
    _join([](thread& t) {
        t.acquire();
        return true;
    });
}

bool thread_group::try_acquire() {
    return _join([](thread& t) { return t.try_acquire(); });
}

bool thread_group::timed_acquire(const time& deadline) {
    return _join([&](thread& t) { return t.timed_acquire(deadline); });
}

// Drops the items still waiting; those already taken by a worker run on.
void thread_group::clear() {
    _lock.acquire();
    if (_concluded) {
        _lock.release();
        BASIC_ASSURE(!_concluded);
    }
    _queue.clear();
    _lock.release();
}

} // namespace basic
