// Machine code shared through a library object: one compilation per program
// and formats however many caches ask, code that lives while it is used,
// idle code freed with the library or beyond its limit, and many threads
// asking at once.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Corpus.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;
using QEL::Tansic::JIT::MachineCode;
using QEL::Tansic::JIT::MachineCodeLibrary;

namespace {

typedef ImageCPU I;

// Code that counts the copies alive.
class CountedCode : public MachineCode {
public:
    explicit CountedCode(std::atomic<int>& alive)
        : alive_(alive) { ++alive_; }
    ~CountedCode() override { --alive_; }

private:
    std::atomic<int>& alive_;
};

boost::shared_ptr<const CPUPerPixelCompiledFunctions> pixelFunctions(
    const std::string& text, const std::shared_ptr<MachineCodeLibrary>& library) {
    // a kernel compiled on its own, as each node of the same text does
    CPUPerPixelFunctionsBackEndCompiler pp(compile(text), CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
    return pp.perPixelCompiledFunctions();
}

// The machine code of `functions` for one input format, run over a small
// image; the output's bytes.
std::vector<unsigned char> runMachineCode(const boost::shared_ptr<const CPUPerPixelCompiledFunctions>& functions,
                                          I::tePixelFormat format) {
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    set->setInput("src", makeImage(format, 19, 6, [](int x, int y, int c) { return noise(x, y, c, 3); }));
    boost::shared_ptr<ImageCPU> out(new ImageCPU(format, 19, 6, float2(1.0f, 1.0f), 0, 0, 0, 0));
    set->setOutput("dst", out);
    CPUPerPixelRuntime(functions).run(Dravel::ParameterSet(), Dravel::ParameterSet(), set, IntegerRect(0, 0, 19, 6));
    // the run compiled (or took) machine code, and it compiled
    EXPECT_GT(functions->machineCode().compilations(), 0);
    EXPECT_EQ(functions->machineCode().lastError(), "");
    const auto* p = static_cast<const unsigned char*>(out->pixels());
    return std::vector<unsigned char>(p, p + out->rowBytes() * out->height());
}

const std::string& premultiply() {
    return corpus().front().text;
}

const std::string kInvert = header("Invert") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 p = sampleNearest(src, outCoord());
        dst = float4(1.0 - p.rgb, p.a);
    }
})";

} // namespace

TEST(MachineCodeLibrary, CachesShareTheCodeOfTheSameProgramForTheSameFormats) {
    auto library = std::make_shared<MachineCodeLibrary>();
    auto first = pixelFunctions(premultiply(), library);
    auto second = pixelFunctions(premultiply(), library);
    auto other = pixelFunctions(kInvert, library);

    struct Ask {
        const boost::shared_ptr<const CPUPerPixelCompiledFunctions>* functions;
        I::tePixelFormat format;
        int compilations; // of the library after the ask
        int sameAs; // index of an earlier ask with the same code, or -1 for new code
    };
    const Ask asks[] = {
        {&first, I::PIXEL_FORMAT_RGBA8, 1, -1},
        {&second, I::PIXEL_FORMAT_RGBA8, 1, 0}, // same text, same formats: shared
        {&second, I::PIXEL_FORMAT_RGBA32F, 2, -1}, // other formats: compiled apart
        {&first, I::PIXEL_FORMAT_RGBA32F, 2, 2},
        {&other, I::PIXEL_FORMAT_RGBA8, 3, -1}, // other text: compiled apart
    };
    std::vector<QEL::Tansic::JIT::PixelFunction> got;
    for (const Ask& ask : asks) {
        got.push_back((*ask.functions)->machineCode().function({ask.format}, ask.format));
        ASSERT_NE(got.back(), nullptr) << (*ask.functions)->machineCode().lastError();
        EXPECT_EQ(library->compilations(), ask.compilations) << got.size();
        for (std::size_t k = 0; k + 1 < got.size(); ++k)
            EXPECT_EQ(got[k] == got.back(), int(k) == ask.sameAs) << "ask " << got.size() - 1 << " against " << k;
    }
    EXPECT_EQ(library->size(), 3u);
}

