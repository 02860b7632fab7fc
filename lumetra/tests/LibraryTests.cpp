// lumetra's start and stop on a headless context: GPU and CPU-only starts, the
// node table, the refusals and what a failed start leaves behind.
#include "lumetra/filters/CLXFilterGPU.h"
#include "lumetra/filters/CLXGPU.h"
#include "LibraryTestSupport.h"
#include "lumetra/OpenGLRequirements.h"

#include "lumetra/filters/BilateralFilterCPU.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/DisplayFiltersGPU.h"
#include "lumetra/filters/FastBilateralFilterGPU.h"
#include "lumetra/filters/LabNodesCPU.h"
#include "lumetra/kavrin/KVTextureNodes.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"

#include <functional>
#include <typeinfo>

using namespace QEL;
using libtest::expectThrowMessage;
using libtest::yolClientConnected;
using LumetraLibrary = libtest::LibraryHost;
using Lib = QEL::Lumetra::Library;

namespace {

// Starts and stops Lumetra in its different modes and checks what exists after each step: texture
// pool, shader manager, registered nodes and YOL client connection. The expected node table is
// written out once and compared with the librarian after successful starts, by metadata and by
// creating the nodes. Tests of failed starts put the disturbed precondition back before they check
// that nothing is left, because that check itself uses the librarian and the program's connection.
// A test may end with the library running, since the fixture's teardown stops it.
struct Row {
    const char* name;
    const char* clientID;
    const std::type_info* gpu; // null: no node for that target
    const std::type_info* cpu;
};

// Rows are compared by index, so they must stand in the order in which the librarian lists its
// metadata; a new node needs its row at the same place. Name and client ID are separate keys and
// can differ, as with CLXFilterGPU, which is created by "CLXTransformGPU2".
const Row kRows[] = {
    {"CPU2GPU", "CPU2GPU", &typeid(CPU2GPU), &typeid(CPU2GPU)},
    {"ImageGPUInput", "ImageGPUInput", &typeid(ImageGPUInput), nullptr},
    {"ImageGPUOutput", "ImageGPUOutput", &typeid(ImageGPUOutput), nullptr},
    {"CLXProfileCodesGPU", "CLXProfileCodesGPU", &typeid(CLXProfileCodesGPU), nullptr},
    {"CLXTransformGPU", "CLXTransformGPU", &typeid(CLXTransformGPU), nullptr},
    {"CLXFilterGPU", "CLXTransformGPU2", &typeid(CLXFilterGPU), nullptr},
    {"ImageCPUInput", "ImageCPUInput", &typeid(ImageCPUInput), &typeid(ImageCPUInput)},
    {"FastBilateralFilter", "MRVN Fast Bilateral", &typeid(FastBilateralFilterGPU), &typeid(FastBilateralFilterCPUNode)},
    {"SimpleBilateralCPU", "MRVN Simple Bilateral CPU", nullptr, &typeid(SimpleBilateralFilterCPU)},
    {"RGBToLABCPU", "MRVN QEL RGB2LAB", nullptr, &typeid(RGBToLABCPU)},
    {"LABToRGBCPU", "MRVN QEL LAB2RGB", nullptr, &typeid(LABToRGBCPU)},
    {"KVCheckerBoardGPU", "MRVN QEL CheckerBoard GPU", &typeid(KVCheckerBoardGPU), nullptr},
    {"KVToneMappingGPU", "MRVN QEL Tone Mapping GPU", &typeid(KVToneMappingGPU), nullptr},
    {"KVTextureRECTInput", "KVTextureRECTInput", &typeid(KVTextureRECTInput), nullptr},
    {"KVTextureRECTOutput", "KVTextureRECTOutput", &typeid(KVTextureRECTOutput), nullptr},
    {"KVTexture2DOutput", "KVTexture2DOutput", &typeid(KVTexture2DOutput), nullptr},
};

void expectTableRegistered() {
    Dravel::NodeLibrarian& librarian = Dravel::NodeLibrarian::Instance();
    std::vector<Dravel::NodeMetaData> metadata = librarian.metaData();
    // This has to stop the helper on a mismatch: the loop indexes kRows by the metadata count, and
    // more entries than rows would read past its end.
    ASSERT_EQ(metadata.size(), std::size(kRows));
    for (std::size_t i = 0; i < metadata.size(); ++i) {
        const Row& row = kRows[i];
        EXPECT_EQ(metadata[i], Dravel::NodeMetaData(row.name, "Lumetra", "Morvane", 1, "", row.clientID));
        // Both targets are tried for every row, so a node offered for a target it doesn't support
        // fails as surely as one that can't be created.
        for (auto [target, type] : {std::pair{Dravel::GPU_TARGET, row.gpu}, std::pair{Dravel::CPU_TARGET, row.cpu}}) {
            std::unique_ptr<Dravel::Node> node(librarian.createNodeByClientID(row.clientID, target));
            if (!type) {
                EXPECT_EQ(node, nullptr) << row.clientID << " target " << target;
            } else {
                ASSERT_NE(node, nullptr) << row.clientID << " target " << target;
                // typeid on the dereferenced pointer gives the dynamic type, and the comparison is
                // exact: a class derived from the expected one would not pass.
                EXPECT_EQ(typeid(*node), *type) << row.clientID;
            }
        }
    }
}

TEST_F(LumetraLibrary, GPUStartCreatesPoolAndShadersAndRegistersTheTable) {
    Lib::initialize(context_.get(), VideoMemory::Configuration());
    EXPECT_TRUE(Lib::isInitialized());
    EXPECT_FALSE(Lib::cpuOnlyMode());
    EXPECT_NE(TexturePool::Instance(), nullptr);
    EXPECT_NE(ShaderManagerOGL::Instance(), nullptr);
    expectTableRegistered();

    OGL::Context::releaseCurrent(); // terminate makes the start context current itself
    Lib::terminate();
    EXPECT_TRUE(context_->isCurrent());
    EXPECT_FALSE(Lib::isInitialized());
    EXPECT_EQ(TexturePool::Instance(), nullptr);
    EXPECT_EQ(ShaderManagerOGL::Instance(), nullptr);
    EXPECT_EQ(Dravel::NodeLibrarian::Instance().size(), 0u);
    EXPECT_EQ(Dravel::NodeLibrarian::Instance().createNodeByClientID("ImageCPUInput", Dravel::CPU_TARGET), nullptr);
    EXPECT_TRUE(yolClientConnected()); // the program's own connection stays

    Lib::initialize(context_.get(), VideoMemory::Configuration()); // and a second start works
    expectTableRegistered();
}

TEST_F(LumetraLibrary, TheTexturePoolFollowsTheVideoMemoryConfiguration) {
    VideoMemory::Configuration configuration;
    // A distinctive size, so that the check below shows the setting travelling from the
    // configuration into the pool.
    configuration.maximumTexturePoolSize = 12345;
    Lib::initialize(context_.get(), configuration);
    ASSERT_NE(TexturePool::Instance(), nullptr);
    EXPECT_EQ(TexturePool::Instance()->configuration().maximumFreelistSize(), 12345u);
    EXPECT_EQ(TexturePool::Instance()->configuration().context(), context_.get());
}

TEST_F(LumetraLibrary, CPUOnlyStartCreatesNoGPUResourcesAndRegistersTheSameTable) {
    Lib::initialize(nullptr, VideoMemory::Configuration());
    EXPECT_TRUE(Lib::isInitialized());
    EXPECT_TRUE(Lib::cpuOnlyMode());
    EXPECT_EQ(TexturePool::Instance(), nullptr);
    EXPECT_EQ(ShaderManagerOGL::Instance(), nullptr);
    // This also creates the GPU nodes, with neither pool nor shader manager present, so their
    // constructors must not depend on either.
    expectTableRegistered();
    Lib::terminate();
    EXPECT_FALSE(Lib::isInitialized());
    // The mode alone therefore doesn't tell whether the library runs; isInitialized does.
    EXPECT_TRUE(Lib::cpuOnlyMode()); // kept after the stop
    EXPECT_EQ(Dravel::NodeLibrarian::Instance().size(), 0u);
}

// Mesa refuses to make contexts below 1.0, so the versions a card cannot
// fake are checked on the rule itself; 1.4 is refused for real by the
// reduced-card tests.
TEST(LumetraOpenGLVersion, OnlyVersionsFrom1Point5OnPass) {
    struct Case {
        int major, minor;
        bool passes;
    };
    // Major decides first and minor is compared as a whole number: 0.9 fails despite its 9, 2.0
    // passes despite its 0, and 1.10 passes although it would be below 1.5 as a decimal.
    for (const Case c : {Case{0, 0, false}, Case{0, 9, false}, Case{1, 0, false}, Case{1, 4, false},
                         Case{1, 5, true}, Case{1, 10, true}, Case{2, 0, true}, Case{4, 5, true}})
        EXPECT_EQ(QEL::Lumetra::detail::meetsMinimumOpenGLVersion(c.major, c.minor), c.passes)
            << c.major << "." << c.minor;
}

TEST_F(LumetraLibrary, RefusalsNameTheirReasonAndLeaveNothingBehind) {
    // The cases share one fixture, so restore must undo exactly what prepare did, or the next case
    // would fail for the wrong reason.
    struct Case {
        const char* message;
        std::function<void()> prepare, restore;
    } cases[] = {
        // No procedure handed on and no connection made by the program.
        {"nResult != 0",
         [] {
             SetYOLGetAddressProc(nullptr);
             YOL_T_NMT::TerminateClient();
         },
         [this] {
             SetYOLGetAddressProc(yol_);
             YOL_T_NMT::InitializeClient(yol_);
         }},
        {"OGL::Extensionator not initialized.", [] { OGL::Library::terminateExtensionator(); },
         [this] { OGL::Library::initializeExtensionator(context_.get()); }},
        {"Dravel not initialized.", [] { Dravel::Library::terminate(); }, [] { Dravel::Library::initialize(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        c.prepare();
        expectThrowMessage<InternalException>([this] { Lib::initialize(context_.get(), VideoMemory::Configuration()); },
                                              c.message);
        // Restoring comes before the check, which closes the program's connection once and expects
        // none to remain. A connection left by the failed start would keep the client connected
        // there.
        c.restore();
        expectNothingLeft();
    }
    expectThrowMessage<InternalException>([] { Lib::terminate(); }, "Lumetra is not initialized!");
}

TEST_F(LumetraLibrary, ASecondStartIsRefusedAndTheFirstStaysIntact) {
    Lib::initialize(context_.get(), VideoMemory::Configuration());
    TexturePool* pool = TexturePool::Instance();
    // The second start asks for the other mode, so if it changed anything before being refused,
    // the mode or the pool pointer would show it.
    expectThrowMessage<InternalException>([] { Lib::initialize(nullptr, VideoMemory::Configuration()); },
                                          "Lumetra already initialized");
    EXPECT_TRUE(Lib::isInitialized());
    EXPECT_FALSE(Lib::cpuOnlyMode());
    EXPECT_EQ(TexturePool::Instance(), pool);
    expectTableRegistered();
}

TEST_F(LumetraLibrary, AFailedStartUndoesWhatItCreatedSoARetryCreatesItOnce) {
    // A shader manager someone else left behind makes the start fail after it
    // created the texture pool.
    ShaderManagerOGL::Create();
    EXPECT_THROW(Lib::initialize(context_.get(), VideoMemory::Configuration()), InternalException);
    // The test created this manager, so it removes it; otherwise the check for leftovers would
    // find it and the retry would fail again.
    ShaderManagerOGL::Destroy();
    expectNothingLeft();

    Lib::initialize(context_.get(), VideoMemory::Configuration());
    EXPECT_NE(TexturePool::Instance(), nullptr);
    expectTableRegistered(); // registered once, not twice
}

TEST_F(LumetraLibrary, AutoInitializerStopsOnlyWhatItStartedAndWasNotReleased) {
    {
        Lumetra::AutoInitializer start(context_.get(), VideoMemory::Configuration(), true);
        EXPECT_TRUE(start.gpuMode());
        EXPECT_TRUE(Lib::isInitialized());
    }
    EXPECT_FALSE(Lib::isInitialized());
    {
        Lumetra::AutoInitializer start(context_.get(), VideoMemory::Configuration(), true);
        // After release the destructor leaves the library running, which the next block relies on.
        start.release();
    }
    EXPECT_TRUE(Lib::isInitialized());
    {
        // Finds the library running: not its start, so not its stop.
        Lumetra::AutoInitializer second(context_.get(), VideoMemory::Configuration(), true);
        // False although the library runs in GPU mode: gpuMode speaks only for a start this object
        // made itself.
        EXPECT_FALSE(second.gpuMode());
    }
    EXPECT_TRUE(Lib::isInitialized());
    // The released start has no owner left, so it is stopped by hand; the CPU-only start below
    // would otherwise find the library running.
    Lib::terminate();
    {
        Lumetra::AutoInitializer cpu(nullptr, VideoMemory::Configuration(), true);
        EXPECT_FALSE(cpu.gpuMode());
        EXPECT_TRUE(Lib::cpuOnlyMode());
    }
    EXPECT_FALSE(Lib::isInitialized());
}

TEST_F(LumetraLibrary, AutoInitializerPassesOtherFailuresOnWithoutFallingBack) {
    Dravel::Library::terminate();
    // Fallback is allowed here, yet the exception still gets through: it covers a card that is
    // refused, not a host that left out a step. As the constructor throws, no destructor runs, so
    // the failed start has to clean up by itself.
    expectThrowMessage<InternalException>(
        [this] { Lumetra::AutoInitializer start(context_.get(), VideoMemory::Configuration(), true); },
        "Dravel not initialized.");
    // Needed before the check, which asks the node librarian, and before the teardown, which
    // terminates Dravel again.
    Dravel::Library::initialize();
    expectNothingLeft();
}

} // namespace
