#include "dravel/controllers/ThreadPoolController.h"

#include <memory>
#include <mutex>

#include "dravel/Node.h"

namespace QEL::Dravel {

namespace {

std::mutex poolMutex;
std::unique_ptr<ThreadPool> pool;
unsigned configuredThreads = 0;

unsigned effectiveThreads() {
    if (configuredThreads) return configuredThreads;
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

} // namespace

ThreadPoolController::~ThreadPoolController() = default;

void ThreadPoolController::reProcess(Node& node) {
    Node* n = &node;
    getPool().post([n] { n->reProcess(); });
}

unsigned ThreadPoolController::threadsAvailable() const { return getPool().numberOfThreads(); }

void ThreadPoolController::stop() {
    Controller::stop();
    getPool().waitIdle();
}

void ThreadPoolController::wait() {
    ThreadPool& p = getPool();
    p.waitIdle();
    p.rethrowTaskException();
}

ThreadPool& ThreadPoolController::getPool() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!pool) pool = std::make_unique<ThreadPool>(effectiveThreads());
    return *pool;
}

void ThreadPoolController::setNumberOfThreads(unsigned n) {
    std::lock_guard<std::mutex> lock(poolMutex);
    configuredThreads = n;
    if (pool && pool->numberOfThreads() != effectiveThreads()) {
        pool->waitIdle();
        pool.reset();
    }
}

unsigned ThreadPoolController::numberOfThreads() {
    std::lock_guard<std::mutex> lock(poolMutex);
    return pool ? pool->numberOfThreads() : effectiveThreads();
}

void ThreadPoolController::shutdownPool() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (pool) {
        pool->waitIdle();
        pool.reset();
    }
}

} // namespace QEL::Dravel