TEST(MachineCodeLibrary, SharedCodeOutlivesTheCacheThatCompiledIt) {
    auto library = std::make_shared<MachineCodeLibrary>();
    auto first = pixelFunctions(premultiply(), library);
    auto second = pixelFunctions(premultiply(), library);
    const std::vector<unsigned char> expected = runMachineCode(first, I::PIXEL_FORMAT_RGBA8);
    first.reset();
    library.reset(); // the node library stops: the second cache still runs the code it holds
    EXPECT_EQ(runMachineCode(second, I::PIXEL_FORMAT_RGBA8), expected);
    // and, without a library, compiles new formats for itself
    runMachineCode(second, I::PIXEL_FORMAT_RGBA32F);
    EXPECT_EQ(second->machineCode().compilations(), 2);
}

TEST(MachineCodeLibrary, IdleCodeGoesWithTheLibraryCodeInUseWithItsLastHolder) {
    std::atomic<int> alive{0};
    auto make = [&] { return std::make_shared<CountedCode>(alive); };
    auto library = std::make_shared<MachineCodeLibrary>();
    library->obtain("idle", make);
    std::shared_ptr<const MachineCode> held = library->obtain("held", make);
    EXPECT_EQ(alive, 2);
    library.reset();
    EXPECT_EQ(alive, 1);
    held.reset();
    EXPECT_EQ(alive, 0);
}

TEST(MachineCodeLibrary, IdleEntriesBeyondTheLimitGoLongestUnusedFirst) {
    std::atomic<int> alive{0};
    auto make = [&] { return std::make_shared<CountedCode>(alive); };
    MachineCodeLibrary library(2);
    std::vector<std::shared_ptr<const MachineCode>> held;
    for (const char* key : {"a", "b", "c"})
        held.push_back(library.obtain(key, make));
    library.obtain("a", make); // used last: b is now the longest unused
    held.clear(); // nothing is dropped while everything is in use, nor until the next compilation
    EXPECT_EQ(library.size(), 3u);
    library.obtain("d", make); // idle a, b, c (d is the caller's meanwhile): b goes
    EXPECT_EQ(library.size(), 3u);
    EXPECT_EQ(alive, 3);
    const int before = library.compilations();
    for (const char* key : {"a", "c", "d"})
        library.obtain(key, make);
    EXPECT_EQ(library.compilations(), before);
    library.obtain("b", make);
    EXPECT_EQ(library.compilations(), before + 1);
}

