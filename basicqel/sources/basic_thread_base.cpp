/*
 * Starts and joins one system thread per run. release hands the new thread a record on its own
 * stack and waits until _run has copied the function pointer out; _run then brackets the function
 * with taking and giving back the thread's allocator. _running is true from a release until a
 * successful acquire: schedule and release demand that it is false, the acquires that it is true.
 */
#include "basic_thread_base.hpp"
#include "basic_allocator_group.hpp"
#include "basic_semaphore.hpp"

#include <cerrno>
#include <ctime>

namespace basic {

namespace {

struct start_record {
    thread_base* self;
    thread_function* function;
    semaphore* started;
};

// The smallest stack given to the system: below it, thread start-up and the
// sanitizers' run-time do not fit.
constexpr size_t smallest_stack = 0x10000;

} // namespace

thread_base::thread_base(size_t stack_size)
    : _stack_size(stack_size) {}

thread_base::~thread_base() {
    // A thread released but not acquired is detached, so the destructor does not wait for it.
    if (_running)
        pthread_detach(_thread);
}

void thread_base::schedule(thread_function& f) {
    BASIC_ASSURE_TEXT(!_running, "_thread == 0");
    _function = &f;
}

void* thread_base::_run(void* p) {
    start_record* start = static_cast<start_record*>(p);
    // Copied before the signal: afterwards release may return, and the record on its stack is
    // gone.
    thread_function* f = start->function;
    start->started->release();
    try {
        allocator_group* group = allocator_group::global();
        group->acquire_allocator();
        (*f)();
        group->release_allocator();
    } catch (...) {
        BASIC_UNEXPECTED();
    }
    return nullptr;
}

void thread_base::release() {
    BASIC_ASSURE_TEXT(!_running && _function != nullptr, "_thread == 0 && _function != 0");
    semaphore started(0, default_spin.load(std::memory_order_relaxed));
    allocator_group::global();
    start_record start{this, _function, &started};
    pthread_attr_t attr;
    BASIC_ASSURE(pthread_attr_init(&attr) == 0);
    // Rounds up to whole 4096-byte units, with a floor: 0x4000 becomes 0x10000, and 0x10001
    // becomes 0x11000.
    const size_t stack = _stack_size < smallest_stack ? smallest_stack : (_stack_size + 0xFFF) & ~size_t(0xFFF);
    BASIC_ASSURE(pthread_attr_setstacksize(&attr, stack) == 0);
    const int created = pthread_create(&_thread, &attr, _run, &start);
    pthread_attr_destroy(&attr);
    BASIC_ASSURE_TEXT(created == 0, "_thread != 0");
    _running = true;
    started.acquire();
}

void thread_base::acquire() {
    BASIC_ASSURE_TEXT(_running, "_thread != 0");
    BASIC_ASSURE(pthread_join(_thread, nullptr) == 0);
    _running = false;
}

bool thread_base::try_acquire() {
    BASIC_ASSURE_TEXT(_running, "_thread != 0");
    const int r = pthread_tryjoin_np(_thread, nullptr);
    if (r == EBUSY)
        return false;
    BASIC_ASSURE(r == 0);
    _running = false;
    return true;
}

bool thread_base::timed_acquire(const time& deadline) {
    BASIC_ASSURE_TEXT(_running, "_thread != 0");
    for (;;) {
        // The subtraction is unsigned so that it wraps instead of overflowing; the sign of the
        // result tells whether the deadline has passed. Then one last try still joins a thread
        // that has ended.
        const int64_t remaining = int64_t(uint64_t(deadline.value()) - uint64_t(time::now().value()));
        if (remaining <= 0)
            return try_acquire();
        const unsigned long ms = wait_milliseconds(remaining);
        timespec at;
        clock_gettime(CLOCK_REALTIME, &at);
        at.tv_sec += time_t(ms / 1000);
        at.tv_nsec += long(ms % 1000) * 1000000L;
        if (at.tv_nsec >= 1000000000L) {
            at.tv_nsec -= 1000000000L;
            ++at.tv_sec;
        }
        const int r = pthread_timedjoin_np(_thread, nullptr, &at);
        if (r == 0) {
            _running = false;
            return true;
        }
        BASIC_ASSURE(r == ETIMEDOUT || r == EINTR);
    }
}

} // namespace basic
