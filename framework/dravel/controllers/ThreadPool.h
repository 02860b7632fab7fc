#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QEL::Dravel {

// Fixed set of worker threads running queued tasks. The first exception a task
// throws is kept and handed to whoever waits for the pool next, so that a
// failure on a worker reaches the thread that asked for the work.
class ThreadPool {
public:
    explicit ThreadPool(unsigned numberOfThreads);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    unsigned numberOfThreads() const { return static_cast<unsigned>(workers_.size()); }
    void post(std::function<void()> task);

    // True when no task is pending or running; waits at most until the deadline.
    bool waitIdleUntil(std::chrono::system_clock::time_point deadline);
    void waitIdle();
    // Rethrows (once) the first exception a task threw since the last call.
    void rethrowTaskException();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> workers_;
};

} // namespace QEL::Dravel
