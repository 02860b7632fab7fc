/*
 * Reports the calling thread's identifier, the processor counts and the affinities, and changes
 * the affinities, all through Linux calls. An affinity is a 64-bit mask with bit i for processor
 * i, so processors from 64 on have no bit; to_mask and to_set convert from and to the system's
 * set. The setters first cut a mask down to system_affinity and return false if nothing is left.
 */
#include "basic_thread_support.hpp"
#include "basic_time.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace basic {

namespace {

__attribute__((tls_model("initial-exec"))) thread_local unsigned long cached_tid = 0;

uint64_t to_mask(const cpu_set_t& set) {
    uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set))
            m |= uint64_t(1) << i;
    return m;
}

cpu_set_t to_set(uint64_t m) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned i = 0; i < 64; ++i)
        if (m & (uint64_t(1) << i))
            CPU_SET(i, &set);
    return set;
}

} // namespace

unsigned long thread_support::thread_identifier() {
    unsigned long id = cached_tid;
    if (__builtin_expect(id == 0, 0))
        cached_tid = id = static_cast<unsigned long>(syscall(SYS_gettid));
    return id;
}

void thread_support::yield() {
    sched_yield();
}

void thread_support::timed_yield(const time& deadline) {
    // The sleep is repeated until the clock has reached the deadline, so a
    // signal or a coarse sleep never ends it early.
    for (;;) {
        const int64_t remaining = int64_t(uint64_t(deadline.value()) - uint64_t(time::now().value()));
        if (remaining <= 0)
            return;
        // At least 1, because the milliseconds are rounded up, so the loop does not spin through a
        // short remainder.
        const unsigned long ms = wait_milliseconds(remaining);
        timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

unsigned thread_support::processors() {
    const int n = get_nprocs_conf();
    return n > 0 ? unsigned(n) : 1u;
}

uint64_t thread_support::system_affinity() {
    const unsigned n = processors();
    // Shifting a 64-bit value by 64 is undefined, hence the separate case; 4 processors give 0xF.
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

unsigned thread_support::available_processors() {
    return unsigned(__builtin_popcountll(process_affinity()));
}

uint64_t thread_support::process_affinity() {
    cpu_set_t set;
    // The call takes a thread's identifier; the process's own is that of its main thread, so this
    // reads the main thread's mask.
    BASIC_ASSURE(sched_getaffinity(getpid(), sizeof set, &set) == 0);
    return to_mask(set) & system_affinity();
}

bool thread_support::process_affinity(uint64_t mask) {
    mask &= system_affinity();
    if (mask == 0)
        return false;
    const cpu_set_t set = to_set(mask);
    // Linux keeps a mask per thread: the process's is that of all its threads.
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return sched_setaffinity(0, sizeof set, &set) == 0;
    bool ok = true;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const pid_t tid = pid_t(std::strtol(e->d_name, nullptr, 10));
        // ESRCH means the thread ended after it was listed, which is no failure. After other
        // errors the remaining threads are still tried.
        if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH)
            ok = false;
    }
    closedir(dir);
    return ok;
}

uint64_t thread_support::thread_affinity() {
    cpu_set_t set;
    BASIC_ASSURE(pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0);
    const uint64_t affinity = to_mask(set);
    BASIC_ASSURE(affinity != 0);
    return affinity;
}

bool thread_support::thread_affinity(uint64_t mask) {
    mask &= system_affinity();
    if (mask == 0)
        return false;
    const cpu_set_t set = to_set(mask);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

unsigned thread_support::first_available_processor() {
    const uint64_t m = process_affinity();
    // Counting the trailing zeros of 0 is undefined, hence the test; a mask of 0xC gives 2.
    return m ? unsigned(__builtin_ctzll(m)) : 0u;
}

} // namespace basic
