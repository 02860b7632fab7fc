/*
 * Checks the extension id table, the start and stop of the extension library, and the answers of
 * the per-context managers. The library is process-wide state: a test that starts it must stop it
 * again, or a later test that expects it stopped would fail. ExtensionManager::Instance() follows
 * the current context and falls back to the start context's manager when none is current. The
 * tests move through these states in order and check what Instance() returns in each.
 */
#include "GLTestSupport.h"

#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/Library.h"

using namespace QEL::OGL;
using namespace ogltest;

// Pins the numeric ids as well as the names, so renumbering the enum fails here. Each pair is
// looked up both ways, from id to name and from name to id.
TEST(ExtensionIds, NamesAndIdsMatch) {
    struct {
        int id;
        const char* name;
    } known[] = {{105, "GL_EXT_framebuffer_object"},
                 {49, "GL_ARB_half_float_pixel"},
                 {203, "GL_ARB_texture_float"},
                 {28, "GL_ATI_texture_float"},
                 {13, "GL_ARB_framebuffer_object"}};
    for (auto k : known) {
        EXPECT_STREQ(ExtensionManager::extensionName(ExtensionManager::ExtensionId(k.id)), k.name);
        ExtensionManager::ExtensionId id{};
        ASSERT_TRUE(ExtensionManager::extensionId(k.name, id));
        EXPECT_EQ(id, k.id);
    }
    ExtensionManager::ExtensionId id{};
    // Unknown input is an answer, not an error: an unknown name gives false and an unknown id a
    // null name.
    EXPECT_FALSE(ExtensionManager::extensionId("GL_NOT_an_extension", id));
    EXPECT_EQ(ExtensionManager::extensionName(ExtensionManager::ExtensionId(9999)), nullptr);
}

TEST(ExtensionLibrary, StartAndStop) {
    // Needs the library stopped on entry, and checks that stopping it in that state throws.
    EXPECT_FALSE(Library::isExtensionatorInitialized());
    EXPECT_EQ(ExtensionManager::Instance(), nullptr);
    expectThrowWith<InternalEx>([] { Library::terminateExtensionator(); }, "OGL::Extensionator not initialized.");

    ContextOffscreen context;
    Library::initializeExtensionator(&context);
    EXPECT_TRUE(Library::isExtensionatorInitialized());
    EXPECT_TRUE(NativeContext::current().isNull()); // the start leaves current what was current
    ExtensionManager* primary = ExtensionManager::Instance();
    ASSERT_NE(primary, nullptr); // no context current: the start context's manager
    // A second start throws while the library is running; it is neither ignored nor counted.
    expectThrowWith<InternalEx>([&] { Library::initializeExtensionator(&context); }, "already initialized");
    Library::terminateExtensionator();
    EXPECT_FALSE(Library::isExtensionatorInitialized());
    EXPECT_EQ(ExtensionManager::Instance(), nullptr);
}

// Ownership goes to the initializer that found the library stopped. An inner one that finds it
// running only looks on, so nested use cannot stop the library under the outer user.
TEST(ExtensionLibrary, AutoInitializerStopsOnlyWhatItStarted) {
    ContextOffscreen context;
    {
        AutoInitializer starter(&context);
        EXPECT_TRUE(starter.startedLibrary());
        {
            AutoInitializer bystander(&context);
            EXPECT_FALSE(bystander.startedLibrary());
        }
        EXPECT_TRUE(Library::isExtensionatorInitialized()); // the bystander did not stop it
    }
    EXPECT_FALSE(Library::isExtensionatorInitialized());
    {
        // After release() the destructor leaves the library running, so the stop passes to this
        // test, which does it explicitly below.
        AutoInitializer released(&context);
        released.release();
    }
    EXPECT_TRUE(Library::isExtensionatorInitialized());
    Library::terminateExtensionator();
}

using Extensions = HeadlessGL;

