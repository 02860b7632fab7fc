#include "basic_semaphore.hpp"

#include <cerrno>
#include <climits>
#include <ctime>

namespace basic {

// Set by the library's start-up; 0 until then, so locks built earlier never poll.
std::atomic<unsigned> default_spin{0};

void set_default_spin(unsigned n) {
    default_spin.store(thread_support::available_processors() == 1 ? 0 : n, std::memory_order_relaxed);
}

unsigned estimate_default_spin() {
    return 1024;
}

void not_held(const char* file, int line) {
    assure_failed("a lock is given back only by the thread that holds it", file, line);
}

namespace detail {

os_semaphore::os_semaphore(unsigned value) {
    BASIC_ASSURE(value <= 0x7FFFFFFFu);
    BASIC_ASSURE(sem_init(&_semaphore, 0, value) == 0);
}

os_semaphore::~os_semaphore() {
    BASIC_ASSURE(sem_destroy(&_semaphore) == 0);
}

void os_semaphore::wait() {
    int r;
    while ((r = sem_wait(&_semaphore)) != 0 && errno == EINTR) {
    }
    BASIC_ASSURE(r == 0);
}

bool os_semaphore::try_wait() {
    for (;;) {
        if (sem_trywait(&_semaphore) == 0)
            return true;
        if (errno == EAGAIN)
            return false;
        BASIC_ASSURE(errno == EINTR);
    }
}

bool os_semaphore::timed_wait(const time& deadline) {
    for (;;) {
        const int64_t remaining = int64_t(uint64_t(deadline.value()) - uint64_t(time::now().value()));
        if (remaining <= 0)
            return try_wait();
        const unsigned long ms = wait_milliseconds(remaining);
        timespec at;
        clock_gettime(CLOCK_REALTIME, &at);
        at.tv_sec += time_t(ms / 1000);
        at.tv_nsec += long(ms % 1000) * 1000000L;
        if (at.tv_nsec >= 1000000000L) {
            at.tv_nsec -= 1000000000L;
            ++at.tv_sec;
        }
        if (sem_timedwait(&_semaphore, &at) == 0)
            return true;
        // A time-out is checked against the library's clock again: the
        // system's clock and the calibrated counter may disagree slightly.
        BASIC_ASSURE(errno == ETIMEDOUT || errno == EINTR);
    }
}

void os_semaphore::post() {
    BASIC_ASSURE(sem_post(&_semaphore) == 0);
}

} // namespace detail

semaphore::semaphore(int value, unsigned spin)
    : _value(value), _spin(spin), _semaphore(0) {
    BASIC_ASSURE(_value >= 0);
}

void semaphore::_poll() {
    detail::pause_hint();
    for (unsigned i = 0; i < _spin; ++i) {
        if (_value.load(std::memory_order_relaxed) > 0)
            break;
        detail::pause_hint();
    }
}

unsigned timed_semaphore::checked(int value) {
    BASIC_ASSURE(value >= 0);
    return unsigned(value);
}

timed_semaphore::timed_semaphore(int value, unsigned)
    : _semaphore(checked(value)) {}

} // namespace basic
