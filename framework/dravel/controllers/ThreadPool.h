#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QEL::Dravel {

// Fixed set of worker threads running queued tasks. The pool keeps no errors
// and offers no per-caller wait: work is handed out through a TaskGroup, which
// owns its waiting and its first exception. Tasks posted here directly must not
// throw.
class ThreadPool {
public:
    explicit ThreadPool(unsigned numberOfThreads);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Runs what is still queued, then joins the threads.
    ~ThreadPool();

    unsigned numberOfThreads() const { return static_cast<unsigned>(workers_.size()); }
    void post(std::function<void()> task);

    // True when no task is pending or running; waits at most until the deadline.
    bool waitIdleUntil(std::chrono::system_clock::time_point deadline);

    // True on one of this pool's worker threads.
    bool isWorkerThread() const;

    // Processors this process may run on (its CPU affinity), at least 1.
    static unsigned usableProcessors();

private:
    void run() noexcept;

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace QEL::Dravel
