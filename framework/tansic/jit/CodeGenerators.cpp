#include "tansic/jit/MachineCodeLibrary.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tansic/jit/CodeGenerator.h"

namespace QEL {
namespace Tansic {
namespace JIT {

CodeGenerators::CodeGenerators(Tiers tiers) : tiers_(tiers) {}

CodeGenerators::~CodeGenerators() {
    stop();
}

std::shared_ptr<CodeGenerator> CodeGenerators::take(bool fast) {
    std::unique_lock<std::mutex> lock(mutex_);
    // one being started ahead is nearer done than a new one (but not on the
    // thread that would start it)
    const bool own = threadId_ == std::this_thread::get_id();
    changed_.wait(lock, [&] { return !idle_[fast].empty() || starting_[fast] == 0 || own; });
    if (idle_[fast].empty())
        return nullptr;
    std::shared_ptr<CodeGenerator> g = std::move(idle_[fast].back());
    idle_[fast].pop_back();
    return g;
}

void CodeGenerators::giveBack(std::shared_ptr<CodeGenerator> generator) {
    if (!generator)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool fast = generator->fast;
    idle_[fast].push_back(std::move(generator));
    changed_.notify_all();
}

void CodeGenerators::startInBackground() {
    const bool fast = tiers_ != Tiers::Optimised;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        ++starting_[fast];
    }
    inBackground([this, fast] {
        std::shared_ptr<CodeGenerator> g;
        try {
            g = std::make_shared<CodeGenerator>(fast);
            warmUp(g);
        } catch (const std::exception& ex) {
            std::cerr << "tansic: no code generator started ahead: " << ex.what() << "\n";
            g.reset();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (g)
            idle_[fast].push_back(std::move(g));
        starting_[fast] = std::max(0, starting_[fast] - 1);
        changed_.notify_all();
    }, true);
}

void CodeGenerators::inBackground(std::function<void()> job, bool waitedFor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
        return;
    jobs_.push_back({std::move(job), waitedFor});
    if (!thread_.joinable()) {
        thread_ = std::thread(&CodeGenerators::work, this);
        threadId_ = thread_.get_id();
    }
    changed_.notify_all();
}

void CodeGenerators::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (jobs_.empty() && !busy_) || stopped_; });
}

void CodeGenerators::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        jobs_.clear();
        // a start dropped before it began is waited for by nobody
        starting_[0] = starting_[1] = 0;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    // a thread started later may get the joined one's id
    std::lock_guard<std::mutex> lock(mutex_);
    threadId_ = std::thread::id();
}

void CodeGenerators::work() {
    pthread_setname_np(pthread_self(), "tansic codegen");
    bool yielding = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty() || stopped_; });
        if (stopped_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        if (!job.waitedFor && !yielding) {
            // Nobody waits for this work (the optimised code taking over): it
            // yields to the program's threads, a frame run with the fast code
            // or a compilation a user waits for. A generator started ahead is
            // waited for by the first compilation: that runs before, at the
            // program's priority. (A thread cannot take its priority back.)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
            yielding = true;
        }
        try {
            job.run();
        } catch (const std::exception& ex) {
            std::cerr << "tansic: work of the code generators failed: " << ex.what() << "\n";
        }
        job.run = nullptr; // what it holds goes before the thread is idle
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
