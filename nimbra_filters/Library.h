#pragma once
// Start and stop of nimbra_filters: the prerequisite checks, the native node
// kinds and the built-in kernels registered with the node registry.
#include <atomic>

namespace QEL::NimbraFilters {

class Library {
public:
    // Checks that the OpenGL wrapper, dravel, tansic and lumetra run (in this
    // order; InternalException naming the first one missing), registers the
    // native node kinds, then compiles and registers the built-in kernels.
    // Registering is not undone by a later failure, nor by terminate: the
    // registry keeps node kinds until lumetra's stop clears it.
    static void initialize();
    static void terminate();
    static bool isInitialized();

private:
    // The library's own start state, read from any thread.
    static std::atomic<bool> isInitialized_;
};

// Starts the library unless it runs; stops it when destroyed unless released,
// also when someone else started it.
class AutoInitializer {
public:
    AutoInitializer();
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;
    void release() { owning_ = false; }

private:
    bool owning_ = true;
};

} // namespace QEL::NimbraFilters
