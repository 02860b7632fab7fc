// The container suite: reference-counted containers of instances, and the
// method sets registered per instance signature.
#include "yol/YOLInternal.h"

#include <cstddef>
#include <new>

// Keeps instances of client data in reference-counted containers and finds procedures for them by
// signature. Method sets live in the shared state under their signature atom, so a lookup goes
// from instance to signature to set, and all instances of a signature share one set. Handles are
// checked against the live sets in that state before they are dereferenced. The suite's procedures
// take the state mutex for this, while helpers such as makeContainer, addInstance and destroy rely
// on the caller holding it. A release that brings the count to zero ends in destroy, which may
// call the client's Dispose.
struct YOLContainerRec {
    int32_t refs;
    // Held by pointer so that an instance keeps its address when the vector grows; clients and
    // liveInstances hold that address.
    std::vector<std::unique_ptr<yol::Instance>> instances;
};

namespace yol {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Clients learn only the offset of data and step one pointer further to the text, so a field
// placed between the two would break them.
static_assert(offsetof(Instance, signatureText) == offsetof(Instance, data) + sizeof(void*),
              "the signature text lies one word after the primary instance");

// Creating an error needs memory too; if that fails, the out-of-memory core error is returned, and
// no bad_alloc leaves through the C interface.
YOLErrorRef fail(int32_t id, const char* message) {
    try {
        return newError(message, "YOL", id, 0, 0);
    } catch (const std::bad_alloc&) {
        return coreError(1);
    }
}

// Compares only the pointer value, so a handle to a deleted container can be tested without
// reading its memory.
bool liveContainer(YOLContainerRef c) {
    return c && state().liveContainers.count(c);
}

Instance* liveInstance(YOLInstanceRef instance) {
    return instance && state().liveInstances.count(instance) ? static_cast<Instance*>(instance) : nullptr;
}

// Searches the signature's own set only; a Dispose registered under the parent signature is not
// used. Names are compared as text because no atoms for them are at hand here.
YOLInstanceDisposeProc disposeProc(YOLStringAtomRef signature) {
    auto set = state().methodSets.find(signature);
    if (set == state().methodSets.end())
        return nullptr;
    for (const Method& m : set->second.methods)
        if (m.selector->text == "Dispose" && m.procType->text == "YOLInstanceDisposeProc")
            return reinterpret_cast<YOLInstanceDisposeProc>(m.proc);
    return nullptr;
}

// Walks the live instances of all containers, so the cost grows with their number. An instance
// about to go must already be out of the set, or it would find itself.
bool dataStillHeld(const void* data) {
    for (YOLInstanceRef other : state().liveInstances)
        if (static_cast<Instance*>(other)->data == data)
            return true;
    return false;
}

void destroy(YOLContainerRef c) {
    State& s = state();
    // Taken out of the live set first, so a Dispose procedure that passes this handle back finds
    // it no longer alive.
    s.liveContainers.erase(c);
    for (auto& instance : c->instances) {
        // Must precede dataStillHeld. With a container and its clone sharing data, deleting the
        // first still finds the second's instance and skips Dispose; deleting the second finds
        // none and calls it. The same holds for two instances in one container.
        s.liveInstances.erase(instance.get());
        // Clones share their data: only the last holder disposes of it.
        if (instance->data && !dataStillHeld(instance->data))
            if (YOLInstanceDisposeProc dispose = disposeProc(instance->signature))
                dispose(instance->data);
        // Gives back the reference taken in addInstance, after disposeProc has used the signature.
        releaseAtom(instance->signature);
    }
    delete c;
}

YOLContainerRef makeContainer() {
    auto c = std::make_unique<YOLContainerRec>();
    c->refs = 1;
    // Done while the unique_ptr still owns the container, so it is freed if the insert throws.
    state().liveContainers.insert(c.get());
    return c.release();
}

// Either adds the instance completely or throws with the container's instances, the live set and
// the atom count unchanged.
Instance* addInstance(YOLContainerRef c, YOLStringAtomRef signature, void* data) {
    State& s = state();
    auto instance = std::make_unique<Instance>(Instance{c, data, signature->text.c_str(), signature});
    // Reserving up front means push_back cannot throw after the instance has been entered in the
    // live set and the atom counted.
    c->instances.reserve(c->instances.size() + 1);
    s.liveInstances.insert(instance.get());
    // This reference also keeps signatureText valid, since it points into the atom's own text.
    ++signature->refs;
    c->instances.push_back(std::move(instance));
    return c->instances.back().get();
}

YOLStatus newContainer(YOLContainerRef* out) {
    if (!out)
        return fail(ERR_ARGUMENT, "null argument");
    *out = nullptr;
    Lock lock(state().mutex);
    try {
        *out = makeContainer();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return coreError(1);
    }
}

YOLStatus newFullContainer(YOLContainerRef* out, YOLStringAtomRef signature, void* data, YOLInstanceRef* instance) {
    if (!out || !signature)
        return fail(ERR_ARGUMENT, "null argument");
    *out = nullptr;
    Lock lock(state().mutex);
    // A null signature is an ordinary error, but a dead atom is fatal.
    if (!state().liveAtoms.count(signature))
        fatal("NewFullContainer: not a live string atom");
    YOLContainerRef c = nullptr;
    try {
        c = makeContainer();
        Instance* made = addInstance(c, signature, data);
        if (instance)
            *instance = made;
        *out = c;
        return nullptr;
    } catch (const std::bad_alloc&) {
        // The container is already in the live set, so it must go through destroy. It has no
        // instance yet, so Dispose is not called and the data stays with the caller.
        if (c)
            destroy(c);
        return coreError(1);
    }
}

YOLStatus cloneContainer(YOLContainerRef* out, YOLContainerRef source) {
    if (!out)
        return fail(ERR_ARGUMENT, "null argument");
    *out = nullptr;
    Lock lock(state().mutex);
    if (!liveContainer(source))
        return fail(ERR_INVALID_CONTAINER, "invalid container");
    YOLContainerRef c = nullptr;
    try {
        c = makeContainer();
        // Only the data pointer is copied, so source and clone share the data. If a later instance
        // fails, destroying the partial clone disposes of nothing, because the source still holds
        // it all.
        for (auto& instance : source->instances)
            addInstance(c, instance->signature, instance->data);
        *out = c;
        return nullptr;
    } catch (const std::bad_alloc&) {
        if (c)
            destroy(c);
        return coreError(1);
    }
}

// Also works on an unowned container: the count goes from 0 to 1 and it is owned again. A dead
// handle gives 0 here, where releaseContainer treats it as fatal.
int32_t addRefContainer(YOLContainerRef c) {
    Lock lock(state().mutex);
    if (!liveContainer(c))
        return 0;
    ++c->refs;
    return 1;
}

void releaseContainer(YOLContainerRef c) {
    if (!c)
        return;
    Lock lock(state().mutex);
    if (!liveContainer(c))
        fatal("container Release: not a live container");
    // Count 1 drops to 0 and deletes the container. One already at 0 is left alone, and only
    // DeleteUnownedContainer removes it.
    if (c->refs > 0 && --c->refs == 0)
        destroy(c);
}

int32_t decrementWithoutDelete(YOLContainerRef c) {
    Lock lock(state().mutex);
    if (!liveContainer(c))
        fatal("DecrementWithoutDelete: not a live container");
    // Counts 2, 1 and 0 become 1, 0 and 0. At 0 the container stays live until it is referenced
    // again or deleted as unowned.
    if (c->refs > 0)
        --c->refs;
    return c->refs;
}

void deleteUnownedContainer(YOLContainerRef c) {
    if (!c)
        return;
    Lock lock(state().mutex);
    if (!liveContainer(c))
        fatal("DeleteUnownedContainer: not a live container");
    if (c->refs == 0)
        destroy(c);
}

// Registering a signature again replaces its whole method set and parent; nothing is merged. A
// count of 0 is accepted and gives an empty set.
YOLStatus registerInterface(YOLStringAtomRef signature, YOLStringAtomRef parent, int32_t count,
                            const YOLMethodEntry* methods) {
    if (!signature || count < 0 || (count > 0 && !methods))
        return fail(ERR_ARGUMENT, "null argument");
    State& s = state();
    Lock lock(s.mutex);
    if (!s.liveAtoms.count(signature) || (parent && !s.liveAtoms.count(parent)))
        fatal("RegisterInterface: not a live string atom");
    // All entries are checked before any atom is made, so a bad one leaves nothing to undo and the
    // old set in force.
    for (int32_t i = 0; i < count; ++i)
        if (!methods[i].selector || !methods[i].procTypeName || !methods[i].proc)
            return fail(ERR_ARGUMENT, "null method entry");
    // The new set is built apart, and the registered one is touched only after the last step that
    // can run out of memory.
    MethodSet set;
    try {
        set.methods.reserve(count);
        for (int32_t i = 0; i < count; ++i) {
            Method m{newAtom(methods[i].selector), nullptr, methods[i].proc};
            try {
                m.procType = newAtom(methods[i].procTypeName);
            } catch (...) {
                // This method is not in set.methods yet, so the outer handler would miss its
                // selector atom; it releases only the methods already added.
                releaseAtom(m.selector);
                throw;
            }
            set.methods.push_back(m);
        }
        auto it = s.methodSets.find(signature);
        if (it == s.methodSets.end()) {
            it = s.methodSets.emplace(signature, MethodSet()).first;
            // The map key holds one reference to the signature, taken at the first registration
            // and kept when the set is replaced.
            ++signature->refs;
        } else {
            for (const Method& m : it->second.methods) {
                releaseAtom(m.selector);
                releaseAtom(m.procType);
            }
            if (it->second.parent)
                releaseAtom(it->second.parent);
            bumpUnregisterCounter(); // methods looked up before may be gone
        }
        if (parent)
            ++parent->refs;
        set.parent = parent;
        it->second = std::move(set);
        return nullptr;
    } catch (const std::bad_alloc&) {
        for (const Method& m : set.methods) {
            releaseAtom(m.selector);
            releaseAtom(m.procType);
        }
        return coreError(1);
    }
}

YOLStatus registerInstance(YOLInstanceRef* out, YOLContainerRef c, YOLStringAtomRef signature, void* data) {
    if (!signature)
        return fail(ERR_ARGUMENT, "null argument");
    Lock lock(state().mutex);
    if (!liveContainer(c))
        return fail(ERR_INVALID_CONTAINER, "invalid container");
    if (!state().liveAtoms.count(signature))
        fatal("RegisterInstance: not a live string atom");
    try {
        // Appended last, so existing indexes stay the same. A signature may occur more than once;
        // GetInstance then returns the earliest.
        Instance* made = addInstance(c, signature, data);
        if (out)
            *out = made;
        return nullptr;
    } catch (const std::bad_alloc&) {
        return coreError(1);
    }
}

// Atoms are compared by pointer, which works because equal texts share one atom. The parent set is
// not searched. The caller must set *proc to null first, since a missing optional method returns
// success without writing it.
YOLStatus findMethod(YOLStringAtomRef signature, YOLStringAtomRef selector, YOLStringAtomRef procType,
                     bool optional, void** proc) {
    auto it = state().methodSets.find(signature);
    if (it != state().methodSets.end())
        for (const Method& m : it->second.methods)
            if (m.selector == selector && m.procType == procType) {
                *proc = m.proc;
                return nullptr;
            }
    return optional ? nullptr : fail(ERR_NO_METHOD, "method not found");
}

YOLStatus getMethod(void** proc, YOLInstanceRef instance, YOLStringAtomRef selector, YOLStringAtomRef procType,
                    int32_t optional) {
    if (!proc)
        return fail(ERR_ARGUMENT, "null argument");
    *proc = nullptr;
    Lock lock(state().mutex);
    Instance* i = liveInstance(instance);
    if (!i)
        return fail(ERR_NO_INSTANCE, "invalid instance");
    return findMethod(i->signature, selector, procType, optional != 0, proc);
}

YOLStatus getParentMethod(void** proc, YOLInstanceRef instance, YOLStringAtomRef selector,
                          YOLStringAtomRef procType, int32_t optional) {
    if (!proc)
        return fail(ERR_ARGUMENT, "null argument");
    *proc = nullptr;
    Lock lock(state().mutex);
    Instance* i = liveInstance(instance);
    if (!i)
        return fail(ERR_NO_INSTANCE, "invalid instance");
    auto it = state().methodSets.find(i->signature);
    // Goes up one level only. Without a set or a parent this is null, which matches no set because
    // registerInterface refuses a null signature, so the method counts as not found.
    YOLStringAtomRef parent = it == state().methodSets.end() ? nullptr : it->second.parent;
    return findMethod(parent, selector, procType, optional != 0, proc);
}

YOLStatus getInstance(YOLInstanceRef* out, YOLContainerRef c, YOLStringAtomRef signature) {
    if (!out)
        return fail(ERR_ARGUMENT, "null argument");
    *out = nullptr;
    Lock lock(state().mutex);
    if (!liveContainer(c))
        return fail(ERR_INVALID_CONTAINER, "invalid container");
    for (auto& instance : c->instances)
        if (instance->signature == signature) {
            *out = instance.get();
            return nullptr;
        }
    return fail(ERR_NO_INSTANCE, "no instance of that signature");
}

YOLStatus nGetInstance(YOLInstanceRef* out, YOLContainerRef c, int32_t index) {
    if (!out)
        return fail(ERR_ARGUMENT, "null argument");
    *out = nullptr;
    Lock lock(state().mutex);
    if (!liveContainer(c))
        return fail(ERR_INVALID_CONTAINER, "invalid container");
    // Instances are numbered from 0 in the order they were added; with two of them, 0 and 1 are
    // valid and 2 is an error.
    if (index < 0 || static_cast<size_t>(index) >= c->instances.size())
        return fail(ERR_INDEX, "instance index out of range");
    *out = c->instances[index].get();
    return nullptr;
}

YOLStringAtomRef getSignature(YOLInstanceRef instance) {
    Lock lock(state().mutex);
    Instance* i = liveInstance(instance);
    return i ? i->signature : nullptr;
}

// The address lies inside the container, so it must not be read after the container is deleted.
const int32_t* getRefCountAddr(YOLContainerRef c) {
    Lock lock(state().mutex);
    return liveContainer(c) ? &c->refs : nullptr;
}

int32_t getOffsetToPrimaryInstance() {
    return static_cast<int32_t>(offsetof(Instance, data));
}

} // namespace

