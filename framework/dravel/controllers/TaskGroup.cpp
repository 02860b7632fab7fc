/*
 * Counts the tasks a caller hands to a shared pool, so that it can wait for just those and receive
 * their first exception. run() raises the count and posts a wrapper; the wrapper catches what the
 * task throws and reports to finish(), which wakes the waiters at zero.
 */
#include "dravel/controllers/TaskGroup.h"

#include "dravel/controllers/ThreadPool.h"
#include "dravel/controllers/ThreadPoolController.h"

namespace QEL::Dravel {

TaskGroup::TaskGroup()
    : TaskGroup(ThreadPoolController::getPool()) {}

TaskGroup::TaskGroup(std::shared_ptr<ThreadPool> pool)
    : pool_(std::move(pool)) {}

TaskGroup::~TaskGroup() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

void TaskGroup::run(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before posting, since a worker may finish the task before post() returns and
        // would take the unsigned count below zero.
        ++pending_;
    }
    try {
        pool_->post([this, task = std::move(task)]() mutable {
            std::exception_ptr failure;
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
            // The task's captures go before the waiter may return.
            task = nullptr;
            finish(failure);
        });
    } catch (...) {
        // No worker will report this task, so its count is taken back here; the caller gets the
        // exception directly, not through wait().
        finish(nullptr);
        throw;
    }
}

void TaskGroup::finish(std::exception_ptr failure) {
    // Notified under the lock: once the waiter sees zero it may destroy the
    // group, so nothing here touches it after the unlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure && !error_) error_ = std::move(failure);
    if (--pending_ == 0) done_.notify_all();
}

void TaskGroup::wait() {
    std::exception_ptr e;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        // Swapping leaves error_ empty, so a second wait() does not rethrow and the group can take
        // new tasks.
        std::swap(e, error_);
    }
    if (e) std::rethrow_exception(e);
}

bool TaskGroup::waitUntil(std::chrono::system_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_until(lock, deadline, [this] { return pending_ == 0; });
}

unsigned TaskGroup::numberOfThreads() const {
    return pool_->numberOfThreads();
}

} // namespace QEL::Dravel
