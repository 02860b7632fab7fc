#pragma once
// The process-wide CPU progress callback. The thread-pool controller calls
// `progress` while it waits for its workers; once an answer is false it is
// not called again in the process. The callback object belongs to whoever
// installs it and must outlive its installation.
#include <cstdint>

#include "qel_core/ThreadID.h"

namespace QEL {

class CPUProgressCallback {
public:
    CPUProgressCallback() {}
    CPUProgressCallback(const CPUProgressCallback&) {}
    CPUProgressCallback& operator=(const CPUProgressCallback&) { return *this; }
    virtual ~CPUProgressCallback() {}

    // Work of `thread` is still running. `scratch` points to a 32-bit value
    // the caller neither sets nor reads. Answer false to stop being asked.
    virtual bool progress(const ThreadID& thread, std::int32_t* scratch) = 0;
    // For the host's own use when it starts a new job; the framework never
    // calls it.
    virtual void reset() = 0;

    // The installed callback, or null.
    static CPUProgressCallback* getCPUProgressCallback();
    // Installs `callback` (null removes it); returns the previous one.
    static CPUProgressCallback* setCPUProgressCallback(CPUProgressCallback* callback);
};

} // namespace QEL