TEST_F(Extensions, MesaAnswersWhatTheToolkitNeeds) {
    ExtensionManager* manager = ExtensionManager::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isVersionAtLeast(1, 5));
    EXPECT_GE(manager->majorVersion(), 3);
    // The upper bound: the next major version must be refused, so a check that says yes to
    // everything would fail.
    EXPECT_FALSE(manager->isVersionAtLeast(manager->majorVersion() + 1, 0));
    EXPECT_TRUE(manager->isSupported(ExtensionManager::EXT_framebuffer_object));
    EXPECT_TRUE(manager->isSupported(ExtensionManager::ARB_half_float_pixel));
    // Either extension will do, as both provide float textures.
    EXPECT_TRUE(manager->isSupported(ExtensionManager::ARB_texture_float) ||
                manager->isSupported(ExtensionManager::ATI_texture_float));
    EXPECT_TRUE(manager->isSupported("GL_EXT_framebuffer_object"));
    EXPECT_TRUE(manager->isSupported("GL_ARB_texture_env_combine"));
    EXPECT_FALSE(manager->isSupported("GL_NOT_an_extension"));
    EXPECT_FALSE(manager->isSupported(""));
    // An id outside the table counts as unsupported here, in line with its null name in the id
    // test above.
    EXPECT_FALSE(manager->isSupported(ExtensionManager::ExtensionId(9999)));
    EXPECT_TRUE(manager->supportsGLSL());
    // Joins the version into one number for comparing: 1.10 becomes 1 * 100 + 10 = 110.
    EXPECT_GE(manager->shadingLanguageMajorVersion() * 100 + manager->shadingLanguageMinorVersion(), 110);
    EXPECT_TRUE(manager->supportsFramebufferObjects());
    EXPECT_TRUE(manager->supportsPixelBufferObjects());
    EXPECT_TRUE(manager->supportsNonPowerOfTwoTextures());
    EXPECT_TRUE(manager->supportsFloatTextures());
    EXPECT_GE(manager->maxTextureSize(), 4096);
    EXPECT_GE(manager->maxTextureUnits(), 8);
    EXPECT_FALSE(manager->renderer().empty());
}

TEST_F(Extensions, EachContextHasItsOwnManager) {
    ExtensionManager* first = ExtensionManager::Instance();
    // A second context made current must get a manager of its own, since extensions and limits
    // belong to a context.
    ContextOffscreen other;
    other.makeCurrent();
    ExtensionManager* second = ExtensionManager::Instance();
    EXPECT_NE(first, second);
    EXPECT_EQ(ExtensionManager::Instance(), second); // cached
    // Going back must return the very same object as before, not a fresh one, so pointers to a
    // manager stay good across switches.
    context().makeCurrent();
    EXPECT_EQ(ExtensionManager::Instance(), first);
}

TEST(ExtensionOptions, DisabledExtensionsAreReportedMissing) {
    ContextOffscreen context;
    context.makeCurrent();
    ExtensionManager::InitOptions options;
    // Names are separated by spaces. Both lookups, by id and by string, must honour the list.
    options.disabledExtensions = "GL_EXT_framebuffer_object GL_ARB_texture_non_power_of_two";
    options.requireGLSL = true;
    // The library is started with the copy, so the copied options are also shown to take effect.
    ExtensionManager::InitOptions copy(options);
    EXPECT_EQ(copy.disabledExtensions, options.disabledExtensions);
    EXPECT_TRUE(copy.requireGLSL);
    Library::initializeExtensionator(&context, copy);
    ExtensionManager* manager = ExtensionManager::Instance();
    EXPECT_FALSE(manager->isSupported(ExtensionManager::EXT_framebuffer_object));
    EXPECT_FALSE(manager->isSupported("GL_EXT_framebuffer_object"));
    EXPECT_FALSE(manager->supportsNonPowerOfTwoTextures()); // not even through the core version
    // Disabling the EXT name leaves the similar ARB one alone: names are matched whole.
    EXPECT_TRUE(manager->isSupported(ExtensionManager::ARB_framebuffer_object));
    // Stops the library so that its disabled list does not reach later tests.
    Library::terminateExtensionator();
}
