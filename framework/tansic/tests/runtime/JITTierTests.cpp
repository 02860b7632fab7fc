// Fast code first, optimised code taking over from the code generators' own
// thread: the same bytes from both, a function once handed out valid as long
// as its code, a generator started ahead for the first compilation, and a
// thread that stops cleanly with work still queued.
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "Corpus.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;
using QEL::Tansic::JIT::CodeGenerators;
using QEL::Tansic::JIT::MachineCodeLibrary;
using QEL::Tansic::JIT::PixelFunction;

namespace {

typedef ImageCPU I;

const std::string kBlur = header("Blur") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float2 p = outCoord();
        dst = (sampleLinear(src, p + float2(-0.7, 0.2)) + sampleNearest(src, p + float2(1.0, -1.0))) * 0.5;
    }
})";

boost::shared_ptr<ImageCPU> source() {
    return makeImage(I::PIXEL_FORMAT_RGBA32F, 37, 11, [](int x, int y, int c) { return noise(x, y, c, 4); });
}

// The output of `f` itself, called as the runtime calls it, over an image of
// the source's size.
std::vector<unsigned char> runFunction(PixelFunction f, const ImageCPU& src, const std::vector<std::uint32_t>& uniforms) {
    JIT::Image in;
    in.pixels = static_cast<const unsigned char*>(src.pixels());
    in.rowBytes = static_cast<std::int64_t>(src.rowBytes());
    in.width = static_cast<std::int32_t>(src.width());
    in.height = static_cast<std::int32_t>(src.height());
    ImageCPU out(I::PIXEL_FORMAT_RGBA32F, src.width(), src.height(), float2(1.0f, 1.0f), 0, 0, 0, 0);
    const std::atomic<std::int32_t> stop{0};
    JIT::Run run;
    run.uniforms = uniforms.data();
    run.images = &in;
    run.output = static_cast<unsigned char*>(out.pixels());
    run.outputRowBytes = static_cast<std::int64_t>(out.rowBytes());
    run.stop = &stop;
    f(&run, 0, out.width(), 0, out.height());
    const auto* p = static_cast<const unsigned char*>(out.pixels());
    return std::vector<unsigned char>(p, p + out.rowBytes() * out.height());
}

// The output of the runtime (machine code or interpreter) over the same image.
std::vector<unsigned char> runRuntime(const boost::shared_ptr<const CPUPerPixelCompiledFunctions>& fns,
                                      const boost::shared_ptr<ImageCPU>& src, bool interpreted) {
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    set->setInput("src", src);
    boost::shared_ptr<ImageCPU> out(new ImageCPU(I::PIXEL_FORMAT_RGBA32F, src->width(), src->height(),
                                                 float2(1.0f, 1.0f), 0, 0, 0, 0));
    set->setOutput("dst", out);
    CPUPerPixelRuntime rt(fns);
    rt.setInterpreted(interpreted);
    rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), set, IntegerRect(0, 0, int(src->width()), int(src->height())));
    const auto* p = static_cast<const unsigned char*>(out->pixels());
    return std::vector<unsigned char>(p, p + out->rowBytes() * out->height());
}

} // namespace

