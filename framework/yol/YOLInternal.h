// State shared by YOL's suites. One process-wide instance, never destroyed:
// clients may still release handles from their static destructors after the
// last shutdown.
#pragma once

#include "yol/YOL.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct YOLStringAtomRec {
    int32_t refs;
    std::string text; // its c_str() is the atom's C string for the atom's whole life
};

struct YOLErrorRec {
    int32_t refs;
    bool core; // core errors live for the whole process; references are not counted
    YOLStringAtomRef message;
    YOLStringAtomRef component;
    int32_t id, info1, info2;
};

namespace yol {

// The primary part of an instance: the client data pointer, then the
// signature text pointer one word after it.
struct Instance {
    YOLContainerRec* owner;
    void* data;
    const char* signatureText;
    YOLStringAtomRef signature;
};

struct Method {
    YOLStringAtomRef selector;
    YOLStringAtomRef procType;
    void* proc;
};

struct MethodSet {
    YOLStringAtomRef parent = nullptr;
    std::vector<Method> methods;
};

struct State {
    std::recursive_mutex mutex;
    int32_t starts = 0;
    YOLFatalErrorProc fatalErrorProc = nullptr;
    volatile int32_t unregisterCounter = 1;

    std::map<std::tuple<std::string, std::string, std::string>, void*> procs;

    std::unordered_map<void*, size_t> blocks;
    std::unordered_map<std::string, YOLStringAtomRef> atoms;
    std::unordered_set<YOLStringAtomRef> liveAtoms;
    std::unordered_set<YOLErrorRef> liveErrors;
    YOLErrorRef coreErrors[2] = {nullptr, nullptr};
    std::unordered_set<YOLContainerRef> liveContainers;
    std::unordered_set<YOLInstanceRef> liveInstances;
    std::map<YOLStringAtomRef, MethodSet> methodSets;
};

State& state();
// Reports a fatal error (handle not alive, ...) through the start's callback and aborts.
[[noreturn]] void fatal(const char* what);
void bumpUnregisterCounter();

// Locked helpers of the suites (the caller holds state().mutex).
YOLStringAtomRef newAtom(const char* text);
void releaseAtom(YOLStringAtomRef atom);
YOLErrorRef newError(const char* message, const char* component, int32_t id, int32_t info1, int32_t info2);
YOLErrorRef coreError(int32_t index);

// Built-in suites, installed in the procedure registry at the first start.
void installMemorySuite();
void installErrorSuite();
void installStringSuite();
void installContainerSuite();
// Cache, shared-buffer, stream-factory, filter and progress suites.
void installClientObjectSuites();
void install(const char* interfaceName, const char* selector, const char* procTypeName, void* proc);

// Error ids of the container suite (component "YOL").
enum { ERR_INVALID_CONTAINER = 10,
       ERR_INDEX = 11,
       ERR_NO_METHOD = 12,
       ERR_NO_INSTANCE = 13,
       ERR_ARGUMENT = 14 };

} // namespace yol
