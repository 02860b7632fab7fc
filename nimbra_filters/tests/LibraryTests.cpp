// Start and stop of the node library: the prerequisite checks in order, what
// a start registers, and the auto-initializer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "lumetra/tests/LibraryTestSupport.h"
#include "nimbra_filters/BuiltInKernels.h"
#include "nimbra_filters/Library.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "tansic/Library.h"

using namespace QEL;
using Nimbra = QEL::NimbraFilters::Library;

namespace {

// Starts what the node library depends on but not the node library itself, so each test decides
// when Nimbra starts and what the registry holds before that.
class NimbraLibrary : public libtest::LibraryHost {
protected:
    void SetUp() override {
        LibraryHost::SetUp();
        Tansic::Library::initialize();
        Lumetra::Library::initialize(context_.get(), VideoMemory::Configuration());
    }
    void TearDown() override {
        // Tests may end with Nimbra running or stopped, hence the check. It goes down before
        // Tansic, on which it depends, and Tansic is stopped in a loop until it reports that it is
        // no longer initialized.
        if (Nimbra::isInitialized()) Nimbra::terminate();
        while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
        LibraryHost::TearDown();
    }
    std::size_t lumetraKinds() const { return lumetraKinds_; }
    // Records the registry size as the baseline for later counts and indices. Call it once Lumetra
    // has started and before Nimbra does; taken later, it would count Nimbra's own kinds as well.
    void SetLumetraKinds() { lumetraKinds_ = Dravel::NodeLibrarian::Instance().size(); }

    std::size_t lumetraKinds_ = 0;
};

// The number of registry entries that one start of the node library adds.
std::size_t nimbraKinds() {
    return NimbraFilters::nativeNodeKinds().size() + NimbraFilters::builtInKernels().size();
}

} // namespace

TEST_F(NimbraLibrary, StartRegistersNativeKindsThenBuiltInKernels) {
    SetLumetraKinds();
    Nimbra::initialize();
    EXPECT_TRUE(Nimbra::isInitialized());
    const std::vector<Dravel::NodeMetaData> all = Dravel::NodeLibrarian::Instance().metaData();
    // An ASSERT, because the checks below index the list up to this size.
    ASSERT_EQ(all.size(), lumetraKinds() + nimbraKinds());
    EXPECT_EQ(all[lumetraKinds()],
              Dravel::NodeMetaData("TNImageCPUInput", "Ternio", "Morvane", 1, "", "MRVN ImageCPU Input"));
    // natives in table order, then the kernels in table order
    const std::size_t natives = NimbraFilters::nativeNodeKinds().size();
    // Entries keep the order of registration, so the position follows from the tables. With a
    // baseline of 10 and 3 native kinds, the natives would sit at 10 to 12 and the first kernel at
    // 13.
    for (std::size_t i = 0; i < natives; ++i)
        EXPECT_EQ(all[lumetraKinds() + i].clientID(), NimbraFilters::nativeNodeKinds()[i].clientID);
    for (std::size_t i = 0; i < NimbraFilters::builtInKernels().size(); ++i)
        EXPECT_EQ(all[lumetraKinds() + natives + i].name(), NimbraFilters::builtInKernels()[i].name);

    Dravel::NodeLibrarian& registry = Dravel::NodeLibrarian::Instance();
    // This native kind gives the same node class for both targets, while the kernel kinds below
    // give a different class for each.
    for (Dravel::NodeTargetType target : {Dravel::CPU_TARGET, Dravel::GPU_TARGET}) {
        std::unique_ptr<Dravel::Node> source(registry.createNodeByClientID("MRVN ImageCPU Input", target));
        EXPECT_NE(dynamic_cast<ImageCPUInput*>(source.get()), nullptr);
    }
    std::unique_ptr<Dravel::Node> gpu(registry.createNodeByClientID("MRVN Premultiply", Dravel::GPU_TARGET));
    // The next line casts statically and dereferences, so a wrong or null node has to end the test
    // here.
    ASSERT_NE(dynamic_cast<NimbraFilterGPU*>(gpu.get()), nullptr);
    EXPECT_TRUE(static_cast<NimbraFilterGPU*>(gpu.get())->willRunInHardware());
    std::unique_ptr<Dravel::Node> cpu(registry.createNodeByClientID("MRVN Unpremultiply", Dravel::CPU_TARGET));
    EXPECT_NE(dynamic_cast<NimbraFilterCPU*>(cpu.get()), nullptr);
    EXPECT_EQ(registry.createNodeByClientID("MRVN Premultiply", Dravel::NodeTargetType(2)), nullptr);

    // stopping unregisters nothing; a second start registers everything again
    Nimbra::terminate();
    EXPECT_FALSE(Nimbra::isInitialized());
    EXPECT_EQ(registry.size(), lumetraKinds() + nimbraKinds());
    Nimbra::initialize();
    // The second start appends a full set beside the first one, so the registry now holds every
    // Nimbra kind twice on top of the baseline.
    EXPECT_EQ(registry.size(), lumetraKinds() + 2 * nimbraKinds());
}

