// Start and stop of the OpenGL wrapper library.
#pragma once

#include "qel_ogl/ExtensionManager.h"

namespace QEL::OGL {

class Context;

class Library {
public:
    // Reads the capabilities of `context` (made current for the call, the previous
    // context restored), or of the current context when null. Throws
    // QEL::InternalException when already started, QEL::ResourceException when
    // the options require something the context lacks.
    static void initializeExtensionator(const Context* context = nullptr,
                                        const ExtensionManager::InitOptions& options = ExtensionManager::InitOptions());
    // Throws QEL::InternalException "OGL::Extensionator not initialized." when not started.
    static void terminateExtensionator();
    static bool isExtensionatorInitialized();
};

// Starts the library unless it already runs; stops it again when destroyed,
// but only if this object started it and was not released.
class AutoInitializer {
public:
    explicit AutoInitializer(const Context* context = nullptr,
                             const ExtensionManager::InitOptions& options = ExtensionManager::InitOptions());
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;

    void release() { terminate_ = false; }
    bool startedLibrary() const { return started_; }

private:
    bool terminate_ = true;
    bool started_ = false;
};

} // namespace QEL::OGL
