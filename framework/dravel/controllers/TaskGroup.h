#pragma once
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace QEL::Dravel {

class ThreadPool;

// The tasks of one piece of work (one node's run) on a shared worker pool.
// Waiting and errors belong to the group, never to the pool: wait() returns
// once every task of this group has finished, whatever other groups still
// have queued, and rethrows this group's first exception only.
//
// The destructor waits too (dropping errors), so no task outlives the data it
// was given on any path out of the scope, also when the caller's own share of
// the work throws:
//
//     TaskGroup slices;                       // on the process-wide pool
//     for (int s = 1; s < n; ++s) slices.run([&, s] { rows(s); });
//     rows(0);                                // may throw: ~TaskGroup waits
//     slices.wait();                          // rethrows a worker's failure
//
// A group keeps its pool alive, so resizing or stopping the process-wide pool
// never frees threads under a running group. Tasks may add tasks to their own
// group; wait() must not be called from a task of the same group.
class TaskGroup {
public:
    // Runs on ThreadPoolController's process-wide pool.
    TaskGroup();
    explicit TaskGroup(std::shared_ptr<ThreadPool> pool);
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    void run(std::function<void()> task);
    // Waits for every task, then rethrows the group's first exception (once).
    void wait();
    // True when every task has finished; waits at most until the deadline and
    // leaves the group's exception for wait().
    bool waitUntil(std::chrono::system_clock::time_point deadline);
    unsigned numberOfThreads() const;

private:
    void finish(std::exception_ptr failure);

    std::shared_ptr<ThreadPool> pool_;
    std::mutex mutex_;
    std::condition_variable done_;
    unsigned pending_ = 0; // tasks run() has handed out and not yet finished
    std::exception_ptr error_;
};

} // namespace QEL::Dravel