TEST_F(NimbraLibrary, PrerequisitesAreCheckedInOrder) {
    // Stop everything, then start one prerequisite after another: each start
    // attempt names the first one still missing and registers nothing.
    Lumetra::Library::terminate();
    while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
    Dravel::Library::terminate();
    OGL::Library::terminateExtensionator();
    // Taken after the stops, so that whatever they did to the registry does not count as a change
    // made by a refused start.
    const std::size_t before = Dravel::NodeLibrarian::Instance().size();
    struct Step {
        const char* message;
        // Some of the steps capture this for the context, which a plain function pointer could not
        // hold.
        std::function<void()> start;
    };
    // Each row pairs the message expected while a prerequisite is missing with the call that then
    // starts it. The rows have to stay in the order of the checks, since a start attempt reports
    // only the first one missing.
    const Step steps[] = {
        {"OGL::Extensionator not initialized.", [this] { OGL::Library::initializeExtensionator(context_.get()); }},
        {"Dravel not initialized.", [] { Dravel::Library::initialize(); }},
        {"Tansic not initialized.", [] { Tansic::Library::initialize(); }},
        {"Lumetra not initialized.", [this] { Lumetra::Library::initialize(context_.get(), VideoMemory::Configuration()); }},
    };
    for (const Step& step : steps) {
        libtest::expectThrowMessage<InternalException>([] { Nimbra::initialize(); }, step.message);
        EXPECT_FALSE(Nimbra::isInitialized());
        // The size may be compared with the same number in each round because Lumetra, whose start
        // can add kinds, comes last and is started only after the final comparison.
        EXPECT_EQ(Dravel::NodeLibrarian::Instance().size(), before) << step.message;
        step.start();
    }
    // Lumetra has just been started again, so the baseline has to be taken anew before Nimbra adds
    // its kinds.
    SetLumetraKinds();
    EXPECT_NO_THROW(Nimbra::initialize());
    EXPECT_EQ(Dravel::NodeLibrarian::Instance().size(), lumetraKinds() + nimbraKinds());
}

TEST_F(NimbraLibrary, FunctionLibraryWithADiagnosticStopsTheStart) {
    // The function is declared float but returns the integer 1, which is enough for a diagnostic.
    // The text goes straight to the compile step, so the test needs Tansic running but no start of
    // Nimbra.
    libtest::expectThrowMessage<InternalException>(
        [] { NimbraFilters::compileBuiltInFunctionLibrary("<languageVersion : 1.0;>\nlibrary Bad { float f() { return 1; } }\n"); },
        "There were errors compiling the nimbra import libraries");
}

TEST_F(NimbraLibrary, AutoInitializer) {
    {
        // The constructor starts the library and the destructor stops it, so the inner braces
        // determine how long it runs.
        NimbraFilters::AutoInitializer start;
        EXPECT_TRUE(Nimbra::isInitialized());
    }
    EXPECT_FALSE(Nimbra::isInitialized());
    {
        NimbraFilters::AutoInitializer start;
        // After release() the destructor leaves the library running, and the next block depends on
        // that.
        start.release();
    }
    EXPECT_TRUE(Nimbra::isInitialized());
    // one made while the library runs still stops it unless released
    const std::size_t registered = Dravel::NodeLibrarian::Instance().size();
    {
        NimbraFilters::AutoInitializer again;
        // The library was already running, so this object registers nothing; a real second start
        // would have added nimbraKinds() entries.
        EXPECT_EQ(Dravel::NodeLibrarian::Instance().size(), registered);
    }
    EXPECT_FALSE(Nimbra::isInitialized());
}
