// GLX back end: the toolkit's window (an X window) and off-screen pbuffer
// contexts that share objects with it.
#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"

#include <epoxy/glx.h>
#include <X11/Xlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace QEL::OGL::detail {
namespace {

// Xlib's default error handler ends the process; context creation can fail
// with an X error (BadMatch on an unsuitable configuration), so it is trapped.
std::mutex gTrapMutex;
// Code of the latest X error caught, or 0. It is global because an Xlib handler gets no user data;
// gTrapMutex guards it for as long as a trap exists.
int gTrappedError = 0;

// Returning at all is what keeps the process alive; Xlib ignores the value.
int trapHandler(Display*, XErrorEvent* event) {
    gTrappedError = event->error_code;
    return 0;
}

// Collects X errors for the length of a scope. The error handler is process-wide, so the mutex
// allows one trap at a time. It is not recursive: opening a second trap on the same thread while
// one is alive would deadlock, so callers close theirs before calling createContext.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display)
        : lock_(gTrapMutex), display_(display) {
        // Lets errors of earlier requests reach the previous handler first, so that they are not
        // blamed on the trapped calls.
        XSync(display_, False);
        gTrappedError = 0;
        previous_ = XSetErrorHandler(&trapHandler);
    }
    ~XErrorTrap() {
        // Late errors of the trapped requests must arrive while trapHandler is still installed;
        // the old handler might end the process.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    // X requests are answered asynchronously, so a failure may still be on its way. The round trip
    // to the server brings it in before the code is read.
    int error() {
        XSync(display_, False);
        return gTrappedError;
    }
    void reset() { gTrappedError = 0; }

private:
    // Taken before the constructor body runs and released after the destructor body, so the
    // handler swap at both ends happens under the lock.
    std::lock_guard<std::mutex> lock_;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Builds the None-terminated list for glXChooseFBConfig. Colour, depth and stencil sizes are
// minimums. Without the double-buffer entry GLX accepts configurations of either kind, which suits
// pbuffers.
std::vector<int> configAttributes(const BufferFormat& format, int drawableType, bool withDoubleBuffer) {
    std::vector<int> a = {GLX_DRAWABLE_TYPE, drawableType,
                          GLX_RENDER_TYPE, GLX_RGBA_BIT,
                          GLX_RED_SIZE, static_cast<int>(format.redBits),
                          GLX_GREEN_SIZE, static_cast<int>(format.greenBits),
                          GLX_BLUE_SIZE, static_cast<int>(format.blueBits),
                          GLX_ALPHA_SIZE, static_cast<int>(format.alphaBits),
                          GLX_DEPTH_SIZE, static_cast<int>(format.depthBits),
                          GLX_STENCIL_SIZE, static_cast<int>(format.stencilBits)};
    if (withDoubleBuffer) {
        a.push_back(GLX_DOUBLEBUFFER);
        a.push_back(format.doubleBuffer ? True : False);
    }
    a.push_back(None);
    return a;
}

// Configurations matching the attributes, best first; the caller frees nothing.
std::vector<GLXFBConfig> chooseConfigs(Display* display, int screen, const std::vector<int>& attributes) {
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes.data(), &count);
    std::vector<GLXFBConfig> result;
    // The handles outlive the array that delivered them, so they are copied and the array is freed
    // at once. No match gives an empty vector.
    if (configs != nullptr) {
        result.assign(configs, configs + count);
        XFree(configs);
    }
    return result;
}

bool hasGLXExtension(Display* display, int screen, const char* name) {
    const char* list = glXQueryExtensionsString(display, screen);
    if (list == nullptr)
        return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    return false;
}

// Asks for a compatibility profile first and falls back to the older call when the extension is
// missing or the attempt fails. Throws if both fail, so the result is not null. A null share
// creates a context that shares nothing.
GLXContext createContext(Display* display, int screen, GLXFBConfig config, GLXContext share) {
    XErrorTrap trap(display);
    GLXContext context = nullptr;
    if (hasGLXExtension(display, screen, "GLX_ARB_create_context_profile")) {
        const int attributes[] = {GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB, None};
        context = glXCreateContextAttribsARB(display, config, share, True, attributes);
    }
    // A handle can come back even though the server rejected the request, so both the pointer and
    // the trapped error count.
    if (context == nullptr || trap.error() != 0) {
        if (context != nullptr)
            glXDestroyContext(display, context);
        // An error left from the first attempt would make the check below discard a good second
        // context.
        trap.reset();
        context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, share, True);
    }
    if (trap.error() != 0 && context != nullptr) {
        glXDestroyContext(display, context);
        context = nullptr;
    }
    if (context == nullptr)
        QEL_OGL_THROW_RESOURCE("The GLX context could not be created.");
    return context;
}

// Only the context is destroyed; the window belongs to whoever passed it in.
void destroyWindowed(const NativeContext& n) {
    glXDestroyContext(static_cast<Display*>(n.display), static_cast<GLXContext>(n.context));
}

// The pbuffer was created together with the context, so both go here.
void destroyPbuffer(const NativeContext& n) {
    Display* display = static_cast<Display*>(n.display);
    glXDestroyContext(display, static_cast<GLXContext>(n.context));
    glXDestroyPbuffer(display, n.drawable);
}

} // namespace