TEST(JITTiers, OptimisedCodeTakesOverFromTheFastCodeAndBothGiveTheInterpretersBytes) {
    auto generators = std::make_shared<CodeGenerators>(CodeGenerators::Tiers::FastFirst);
    auto library = std::make_shared<MachineCodeLibrary>(64, generators);
    CPUPerPixelFunctionsBackEndCompiler pp(compile(kBlur), CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
    const auto fns = pp.perPixelCompiledFunctions();
    const std::vector<int> formats = {I::PIXEL_FORMAT_RGBA32F};
    const std::vector<std::uint32_t> uniforms = fns->code().uniformInit;
    const PixelFunction fast = fns->machineCode().function(formats, I::PIXEL_FORMAT_RGBA32F, uniforms.data(), 1 << 20);
    ASSERT_NE(fast, nullptr) << fns->machineCode().lastError();
    generators->waitIdle();
    const PixelFunction optimised =
        fns->machineCode().function(formats, I::PIXEL_FORMAT_RGBA32F, uniforms.data(), 1 << 20);
    ASSERT_NE(optimised, nullptr);
    EXPECT_NE(optimised, fast);
    // taking over compiles nothing more through the library
    EXPECT_EQ(library->compilations(), 1);
    EXPECT_EQ(fns->machineCode().compilations(), 1);

    const auto src = source();
    const std::vector<unsigned char> reference = runRuntime(fns, src, true);
    // the fast code handed out before stays valid after the takeover
    EXPECT_EQ(runFunction(fast, *src, uniforms), reference);
    EXPECT_EQ(runFunction(optimised, *src, uniforms), reference);
    EXPECT_EQ(runRuntime(fns, src, false), reference);
}

// With only fast code, or optimised code at once, no work goes to the thread.
TEST(JITTiers, OneTierCompilesOnceAndLeavesNothingForTheThread) {
    for (CodeGenerators::Tiers tiers : {CodeGenerators::Tiers::FastOnly, CodeGenerators::Tiers::Optimised}) {
        auto generators = std::make_shared<CodeGenerators>(tiers);
        auto library = std::make_shared<MachineCodeLibrary>(64, generators);
        CPUPerPixelFunctionsBackEndCompiler pp(compile(kBlur), CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
        const auto fns = pp.perPixelCompiledFunctions();
        const PixelFunction first = fns->machineCode().function({I::PIXEL_FORMAT_RGBA32F}, I::PIXEL_FORMAT_RGBA32F);
        ASSERT_NE(first, nullptr);
        generators->waitIdle();
        EXPECT_EQ(fns->machineCode().function({I::PIXEL_FORMAT_RGBA32F}, I::PIXEL_FORMAT_RGBA32F), first);
        const auto src = source();
        EXPECT_EQ(runRuntime(fns, src, false), runRuntime(fns, src, true));
        // the one generator used is idle again, at the tier's level
        const bool fast = tiers == CodeGenerators::Tiers::FastOnly;
        auto g = generators->take(fast);
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(generators->take(!fast), nullptr);
        generators->giveBack(g);
    }
}

// A generator started ahead is the one the first compilation takes: asked
// for while it starts, it is waited for rather than a second one started.
TEST(JITTiers, AGeneratorStartedAheadServesTheFirstCompilation) {
    for (CodeGenerators::Tiers tiers : {CodeGenerators::Tiers::FastFirst, CodeGenerators::Tiers::Optimised}) {
        CodeGenerators generators(tiers);
        const bool fast = tiers == CodeGenerators::Tiers::FastFirst;
        generators.startInBackground();
        auto g = generators.take(fast);
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(generators.take(fast), nullptr);
        generators.giveBack(g);
        EXPECT_EQ(generators.take(fast), g);
    }
}

// Stopping drops the work not begun (the fast code stays, and runs), waits
// for the work under way, and leaves later work undone.
TEST(JITTiers, StoppedGeneratorsLeaveTheFastCode) {
    auto generators = std::make_shared<CodeGenerators>(CodeGenerators::Tiers::FastFirst);
    auto library = std::make_shared<MachineCodeLibrary>(64, generators);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blockerDone{false};
    generators->inBackground([&] {
        released.wait();
        blockerDone = true;
    });
    CPUPerPixelFunctionsBackEndCompiler pp(compile(kBlur), CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
    const auto fns = pp.perPixelCompiledFunctions();
    const PixelFunction fast = fns->machineCode().function({I::PIXEL_FORMAT_RGBA32F}, I::PIXEL_FORMAT_RGBA32F);
    ASSERT_NE(fast, nullptr);
    // the optimised code waits behind the blocker; stop while it does
    std::thread stopper([&] { generators->stop(); });
    generators->waitIdle(); // returns once stopped, the blocker still running
    release.set_value();
    stopper.join();
    EXPECT_TRUE(blockerDone);
    EXPECT_EQ(fns->machineCode().function({I::PIXEL_FORMAT_RGBA32F}, I::PIXEL_FORMAT_RGBA32F), fast);
    bool ran = false;
    generators->inBackground([&] { ran = true; });
    generators->waitIdle();
    EXPECT_FALSE(ran);
    const auto src = source();
    EXPECT_EQ(runRuntime(fns, src, false), runRuntime(fns, src, true));
}

// Generators dropped with optimised code still queued end their thread; the
// code already handed out keeps running.
TEST(JITTiers, GeneratorsDroppedWithWorkQueuedEndTheirThread) {
    boost::shared_ptr<const CPUPerPixelCompiledFunctions> fns;
    {
        auto library = std::make_shared<MachineCodeLibrary>(
            64, std::make_shared<CodeGenerators>(CodeGenerators::Tiers::FastFirst));
        CPUPerPixelFunctionsBackEndCompiler pp(compile(kBlur), CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
        fns = pp.perPixelCompiledFunctions();
        for (I::tePixelFormat f : {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA16})
            ASSERT_NE(fns->machineCode().function({f}, f), nullptr);
    }
    const auto src = source();
    EXPECT_EQ(runRuntime(fns, src, false), runRuntime(fns, src, true));
}

// Compilations on several threads while the library shuts down: each one
// asks whether it runs on the generators' thread while that thread is
// joined, and each still gets its code.
TEST(JITTiers, CompilationsWhileTheGeneratorsStopGetTheirCode) {
    const std::vector<I::tePixelFormat> formats = {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA8,
                                                   I::PIXEL_FORMAT_RGBA16, I::PIXEL_FORMAT_RGBA16F};
    for (int round = 0; round < 3; ++round) {
        auto generators = std::make_shared<CodeGenerators>(CodeGenerators::Tiers::FastFirst);
        auto library = std::make_shared<MachineCodeLibrary>(64, generators);
        // one program's caches per thread, so that their compilations run at once
        std::vector<boost::shared_ptr<const CPUPerPixelCompiledFunctions>> fns;
        for (std::size_t k = 0; k < formats.size(); ++k)
            fns.push_back(CPUPerPixelFunctionsBackEndCompiler(compile(kBlur), CPU_TARGET_BLOCK_INTERPRETER, {}, {},
                                                              library)
                              .perPixelCompiledFunctions());
        generators->startInBackground(); // the thread runs while they compile
        std::atomic<int> started{0};
        std::vector<PixelFunction> functions(formats.size(), nullptr);
        std::vector<std::thread> compilers;
        for (std::size_t k = 0; k < formats.size(); ++k)
            compilers.emplace_back([&, k] {
                ++started;
                functions[k] = fns[k]->machineCode().function({formats[k]}, formats[k]);
            });
        while (started < int(formats.size()))
            std::this_thread::yield();
        generators->stop();
        for (std::thread& t : compilers)
            t.join();
        for (std::size_t k = 0; k < formats.size(); ++k)
            EXPECT_NE(functions[k], nullptr) << "format " << formats[k] << ": " << fns[k]->machineCode().lastError();
    }
}
