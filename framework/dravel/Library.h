#pragma once

namespace QEL::Dravel {

// Start state of the data-flow library.
class Library {
public:
    static void initialize();
    static bool isInitialized();
    // Stops the worker pool and marks the library stopped.
    static void terminate();
};

// Starts dravel when constructed; stops it when destroyed unless released,
// and only if it was this object that started it.
class AutoInitializer {
public:
    AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;
    ~AutoInitializer();
    void release() { released_ = true; }

private:
    bool started_ = false;
    bool released_ = false;
};

} // namespace QEL::Dravel
