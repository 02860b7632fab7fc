// Start and stop of the compiler library.
#pragma once

#include "qel_core/AutoInitializer.h"

namespace QEL {
namespace Tansic {

class Library {
public:
    // Prepares the built-in function table; safe to call more than once.
    static void initialize();
    static void terminate();
    static bool isInitialized();
};

// Starts the library unless it already runs and stops it on destruction,
// only if this object started it and was not released, so that a failed
// start-up stops what it started.
using AutoInitializer = QEL::BasicAutoInitializer<Library>;

} // namespace Tansic
} // namespace QEL
