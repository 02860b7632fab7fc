// Internal: which contexts share objects, and the GL names waiting for a
// context of their share group to be deleted under.
//
// Texture, buffer, shader and program names belong to a share group: the
// same number under a context of another group is another object (or none).
// A wrapper therefore deletes its name only while a context of its own group
// is current; otherwise the name waits in its group and goes the next time a
// context of that group is made current (or another name of the group is
// deleted under one). When the last context of a group is destroyed, its
// waiting names died with it and are dropped.
#pragma once

#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"

#include <cstddef>
#include <memory>

namespace QEL::OGL::detail {

class ShareGroup;
using ShareGroupPtr = std::shared_ptr<ShareGroup>;

enum teNameKind { NAME_TEXTURE = 0,
                  NAME_BUFFER = 1,
                  NAME_SHADER = 2,
                  NAME_PROGRAM = 3 };

// A context made by this library: joins the group of `share` (when given) or
// a new group of its own.
void registerContext(const NativeContext& native, const NativeContext* share);
// The context is about to be destroyed: it leaves its group.
void unregisterContext(const NativeContext& native);
// A wrapper of a context made elsewhere goes: forget what was learnt about
// that context (its address may later belong to another one). Contexts made
// by this library are left alone.
void forgetForeignContext(const NativeContext& native);

// The group of the context current on the calling thread; null when none is
// current. A context made elsewhere gets a group of its own on first sight.
ShareGroupPtr currentShareGroup();

// Deletes `id` now when a context of `group` is current, else leaves it to
// the group (or drops it when the group has no context left).
void releaseName(const ShareGroupPtr& group, teNameKind kind, GLuint id);
// Deletes the names waiting in the current context's group.
void deletePendingNames();
// Names waiting in `group` (for tests and diagnostics).
std::size_t pendingNames(const ShareGroupPtr& group);

} // namespace QEL::OGL::detail
