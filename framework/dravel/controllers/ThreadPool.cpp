#include "dravel/controllers/ThreadPool.h"

namespace QEL::Dravel {

ThreadPool::ThreadPool(unsigned numberOfThreads) {
    if (numberOfThreads == 0) numberOfThreads = 1;
    workers_.reserve(numberOfThreads);
    for (unsigned i = 0; i < numberOfThreads; ++i) workers_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    workAvailable_.notify_one();
}

bool ThreadPool::waitIdleUntil(std::chrono::system_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return tasks_.empty() && busy_ == 0; });
}

void ThreadPool::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && busy_ == 0; });
}

void ThreadPool::rethrowTaskException() {
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(e, error_);
    }
    if (e) std::rethrow_exception(e);
}

void ThreadPool::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return; // stopping with nothing left
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !error_) error_ = failure;
        --busy_;
        if (tasks_.empty() && busy_ == 0) idle_.notify_all();
    }
}

} // namespace QEL::Dravel
