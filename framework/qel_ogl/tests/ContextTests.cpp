/*
 * Checks how contexts become current, are shared, copied, wrapped and destroyed, and what GL
 * objects do when no context is current. The current context is per-thread state that the tests
 * change and then inspect, so those that need none current release it first instead of relying on
 * the test before. Sharing is shown by reading a texture back through a second context, and
 * ownership by dropping holders one at a time and asking what is still current or alive.
 */
#include "GLTestSupport.h"

#include "qel_ogl/Buffer.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Texture.h"

#include <thread>
#include <vector>

using namespace QEL::OGL;
using namespace ogltest;

namespace {

// Reads level 0 as RGBA bytes, four per texel, through whichever context is current; that context
// must know the texture's name. Leaves the 2D binding at 0 and the pack alignment at 1.
std::vector<unsigned char> readTexture2D(const Texture2D& texture) {
    std::vector<unsigned char> pixels(texture.width() * texture.height() * 4);
    glBindTexture(GL_TEXTURE_2D, texture.objectID());
    // Tight rows keep the data exactly as long as the vector; a wider alignment could pad rows and
    // write past its end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

} // namespace

TEST(Context, OffscreenWithoutShareIsHeadlessCompatibilityContext) {
    ContextOffscreen context;
    EXPECT_EQ(context.backend(), BACKEND_EGL);
    // Construction alone does not make the context current; that takes the explicit call below.
    EXPECT_FALSE(context.isCurrent());
    context.makeCurrent();
    EXPECT_TRUE(context.isCurrent());
    ASSERT_NE(glGetString(GL_VERSION), nullptr);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    // Fixed-function state exists only in a compatibility context.
    glMatrixMode(GL_PROJECTION);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Covers both states the wrapper can find on entry: another context current, and none. In the
// second case it has to release what was made current inside the block.
TEST(Context, ScopedWrapperRestoresTheContextCurrentOnEntry) {
    ContextOffscreen a, b;
    a.makeCurrent();
    {
        ScopedContextWrapper wrapper;
        b.makeCurrent();
        EXPECT_TRUE(b.isCurrent());
    }
    EXPECT_TRUE(a.isCurrent());

    Context::releaseCurrent();
    {
        ScopedContextWrapper wrapper;
        a.makeCurrent();
    }
    EXPECT_TRUE(NativeContext::current().isNull());
}

TEST(Context, OffscreenSharesObjectsWithTheGivenContext) {
    ContextOffscreen a;
    a.makeCurrent();
    Texture2D texture(Texture::IF_RGBA8, 2, 1);
    const unsigned char pixels[] = {10, 20, 30, 40, 50, 60, 70, 80};
    texture.subImage(0, 0, 0, 2, 1, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, pixels);
    // Completes the upload before another context reads the texture, since commands in different
    // contexts have no order of their own.
    glFinish();

    ContextOffscreen shared(&a);
    EXPECT_EQ(shared.backend(), BACKEND_EGL);
    shared.makeCurrent();
    EXPECT_TRUE(glIsTexture(texture.objectID()));
    EXPECT_EQ(readTexture2D(texture), std::vector<unsigned char>(pixels, pixels + 8));

    // The counterpart: built without a share context, it does not know the name, so the success
    // above comes from sharing.
    ContextOffscreen separate;
    separate.makeCurrent();
    EXPECT_FALSE(glIsTexture(texture.objectID()));
    // The texture is destroyed at the end of this scope, before the context it was made in, so
    // that context is made current again.
    a.makeCurrent();
}

TEST(Context, CopiesOfAnOffscreenContextShareOneNativeContext) {
    auto original = std::make_unique<ContextOffscreen>();
    ContextOffscreen copy(*original);
    ContextOffscreen assigned;
    // Kept as an address to compare with, never dereferenced: assigning replaces the native
    // context this object held.
    void* replaced = assigned.native().context;
    assigned = *original;
    EXPECT_EQ(copy.native().context, original->native().context);
    EXPECT_EQ(assigned.native().context, original->native().context);
    EXPECT_NE(assigned.native().context, replaced);

    original.reset(); // the copies keep the native context alive
    copy.makeCurrent();
    // Only the copy was made current, yet the assigned object reports current too, because both
    // refer to the same native context.
    EXPECT_TRUE(assigned.isCurrent());
    EXPECT_NE(glGetString(GL_RENDERER), nullptr);
}

TEST(Context, DestroyingTheCurrentContextLeavesNoneCurrent) {
    {
        ContextOffscreen context;
        context.makeCurrent();
    }
    EXPECT_TRUE(NativeContext::current().isNull());
}

TEST(Context, WrappedContextWrapsTheCurrentOneAndNeverDestroysIt) {
    ContextOffscreen owner, other;
    owner.makeCurrent();
    auto wrapped = std::make_unique<ContextWrapped>();
    EXPECT_TRUE(wrapped->native().sameContext(owner.native()));
    // Moves away from the owner first, so the next call has to do the switching.
    other.makeCurrent();
    wrapped->makeCurrent();
    EXPECT_TRUE(owner.isCurrent());
    // Dropping the wrapper must neither release nor destroy the context; the GL_VERSION query
    // below would fail if it did.
    wrapped.reset();
    EXPECT_TRUE(owner.isCurrent());
    EXPECT_NE(glGetString(GL_VERSION), nullptr);

    // The second way to wrap: from an explicit native handle, with no need for that context to be
    // current.
    ContextWrapped again(owner.native());
    other.makeCurrent();
    again.makeCurrent();
    EXPECT_TRUE(owner.isCurrent());
}

TEST(Context, WrappingWithoutACurrentContextFails) {
    Context::releaseCurrent();
    // The default constructor takes the current context, so having none is a ResourceEx; passing a
    // null handle is a ParameterEx.
    expectThrowWith<ResourceEx>([] { ContextWrapped wrapped; }, "No OpenGL context is current");
    expectThrowWith<ParameterEx>([] { ContextWrapped wrapped{NativeContext()}; }, "null OpenGL context");
}

// A context can be current on one thread at a time, so the second thread must get an exception
// while the first keeps its context.
TEST(Context, MakingCurrentAContextBusyOnAnotherThreadFails) {
    ContextOffscreen context;
    context.makeCurrent();
    bool threw = false;
    std::thread other([&] {
        // Caught inside the thread, because an exception leaving a thread function ends the
        // process. The flag is read only after join, so it needs no lock.
        try {
            context.makeCurrent();
        } catch (const ResourceEx&) {
            threw = true;
        }
    });
    other.join();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(context.isCurrent());
}

TEST(Context, WindowedContextNeedsADisplayAndAWindow) {
    expectThrowWith<ParameterEx>([] { ContextWindowed windowed(nullptr, 0); }, "X display and a window");
}

// Each constructor or compile that would need a GL name must throw before making a GL call.
TEST(Context, ObjectsRefuseToBeMadeWithoutACurrentContext) {
    Context::releaseCurrent();
    const char* text = "void main(void){}";
    expectThrowWith<InternalEx>([] { Texture2D t(Texture::IF_RGBA8, 1, 1); }, "context is current");
    expectThrowWith<InternalEx>([&] { VertexShader s; s.compile(1, &text, nullptr); }, "context is current");
    expectThrowWith<InternalEx>([] { Framebuffer f; }, "context is current");
    expectThrowWith<InternalEx>([] { Buffer b(Buffer::TYPE_PIXEL_UNPACK, 4); }, "context is current");
    Program empty; // an empty program needs none, and neither does its destruction
}

// Destroyed with no context current, wrappers make no GL call (that would end
// the process in the dispatch layer); their names go once their context is
// current again.
TEST(Context, WrappersOutlivingEveryCurrentContextLeaveTheirNamesForTheirContext) {
    ContextOffscreen context;
    context.makeCurrent();
    auto texture = std::make_unique<Texture2D>(Texture::IF_RGBA8, 1, 1);
    auto buffer = std::make_unique<Buffer>(Buffer::TYPE_PIXEL_UNPACK, 4);
    const char* fragment = "void main(void){gl_FragColor = vec4(1.0);}";
    auto program = std::make_unique<Program>();
    program->loadFragmentShader(1, &fragment, nullptr);
    // The names are noted now, because the wrappers are gone by the time they are checked.
    const GLuint textureName = texture->objectID(), bufferName = buffer->objectID(),
                 programName = program->objectID();
    Context::releaseCurrent();
    texture.reset();
    buffer.reset();
    program.reset();
    EXPECT_TRUE(NativeContext::current().isNull());

    // Making the context current again is the step that lets the waiting names be deleted; no
    // other call comes between it and the checks.
    context.makeCurrent();
    EXPECT_FALSE(glIsTexture(textureName));
    EXPECT_FALSE(glIsBuffer(bufferName));
    EXPECT_FALSE(glIsProgram(programName));
}
