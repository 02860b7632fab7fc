// Start and stop of the OpenGL wrapper library.
#pragma once

#include "qel_core/AutoInitializer.h"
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

// What AutoInitializer starts and stops: the extension manager.
struct ExtensionatorStart {
    static bool isInitialized() { return Library::isExtensionatorInitialized(); }
    static void initialize(const Context* context = nullptr,
                           const ExtensionManager::InitOptions& options = ExtensionManager::InitOptions()) {
        Library::initializeExtensionator(context, options);
    }
    static void terminate() { Library::terminateExtensionator(); }
};

// Starts the library unless it already runs; stops it again when destroyed,
// but only if this object started it and was not released.
using AutoInitializer = QEL::BasicAutoInitializer<ExtensionatorStart>;

} // namespace QEL::OGL
