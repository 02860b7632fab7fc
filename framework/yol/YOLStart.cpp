// Start and shutdown, the procedure registry behind the get-address procedure,
// the "YOL" interface and the memory suite.
#include "yol/YOLInternal.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace yol {

State& state() {
    // Allocated on first use; C++ runs the initialiser of a function-local static once even when
    // several threads arrive together.
    static State* s = new State; // never destroyed: see YOLInternal.h
    return *s;
}

void fatal(const char* what) {
    // Printed before the callback runs, so the text is out even if the callback does not return.
    // If it does return, abort() still ends the process.
    std::fprintf(stderr, "YOL fatal error: %s\n", what);
    if (YOLFatalErrorProc proc = state().fatalErrorProc)
        proc();
    std::abort();
}

void bumpUnregisterCounter() {
    State& s = state();
    int32_t next = s.unregisterCounter + 1;
    // Clients read the counter from any thread without YOL's lock: store it atomically.
    __atomic_store_n(&s.unregisterCounter, next == 0 ? 1 : next, __ATOMIC_RELEASE); // never 0: clients rely on it
}

// Overwrites an entry with the same three names and does not move the unregister counter; clients
// replace procedures through registerProcAddress, which does.
void install(const char* interfaceName, const char* selector, const char* procTypeName, void* proc) {
    state().procs[{interfaceName, selector, procTypeName}] = proc;
}

namespace {

// All three names must match, so one selector can exist under several procedure type names. An
// unknown triple and a stopped library both give null.
void* getAddress(const char* interfaceName, const char* selector, const char* procTypeName) {
    if (!interfaceName || !selector || !procTypeName)
        return nullptr;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.starts == 0)
        return nullptr;
    auto it = s.procs.find({interfaceName, selector, procTypeName});
    return it == s.procs.end() ? nullptr : it->second;
}

int32_t registerProcAddress(const char* interfaceName, const char* selector, const char* procTypeName, void* proc) {
    if (!interfaceName || !selector || !procTypeName || !proc)
        return 0;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.starts == 0)
        return 0;
    // A new triple, or the same procedure registered again, changes nothing that clients may have
    // cached, so only a real replacement moves the counter.
    auto [it, inserted] = s.procs.try_emplace({interfaceName, selector, procTypeName}, proc);
    if (!inserted && it->second != proc) {
        // Tables holding the old procedure must reload.
        it->second = proc;
        bumpUnregisterCounter();
    }
    return 1;
}

// Removes the interface's procedures and its method set, and returns how many entries went: three
// procedures and a method set give 4. An unknown name gives 0 and leaves the counter alone.
int32_t unregisterInterface(const char* interfaceName) {
    if (!interfaceName)
        return 0;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    int32_t removed = 0;
    for (auto it = s.procs.begin(); it != s.procs.end();) {
        if (std::get<0>(it->first) == interfaceName) {
            it = s.procs.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    for (auto it = s.methodSets.begin(); it != s.methodSets.end(); ++it) {
        // The method sets are keyed by atom pointer, so the name is compared with each atom's
        // text. Atoms are unique per text, so at most one set matches.
        if (it->first->text == interfaceName) {
            for (const Method& m : it->second.methods) {
                releaseAtom(m.selector);
                releaseAtom(m.procType);
            }
            if (it->second.parent)
                releaseAtom(it->second.parent);
            // Saved first because erase() destroys the map node that holds the key. The iterator
            // is invalid after that, which the break below takes care of.
            YOLStringAtomRef signature = it->first;
            s.methodSets.erase(it);
            releaseAtom(signature);
            ++removed;
            break;
        }
    }
    if (removed)
        bumpUnregisterCounter();
    return removed;
}

// Prints the error without taking over the caller's reference, so the caller still has to release
// it.
void reportError(YOLErrorRef error) {
    if (!error)
        return;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.liveErrors.count(error))
        fatal("ReportError: not a live error");
    std::fprintf(stderr, "YOL error (%s %d): %s\n", error->component->text.c_str(), error->id,
                 error->message->text.c_str());
}

// The state is never destroyed, so clients can keep this address for the whole process and compare
// the value later to notice changes.
const volatile int32_t* getUnregisterCountAddr() {
    return &state().unregisterCounter;
}

int32_t isMultiThreaded() {
    return 1;
}

// Memory suite: every block is known by its size, so a foreign or freed
// pointer is caught instead of corrupting the heap.
void* memAlloc(size_t size) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // A request for 0 bytes still gets a distinct non-null block; the table records 0, and that is
    // what GetBlockSize reports.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    try {
        s.blocks.emplace(block, size);
    } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void memFree(void* block) {
    if (!block)
        return;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.blocks.find(block);
    if (it == s.blocks.end())
        fatal("Free: not a live memory block");
    s.blocks.erase(it);
    std::free(block);
}

