// OpenGL contexts: off-screen, windowed (GLX on an X window) and wrapped
// (made by someone else), with two back ends: GLX and headless EGL.
#pragma once

#include <memory>

struct _XDisplay;
struct __GLXcontextRec;

namespace QEL::OGL {

enum teBackend { BACKEND_NONE = 0,
                 BACKEND_GLX = 1,
                 BACKEND_EGL = 2 };

// The native handles of a context, as the window system knows them. GLX uses
// display, context and the two drawables; EGL uses display, context and the two
// surfaces (null surfaces for a surfaceless context).
struct NativeContext {
    teBackend backend = BACKEND_NONE;
    void* display = nullptr;
    void* context = nullptr;
    unsigned long drawable = 0;
    unsigned long readDrawable = 0;
    void* drawSurface = nullptr;
    void* readSurface = nullptr;

    bool isNull() const { return backend == BACKEND_NONE || context == nullptr; }
    bool sameContext(const NativeContext& other) const {
        return backend == other.backend && context == other.context;
    }

    // The context current on the calling thread (backend NONE when there is none).
    static NativeContext current();
    // Makes these handles current on the calling thread; a null value releases
    // whatever is current. Throws QEL::ResourceException on failure.
    void makeCurrent() const;
};

// Pixel format asked of a context's drawable.
struct BufferFormat {
    unsigned int redBits = 8;
    unsigned int greenBits = 8;
    unsigned int blueBits = 8;
    unsigned int alphaBits = 8;
    unsigned int depthBits = 16;
    unsigned int stencilBits = 0;
    unsigned int doubleBuffer = 1;
};

namespace detail {
class ContextImpl;
}

class Context {
public:
    virtual ~Context();

    // Makes the context current on the calling thread; throws QEL::ResourceException
    // when the window system refuses (for example, current on another thread).
    void makeCurrent() const;
    bool isCurrent() const;
    teBackend backend() const { return native().backend; }
    virtual NativeContext native() const = 0;

    // Leaves no context current on the calling thread.
    static void releaseCurrent();

protected:
    Context() = default;

private:
    Context(const Context&);
    Context& operator=(const Context&);
};

// A context without a window. Shares objects with `share` when given and takes
// its back end (a GLX pbuffer context next to a GLX context); without one it is
// a headless EGL surfaceless context. Copies share one native context, which is
// destroyed when the last copy goes.
class ContextOffscreen : public Context {
public:
    explicit ContextOffscreen(const Context* share = nullptr, const BufferFormat& format = BufferFormat());
    ContextOffscreen(const ContextOffscreen& other);
    ContextOffscreen& operator=(const ContextOffscreen& other);
    ~ContextOffscreen() override;

    NativeContext native() const override;

private:
    std::shared_ptr<detail::ContextImpl> surface_;
};

// A GLX context drawing into an X window; optionally shares objects with `share`
// (which must be a GLX context on the same display).
class ContextWindowed : public Context {
public:
    ContextWindowed(_XDisplay* display, unsigned long window, const BufferFormat& format = BufferFormat(),
                    const Context* share = nullptr);
    ~ContextWindowed() override;

    NativeContext native() const override;
    void swapBuffers() const;

protected:
    ContextWindowed();
    // Copies nothing of its own: the copy has no native context until create().
    ContextWindowed(const ContextWindowed& other);
    void create(_XDisplay* display, unsigned long window, const BufferFormat& format, const Context* share);

private:
    std::shared_ptr<detail::ContextImpl> window_;
};

// A context made elsewhere (a GUI toolkit's canvas, a host application). The
// wrapper never destroys the native context.
class ContextWrapped : public Context {
public:
    // Wraps the context current on the calling thread; throws QEL::ResourceException
    // when there is none.
    ContextWrapped();
    explicit ContextWrapped(const NativeContext& native);
    ContextWrapped(_XDisplay* display, unsigned long drawable, __GLXcontextRec* context);
    ~ContextWrapped() override;

    NativeContext native() const override;

private:
    NativeContext native_;
};

// Remembers the context current on the calling thread and makes it current
// again when the scope ends (or leaves none current if none was).
class ScopedContextWrapper {
public:
    ScopedContextWrapper();
    ~ScopedContextWrapper();
    ScopedContextWrapper(const ScopedContextWrapper&) = delete;
    ScopedContextWrapper& operator=(const ScopedContextWrapper&) = delete;

    const NativeContext& wrapped() const { return saved_; }

private:
    NativeContext saved_;
};

} // namespace QEL::OGL
