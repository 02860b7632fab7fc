// Start and stop of the compiler library.
#pragma once

namespace QEL {
namespace Tansic {

class Library {
public:
    // Prepares the built-in function table; safe to call more than once.
    static void initialize();
    static void terminate();
    static bool isInitialized();
};

// Starts the library on construction and stops it on destruction unless
// released, so that a failed start-up stops what it started.
class AutoInitializer {
public:
    AutoInitializer();
    ~AutoInitializer();
    void release() { released_ = true; }

private:
    AutoInitializer(const AutoInitializer&);
    AutoInitializer& operator=(const AutoInitializer&);
    bool released_;
};

} // namespace Tansic
} // namespace QEL
