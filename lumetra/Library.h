// Start and stop of lumetra: prerequisite checks, the process-wide texture
// pool and shader manager, the base-library client connection and the node
// table registered with the node librarian.
#pragma once

#include "pellor/VideoMemory.h"
#include "qel_core/AutoInitializer.h"

#include <string>

namespace QEL {

namespace OGL {
class Context;
}

namespace Lumetra {

class Library {
public:
    // Starts the library; a null context selects CPU-only mode. In GPU mode the
    // context must be current. A failed start undoes everything it did.
    static void initialize(OGL::Context* context, const VideoMemory::Configuration& configuration);
    // Stops it and clears the whole node registry (libraries registered later
    // must stop first). In GPU mode makes the start context current.
    static void terminate();
    static bool isInitialized();
    // True when the last start was given no context.
    static bool cpuOnlyMode();

    static std::string lumetraNamespace();
    static std::string ternioNamespace();
    static std::string morvaneVendor();

private:
    static OGL::Context* gpLumetraContext_;
    static bool cpuOnlyMode_;
    static bool isInitialized_;
};

// What AutoInitializer starts: the library, falling back to a CPU-only start
// when the GPU path is refused (ResourceException) and the fallback is allowed.
struct AutoStart {
    static bool isInitialized() { return Library::isInitialized(); }
    static void initialize(OGL::Context* context, const VideoMemory::Configuration& configuration,
                           bool allowCPUOnlyFallback);
    static void terminate() { Library::terminate(); }
};

// Starts the library unless it already runs. Stops it when destroyed, but only
// if this object started it and was not released.
class AutoInitializer : public QEL::BasicAutoInitializer<AutoStart> {
public:
    using BasicAutoInitializer::BasicAutoInitializer;
    // True when this object started the library with a context. False when it
    // fell back to CPU-only mode or found the library already started.
    bool gpuMode() const { return startedLibrary() && !Library::cpuOnlyMode(); }
};

} // namespace Lumetra
} // namespace QEL
