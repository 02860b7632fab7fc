// A run that can be stopped never waits for the compiler, which cannot be
// stopped: while the machine code of its formats is compiled (held here by
// the library's compile hook for as long as the test likes), the
// interpreter runs its rows and looks at the stop; the code, once there,
// serves the runs that follow.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Corpus.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;
using QEL::Tansic::JIT::MachineCodeLibrary;

namespace {

typedef ImageCPU I;

// Holds every compilation of a library until released (at the latest by
// its destructor). The hook holds the state it waits on: a compilation let
// go may still be on its way out of the hook when this object is gone.
class HeldCompiler {
public:
    explicit HeldCompiler(MachineCodeLibrary& library)
        : library_(library), state_(std::make_shared<State>()) {
        library_.setCompileHook([state = state_](const std::string&) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldCompiler() {
        release();
        library_.setCompileHook(nullptr);
    }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    bool released() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->released;
    }
    // True once a compilation is held; false when none came within `limit`.
    bool waitHeld(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [this] { return state_->held > 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    MachineCodeLibrary& library_;
    std::shared_ptr<State> state_;
};

const std::string kEndless = header("Endless") + R"({
    input image4 src;
    output pixel4 dst;
    parameter float s;
    void evaluatePixel()
    {
        float x = sampleNearest(src, outCoord()).r;
        while (x >= 0.0) x = x + s + 1.0;
        dst = float4(x, x, x, 1.0);
    }
})";

const std::string kMix = header("Mix") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float2 p = outCoord();
        dst = (sampleLinear(src, p + float2(-0.7, 0.2)) + sampleNearest(src, p + float2(1.0, -1.0))) * 0.5;
    }
})";

struct Images {
    boost::shared_ptr<CPUInputOutputImageSet> set{new CPUInputOutputImageSet};
    boost::shared_ptr<ImageCPU> out;
    Images(unsigned w, unsigned h) {
        set->setInput("src", makeImage(I::PIXEL_FORMAT_RGBA32F, w, h, [](int x, int y, int c) { return noise(x, y, c, 7); }));
        out.reset(new ImageCPU(I::PIXEL_FORMAT_RGBA32F, w, h, float2(1.0f, 1.0f), 0, 0, 0, 0));
        set->setOutput("dst", out);
    }
    std::vector<unsigned char> bytes() const {
        const auto* p = static_cast<const unsigned char*>(out->pixels());
        return std::vector<unsigned char>(p, p + out->rowBytes() * out->height());
    }
};

} // namespace

// Escape during a compilation of the run's machine code (LLVM's time is
// not bounded by the program's length): the run ends at the stop, while
// the compilation is still held.
TEST(JITWait, AStopDuringTheCompilationEndsTheRunAtOnce) {
    auto library = std::make_shared<MachineCodeLibrary>();
    HeldCompiler held(*library);
    CPUPerPixelFunctionsBackEndCompiler pp(compile(kEndless), CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
    const auto fns = pp.perPixelCompiledFunctions();
    Images run(64, 16);
    std::atomic<std::int32_t> stop{0};
    CPUPerPixelRuntime rt(fns);
    rt.setStopFlag(&stop);
    std::atomic<bool> ended{false};
    std::thread escape([&] {
        // given once the compiler is at work; a run that waited for it would
        // still be waiting when the hold ends, a minute later
        if (held.waitHeld(std::chrono::seconds(60)))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = 1;
        for (int i = 0; i < 6000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held.release();
    });
    std::string outcome = "not stopped";
    try {
        rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), run.set, IntegerRect(0, 0, 64, 16));
    } catch (const CPURuntimeException& e) {
        outcome = e.condition() == CPURuntimeException::EARLY_TERMINATION_REQUESTED ? "stopped" : e.what();
    }
    const bool compilerHeld = !held.released();
    ended = true;
    escape.join();
    EXPECT_EQ(outcome, "stopped");
    EXPECT_TRUE(compilerHeld) << "the run waited for the compiler";
}

// Until the code is there the interpreter computes the rows (the same bytes
// as the machine code for this kernel); the compilation goes on and serves
// the next runs.
TEST(JITWait, TheInterpreterRunsUntilTheCodeIsThereAndTheCodeThenServes) {
    auto library = std::make_shared<MachineCodeLibrary>();
    CPUPerPixelFunctionsBackEndCompiler pp(compile(kMix), CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
    const auto fns = pp.perPixelCompiledFunctions();
    const std::atomic<std::int32_t> stop{0};
    Images interpreted(37, 11), first(37, 11), later(37, 11);
    {
        CPUPerPixelRuntime rt(fns);
        rt.setInterpreted(true);
        rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), interpreted.set, IntegerRect(0, 0, 37, 11));
    }
    {
        HeldCompiler held(*library);
        std::atomic<bool> ended{false};
        // a run that waited for the compiler gets it after a minute
        std::thread guard([&] {
            for (int i = 0; i < 6000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held.release();
        });
        CPUPerPixelRuntime rt(fns);
        rt.setStopFlag(&stop);
        rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), first.set, IntegerRect(0, 0, 37, 11));
        EXPECT_FALSE(held.released()) << "the run waited for the compiler";
        EXPECT_EQ(fns->machineCode().compilations(), 0) << "the run had code while the compiler was held";
        ended = true;
        guard.join();
    }
    EXPECT_EQ(first.bytes(), interpreted.bytes());
    // the compilation that was asked for, now let go, is the code of the next runs
    const std::vector<std::uint32_t> uniforms = fns->code().uniformInit;
    ASSERT_NE(fns->machineCode().function({I::PIXEL_FORMAT_RGBA32F}, I::PIXEL_FORMAT_RGBA32F, uniforms.data(), 1 << 20),
              nullptr);
    EXPECT_EQ(library->compilations(), 1);
    CPUPerPixelRuntime rt(fns);
    rt.setStopFlag(&stop);
    rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), later.set, IntegerRect(0, 0, 37, 11));
    EXPECT_EQ(later.bytes(), interpreted.bytes());
    EXPECT_EQ(fns->machineCode().compilations(), 1);
    EXPECT_EQ(fns->machineCode().lastError(), "");
}