TEST(MachineCodeLibrary, AFailedCompilationLeavesNoEntry) {
    std::atomic<int> alive{0};
    MachineCodeLibrary library;
    EXPECT_THROW(library.obtain("k", []() -> std::shared_ptr<const MachineCode> { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(library.size(), 0u);
    EXPECT_NE(library.obtain("k", [&] { return std::make_shared<CountedCode>(alive); }), nullptr);
    EXPECT_EQ(library.compilations(), 2);
}

TEST(MachineCodeLibrary, ThreadsAskingForOneKeyWaitForOneCompilation) {
    MachineCodeLibrary library;
    std::atomic<int> alive{0}, compiled{0};
    auto slow = [&] {
        ++compiled;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return std::make_shared<CountedCode>(alive);
    };
    std::vector<std::shared_ptr<const MachineCode>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = library.obtain("same", slow); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(compiled, 1);
    EXPECT_EQ(library.compilations(), 1);
    for (const auto& g : got)
        EXPECT_EQ(g, got[0]);
}

TEST(MachineCodeLibrary, DifferentKeysCompileSideBySide) {
    MachineCodeLibrary library;
    std::atomic<int> alive{0};
    std::promise<void> secondStarted;
    std::shared_future<void> started = secondStarted.get_future().share();
    // the first compilation finishes only once the second has begun: a
    // library that compiled one key at a time would time out here
    auto first = std::async(std::launch::async, [&] {
        return library.obtain("first", [&] {
            const bool overlapped = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            EXPECT_TRUE(overlapped);
            return std::make_shared<CountedCode>(alive);
        });
    });
    library.obtain("second", [&] {
        secondStarted.set_value();
        return std::make_shared<CountedCode>(alive);
    });
    EXPECT_NE(first.get(), nullptr);
    EXPECT_EQ(library.compilations(), 2);
}

// Real machine code from many threads at once: one compilation, one function.
TEST(MachineCodeLibrary, CachesOnManyThreadsCompileOnce) {
    auto library = std::make_shared<MachineCodeLibrary>();
    std::vector<boost::shared_ptr<const CPUPerPixelCompiledFunctions>> caches;
    for (int i = 0; i < 6; ++i)
        caches.push_back(pixelFunctions(premultiply(), library));
    std::vector<QEL::Tansic::JIT::PixelFunction> got(caches.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < caches.size(); ++i)
        threads.emplace_back([&, i] {
            got[i] = caches[i]->machineCode().function({I::PIXEL_FORMAT_RGBA16}, I::PIXEL_FORMAT_RGBA8);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(library->compilations(), 1);
    ASSERT_NE(got[0], nullptr);
    for (auto f : got)
        EXPECT_EQ(f, got[0]);
}

// One code generator serves compilation after compilation; the functions it
// made are freed one by one, and each left keeps running.
TEST(MachineCodeLibrary, CompilationsOneAfterAnotherShareOneGenerator) {
    auto library = std::make_shared<MachineCodeLibrary>(0);
    auto invert = pixelFunctions(kInvert, library);
    const std::vector<unsigned char> expected = runMachineCode(invert, I::PIXEL_FORMAT_RGBA8);
    for (I::tePixelFormat f : {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA16, I::PIXEL_FORMAT_RGB8}) {
        // a program compiled and dropped again (no idle entries are kept)
        runMachineCode(pixelFunctions(premultiply(), library), f);
        EXPECT_EQ(runMachineCode(invert, I::PIXEL_FORMAT_RGBA8), expected) << f;
    }
    EXPECT_EQ(library->compilations(), 4);
    // all four compilations took the one generator: it is idle now, alone
    auto generator = library->generators()->take();
    EXPECT_NE(generator, nullptr);
    EXPECT_EQ(library->generators()->take(), nullptr);
    library->generators()->giveBack(generator);
    EXPECT_EQ(runMachineCode(invert, I::PIXEL_FORMAT_RGBA8), expected);
}

// Compilations at the same time each take a generator of their own; the
// code of each equals the code compiled alone.
TEST(MachineCodeLibrary, CompilationsAtOnceTakeGeneratorsOfTheirOwn) {
    auto library = std::make_shared<MachineCodeLibrary>();
    const I::tePixelFormat formats[] = {I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA16,
                                        I::PIXEL_FORMAT_RGB8};
    std::vector<std::vector<unsigned char>> expected;
    for (I::tePixelFormat f : formats)
        expected.push_back(runMachineCode(pixelFunctions(kInvert, std::make_shared<MachineCodeLibrary>()), f));
    std::vector<std::vector<unsigned char>> got(std::size(formats));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(formats); ++i)
        threads.emplace_back([&, i] { got[i] = runMachineCode(pixelFunctions(kInvert, library), formats[i]); });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < std::size(formats); ++i)
        EXPECT_EQ(got[i], expected[i]) << formats[i];
    EXPECT_EQ(library->compilations(), int(std::size(formats)));
    int idle = 0;
    std::vector<std::shared_ptr<QEL::Tansic::JIT::CodeGenerator>> taken;
    while (auto g = library->generators()->take()) {
        taken.push_back(g);
        ++idle;
    }
    EXPECT_GE(idle, 1);
    EXPECT_LE(idle, int(std::size(formats)));
}
