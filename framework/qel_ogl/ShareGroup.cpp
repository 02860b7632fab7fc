#include "qel_ogl/ShareGroup.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace QEL::OGL::detail {

class ShareGroup {
public:
    std::mutex mutex;
    int contexts = 0; // live contexts known to belong to the group
    std::vector<std::pair<teNameKind, GLuint>> pending;
    std::atomic<bool> hasPending{false};
};

namespace {

void deleteName(teNameKind kind, GLuint id) {
    switch (kind) {
    case NAME_TEXTURE:
        glDeleteTextures(1, &id);
        break;
    case NAME_BUFFER:
        glDeleteBuffers(1, &id);
        break; // also unmaps it
    case NAME_SHADER:
        glDeleteShader(id);
        break;
    case NAME_PROGRAM:
        glDeleteProgram(id);
        break;
    }
}

using Key = std::pair<int, void*>;

Key keyOf(const NativeContext& native) {
    return Key(static_cast<int>(native.backend), native.context);
}

// Which native context is in which group. Share groups are a property of the
// native contexts, which any thread may make current, so this map is
// process-wide; its mutex guards it (each group guards its own names).
struct Registry {
    struct Entry {
        ShareGroupPtr group;
        bool ours = false; // made by this library (else seen current, made elsewhere)
    };
    std::mutex mutex;
    std::map<Key, Entry> contexts;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The context leaves its group; the last one out takes the waiting names
// with it (they died with the group's contexts).
void leave(const ShareGroupPtr& group) {
    std::lock_guard<std::mutex> lock(group->mutex);
    if (--group->contexts > 0)
        return;
    group->pending.clear();
    group->hasPending = false;
}

// Caller holds the registry's mutex.
ShareGroupPtr groupOfLocked(Registry& r, const NativeContext& native) {
    auto found = r.contexts.find(keyOf(native));
    if (found != r.contexts.end())
        return found->second.group;
    auto group = std::make_shared<ShareGroup>();
    group->contexts = 1;
    r.contexts[keyOf(native)] = Registry::Entry{group, false};
    return group;
}

void deleteWaiting(ShareGroup& group) {
    if (!group.hasPending.load())
        return;
    std::vector<std::pair<teNameKind, GLuint>> names;
    {
        std::lock_guard<std::mutex> lock(group.mutex);
        names.swap(group.pending);
        group.hasPending = false;
    }
    for (const auto& [kind, id] : names)
        deleteName(kind, id);
}

} // namespace

void registerContext(const NativeContext& native, const NativeContext* share) {
    Registry& r = registry();
    ShareGroupPtr stale;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ShareGroupPtr group = share ? groupOfLocked(r, *share) : std::make_shared<ShareGroup>();
        auto found = r.contexts.find(keyOf(native));
        if (found != r.contexts.end()) {
            // A context that was destroyed elsewhere left its address to this one.
            stale = found->second.group;
            r.contexts.erase(found);
        }
        {
            std::lock_guard<std::mutex> groupLock(group->mutex);
            ++group->contexts;
        }
        r.contexts[keyOf(native)] = Registry::Entry{group, true};
    }
    if (stale)
        leave(stale);
}

void unregisterContext(const NativeContext& native) {
    Registry& r = registry();
    ShareGroupPtr group;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto found = r.contexts.find(keyOf(native));
        if (found == r.contexts.end())
            return;
        group = found->second.group;
        r.contexts.erase(found);
    }
    leave(group);
}

void forgetForeignContext(const NativeContext& native) {
    Registry& r = registry();
    ShareGroupPtr group;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto found = r.contexts.find(keyOf(native));
        if (found == r.contexts.end() || found->second.ours)
            return;
        group = found->second.group;
        r.contexts.erase(found);
    }
    leave(group);
}

ShareGroupPtr currentShareGroup() {
    const NativeContext current = NativeContext::current();
    if (current.isNull())
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return groupOfLocked(r, current);
}

void releaseName(const ShareGroupPtr& group, teNameKind kind, GLuint id) {
    if (!group || id == 0)
        return;
    try {
        if (currentShareGroup() == group) {
            deleteName(kind, id);
            deleteWaiting(*group);
            return;
        }
        std::lock_guard<std::mutex> lock(group->mutex);
        if (group->contexts == 0)
            return; // the name went with the group's last context
        group->pending.emplace_back(kind, id);
        group->hasPending = true;
    } catch (const std::bad_alloc&) {
        // Called from destructors: a name that cannot be remembered is left to its context.
    }
}

void deletePendingNames() {
    if (ShareGroupPtr group = currentShareGroup())
        deleteWaiting(*group);
}

std::size_t pendingNames(const ShareGroupPtr& group) {
    if (!group)
        return 0;
    std::lock_guard<std::mutex> lock(group->mutex);
    return group->pending.size();
}

} // namespace QEL::OGL::detail
