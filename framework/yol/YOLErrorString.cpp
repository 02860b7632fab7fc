// The error and string suites: reference-counted errors and unique string atoms.
#include "yol/YOLInternal.h"

#include <new>

namespace yol {

// Returns one reference to the unique atom for this text. An atom that exists already only gains a
// count, so equal texts give equal pointers. The text must not be null, since the lookup turns it
// into a std::string.
YOLStringAtomRef newAtom(const char* text) {
    State& s = state();
    auto it = s.atoms.find(text);
    if (it != s.atoms.end()) {
        ++it->second->refs;
        return it->second;
    }
    auto atom = std::make_unique<YOLStringAtomRec>(YOLStringAtomRec{1, text});
    // The unique_ptr owns the atom until both tables hold it, so an insertion that throws leaves
    // neither a leak nor a stale entry.
    s.liveAtoms.insert(atom.get());
    try {
        s.atoms.emplace(atom->text, atom.get());
    } catch (...) {
        s.liveAtoms.erase(atom.get());
        throw;
    }
    return atom.release();
}

// Drops one reference. With two references, the first call stops at 1 and the second reaches 0,
// takes the atom out of both tables and deletes it.
void releaseAtom(YOLStringAtomRef atom) {
    State& s = state();
    if (!s.liveAtoms.count(atom))
        fatal("DeleteStringAtom: not a live string atom");
    if (--atom->refs > 0)
        return;
    // This has to precede the delete, because the key is read from the atom itself.
    s.atoms.erase(atom->text);
    s.liveAtoms.erase(atom);
    delete atom;
}

// The new error owns one reference on each of its two atoms, and null texts become empty ones. If
// both texts are equal, both fields hold the same atom, counted twice, which is why each field is
// released on its own.
YOLErrorRef newError(const char* message, const char* component, int32_t id, int32_t info1, int32_t info2) {
    State& s = state();
    YOLStringAtomRef msg = newAtom(message ? message : "");
    YOLStringAtomRef comp = nullptr;
    try {
        comp = newAtom(component ? component : "");
        auto error = std::make_unique<YOLErrorRec>(YOLErrorRec{1, false, msg, comp, id, info1, info2});
        s.liveErrors.insert(error.get());
        return error.release();
    } catch (...) {
        releaseAtom(msg);
        if (comp)
            releaseAtom(comp);
        throw;
    }
}

// Builds a core error on the first request and returns the cached one afterwards. An index other
// than 0 or 1 gives null.
YOLErrorRef coreError(int32_t index) {
    State& s = state();
    if (index < 0 || index > 1)
        return nullptr;
    if (!s.coreErrors[index]) {
        YOLErrorRef error = index == 0 ? newError("unknown error", "YOL", 0, 0, 0)
                                       : newError("out of memory", "QTV", 1, 0, 0);
        // From here on AddRef and Release leave the count alone, so no client can delete the
        // cached object.
        error->core = true;
        s.coreErrors[index] = error;
    }
    return s.coreErrors[index];
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Looks the pointer up without reading through it, so a handle missing from the table ends in
// fatal() before its fields are touched.
void checkError(YOLErrorRef error, const char* what) {
    if (!state().liveErrors.count(error))
        fatal(what);
}

YOLErrorRef errNew(const char* message, const char* component, int32_t id, int32_t info1, int32_t info2) {
    Lock lock(state().mutex);
    try {
        return newError(message, component, id, info1, info2);
    } catch (const std::bad_alloc&) {
        // Startup has already built this error, so returning it needs no further memory.
        return coreError(1);
    }
}

YOLErrorRef errGetCore(int32_t index) {
    Lock lock(state().mutex);
    return coreError(index);
}

YOLErrorRef errAddRef(YOLErrorRef error) {
    if (!error)
        return nullptr;
    Lock lock(state().mutex);
    checkError(error, "error AddRef: not a live error");
    if (!error->core)
        ++error->refs;
    return error;
}

void errRelease(YOLErrorRef error) {
    if (!error)
        return;
    State& s = state();
    Lock lock(s.mutex);
    checkError(error, "error Release: not a live error");
    if (error->core || --error->refs > 0)
        return;
    s.liveErrors.erase(error);
    // The record still names its atoms here, so it is deleted last. An atom with other holders
    // survives with its remaining references.
    releaseAtom(error->message);
    releaseAtom(error->component);
    delete error;
}

// The atom is borrowed: no reference is added, so a client that keeps it longer than the error
// must add its own.
YOLStringAtomRef errGetMessage(YOLErrorRef error) {
    if (!error)
        return nullptr;
    Lock lock(state().mutex);
    checkError(error, "GetErrorMessage: not a live error");
    return error->message;
}

YOLStringAtomRef errGetComponent(YOLErrorRef error) {
    if (!error)
        return nullptr;
    Lock lock(state().mutex);
    checkError(error, "GetComponent: not a live error");
    return error->component;
}

int32_t errGetID(YOLErrorRef error) {
    if (!error)
        return 0;
    Lock lock(state().mutex);
    checkError(error, "GetID: not a live error");
    return error->id;
}

// A null error is accepted and reports 0 in each requested field; null outputs are skipped.
YOLStatus errGetInfo(YOLErrorRef error, int32_t* id, int32_t* info1, int32_t* info2) {
    Lock lock(state().mutex);
    if (error)
        checkError(error, "GetErrorInfo: not a live error");
    if (id)
        *id = error ? error->id : 0;
    if (info1)
        *info1 = error ? error->info1 : 0;
    if (info2)
        *info2 = error ? error->info2 : 0;
    return nullptr;
}

YOLStringAtomRef strNew(const char* text) {
    if (!text)
        return nullptr;
    Lock lock(state().mutex);
    try {
        return newAtom(text);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void strDelete(YOLStringAtomRef atom) {
    if (!atom)
        return;
    Lock lock(state().mutex);
    releaseAtom(atom);
}

// The pointer leads into the atom's own string and is valid only while somebody holds a reference
// to the atom.
const char* strGetCString(YOLStringAtomRef atom) {
    if (!atom)
        return nullptr;
    Lock lock(state().mutex);
    if (!state().liveAtoms.count(atom))
        fatal("GetCString: not a live string atom");
    return atom->text.c_str();
}

YOLStringAtomRef strAddRef(YOLStringAtomRef atom) {
    if (!atom)
        return nullptr;
    Lock lock(state().mutex);
    if (!state().liveAtoms.count(atom))
        fatal("string AddRef: not a live string atom");
    ++atom->refs;
    return atom;
}

} // namespace

void installErrorSuite() {
    const char* e = "YOLErrorInterface";
    install(e, "NewError", "YOLNewErrorProc", reinterpret_cast<void*>(&errNew));
    install(e, "GetCoreError", "YOLGetCoreErrorProc", reinterpret_cast<void*>(&errGetCore));
    install(e, "AddRef", "YOLErrorAddRefProcV2", reinterpret_cast<void*>(&errAddRef));
    install(e, "Release", "YOLErrorReleaseProc", reinterpret_cast<void*>(&errRelease));
    install(e, "GetErrorMessage", "YOLErrorGetMessageProc", reinterpret_cast<void*>(&errGetMessage));
    install(e, "GetComponent", "YOLErrorGetComponentProc", reinterpret_cast<void*>(&errGetComponent));
    install(e, "GetID", "YOLErrorGetIDProc", reinterpret_cast<void*>(&errGetID));
    install(e, "GetErrorInfo", "YOLGetErrorInfoProc", reinterpret_cast<void*>(&errGetInfo));
}

void installStringSuite() {
    const char* s = "YOLStringInterface";
    install(s, "NewStringAtom", "YOLNewStringAtomProc", reinterpret_cast<void*>(&strNew));
    install(s, "DeleteStringAtom", "YOLDeleteStringAtomProc", reinterpret_cast<void*>(&strDelete));
    install(s, "GetCString", "YOLGetCStringProc", reinterpret_cast<void*>(&strGetCString));
    install(s, "AddRef", "YOLAddRefStringAtomProc", reinterpret_cast<void*>(&strAddRef));
}

} // namespace yol
