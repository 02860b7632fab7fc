// Runs functions on pooled operating-system threads that stay alive between
// runs and are reused for runs asking for a similar stack size.
#pragma once

#include "basic_allocator_support.hpp"
#include "basic_semaphore.hpp"
#include "basic_skip_list.hpp"
#include "basic_thread_base.hpp"

namespace basic {

namespace detail {

// The worker loop of a pooled thread.
class BASIC_API thread_function_base : public thread_function {
public:
    thread_function_base();
    void operator()() override;

    void schedule(thread_function& f) { _function = &f; }
    void release() { _work.release(); }
    void acquire() { _done.acquire(); }
    bool try_acquire() { return _done.try_acquire(); }
    bool timed_acquire(const time& deadline) { return _done.timed_acquire(deadline); }
    void terminate();

private:
    semaphore _work;
    thread_function* _function = nullptr;
    bool _terminate = false;
    timed_semaphore _done;
};

// One pooled operating-system thread, started at construction and stopped
// and joined at destruction.
class BASIC_API thread_element {
public:
    explicit thread_element(size_t stack_size);
    ~thread_element();
    thread_element(const thread_element&) = delete;
    thread_element& operator=(const thread_element&) = delete;
    thread_function_base& thread_function_base_() { return _function_base; }
    thread_base& thread_base_() { return _thread_base; }
    BASIC_LIBRARY_NEW

private:
    thread_function_base _function_base;
    thread_base _thread_base;
};

// The idle pooled threads, smallest stack first and, among equal stacks,
// the one released last first.
class BASIC_API thread_element_group {
public:
    thread_element_group();
    ~thread_element_group();
    thread_element_group(const thread_element_group&) = delete;
    thread_element_group& operator=(const thread_element_group&) = delete;

    static thread_element_group* global() { return _global; }
    thread_element* acquire_element(size_t stack_size);
    void release_element(thread_element* e);
    size_t size();

    // The process's pool, built by the library's start-up.
    static thread_element_group* _global;

private:
    struct by_stack {
        bool operator()(thread_element* a, thread_element* b) const {
            return a->thread_base_().stack_size() < b->thread_base_().stack_size();
        }
    };

    semaphore _lock;
    skip_list<thread_element*, by_stack> _idle;
};

} // namespace detail

class BASIC_API thread {
public:
    explicit thread(size_t stack_size = thread_base::default_stack_size);
    ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    void schedule(thread_function& f);
    void release();
    void acquire();
    bool try_acquire();
    bool timed_acquire(const time& deadline);
    size_t stack_size() const { return _stack_size; }

private:
    void _give_back();

    cacheline _line0;
    size_t _stack_size;
    bool _acquired = true;
    thread_function* _function = nullptr;
    detail::thread_element* _element = nullptr;
};

} // namespace basic
