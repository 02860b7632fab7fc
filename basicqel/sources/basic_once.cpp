#include "basic_thread_support.hpp"

#include <pthread.h>

namespace basic {

namespace {

// The calls under way, one record on each running caller's stack. The lock
// and condition are constant-initialised, so call_once works before any
// static constructor has run; they are process-wide because once-flags are.
struct running_call {
    const volatile unsigned* flag;
    unsigned long owner;
    running_call* next;
};
pthread_mutex_t once_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t once_done = PTHREAD_COND_INITIALIZER;
running_call* running = nullptr;

unsigned load_flag(volatile unsigned& flag) {
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
}

} // namespace

void call_once(void (*f)(), volatile unsigned& flag) {
    if (load_flag(flag) != 0)
        return;
    const unsigned long me = thread_support::thread_identifier();
    BASIC_ASSURE(pthread_mutex_lock(&once_lock) == 0);
    for (;;) {
        if (load_flag(flag) != 0) {
            pthread_mutex_unlock(&once_lock);
            return;
        }
        running_call* r = running;
        while (r && r->flag != &flag)
            r = r->next;
        if (!r)
            break;
        // The function of this flag calling back into it would wait for itself.
        BASIC_ASSURE_TEXT(r->owner != me, "call_once: nested call for a flag whose function is running");
        BASIC_ASSURE(pthread_cond_wait(&once_done, &once_lock) == 0);
    }
    running_call mine{&flag, me, running};
    running = &mine;
    pthread_mutex_unlock(&once_lock);

    try {
        f();
    } catch (...) {
        BASIC_UNEXPECTED();
    }

    BASIC_ASSURE(pthread_mutex_lock(&once_lock) == 0);
    __atomic_store_n(&flag, 1u, __ATOMIC_RELEASE);
    running_call** p = &running;
    while (*p != &mine)
        p = &(*p)->next;
    *p = mine.next;
    pthread_cond_broadcast(&once_done);
    pthread_mutex_unlock(&once_lock);
}

} // namespace basic
