#include "lumetra/controllers/ControllerCPU.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "pellor/CPUProgressCallback.h"

namespace QEL {

namespace {
// 1 until a progress callback answers false; never reset.
std::atomic<std::int32_t> progressFlag{1};
} // namespace

ControllerCPU::~ControllerCPU() = default;

ThreadPoolControllerCPU::~ThreadPoolControllerCPU() = default;

void ThreadPoolControllerCPU::wait() {
    Dravel::ThreadPool& pool = getPool();
    for (;;) {
        const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(100);
        if (pool.waitIdleUntil(deadline)) break;
        CPUProgressCallback* callback = CPUProgressCallback::getCPUProgressCallback();
        if (callback && progressFlag.load() != 0) {
            std::int32_t scratch;
            progressFlag = callback->progress(static_cast<const ThreadID&>(*this), &scratch) ? 1 : 0;
        }
    }
    pool.rethrowTaskException();
}

} // namespace QEL
