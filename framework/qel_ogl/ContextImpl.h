// Internal: the native side of the context kinds and the two back ends.
#pragma once

#include "qel_ogl/Context.h"

#include <memory>

namespace QEL::OGL::detail {

// Owns one native context (and its surface or pbuffer) and destroys it exactly
// once, after releasing it from the calling thread when it is current there.
class ContextImpl {
public:
    using Destroyer = void (*)(const NativeContext&);
    ContextImpl(const NativeContext& native, Destroyer destroyer)
        : native_(native), destroy_(destroyer) {}
    ~ContextImpl();
    ContextImpl(const ContextImpl&) = delete;
    ContextImpl& operator=(const ContextImpl&) = delete;

    const NativeContext& native() const { return native_; }

private:
    NativeContext native_;
    Destroyer destroy_;
};

std::shared_ptr<ContextImpl> createOffscreenEGL(const NativeContext* share, const BufferFormat& format);
bool currentEGL(NativeContext& out);
void makeCurrentEGL(const NativeContext& native);
void releaseEGL();

std::shared_ptr<ContextImpl> createOffscreenGLX(const NativeContext& share, const BufferFormat& format);
std::shared_ptr<ContextImpl> createWindowedGLX(_XDisplay* display, unsigned long window, const BufferFormat& format,
                                               const NativeContext* share);
bool currentGLX(NativeContext& out);
void makeCurrentGLX(const NativeContext& native);
void releaseGLX();
void swapBuffersGLX(const NativeContext& native);

// True when some context is current on the calling thread. GL calls without one
// would abort inside the dispatch layer, so destructors check this first.
bool anyContextCurrent();
// Throws QEL::InternalException unless a context is current: OpenGL calls
// without one would end the process inside the dispatch layer.
void requireCurrentContext();

// The extension manager caches answers per native context; a destroyed context
// must not leave its answers for a later context at the same address.
void forgetCapabilities(const NativeContext& native);

} // namespace QEL::OGL::detail
