#include "qel_core/ThreadID.h"

#include <ostream>
#include <pthread.h>

namespace QEL {

ThreadID::ThreadID()
    : id_(static_cast<std::uintptr_t>(pthread_self())) {}

std::ostream& operator<<(std::ostream& os, const ThreadID& t) {
    return os << "thread " << t.id();
}

} // namespace QEL
