// One operating-system thread that runs one function and is then joined.
#pragma once

#include "basic_thread_function.hpp"
#include "basic_time.hpp"

#include <pthread.h>

namespace basic {

class BASIC_API thread_base {
public:
    static constexpr size_t default_stack_size = 0x80000;

    explicit thread_base(size_t stack_size = default_stack_size);
    // A thread still running is detached: it ends on its own and its
    // resources go back to the system then.
    ~thread_base();
    thread_base(const thread_base&) = delete;
    thread_base& operator=(const thread_base&) = delete;

    void schedule(thread_function& f);
    // Starts the thread; returns once it has read its function.
    void release();
    void acquire();
    bool try_acquire();
    bool timed_acquire(const time& deadline);
    size_t stack_size() const { return _stack_size; }

private:
    static void* _run(void* start);

    cacheline _line0;
    size_t _stack_size;
    pthread_t _thread{};
    bool _running = false;
    thread_function* _function = nullptr;
};

} // namespace basic
