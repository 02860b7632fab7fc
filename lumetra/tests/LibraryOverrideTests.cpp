// lumetra's start on a card Mesa makes look older (OpenGL 1.4) or without
// EXT_framebuffer_object: the GPU start is refused with its reason, and an
// auto-initializer falls back to CPU-only mode when allowed.
#include "LibraryTestSupport.h"

#include <cstdlib>

using namespace QEL;
using libtest::expectThrowMessage;
using Lib = QEL::Lumetra::Library;

#if defined(LUMETRA_TEST_GL14)
#define REDUCED_CARD LumetraOnGL14
static const char* const kRefusal = "Minimum OpenGL Version (1.5) not supported.";
#elif defined(LUMETRA_TEST_NO_FBO)
#define REDUCED_CARD LumetraWithoutFramebufferObjects
static const char* const kRefusal = "Framebuffer Object Extension not supported.";
#else
#error "which reduced card?"
#endif

namespace {

class REDUCED_CARD : public libtest::LibraryHost {
protected:
    void SetUp() override {
#if defined(LUMETRA_TEST_GL14)
        ASSERT_STREQ(std::getenv("MESA_GL_VERSION_OVERRIDE"), "1.4");
#else
        ASSERT_STREQ(std::getenv("MESA_EXTENSION_OVERRIDE"), "-GL_EXT_framebuffer_object");
#endif
        libtest::LibraryHost::SetUp();
    }
};

TEST_F(REDUCED_CARD, TheGPUStartIsRefusedWithItsReason) {
    expectThrowMessage<ResourceException>([this] { Lib::initialize(context_.get(), VideoMemory::Configuration()); },
                                          kRefusal);
    expectNothingLeft();
    // The card still does for a CPU-only start.
    Lib::initialize(nullptr, VideoMemory::Configuration());
    EXPECT_TRUE(Lib::cpuOnlyMode());
}

TEST_F(REDUCED_CARD, AutoInitializerFallsBackToCPUOnlyWhenAllowed) {
    {
        Lumetra::AutoInitializer start(context_.get(), VideoMemory::Configuration(), true);
        EXPECT_FALSE(start.gpuMode());
        EXPECT_TRUE(Lib::isInitialized());
        EXPECT_TRUE(Lib::cpuOnlyMode());
        EXPECT_EQ(TexturePool::Instance(), nullptr);
        std::unique_ptr<Dravel::Node> node(
            Dravel::NodeLibrarian::Instance().createNodeByClientID("ImageCPUInput", Dravel::CPU_TARGET));
        EXPECT_NE(node, nullptr);
    }
    EXPECT_FALSE(Lib::isInitialized()); // it started the library, so it stops it
}

TEST_F(REDUCED_CARD, WithoutFallbackTheRefusalReachesTheCaller) {
    expectThrowMessage<ResourceException>(
        [this] { Lumetra::AutoInitializer start(context_.get(), VideoMemory::Configuration(), false); }, kRefusal);
    expectNothingLeft();
}

} // namespace
