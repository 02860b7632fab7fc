#pragma once
// Start and stop of nimbra_filters: the prerequisite checks, the native node
// kinds and the built-in kernels registered with the node registry.
#include <atomic>
#include <memory>
#include <mutex>

namespace QEL::Tansic::JIT {
class MachineCodeLibrary;
}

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

    // The machine code the library's CPU kernel nodes share: nodes running
    // the same kernel program for the same pixel formats compile it once.
    // Made by initialize, fast code first with the optimised code taking
    // over from the library's own thread, which starts the first code
    // generator at once. Let go by terminate, which ends that thread (code
    // still in use lives on with its nodes); null while the library is stopped.
    static std::shared_ptr<Tansic::JIT::MachineCodeLibrary> machineCode();

private:
    // The library's own start state, read from any thread.
    static std::atomic<bool> isInitialized_;
    // Part of the start state too: the library is started and stopped as a
    // whole, and its nodes ask for the code from any thread.
    static std::mutex machineCodeMutex_;
    static std::shared_ptr<Tansic::JIT::MachineCodeLibrary> machineCode_;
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
