#include "lumetra/controllers/ControllerCPU.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "dravel/controllers/TaskGroup.h"
#include "pellor/CPUProgressCallback.h"

namespace QEL {

namespace {
// 1 until a progress callback answers false, then 0 for the rest of the
// process: one answer silences the callback for every thread-pool controller.
// Atomic because graphs on several threads may wait at the same time.
std::atomic<std::int32_t> progressFlag{1};
} // namespace

ControllerCPU::~ControllerCPU() = default;

ThreadPoolControllerCPU::~ThreadPoolControllerCPU() = default;

void ThreadPoolControllerCPU::wait() {
    // Only this run's slices: other graphs on the shared pool are not ours to wait for.
    Dravel::TaskGroup* run = currentRun();
    if (!run) return;
    for (;;) {
        const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(100);
        if (run->waitUntil(deadline)) break;
        CPUProgressCallback* callback = CPUProgressCallback::getCPUProgressCallback();
        if (callback && progressFlag.load() != 0) {
            std::int32_t scratch = 0; // the callback may read it before writing
            progressFlag = callback->progress(static_cast<const ThreadID&>(*this), &scratch) ? 1 : 0;
        }
    }
    run->wait(); // rethrows what one of the run's slices threw
}

} // namespace QEL
