// Run in their own processes with Mesa told to pretend an old or reduced
// card (the environment is read when the context is made): the capability
// answers a library start relies on to refuse the GPU path.
#include "GLTestSupport.h"

#include "qel_ogl/ExtensionManager.h"

#include <cstdlib>

using namespace QEL::OGL;

#if defined(QEL_OGL_TEST_GL14)
#define REDUCED_CARD ReducedCardGL14
#else
#define REDUCED_CARD ReducedCardNoFramebufferObjects
#endif

TEST(REDUCED_CARD, TheMissingCapabilityIsDetectable) {
    ContextOffscreen context;
    AutoInitializer start(&context);
    context.makeCurrent();
    ExtensionManager* manager = ExtensionManager::Instance();
    ASSERT_NE(manager, nullptr);
#if defined(QEL_OGL_TEST_GL14)
    ASSERT_STREQ(std::getenv("MESA_GL_VERSION_OVERRIDE"), "1.4");
    EXPECT_EQ(manager->majorVersion(), 1);
    EXPECT_EQ(manager->minorVersion(), 4);
    EXPECT_FALSE(manager->isVersionAtLeast(1, 5));
#elif defined(QEL_OGL_TEST_NO_FBO)
    ASSERT_STREQ(std::getenv("MESA_EXTENSION_OVERRIDE"), "-GL_EXT_framebuffer_object");
    EXPECT_TRUE(manager->isVersionAtLeast(1, 5));
    EXPECT_FALSE(manager->isSupported(ExtensionManager::EXT_framebuffer_object));
    EXPECT_FALSE(manager->isSupported("GL_EXT_framebuffer_object"));
#else
#error "which reduced card?"
#endif
}
