// The GLX back end under an X server (Xvfb in CI): a windowed context and
// off-screen pbuffer contexts that share its objects.
#include "GLTestSupport.h"

#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/Texture.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

using namespace QEL::OGL;
using namespace ogltest;

namespace {

// Reads level 0 of the texture as tightly packed RGBA bytes, so a 2x2 texture gives 16. The name
// is looked up in whichever context is current, so the caller must first switch to the context it
// wants to test. The 2D binding is 0 afterwards.
std::vector<unsigned char> readRGBA(const Texture2D& texture) {
    std::vector<unsigned char> out(texture.width() * texture.height() * 4);
    glBindTexture(GL_TEXTURE_2D, texture.objectID());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// The GL library unloads its driver when the display closes; the blocks the
// driver's globals held then look leaked to the leak checker (frames of a
// module no longer there). Kept loaded for the process, they stay reachable.
void keepDriversLoaded() {
    // Names are collected first and the libraries reopened after the walk, so the loader's list is
    // not changed while it is being iterated.
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* names) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/dri/") != std::string::npos) static_cast<std::vector<std::string>*>(names)->push_back(name);
            // Zero tells dl_iterate_phdr to go on to the next module; any other value would end
            // the walk at the first one.
            return 0;
        },
        &drivers);
    // RTLD_NOLOAD loads nothing new, it only finds a module already present, and RTLD_NODELETE
    // then pins it. The handle is dropped on purpose, since the module is to stay.
    for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

class GLX : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs,
        // hence its null check on the display.
        ASSERT_NE(display_, nullptr) << "no X display: run the gui tests under xvfb-run";
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 48, 0, 0, 0);
        XMapWindow(display_, window_);
        // Waits until the server has handled the create and map requests, so the window exists
        // before a context is made on it.
        XSync(display_, False);
        windowed_ = std::make_unique<ContextWindowed>(display_, window_);
    }
    void TearDown() override {
        // The context goes first because it was made from the window and display released below.
        // The drivers must be pinned before XCloseDisplay, which is what unloads them.
        windowed_.reset();
        keepDriversLoaded();
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::unique_ptr<ContextWindowed> windowed_;
};

} // namespace

TEST_F(GLX, WindowedContextIsACompatibilityContext) {
    EXPECT_EQ(windowed_->backend(), BACKEND_GLX);
    windowed_->makeCurrent();
    EXPECT_TRUE(windowed_->isCurrent());
    GLint profile = 0;
    // The mask is a bit field, so the bit is tested rather than the whole value. If the query
    // fails, profile stays 0 and the expectation fails.
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    windowed_->swapBuffers();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLX, OffscreenPbufferContextSharesTexturesWithTheWindow) {
    windowed_->makeCurrent();
    Texture2D source(Texture::IF_RGBA8, 2, 2);
    Texture2D target(Texture::IF_RGBA8, 2, 2);
    const std::vector<unsigned char> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    source.subImage(0, 0, 0, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, pixels.data());
    // The upload must be complete before another context reads the texture.
    glFinish();

    ContextOffscreen offscreen(windowed_.get());
    EXPECT_EQ(offscreen.backend(), BACKEND_GLX);
    offscreen.makeCurrent();
    EXPECT_TRUE(offscreen.isCurrent());
    EXPECT_EQ(readRGBA(source), pixels);

    // Render into the shared target from the off-screen context...
    {
        // Framebuffer objects are not shared between contexts, unlike textures, so this one lives
        // and dies in a block where the off-screen context is current.
        Framebuffer framebuffer;
        framebuffer.attach(target);
        framebuffer.checkStatus();
        glViewport(0, 0, 2, 2);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        framebuffer.unbind();
        glFinish();
    }
    // ...and find the result in the window's context.
    windowed_->makeCurrent();
    // readRGBA binds the texture again in this context, which GL requires before changes made in
    // another context are sure to be visible.
    const auto result = readRGBA(target);
    for (size_t i = 0; i < result.size(); i += 4)
        EXPECT_EQ(std::vector<unsigned char>(result.begin() + i, result.begin() + i + 4),
                  (std::vector<unsigned char>{255, 0, 0, 255}));
}

TEST_F(GLX, WrappersAndScopesWorkAcrossBothBackEnds) {
    windowed_->makeCurrent();
    const NativeContext native = windowed_->native();
    ContextWrapped wrappedCurrent;
    EXPECT_TRUE(wrappedCurrent.native().sameContext(native));
    ContextWrapped wrappedExplicit(display_, window_, static_cast<__GLXcontextRec*>(native.context));

    ContextOffscreen headless; // EGL, shares nothing
    {
        // Remembers the window's context and brings it back at the end of the block, although an
        // EGL context became current in between.
        ScopedContextWrapper scope;
        headless.makeCurrent();
        EXPECT_EQ(NativeContext::current().backend, BACKEND_EGL);
        EXPECT_NE(glGetString(GL_VERSION), nullptr);
    }
    EXPECT_TRUE(windowed_->isCurrent());
    // Makes the EGL context current again, so that the explicit wrapper has a real switch between
    // back ends to perform.
    headless.makeCurrent();
    wrappedExplicit.makeCurrent();
    // The window's context counts as current though the wrapper switched to it, because both stand
    // for the same native context.
    EXPECT_TRUE(windowed_->isCurrent());
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
}

TEST_F(GLX, ExtensionManagerAnswersForTheWindowContext) {
    AutoInitializer start(windowed_.get());
    windowed_->makeCurrent();
    ExtensionManager* manager = ExtensionManager::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isVersionAtLeast(1, 5));
    EXPECT_TRUE(manager->isSupported(ExtensionManager::EXT_framebuffer_object));
}

TEST_F(GLX, SharingWithAContextOfAnotherDisplayIsRefused) {
    ContextOffscreen headless;
    // The headless context uses EGL, so it cannot share objects with a GLX one; the constructor
    // must throw.
    expectThrowWith<ParameterEx>([&] { ContextWindowed other(display_, window_, BufferFormat(), &headless); },
                                 "only with a GLX context");
}
