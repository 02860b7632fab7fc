/*
 * Runs functions on pooled system threads, so a new one is started only when no idle one fits.
 * thread::release borrows an element from the process-wide group, gives it the function and sets
 * it going; a successful acquire puts the element back. Inside the element a loop waits on _work,
 * runs the function once and signals _done. Each release needs its own successful acquire before
 * the next release, schedule or the destructor.
 */
#include "basic_thread.hpp"
#include "basic_allocator_group.hpp"
#include "basic_mutex.hpp"

namespace basic {

namespace detail {

thread_function_base::thread_function_base()
    : _work(0), _done(0) {}

void thread_function_base::operator()() {
    allocator_group* group = allocator_group::global();
    // Idle between runs: other threads free into the allocator directly.
    group->deactivate_allocator(false);
    for (;;) {
        _work.acquire();
        // terminate sets the flag before it releases _work, so the wake-up it sends ends the loop
        // here instead of running the last function again.
        if (_terminate)
            break;
        group->activate_allocator();
        try {
            (*_function)();
        } catch (...) {
            BASIC_UNEXPECTED();
        }
        // Done before _done is signalled, so a waiter that sees the run finished finds this
        // thread's allocator already idle.
        group->deactivate_allocator(false);
        _done.release();
    }
    group->activate_allocator();
}

void thread_function_base::terminate() {
    _terminate = true;
    _work.release();
}

thread_element::thread_element(size_t stack_size)
    : _thread_base(stack_size) {
    _thread_base.schedule(_function_base);
    _thread_base.release();
}

thread_element::~thread_element() {
    _function_base.terminate();
    // The join comes before the members go, because the loop still uses _function_base until it
    // returns.
    _thread_base.acquire();
}

thread_element_group* thread_element_group::_global = nullptr;

thread_element_group::thread_element_group()
    : _lock(1, 0) {}

thread_element_group::~thread_element_group() {
    while (!_idle.empty()) {
        thread_element* e = _idle.front();
        _idle.erase(_idle.begin());
        delete e;
    }
}

thread_element* thread_element_group::acquire_element(size_t stack_size) {
    _lock.acquire();
    // Finds the smallest idle stack that is large enough. Asked for 0x10000, it lends a 0x20000
    // stack (a quarter is 0x8000), but not a 0x40000 one, whose quarter is not below 0x10000.
    auto it = _idle.lower_bound(stack_size, [](thread_element* e, size_t s) { return e->thread_base_().stack_size() < s; });
    // Less than four times the stack asked for (written so as not to overflow).
    if (it != _idle.end() && (*it)->thread_base_().stack_size() / 4 < stack_size) {
        thread_element* e = *it;
        _idle.erase(it);
        _lock.release();
        return e;
    }
    _lock.release();
    try {
        return new thread_element(stack_size);
    } catch (...) {
        BASIC_UNEXPECTED();
    }
}

void thread_element_group::release_element(thread_element* e) {
    bool kept = true;
    _lock.acquire();
    try {
        _idle.insert(e, [](thread_element* a, thread_element* b) {
            return a->thread_base_().stack_size() <= b->thread_base_().stack_size();
        });
    } catch (const std::bad_alloc&) {
        // The list could not grow. The element is deleted after the unlock, since its destructor
        // joins a thread.
        kept = false;
    }
    _lock.release();
    if (!kept)
        delete e;
    allocator_group::global()->flush_allocator(false);
}

size_t thread_element_group::size() {
    scoped_lock<semaphore> hold(_lock);
    return _idle.size();
}

} // namespace detail

thread::thread(size_t stack_size)
    : _stack_size(stack_size) {}

thread::~thread() {
    BASIC_ASSURE(_acquired);
}

void thread::schedule(thread_function& f) {
    BASIC_ASSURE(_acquired);
    _function = &f;
}

void thread::release() {
    BASIC_ASSURE(_acquired && _function != 0);
    _element = detail::thread_element_group::global()->acquire_element(_stack_size);
    _element->thread_function_base_().schedule(*_function);
    _element->thread_function_base_().release();
    _acquired = false;
}

void thread::_give_back() {
    _acquired = true;
    // Cleared first, because once in the group the element may be lent to another thread or
    // deleted.
    detail::thread_element* e = _element;
    _element = nullptr;
    detail::thread_element_group::global()->release_element(e);
}

void thread::acquire() {
    BASIC_ASSURE(!_acquired);
    _element->thread_function_base_().acquire();
    _give_back();
}

bool thread::try_acquire() {
    BASIC_ASSURE(!_acquired);
    if (!_element->thread_function_base_().try_acquire())
        return false;
    _give_back();
    return true;
}

bool thread::timed_acquire(const time& deadline) {
    BASIC_ASSURE(!_acquired);
    if (!_element->thread_function_base_().timed_acquire(deadline))
        return false;
    _give_back();
    return true;
}

} // namespace basic