void* memRealloc(void* block, size_t size) {
    if (!block)
        return memAlloc(size);
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.blocks.find(block);
    if (it == s.blocks.end())
        fatal("Realloc: not a live memory block");
    // The size is raised to 1 because realloc with size 0 may free the block. The iterator stays
    // usable after the move, as it refers to the table's node and not to the old memory.
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown)
        return nullptr; // the old block stays valid
    // Re-key the same node: no allocation that could fail after the move.
    auto node = s.blocks.extract(it);
    node.key() = grown;
    node.mapped() = size;
    s.blocks.insert(std::move(node));
    return grown;
}

size_t memGetBlockSize(const void* block) {
    if (!block)
        return 0;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.blocks.find(const_cast<void*>(block));
    if (it == s.blocks.end())
        fatal("GetBlockSize: not a live memory block");
    return it->second;
}

void installYOLInterface() {
    install("YOL", "YOLRegisterProcAddress", "YOLRegisterProcAddress",
            reinterpret_cast<void*>(&registerProcAddress));
    install("YOL", "YOLReportError", "YOLReportError", reinterpret_cast<void*>(&reportError));
    install("YOL", "YOLUnregisterInterface", "YOLUnregisterInterface", reinterpret_cast<void*>(&unregisterInterface));
    install("YOL", "YOLGetUnregisterCountAddr", "YOLGetUnregisterCountAddr",
            reinterpret_cast<void*>(&getUnregisterCountAddr));
    install("YOL", "YOLIsMultiThreaded", "YOLIsMultiThreaded", reinterpret_cast<void*>(&isMultiThreaded));
}

} // namespace

void installMemorySuite() {
    install("YOLMemoryInterface", "Alloc", "YOLMemAllocProc", reinterpret_cast<void*>(&memAlloc));
    install("YOLMemoryInterface", "Realloc", "YOLMemReallocProc", reinterpret_cast<void*>(&memRealloc));
    install("YOLMemoryInterface", "Free", "YOLMemFreeProc", reinterpret_cast<void*>(&memFree));
    install("YOLMemoryInterface", "GetBlockSize", "YOLMemGetBlockSizeProc", reinterpret_cast<void*>(&memGetBlockSize));
}

} // namespace yol

extern "C" YOLGetAddressProc YOLStartup(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        YOLFatalErrorProc fatalErrorProc, int32_t) {
    using namespace yol;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Nested starts only raise the count. The tables are filled again when the count rises from 0,
    // because the last shutdown empties them; the core errors survive and are just looked up.
    if (s.starts == 0) {
        installYOLInterface();
        installMemorySuite();
        installErrorSuite();
        installStringSuite();
        installContainerSuite();
        installClientObjectSuites();
        coreError(0); // made once, before anyone can run out of memory
        coreError(1);
    }
    ++s.starts;
    // A later start replaces the callback only if it brings one; null keeps the earlier callback.
    if (fatalErrorProc)
        s.fatalErrorProc = fatalErrorProc;
    return &getAddress;
}

extern "C" int32_t YOLShutdown(void) {
    using namespace yol;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.starts == 0)
        return 0;
    // With two starts, the first shutdown returns 1 and leaves the registry intact; the second
    // returns 0 and clears it. A further call also returns 0, without going negative.
    if (--s.starts == 0) {
        // Handles still held stay usable; only the lookups go.
        s.procs.clear();
        bumpUnregisterCounter();
    }
    return s.starts;
}
