// The machine code of CPU kernel nodes comes from the node library: nodes
// running the same kernel text for the same formats compile it once, a
// node's first frame compiles only the formats it runs with, and the code
// goes with the library once no node uses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "NodeTestSupport.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "lumetra/tests/LibraryTestSupport.h"
#include "nimbra_filters/Library.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "tansic/Library.h"
#include "tansic/jit/MachineCodeLibrary.h"

using namespace QEL;
using namespace nodetest;
using Nimbra = QEL::NimbraFilters::Library;

namespace {

const IntegerRect kDomain(0, 0, 29, 13);
const BoundingRegion kWorld(0.0f, 0.0f, 29.0f, 13.0f);

const char* kScale = R"(<languageVersion : 1.0;>
kernel Scale < namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float gain < defaultValue : 0.5; >;
    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain; }
}
)";

const char* kSwap = R"(<languageVersion : 1.0;>
kernel Swap < namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    void evaluatePixel() { dst = sampleNearest(src, outCoord()).bgra; }
}
)";

// How many threads of the process have this name.
int threadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        n += comm == name ? 1 : 0;
    }
    return n;
}

class MachineCodeReuse : public libtest::LibraryHost {
protected:
    void SetUp() override {
        LibraryHost::SetUp();
        Tansic::Library::initialize();
        Lumetra::Library::initialize(context_.get(), VideoMemory::Configuration());
        Nimbra::initialize();
    }
    void TearDown() override {
        if (Nimbra::isInitialized()) Nimbra::terminate();
        while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
        LibraryHost::TearDown();
    }

    // A node of its own kernel (the text compiled again, as a new node of an
    // edited or reloaded kernel is), run once on input of `format`.
    static RegionImage runNode(const char* text, ImageCPU::tePixelFormat format) {
        NimbraFilterCPU node(compileKernel(text));
        CPUGraph<ControllerCPU> graph(node, kDomain, format);
        return graph.run(kWorld);
    }
};

} // namespace

TEST_F(MachineCodeReuse, NodesOfOneTextAndFormatsCompileOnce) {
    const std::shared_ptr<Tansic::JIT::MachineCodeLibrary> library = Nimbra::machineCode();
    ASSERT_NE(library, nullptr);
    struct Step {
        const char* text;
        ImageCPU::tePixelFormat format;
        int compilations; // of the library after the node's frame
    };
    const Step steps[] = {
        {kScale, ImageCPU::PIXEL_FORMAT_RGBA8, 1},
        {kScale, ImageCPU::PIXEL_FORMAT_RGBA8, 1}, // the same text and formats: no compilation
        {kScale, ImageCPU::PIXEL_FORMAT_RGBA32F, 2}, // other formats
        {kSwap, ImageCPU::PIXEL_FORMAT_RGBA8, 3}, // other text
        {kSwap, ImageCPU::PIXEL_FORMAT_RGBA8, 3},
    };
    const RegionImage first = runNode(kScale, ImageCPU::PIXEL_FORMAT_RGBA8);
    int i = 0;
    for (const Step& step : steps) {
        const RegionImage out = i == 0 ? first : runNode(step.text, step.format);
        EXPECT_EQ(library->compilations(), step.compilations) << "step " << i;
        ++i;
    }
    // the shared code computes what the first node's did
    const RegionImage again = runNode(kScale, ImageCPU::PIXEL_FORMAT_RGBA8);
    EXPECT_EQ(again.pixels, first.pixels);
    for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(first.at(3, 4, c), 0.5f * pattern(3, 4, int(c)), 1.5f / 255.0f);
}

