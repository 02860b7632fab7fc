// EGL back end: headless contexts on Mesa's surfaceless platform (no display
// server), used by tests, the card probe and hosts without a window.
#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"

#include <epoxy/egl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace QEL::OGL::detail {
namespace {

// Matches whole names only, because extension names are often prefixes of longer ones. Searching
// for "EGL_KHR_create_context" in "EGL_KHR_create_context_no_error" finds the text, but the next
// character is '_', so the search moves on past it. A null list, which eglQueryString returns on
// failure, counts as having no extensions.
bool hasToken(const char* list, const char* name) {
    if (list == nullptr)
        return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == ' ' || p[n] == '\0';
        if (startOk && endOk)
            return true;
    }
    return false;
}

// eglGetError returns the error of the thread's latest EGL call and resets it, so this must run
// before any other EGL call. A bad match gives "eglCreateContext failed (EGL error 0x3009)."; text
// beyond 95 characters is cut off.
std::string eglError(const char* what) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s failed (EGL error 0x%04x).", what, static_cast<unsigned>(eglGetError()));
    return buffer;
}

// One headless display for the process; EGL keeps it until exit.
EGLDisplay headlessDisplay() {
    // Serialises first use from several threads. A failed attempt throws with display still
    // EGL_NO_DISPLAY, so the next caller tries again from the start.
    static std::mutex mutex;
    static EGLDisplay display = EGL_NO_DISPLAY;
    std::lock_guard<std::mutex> lock(mutex);
    if (display != EGL_NO_DISPLAY)
        return display;

    // Asking without a display yields the client extensions, which must be known before a display
    // is picked. EGL libraries without that feature return null here, and hasToken then steers to
    // the default display.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay candidate = EGL_NO_DISPLAY;
    // Both names are needed: one brings the surfaceless platform, the other the function that
    // opens a platform display.
    if (hasToken(clientExtensions, "EGL_MESA_platform_surfaceless") &&
        hasToken(clientExtensions, "EGL_EXT_platform_base"))
        candidate = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (candidate == EGL_NO_DISPLAY)
        candidate = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (candidate == EGL_NO_DISPLAY)
        QEL_OGL_THROW_RESOURCE("No EGL display is available for a headless OpenGL context.");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(candidate, &major, &minor))
        QEL_OGL_THROW_RESOURCE(eglError("eglInitialize"));
    // Stored only after eglInitialize succeeded, so a cached display is an initialised one.
    display = candidate;
    return display;
}

// The bound API is per-thread state and starts as OpenGL ES, so each thread must bind desktop
// OpenGL before it creates or binds a context.
void bindOpenGL() {
    if (!eglBindAPI(EGL_OPENGL_API))
        QEL_OGL_THROW_RESOURCE(eglError("eglBindAPI(EGL_OPENGL_API)"));
}

// Tries the requested sizes, which EGL treats as minimums, and then any OpenGL configuration.
// Returns null when neither exists; createOffscreenEGL decides whether it can go on without one.
EGLConfig chooseConfig(EGLDisplay display, const BufferFormat& format) {
    const EGLint sized[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                            EGL_RED_SIZE, static_cast<EGLint>(format.redBits),
                            EGL_GREEN_SIZE, static_cast<EGLint>(format.greenBits),
                            EGL_BLUE_SIZE, static_cast<EGLint>(format.blueBits),
                            EGL_ALPHA_SIZE, static_cast<EGLint>(format.alphaBits),
                            EGL_DEPTH_SIZE, static_cast<EGLint>(format.depthBits),
                            EGL_STENCIL_SIZE, static_cast<EGLint>(format.stencilBits),
                            EGL_NONE};
    const EGLint plain[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be tested too.
    if (eglChooseConfig(display, sized, &config, 1, &count) && count > 0)
        return config;
    // Render targets are framebuffer objects; the default surface's format
    // matters little, so any GL-capable configuration will do.
    if (eglChooseConfig(display, plain, &config, 1, &count) && count > 0)
        return config;
    return nullptr;
}

// Draw and read surface are the same handle in contexts made here, so one destroy call covers
// both. The display is shared by the whole process and is left open.
void destroyEGL(const NativeContext& n) {
    EGLDisplay display = n.display;
    if (n.drawSurface != nullptr)
        eglDestroySurface(display, n.drawSurface);
    eglDestroyContext(display, n.context);
}

} // namespace

