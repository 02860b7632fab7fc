#pragma once
#include <memory>

#include "dravel/controllers/Controller.h"
#include "dravel/controllers/TaskGroup.h"
#include "dravel/controllers/ThreadPool.h"

namespace QEL::Dravel {

// A controller whose re-entrant nodes spread extra runs (row slices) over the
// process-wide worker pool. The graph itself still runs on the caller's thread.
//
// Every run of one node gets its own TaskGroup: reProcess queues into it,
// wait() waits for it and rethrows its first exception, and process(node)
// waits for it on every path before returning, also when the node's own slice
// threw. Two graphs processed on two threads share the pool's threads but
// neither wait for nor receive the errors of each other.
class ThreadPoolController : public Controller {
public:
    ThreadPoolController() = default;
    ~ThreadPoolController() override;

    // Runs the node with a task group of its own (see above).
    void process(Node& node) override;
    using Controller::process;
    // Queues one more run of the node in the group of the run in progress on
    // this thread; outside a run of this controller it runs on the caller.
    void reProcess(Node& node) override;
    // The pool size of the run in progress (fixed for the run), else of the
    // process-wide pool.
    unsigned threadsAvailable() const override;
    // Ends the pass in progress after the running node; its queued slices
    // still finish before process() returns.
    void stop() override;
    // Waits for the run in progress on this thread, then rethrows what one of
    // its tasks threw. Returns at once outside a run.
    void wait() override;

    // The process-wide pool, made on first use with the configured size. The
    // caller shares it: a later resize or shutdown never frees it under him.
    static std::shared_ptr<ThreadPool> getPool();
    // Sets the pool size (0: one per processor the process may run on). Runs
    // in progress finish on the pool they started with.
    static void setNumberOfThreads(unsigned n);
    static unsigned numberOfThreads();
    // Lets go of the pool (library stop); its threads end once the last run
    // using it has finished. The next use makes a new pool.
    static void shutdownPool();

protected:
    // The task group of this controller's run in progress on the calling
    // thread (a worker running one of its tasks counts), or null.
    TaskGroup* currentRun() const;
};

} // namespace QEL::Dravel
