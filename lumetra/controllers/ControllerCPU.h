#pragma once
#include "dravel/controllers/Controller.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "lumetra/graph/LumetraController.h"
#include "qel_core/ThreadID.h"

namespace QEL {

// Single-threaded CPU controller.
class ControllerCPU : public Dravel::Controller, public LumetraController {
public:
    ControllerCPU() = default;
    ~ControllerCPU() override;
};

// CPU controller whose re-entrant nodes spread row slices over the worker
// pool; its wait reports progress to the process-wide CPU progress callback.
class ThreadPoolControllerCPU : public Dravel::ThreadPoolController, public LumetraController, public ThreadID {
public:
    ThreadPoolControllerCPU() = default;
    ~ThreadPoolControllerCPU() override;

    // Waits for the slices of the node run in progress on this thread (its
    // task group, not the whole pool) in steps of 100 ms, calling the progress
    // callback between steps until it answers false once (for the whole
    // process); then rethrows what one of those slices threw. Returns at once
    // outside a run.
    void wait() override;
};

} // namespace QEL
