#include "basic_semaphore.hpp"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The semaphore's sleepers wait on the low half of its 64-bit word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the units must be the first 32 bits of the word");

void wait_while(void* word, uint32_t expected) {
    // EAGAIN (the word changed), EINTR and spurious returns all mean: look again.
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wake_one(void* word) {
    // A private wake-up never reads the memory; after the semaphore is gone
    // it wakes nobody, or another sleeper on reused memory, which checks again.
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace detail

namespace {
uint64_t checked_units(int value) {
    BASIC_ASSURE_TEXT(value >= 0, "_value >= 0");
    return uint64_t(value);
}
} // namespace

semaphore::semaphore(int value, unsigned spin)
    : _value(checked_units(value)), _spin(spin) {}

// Polls for up to _spin pause hints, trying for a unit whenever one shows;
// a unit lost to another thread polls on. The polls thin out (the pauses
// between them double, up to 64) so that waiting threads do not keep pulling
// the counter's line from the thread that holds and gives it back.
// Polling only reads the word.
void semaphore::_acquire_contended() {
    detail::pause_hint();
    unsigned paused = 0, step = 1;
    for (;;) {
        uint64_t v = _value.load(std::memory_order_relaxed);
        while ((v & unit_mask) != 0)
            if (_value.compare_exchange_weak(v, v - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        if (paused >= _spin)
            break;
        for (unsigned k = 0; k < step && paused < _spin; ++k, ++paused)
            detail::pause_hint();
        if (step < 64)
            step *= 2;
    }
    _block();
}

// Counted as a sleeper before the last look at the units, so a release that
// makes a unit visible afterwards also sees the sleeper.
//
// The waking flag stops a run of releases from each entering the kernel while
// one woken thread has not yet run. It is never left set with nobody to act
// on it: a sleeper clears it before it sleeps, and sleeps only while the low
// half still reads "no units, flag clear", so a wake-up that found nobody in
// the kernel makes every counted thread look again. A sleeper that takes a
// unit clears it too, and passes the wake-up on when units and sleepers are
// both left; a woken thread that finds the unit taken by a running one
// sleeps again.
void semaphore::_block() {
    uint64_t v = _value.fetch_add(sleeper, std::memory_order_relaxed) + sleeper;
    for (;;) {
        if ((v & unit_mask) != 0) {
            uint64_t next = (v - sleeper - 1) & ~waking;
            if ((next & unit_mask) != 0 && (next >> 32) != 0)
                next |= waking;
            if (_value.compare_exchange_weak(v, next, std::memory_order_acquire, std::memory_order_relaxed)) {
                if (next & waking)
                    detail::wake_one(&_value);
                return;
            }
            continue;
        }
        if ((v & waking) != 0 && !_value.compare_exchange_weak(v, v & ~waking, std::memory_order_relaxed, std::memory_order_relaxed))
            continue;
        detail::wait_while(&_value, 0);
        v = _value.load(std::memory_order_relaxed);
    }
}

unsigned timed_semaphore::checked(int value) {
    BASIC_ASSURE(value >= 0);
    return unsigned(value);
}

timed_semaphore::timed_semaphore(int value, unsigned)
    : _semaphore(checked(value)) {}

} // namespace basic