// Clients look procedures up by these exact strings, and the cast to void* drops the type. A
// changed parameter list therefore needs the matching procedure type in the header changed too, as
// nothing here compares them.
void installContainerSuite() {
    const char* c = "YOLContainerInterface";
    install(c, "NewFullContainer", "YOLNewFullContainerV5Proc", reinterpret_cast<void*>(&newFullContainer));
    install(c, "NewContainer", "YOLNewContainerV2Proc", reinterpret_cast<void*>(&newContainer));
    install(c, "CloneContainer", "YOLCloneContainerProc", reinterpret_cast<void*>(&cloneContainer));
    install(c, "AddRef", "YOLAddRefContainerV2Proc", reinterpret_cast<void*>(&addRefContainer));
    install(c, "Release", "YOLReleaseContainerProc", reinterpret_cast<void*>(&releaseContainer));
    install(c, "DecrementWithoutDelete", "YOLDecrementWithoutDeleteProc",
            reinterpret_cast<void*>(&decrementWithoutDelete));
    install(c, "DeleteUnownedContainer", "YOLDeleteUnownedContainerProc",
            reinterpret_cast<void*>(&deleteUnownedContainer));
    install(c, "RegisterInterface", "YOLRegisterInterfaceV2Proc", reinterpret_cast<void*>(&registerInterface));
    install(c, "RegisterInstance", "YOLRegisterInstanceV2Proc", reinterpret_cast<void*>(&registerInstance));
    install(c, "GetMethod", "YOLGetMethodV3Proc", reinterpret_cast<void*>(&getMethod));
    install(c, "GetParentMethod", "YOLGetParentMethodV2Proc", reinterpret_cast<void*>(&getParentMethod));
    install(c, "GetInstance", "YOLGetInstanceProc", reinterpret_cast<void*>(&getInstance));
    install(c, "NGetInstance", "YOLNGetInstanceProc", reinterpret_cast<void*>(&nGetInstance));
    install(c, "GetSignature", "YOLGetSignatureProc", reinterpret_cast<void*>(&getSignature));
    install(c, "DebugGetRefCountAddr", "YOLGetRefCountAddrProc", reinterpret_cast<void*>(&getRefCountAddr));
    install(c, "GetOffsetToPrimaryInstance", "YOLGetOffsetToPrimaryInstProc",
            reinterpret_cast<void*>(&getOffsetToPrimaryInstance));
}

} // namespace yol