TEST_F(MachineCodeReuse, AFirstFrameCompilesOnlyTheFormatsItRunsWith) {
    const std::shared_ptr<Tansic::JIT::MachineCodeLibrary> library = Nimbra::machineCode();
    NimbraFilterCPU node(compileKernel(kScale));
    EXPECT_EQ(library->size(), 0u); // making the node compiles no machine code
    {
        CPUGraph<ControllerCPU> graph(node, kDomain, ImageCPU::PIXEL_FORMAT_RGBA16);
        graph.run(kWorld);
    }
    EXPECT_EQ(library->compilations(), 1);
    EXPECT_EQ(library->size(), 1u);
    // what it compiled is the pair of that frame: another node's frame on
    // the same input finds it
    runNode(kScale, ImageCPU::PIXEL_FORMAT_RGBA16);
    EXPECT_EQ(library->compilations(), 1);
}

TEST_F(MachineCodeReuse, SlicesOfManyNodesOnThePoolCompileOnce) {
    Dravel::ThreadPoolController::setNumberOfThreads(4);
    const std::shared_ptr<Tansic::JIT::MachineCodeLibrary> library = Nimbra::machineCode();
    std::vector<RegionImage> outs(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < outs.size(); ++t)
        threads.emplace_back([&, t] {
            NimbraFilterCPU node(compileKernel(kScale));
            CPUGraph<ThreadPoolControllerCPU> graph(node, IntegerRect(0, 0, 61, 47), ImageCPU::PIXEL_FORMAT_RGBA8);
            outs[t] = graph.run(BoundingRegion(0.0f, 0.0f, 61.0f, 47.0f));
        });
    for (std::thread& t : threads) t.join();
    Dravel::ThreadPoolController::setNumberOfThreads(0);
    EXPECT_EQ(library->compilations(), 1);
    for (const RegionImage& out : outs) EXPECT_EQ(out.pixels, outs[0].pixels);
}

TEST_F(MachineCodeReuse, TheCodeGoesWithTheLibraryOnceNoNodeUsesIt) {
    std::weak_ptr<Tansic::JIT::MachineCodeLibrary> library = Nimbra::machineCode();
    auto kept = std::make_unique<NimbraFilterCPU>(compileKernel(kScale));
    auto graph = std::make_unique<CPUGraph<ControllerCPU>>(*kept, kDomain, ImageCPU::PIXEL_FORMAT_RGBA8);
    const RegionImage before = graph->run(kWorld);
    runNode(kSwap, ImageCPU::PIXEL_FORMAT_RGBA8);
    Nimbra::terminate();
    EXPECT_EQ(Nimbra::machineCode(), nullptr);
    EXPECT_TRUE(library.expired());
    // a node made while the library ran keeps its code
    EXPECT_EQ(graph->run(kWorld).pixels, before.pixels);
    graph.reset();
    kept.reset();
    // a restarted library starts empty
    Nimbra::initialize();
    ASSERT_NE(Nimbra::machineCode(), nullptr);
    EXPECT_EQ(Nimbra::machineCode()->size(), 0u);
}

// The library starts its first code generator at once, on a thread of its
// own that then makes the optimised code taking over from the fast code; the
// frames before and after are the same, and stopping the library ends the
// thread, with work still queued, while a node keeps its code.
TEST_F(MachineCodeReuse, TheLibrarysCodeGeneratorThreadEndsWhenItStops) {
    const std::shared_ptr<Tansic::JIT::CodeGenerators> generators = Nimbra::machineCode()->generators();
    EXPECT_EQ(generators->tiers(), Tansic::JIT::CodeGenerators::Tiers::FastFirst);
    EXPECT_EQ(threadsNamed("tansic codegen"), 1);
    generators->waitIdle();
    NimbraFilterCPU node(compileKernel(kScale));
    CPUGraph<ControllerCPU> graph(node, kDomain, ImageCPU::PIXEL_FORMAT_RGBA8);
    const RegionImage first = graph.run(kWorld);
    generators->waitIdle();
    EXPECT_EQ(graph.run(kWorld).pixels, first.pixels);
    runNode(kSwap, ImageCPU::PIXEL_FORMAT_RGBA32F); // its optimised code queued, or under way
    Nimbra::terminate();
    EXPECT_EQ(threadsNamed("tansic codegen"), 0);
    EXPECT_EQ(graph.run(kWorld).pixels, first.pixels);
}
