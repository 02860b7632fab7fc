#pragma once
#include "qel_core/AutoInitializer.h"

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
using AutoInitializer = QEL::BasicAutoInitializer<Library>;

} // namespace QEL::Dravel
