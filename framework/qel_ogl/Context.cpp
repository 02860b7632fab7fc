/*
 * Creates, switches and releases OpenGL contexts over two back ends, GLX and EGL. The Context
 * classes differ in how they obtain native handles; making one current ends in
 * NativeContext::makeCurrent(), which picks the back end. Off-screen and windowed contexts hold
 * their native context through a shared pointer and register it on creation, and ContextImpl
 * undoes that when the last owner goes. A wrapped context holds bare handles and only clears what
 * was kept for them.
 */
#include "qel_ogl/Context.h"

#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"
#include "qel_ogl/ShareGroup.h"

namespace QEL::OGL {

namespace detail {

// A context current on this thread is released first; failure is swallowed because an exception
// must not leave a destructor. The cache entry and registration are dropped while the handles
// still name this context, and destroy_ comes last.
ContextImpl::~ContextImpl() {
    NativeContext current = NativeContext::current();
    if (current.sameContext(native_)) {
        try {
            NativeContext().makeCurrent();
        } catch (...) {
        }
    }
    forgetCapabilities(native_);
    unregisterContext(native_);
    destroy_(native_);
}

bool anyContextCurrent() {
    return !NativeContext::current().isNull();
}

void requireCurrentContext() {
    if (!anyContextCurrent())
        QEL_OGL_THROW_INTERNAL("Enforce an OpenGL context is current");
}

} // namespace detail

NativeContext NativeContext::current() {
    NativeContext n;
    // GLX is asked first, so when both back ends have a current context the GLX one is reported.
    if (detail::currentGLX(n))
        return n;
    if (detail::currentEGL(n))
        return n;
    return NativeContext();
}

void NativeContext::makeCurrent() const {
    if (isNull()) {
        detail::releaseGLX();
        detail::releaseEGL();
        return;
    }
    NativeContext now = current();
    // The native switch is skipped when the same context already draws to the same target, but
    // pending names are still deleted below.
    if (!(now.sameContext(*this) && now.drawable == drawable && now.drawSurface == drawSurface)) {
        if (backend == BACKEND_GLX) {
            if (now.backend == BACKEND_EGL)
                detail::releaseEGL();
            detail::makeCurrentGLX(*this);
        } else {
            // A GLX context left current would hide the new EGL one from current(), which looks at
            // GLX first.
            if (now.backend == BACKEND_GLX)
                detail::releaseGLX();
            detail::makeCurrentEGL(*this);
        }
    }
    // Names dropped while no context of this group was current go now.
    detail::deletePendingNames();
}

Context::~Context() = default;

void Context::makeCurrent() const {
    NativeContext n = native();
    if (n.isNull())
        QEL_OGL_THROW_RESOURCE("The OpenGL context has no native context to make current.");
    n.makeCurrent();
}

// Compares back end and context only, so a different drawable still counts as current.
bool Context::isCurrent() const {
    NativeContext n = native();
    return !n.isNull() && NativeContext::current().sameContext(n);
}

void Context::releaseCurrent() {
    NativeContext().makeCurrent();
}

// --- ContextOffscreen

ContextOffscreen::ContextOffscreen(const Context* share, const BufferFormat& format) {
    if (share == nullptr) {
        surface_ = detail::createOffscreenEGL(nullptr, format);
        detail::registerContext(surface_->native(), nullptr);
        return;
    }
    NativeContext shared = share->native();
    if (shared.isNull())
        QEL_OGL_THROW_INTERNAL("Enforce the context to share with has a native context");
    // Objects can be shared only within one back end, so the new context follows the one it shares
    // with.
    if (shared.backend == BACKEND_GLX)
        surface_ = detail::createOffscreenGLX(shared, format);
    else
        surface_ = detail::createOffscreenEGL(&shared, format);
    detail::registerContext(surface_->native(), &shared);
}

// The base is default-constructed because its copy constructor is private; copying surface_ adds
// an owner to the same native context.
ContextOffscreen::ContextOffscreen(const ContextOffscreen& other)
    : Context(), surface_(other.surface_) {}

ContextOffscreen& ContextOffscreen::operator=(const ContextOffscreen& other) {
    surface_ = other.surface_;
    return *this;
}

ContextOffscreen::~ContextOffscreen() = default;

NativeContext ContextOffscreen::native() const {
    return surface_ ? surface_->native() : NativeContext();
}

// --- ContextWindowed

ContextWindowed::ContextWindowed() = default;

ContextWindowed::ContextWindowed(const ContextWindowed&)
    : Context() {}

ContextWindowed::ContextWindowed(_XDisplay* display, unsigned long window, const BufferFormat& format,
                                 const Context* share) {
    create(display, window, format, share);
}

void ContextWindowed::create(_XDisplay* display, unsigned long window, const BufferFormat& format,
                             const Context* share) {
    if (display == nullptr || window == 0)
        QEL_OGL_THROW_PARAMETER("A windowed OpenGL context needs an X display and a window.");
    NativeContext shared;
    if (share != nullptr) {
        shared = share->native();
        // A windowed context that was never created reports BACKEND_NONE and is refused here too.
        if (shared.backend != BACKEND_GLX || shared.display != static_cast<void*>(display))
            QEL_OGL_THROW_PARAMETER("A windowed context can share objects only with a GLX context on its display.");
    }
    // window_ changes only after creation succeeds, so a throw leaves the former context in place.
    window_ = detail::createWindowedGLX(display, window, format, share ? &shared : nullptr);
    detail::registerContext(window_->native(), share ? &shared : nullptr);
}

ContextWindowed::~ContextWindowed() = default;

NativeContext ContextWindowed::native() const {
    return window_ ? window_->native() : NativeContext();
}

void ContextWindowed::swapBuffers() const {
    if (window_)
        detail::swapBuffersGLX(window_->native());
}

// --- ContextWrapped

ContextWrapped::ContextWrapped()
    : native_(NativeContext::current()) {
    if (native_.isNull())
        QEL_OGL_THROW_RESOURCE("No OpenGL context is current to wrap.");
}

ContextWrapped::ContextWrapped(const NativeContext& native)
    : native_(native) {
    if (native_.isNull())
        QEL_OGL_THROW_PARAMETER("Cannot wrap a null OpenGL context.");
}

ContextWrapped::ContextWrapped(_XDisplay* display, unsigned long drawable, __GLXcontextRec* context) {
    if (display == nullptr || context == nullptr)
        QEL_OGL_THROW_PARAMETER("Cannot wrap a null OpenGL context.");
    native_.backend = BACKEND_GLX;
    native_.display = display;
    native_.context = context;
    native_.drawable = drawable;
    // Reading and drawing use the one drawable given; the EGL surfaces stay null.
    native_.readDrawable = drawable;
}

ContextWrapped::~ContextWrapped() {
    // The owner may destroy the native context later and another may take its
    // address: drop the cached capabilities, but leave the context alone.
    detail::forgetCapabilities(native_);
    detail::forgetForeignContext(native_);
}

NativeContext ContextWrapped::native() const {
    return native_;
}

// --- ScopedContextWrapper

ScopedContextWrapper::ScopedContextWrapper()
    : saved_(NativeContext::current()) {}

ScopedContextWrapper::~ScopedContextWrapper() {
    try {
        // saved_ holds handles without owning them, so the context must outlive the scope; null
        // handles take the release path.
        saved_.makeCurrent();
    } catch (...) {
        // Nothing sensible to do in a destructor; the caller's next makeCurrent reports it.
    }
}

} // namespace QEL::OGL
