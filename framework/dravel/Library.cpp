#include "dravel/Library.h"

#include <atomic>

#include "dravel/controllers/ThreadPoolController.h"

namespace QEL::Dravel {

namespace {
std::atomic<bool> initialized{false};
}

void Library::initialize() { initialized = true; }

bool Library::isInitialized() { return initialized; }

void Library::terminate() {
    ThreadPoolController::shutdownPool();
    initialized = false;
}

AutoInitializer::AutoInitializer() {
    if (!Library::isInitialized()) {
        Library::initialize();
        started_ = true;
    }
}

AutoInitializer::~AutoInitializer() {
    if (started_ && !released_) Library::terminate();
}

} // namespace QEL::Dravel
