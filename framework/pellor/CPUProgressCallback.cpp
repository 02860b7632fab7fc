/*
 * Holds the installed callback in an atomic pointer, so that replacing it and learning the
 * previous one is a single step.
 */
#include "pellor/CPUProgressCallback.h"

#include <atomic>

namespace QEL {

namespace {
std::atomic<CPUProgressCallback*> gCallback{nullptr};
}

CPUProgressCallback* CPUProgressCallback::getCPUProgressCallback() {
    return gCallback.load();
}

CPUProgressCallback* CPUProgressCallback::setCPUProgressCallback(CPUProgressCallback* callback) {
    return gCallback.exchange(callback);
}

} // namespace QEL
