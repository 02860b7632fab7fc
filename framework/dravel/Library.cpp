/*
 * Keeps one atomic process-wide started flag; stopping shuts the worker pool down first and only
 * then clears the flag.
 */
#include "dravel/Library.h"

#include <atomic>

#include "dravel/controllers/ThreadPoolController.h"

namespace QEL::Dravel {

namespace {
std::atomic<bool> initialized{false};
}

void Library::initialize() {
    initialized = true;
}

bool Library::isInitialized() {
    return initialized;
}

void Library::terminate() {
    ThreadPoolController::shutdownPool();
    initialized = false;
}

} // namespace QEL::Dravel
