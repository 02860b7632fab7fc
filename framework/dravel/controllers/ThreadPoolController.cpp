#include "dravel/controllers/ThreadPoolController.h"

#include <mutex>

#include "dravel/Node.h"

namespace QEL::Dravel {

namespace {

// The process-wide pool: one set of worker threads for every controller and
// node of the process, as the framework promises. Guarded by poolMutex; users
// hold a shared_ptr so that a reset never frees a pool in use.
std::mutex poolMutex;
std::shared_ptr<ThreadPool> pool;
unsigned configuredThreads = 0;

unsigned effectiveThreads() {
    return configuredThreads ? configuredThreads : ThreadPool::usableProcessors();
}

// The node run this thread is working for: set by process(node) on the
// caller's thread and by every task of the run on a worker. Stacked, since a
// node may run an inner graph of its own.
struct RunScope {
    const ThreadPoolController* controller;
    TaskGroup* group;
    RunScope* outer;
};
thread_local RunScope* tCurrentRun = nullptr;

struct EnterRun {
    RunScope scope;
    EnterRun(const ThreadPoolController* c, TaskGroup* g)
        : scope{c, g, tCurrentRun} { tCurrentRun = &scope; }
    ~EnterRun() { tCurrentRun = scope.outer; }
    EnterRun(const EnterRun&) = delete;
    EnterRun& operator=(const EnterRun&) = delete;
};

} // namespace

ThreadPoolController::~ThreadPoolController() = default;

TaskGroup* ThreadPoolController::currentRun() const {
    for (RunScope* s = tCurrentRun; s; s = s->outer)
        if (s->controller == this) return s->group;
    return nullptr;
}

void ThreadPoolController::process(Node& node) {
    TaskGroup group; // declared first: waits on every path, after the node is done with it
    {
        EnterRun run(this, &group);
        node.process();
    }
    // A node that did not wait itself still hands its workers' failures on,
    // and is reported processed only once its slices are done.
    group.wait();
    makeCallbacks(node);
}

void ThreadPoolController::reProcess(Node& node) {
    TaskGroup* group = currentRun();
    if (!group) {
        node.reProcess();
        return;
    }
    Node* n = &node;
    group->run([this, group, n] {
        EnterRun run(this, group);
        n->reProcess();
    });
}

unsigned ThreadPoolController::threadsAvailable() const {
    if (TaskGroup* group = currentRun()) return group->numberOfThreads();
    return getPool()->numberOfThreads();
}

void ThreadPoolController::stop() {
    Controller::stop();
}

void ThreadPoolController::wait() {
    if (TaskGroup* group = currentRun()) group->wait();
}

std::shared_ptr<ThreadPool> ThreadPoolController::getPool() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!pool) {
        pool = std::shared_ptr<ThreadPool>(new ThreadPool(effectiveThreads()), [](ThreadPool* p) {
            // The last holder may be a task on one of the pool's own threads,
            // which cannot join itself: another thread does it then.
            if (p->isWorkerThread())
                std::thread([p] { delete p; }).detach();
            else
                delete p;
        });
    }
    return pool;
}

void ThreadPoolController::setNumberOfThreads(unsigned n) {
    std::shared_ptr<ThreadPool> old;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        configuredThreads = n;
        if (pool && pool->numberOfThreads() != effectiveThreads()) old.swap(pool);
    }
    // Joined here, outside the lock, unless a run still holds it.
}

unsigned ThreadPoolController::numberOfThreads() {
    std::lock_guard<std::mutex> lock(poolMutex);
    return pool ? pool->numberOfThreads() : effectiveThreads();
}

void ThreadPoolController::shutdownPool() {
    std::shared_ptr<ThreadPool> old;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        old.swap(pool);
    }
}

} // namespace QEL::Dravel