std::shared_ptr<ContextImpl> createOffscreenEGL(const NativeContext* share, const BufferFormat& format) {
    // EGL shares objects only between contexts of the same display, so a share context dictates
    // it.
    EGLDisplay display = share ? static_cast<EGLDisplay>(share->display) : headlessDisplay();
    bindOpenGL();

    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    EGLConfig config = chooseConfig(display, format);
    if (config == nullptr && !hasToken(extensions, "EGL_KHR_no_config_context"))
        QEL_OGL_THROW_RESOURCE("No EGL configuration supports desktop OpenGL.");

    std::vector<EGLint> attributes;
    EGLint major = 0, minor = 0;
    eglInitialize(display, &major, &minor); // already initialised: only reads the version
    // The profile attribute is known only from EGL 1.5 or with the extension; elsewhere it would
    // make context creation fail. On EGL 1.4 without the extension the list holds just EGL_NONE.
    if (major > 1 || minor >= 5 || hasToken(extensions, "EGL_KHR_create_context")) {
        attributes.push_back(EGL_CONTEXT_OPENGL_PROFILE_MASK);
        attributes.push_back(EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT);
    }
    attributes.push_back(EGL_NONE);

    EGLContext shareContext = share ? static_cast<EGLContext>(share->context) : EGL_NO_CONTEXT;
    EGLContext context =
        eglCreateContext(display, config ? config : EGL_NO_CONFIG_KHR, shareContext, attributes.data());
    if (context == EGL_NO_CONTEXT)
        QEL_OGL_THROW_RESOURCE(eglError("eglCreateContext"));

    NativeContext n;
    n.backend = BACKEND_EGL;
    n.display = display;
    n.context = context;
    // Without surfaceless support a context needs some surface to become current, so it gets a
    // pbuffer of 1x1 pixels. Otherwise both surface fields stay unset.
    if (!hasToken(extensions, "EGL_KHR_surfaceless_context")) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLSurface surface = config ? eglCreatePbufferSurface(display, config, size) : EGL_NO_SURFACE;
        if (surface == EGL_NO_SURFACE) {
            // The message is built before the context is destroyed, since that call would
            // overwrite the error code.
            std::string message = eglError("eglCreatePbufferSurface");
            eglDestroyContext(display, context);
            QEL_OGL_THROW_RESOURCE(message);
        }
        n.drawSurface = surface;
        n.readSurface = surface;
    }
    return std::make_shared<ContextImpl>(n, &destroyEGL);
}

// Fills out only when it returns true. As a side effect the calling thread is left with desktop
// OpenGL as its bound API.
bool currentEGL(NativeContext& out) {
    // The current context is per client API; ours is always desktop OpenGL.
    if (eglQueryAPI() != EGL_OPENGL_API && !eglBindAPI(EGL_OPENGL_API))
        return false;
    EGLContext context = eglGetCurrentContext();
    if (context == EGL_NO_CONTEXT)
        return false;
    out = NativeContext();
    out.backend = BACKEND_EGL;
    out.context = context;
    out.display = eglGetCurrentDisplay();
    out.drawSurface = eglGetCurrentSurface(EGL_DRAW);
    out.readSurface = eglGetCurrentSurface(EGL_READ);
    return true;
}

// A surfaceless context passes null for both surfaces. When only the read surface is missing, the
// draw surface serves for both.
void makeCurrentEGL(const NativeContext& n) {
    bindOpenGL();
    if (!eglMakeCurrent(n.display, n.drawSurface, n.readSurface ? n.readSurface : n.drawSurface, n.context))
        QEL_OGL_THROW_RESOURCE(eglError("eglMakeCurrent"));
}

// The display comes from the context that is current, which need not be one created here. Does
// nothing when the thread has none.
void releaseEGL() {
    NativeContext n;
    if (!currentEGL(n))
        return;
    eglMakeCurrent(n.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

} // namespace QEL::OGL::detail