// Looks up the window's visual, finds a configuration with the same visual and creates the context
// on it. A missing window raises a parameter exception, an unsuitable visual a resource exception.
std::shared_ptr<ContextImpl> createWindowedGLX(_XDisplay* display, unsigned long window, const BufferFormat& format,
                                               const NativeContext* share) {
    XWindowAttributes attributes;
    {
        // A stale window id raises an X error, which the trap turns into an exception. The block
        // ends the trap before createContext opens its own.
        XErrorTrap trap(display);
        if (!XGetWindowAttributes(display, window, &attributes) || trap.error() != 0)
            QEL_OGL_THROW_PARAMETER("The X window for the OpenGL context does not exist.");
    }
    const int screen = XScreenNumberOfScreen(attributes.screen);
    const VisualID visual = XVisualIDFromVisual(attributes.visual);

    // The context must be made with a configuration of the window's own visual.
    GLXFBConfig chosen = nullptr;
    // The first pass wants the requested sizes and buffering; the second takes any RGBA window
    // configuration. Matching the visual matters more than the format, so a 24-bit depth request
    // may end with less.
    for (bool sized : {true, false}) {
        const std::vector<int> wanted = sized ? configAttributes(format, GLX_WINDOW_BIT, true)
                                              : std::vector<int>{GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                                                                 GLX_RGBA_BIT, None};
        for (GLXFBConfig config : chooseConfigs(display, screen, wanted)) {
            int id = 0;
            glXGetFBConfigAttrib(display, config, GLX_VISUAL_ID, &id);
            // The list is in order of preference, so the first configuration with the window's
            // visual is the best one.
            if (static_cast<VisualID>(id) == visual) {
                chosen = config;
                break;
            }
        }
        if (chosen != nullptr)
            break;
    }
    if (chosen == nullptr)
        QEL_OGL_THROW_RESOURCE("No GLX configuration matches the window's visual.");

    NativeContext n;
    n.backend = BACKEND_GLX;
    n.display = display;
    n.context = createContext(display, screen, chosen, share ? static_cast<GLXContext>(share->context) : nullptr);
    n.drawable = window;
    n.readDrawable = window;
    return std::make_shared<ContextImpl>(n, &destroyWindowed);
}

std::shared_ptr<ContextImpl> createOffscreenGLX(const NativeContext& share, const BufferFormat& format) {
    Display* display = static_cast<Display*>(share.display);
    int screen = 0;
    // The pbuffer must live on the same screen as the context it shares with.
    glXQueryContext(display, static_cast<GLXContext>(share.context), GLX_SCREEN, &screen);

    std::vector<GLXFBConfig> configs = chooseConfigs(display, screen, configAttributes(format, GLX_PBUFFER_BIT, false));
    if (configs.empty())
        configs = chooseConfigs(display, screen,
                                {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None});
    if (configs.empty())
        QEL_OGL_THROW_RESOURCE("No GLX configuration supports pbuffers.");

    GLXPbuffer pbuffer = 0;
    {
        XErrorTrap trap(display);
        const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        pbuffer = glXCreatePbuffer(display, configs.front(), size);
        // The client library assigns the pbuffer id itself, so it can be non-zero even when the
        // server refused. Only the trapped error tells.
        if (trap.error() != 0)
            pbuffer = 0;
    }
    if (pbuffer == 0)
        QEL_OGL_THROW_RESOURCE("The GLX pbuffer could not be created.");

    NativeContext n;
    n.backend = BACKEND_GLX;
    n.display = display;
    // No ContextImpl owns the pbuffer yet, so it has to be released by hand if createContext
    // throws.
    try {
        n.context = createContext(display, screen, configs.front(), static_cast<GLXContext>(share.context));
    } catch (...) {
        glXDestroyPbuffer(display, pbuffer);
        throw;
    }
    n.drawable = pbuffer;
    n.readDrawable = pbuffer;
    return std::make_shared<ContextImpl>(n, &destroyPbuffer);
}

// Leaves out untouched when it returns false. The drawables are those bound now, whoever created
// the context.
bool currentGLX(NativeContext& out) {
    GLXContext context = glXGetCurrentContext();
    if (context == nullptr)
        return false;
    out = NativeContext();
    out.backend = BACKEND_GLX;
    out.context = context;
    out.display = glXGetCurrentDisplay();
    out.drawable = glXGetCurrentDrawable();
    out.readDrawable = glXGetCurrentReadDrawable();
    return true;
}

// Falls back to the draw drawable when no separate read drawable is recorded.
void makeCurrentGLX(const NativeContext& n) {
    if (!glXMakeContextCurrent(static_cast<Display*>(n.display), n.drawable, n.readDrawable ? n.readDrawable : n.drawable,
                               static_cast<GLXContext>(n.context)))
        QEL_OGL_THROW_RESOURCE("glXMakeContextCurrent failed.");
}

// The early return matters because a thread without a context has no current display to pass on.
void releaseGLX() {
    if (glXGetCurrentContext() == nullptr)
        return;
    glXMakeContextCurrent(glXGetCurrentDisplay(), None, None, nullptr);
}

// GLX does nothing here for a drawable without a back buffer.
void swapBuffersGLX(const NativeContext& n) {
    glXSwapBuffers(static_cast<Display*>(n.display), n.drawable);
}

} // namespace QEL::OGL::detail
