// Start and stop of lumetra: prerequisite checks, the process-wide texture
// pool and shader manager, the base-library client connection and the node
// table registered with the node librarian.
#pragma once

#include "pellor/VideoMemory.h"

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

// Starts the library unless it already runs, falling back to a CPU-only start
// when the GPU path is refused and the fallback is allowed. Stops it when
// destroyed, but only if this object started it and was not released.
class AutoInitializer {
public:
    AutoInitializer(OGL::Context* context, const VideoMemory::Configuration& configuration,
                    bool allowCPUOnlyFallback);
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;

    void release() { terminateOnDestruction_ = false; }
    // True when this object started the library with a context. False when it
    // fell back to CPU-only mode or found the library already started.
    bool gpuMode() const { return gpuMode_; }

private:
    bool terminateOnDestruction_ = false;
    bool gpuMode_ = false;
};

} // namespace Lumetra
} // namespace QEL
