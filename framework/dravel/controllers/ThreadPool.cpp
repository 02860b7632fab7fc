/*
 * Worker threads take tasks from one queue in posting order and run them outside the lock. One
 * mutex guards the queue, the busy count and the stop flag, on which both condition variables
 * wait.
 */
#include "dravel/controllers/ThreadPool.h"

#include <sched.h>

namespace QEL::Dravel {

ThreadPool::ThreadPool(unsigned numberOfThreads) {
    if (numberOfThreads == 0) numberOfThreads = 1;
    workers_.reserve(numberOfThreads);
    for (unsigned i = 0; i < numberOfThreads; ++i) workers_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up.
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

bool ThreadPool::isWorkerThread() const {
    const std::thread::id self = std::this_thread::get_id();
    for (const std::thread& t : workers_)
        if (t.get_id() == self) return true;
    return false;
}

unsigned ThreadPool::usableProcessors() {
    // hardware_concurrency counts the machine's processors, not those that
    // taskset or a container's cpuset leave us.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

void ThreadPool::run() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return; // stopping with nothing left
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Raised under the same lock as the pop: otherwise waitIdleUntil() could see an empty
        // queue and report idle while this task has yet to run.
        ++busy_;
        lock.unlock();
        task(); // a throwing task ends the process (noexcept): errors go through TaskGroup
        // Destroys the captures while the task still counts as busy, and without the lock, so a
        // capture's destructor may itself post to the pool.
        task = nullptr;
        lock.lock();
        --busy_;
        if (tasks_.empty() && busy_ == 0) idle_.notify_all();
    }
}

} // namespace QEL::Dravel
