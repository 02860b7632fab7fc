#pragma once
#include "dravel/controllers/Controller.h"
#include "dravel/controllers/ThreadPool.h"

namespace QEL::Dravel {

// A controller whose re-entrant nodes spread extra runs (row slices) over the
// process-wide worker pool. The graph itself still runs on the caller's thread.
class ThreadPoolController : public Controller {
public:
    ThreadPoolController() = default;
    ~ThreadPoolController() override;

    // Queues one more run of the node on a worker.
    void reProcess(Node& node) override;
    unsigned threadsAvailable() const override;
    void stop() override;
    // Waits until the pool is idle, then rethrows what a worker threw.
    void wait() override;

    // The process-wide pool, made on first use with the configured size.
    static ThreadPool& getPool();
    // Sets the pool size (0: one per hardware thread); waits for the current
    // pool to finish and replaces it.
    static void setNumberOfThreads(unsigned n);
    static unsigned numberOfThreads();
    // Joins the pool's threads (library stop); the next use makes a new pool.
    static void shutdownPool();
};

} // namespace QEL::Dravel
