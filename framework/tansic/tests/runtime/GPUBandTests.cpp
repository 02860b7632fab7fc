// A GLSL run that can be stopped draws in bands of rows: every pixel of the
// region is drawn as one draw would draw it; a long run's bands each take well
// under half a second, so a stop ends it soon; a quick run, once measured,
// takes one band; what is called between bands may make another context
// current; a stopped run leaves the context clean for the next one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "GPUTestSupport.h"
#include "qel_core/Exceptions.h"

using namespace RuntimeTest;
using Clock = std::chrono::steady_clock;

namespace {

// Each pixel iterates n times: its cost is set by the parameter.
const char* const kIterate = R"(<languageVersion : 1.0;>
kernel Iterate
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    output pixel4 dst;
    parameter int n;
    void evaluatePixel()
    {
        float2 p = outCoord();
        float x = fract(p.x * 0.013 + p.y * 0.007);
        for (int i = 0; i < n; ++i) x = fract(x * 1.37 + 0.11);
        dst = float4(p.x, p.y, x, 1.0);
    }
}
)";

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class GPUBands : public GPU {
protected:
    void SetUp() override {
        GPU::SetUp();
        kernel_ = compile(kIterate);
        glsl_ = std::make_unique<GLSLPerPixelFunctionsBackEndCompiler>(kernel_);
        runtime_ = std::make_unique<GLSLPerPixelRuntime>(glsl_->perPixelCompiledFunctions());
        ASSERT_TRUE(runtime_->willRunInHardware()) << runtime_->lastError();
    }
    // A w x h output filled with -1 (no kernel pixel), placed at (offX, offY).
    boost::shared_ptr<ImageGPU> blank(unsigned w, unsigned h, int offX = 0, int offY = 0) {
        return upload(*makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, w, h, [](int, int, int) { return -1.0f; }, offX, offY));
    }
    void run(int iterations, const boost::shared_ptr<ImageGPU>& out, const IntegerRect& region) {
        setParam(parameters_, "n", iterations);
        boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
        set->setOutput("dst", out);
        runtime_->run(parameters_, Dravel::ParameterSet(), set, region);
    }
    // The OpenGL state a run binds is unbound again.
    static void expectUnbound() {
        GLint program = -1, framebuffer = -1, texture = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        EXPECT_EQ(program, 0);
        EXPECT_EQ(framebuffer, 0);
        EXPECT_EQ(texture, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    boost::shared_ptr<Kernel> kernel_;
    std::unique_ptr<GLSLPerPixelFunctionsBackEndCompiler> glsl_;
    std::unique_ptr<GLSLPerPixelRuntime> runtime_;
    Dravel::ParameterSet parameters_;
};

TEST_F(GPUBands, ABandedRunDrawsTheRegionAsOneDrawDoes) {
    const unsigned W = 300, H = 150;
    struct Case {
        const char* name;
        IntegerRect region;
    } cases[] = {
        {"whole", IntegerRect(0, 0, W, H)},
        {"inner", IntegerRect(17, 9, 211, 133)},
        {"clipped", IntegerRect(-5, 40, 1000, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // one draw: no stop flag, nothing between bands
        GLSLPerPixelRuntime once(glsl_->perPixelCompiledFunctions());
        boost::shared_ptr<ImageGPU> expected = blank(W, H, 3, -2);
        setParam(parameters_, "n", 5);
        boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
        set->setOutput("dst", expected);
        once.run(parameters_, Dravel::ParameterSet(), set, c.region);
        EXPECT_EQ(once.lastBandCount(), 1);
        // a fresh runtime measures nothing yet: it starts with a small band
        // and grows, so the region takes several bands
        runtime_ = std::make_unique<GLSLPerPixelRuntime>(glsl_->perPixelCompiledFunctions());
        std::atomic<std::int32_t> stop{0};
        int between = 0;
        runtime_->setStopFlag(&stop);
        runtime_->setBetweenBands([&] { ++between; });
        boost::shared_ptr<ImageGPU> banded = blank(W, H, 3, -2);
        run(5, banded, c.region);
        EXPECT_GE(runtime_->lastBandCount(), 3);
        EXPECT_EQ(between, runtime_->lastBandCount() - 1);
        expectUnbound();
        EXPECT_EQ(readBack(*banded), readBack(*expected));
        // the untouched rows keep what they held
        EXPECT_EQ(readBack(*banded)[0], c.region.x() <= 0 && c.region.y() <= 0 ? 3.5f : -1.0f);
    }
}

// Quick even in the sanitizer builds on a loaded machine: well under a
// band's time, though more than the first, unmeasured band draws.
TEST_F(GPUBands, AQuickRunOnceMeasuredTakesOneBand) {
    std::atomic<std::int32_t> stop{0};
    runtime_->setStopFlag(&stop);
    int between = 0;
    runtime_->setBetweenBands([&] { ++between; });
    const boost::shared_ptr<ImageGPU> out = blank(160, 120);
    for (int frame = 0; frame < 4; ++frame) run(1, out, IntegerRect(0, 0, 160, 120));
    EXPECT_EQ(runtime_->lastBandCount(), 1);
    between = 0;
    run(1, out, IntegerRect(0, 0, 160, 120));
    EXPECT_EQ(between, 0);
}

// A run of a few seconds: each band takes well under half a second, and a
// stop from another thread ends the run within half a second, with the early
// termination condition. The next run draws everything.
TEST_F(GPUBands, ALongRunIsStoppedBetweenBandsSoon) {
    const unsigned W = 320, H = 240;
    std::atomic<std::int32_t> stop{0};
    runtime_->setStopFlag(&stop);
    std::vector<double> gaps;
    std::atomic<int> bands{0};
    Clock::time_point last = Clock::now();
    runtime_->setBetweenBands([&] {
        gaps.push_back(since(last));
        last = Clock::now();
        ++bands;
    });
    // several seconds for the whole image on a software rasteriser (within
    // its 65,535 rounds a pixel: more is refused)
    const int kIterations = 60000;
    const boost::shared_ptr<ImageGPU> out = blank(W, H);
    // what stops it comes from another thread, as Escape does from the window
    Clock::time_point stoppedAt;
    // (once a few bands are drawn: on a loaded machine the first takes longer)
    std::thread stopper([&] {
        while (bands < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stoppedAt = Clock::now();
        stop = 1;
    });
    const Clock::time_point started = Clock::now();
    bool stopped = false;
    try {
        run(kIterations, out, IntegerRect(0, 0, W, H));
    } catch (const CPURuntimeException& e) {
        stopped = e.condition() == CPURuntimeException::EARLY_TERMINATION_REQUESTED;
    }
    const Clock::time_point ended = Clock::now();
    stopper.join();
    ASSERT_TRUE(stopped) << "the run ended by itself after " << since(started) << " s: the kernel is too quick here";
    EXPECT_LT(std::chrono::duration<double>(ended - stoppedAt).count(), 0.5);
    ASSERT_GE(gaps.size(), 3u);
    // (the first one holds the driver's compile of the shader as well)
    for (std::size_t i = 1; i < gaps.size(); ++i) EXPECT_LT(gaps[i], 0.45) << i;
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 0.2);
    expectUnbound();
    // stopped part-way: the first rows are drawn, the last ones are not
    const std::size_t lastRow = std::size_t(H - 1) * W * 4;
    const std::vector<float> partial = readBack(*out);
    EXPECT_EQ(partial[1], 0.5f);
    EXPECT_EQ(partial[lastRow + 1], -1.0f);
    // the next run (quicker now) draws every pixel
    stop = 0;
    run(10, out, IntegerRect(0, 0, W, H));
    EXPECT_EQ(readBack(*out)[lastRow + 1], H - 0.5f);
}

TEST_F(GPUBands, WhatRunsBetweenBandsMayMakeAnotherContextCurrent) {
    OGL::ContextOffscreen other;
    std::atomic<std::int32_t> stop{0};
    runtime_->setStopFlag(&stop);
    // a view painting with its own context between bands
    runtime_->setBetweenBands([&] {
        other.makeCurrent();
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    });
    const boost::shared_ptr<ImageGPU> out = blank(200, 100);
    run(3, out, IntegerRect(0, 0, 200, 100));
    EXPECT_GE(runtime_->lastBandCount(), 2);
    EXPECT_TRUE(context_->isCurrent());
    expectUnbound();
    const std::vector<float> pixels = readBack(*out);
    EXPECT_EQ(pixels[((std::size_t(99) * 200) + 9) * 4 + 0], 9.5f);
    EXPECT_EQ(pixels[((std::size_t(99) * 200) + 9) * 4 + 1], 99.5f);
    // one that throws: the run's context is current again and its state unbound
    runtime_ = std::make_unique<GLSLPerPixelRuntime>(glsl_->perPixelCompiledFunctions());
    runtime_->setStopFlag(&stop);
    runtime_->setBetweenBands([&] {
        other.makeCurrent();
        throw std::runtime_error("from between the bands");
    });
    EXPECT_THROW(run(3, out, IntegerRect(0, 0, 200, 100)), std::runtime_error);
    EXPECT_TRUE(context_->isCurrent());
    expectUnbound();
}

namespace {

// Holds the shader manager's builds until released (at the latest when the
// object goes): the driver's long compile and link, as long as a test needs.
class HeldBuilds {
public:
    HeldBuilds() {
        ShaderManagerOGL::Instance()->SetBuildHook([state = state_](const std::string&) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldBuilds() { release(); }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    bool released() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->released;
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->held > 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

// A run that can be stopped never waits for the driver's compile and link:
// while they are held on the shader manager's builder thread, the run
// answers (whileWaiting, with its context current) and a stop ends it, the
// build still held. Once built, the program's first band is drawn on a
// thread of its own with the run's context (the driver compiles the code for
// what it draws then), the run answering meanwhile; after it the run's
// context is current again, and every pixel is drawn.
TEST_F(GPUBands, ARunThatCanBeStoppedWaitsNeitherForTheBuildNorForTheFirstDraw) {
    // a text of its own: the program is not built yet
    std::string text = kIterate;
    text.replace(text.find("0.11"), 4, "0.12");
    const auto glsl = std::make_unique<GLSLPerPixelFunctionsBackEndCompiler>(compile(text));
    runtime_ = std::make_unique<GLSLPerPixelRuntime>(glsl->perPixelCompiledFunctions());
    std::atomic<std::int32_t> stop{0};
    runtime_->setStopFlag(&stop);
    int answers = 0, answersAway = 0;
    runtime_->setWhileWaiting([&] {
        ++answers;
        if (!context_->isCurrent()) ++answersAway;
    });
    const boost::shared_ptr<ImageGPU> out = blank(64, 32);
    {
        HeldBuilds held;
        std::atomic<bool> ended{false};
        std::thread escape([&] {
            if (held.waitHeld()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop = 1;
            // a run that waited for the driver gets it after a minute
            for (int i = 0; i < 6000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held.release();
        });
        std::string outcome = "not stopped";
        try {
            run(1, out, IntegerRect(0, 0, 64, 32));
        } catch (const CPURuntimeException& e) {
            outcome = e.condition() == CPURuntimeException::EARLY_TERMINATION_REQUESTED ? "stopped" : e.what();
        }
        const bool buildHeld = !held.released();
        ended = true;
        escape.join();
        EXPECT_EQ(outcome, "stopped");
        EXPECT_TRUE(buildHeld) << "the run waited for the driver";
        EXPECT_GE(answers, 1);
        EXPECT_EQ(answersAway, 0);
        EXPECT_TRUE(context_->isCurrent());
        expectUnbound();
    }
    stop = 0;
    answers = 0;
    run(1, out, IntegerRect(0, 0, 64, 32));
    EXPECT_GE(answersAway, 1) << "the first band was drawn on this thread";
    EXPECT_TRUE(context_->isCurrent());
    expectUnbound();
    EXPECT_EQ(readBack(*out)[((std::size_t(31) * 64) + 9) * 4 + 1], 31.5f);
    // the next run draws with the program and formats drawn with before: here
    answersAway = 0;
    run(1, out, IntegerRect(0, 0, 64, 32));
    EXPECT_EQ(answersAway, 0);
}

// A program the driver will not link (far more uniform values than a
// fragment shader may hold): the run says so with the driver's own log, on
// either path to the driver.
TEST_F(GPUBands, TheDriversRefusalSaysWhy) {
    const char* const kTooMany = R"(<languageVersion : 1.0;>
kernel TooMany
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    output pixel4 dst;
    parameter float table[65536];
    void evaluatePixel() { dst = float4(table[int(outCoord().x)]); }
}
)";
    const auto glsl = std::make_unique<GLSLPerPixelFunctionsBackEndCompiler>(compile(kTooMany));
    for (bool stoppable : {false, true}) {
        SCOPED_TRACE(stoppable ? "built on the builder's thread" : "built here");
        runtime_ = std::make_unique<GLSLPerPixelRuntime>(glsl->perPixelCompiledFunctions());
        std::atomic<std::int32_t> stop{0};
        if (stoppable) runtime_->setStopFlag(&stop);
        std::string why;
        try {
            run(1, blank(8, 8), IntegerRect(0, 0, 8, 8));
        } catch (const GLSLProgramRefused& e) {
            why = e.what();
        }
        EXPECT_EQ(why.rfind("the graphics driver cannot build the kernel's program: ", 0), 0u) << why;
        EXPECT_NE(why.find("uniform"), std::string::npos) << why;
        EXPECT_TRUE(context_->isCurrent());
    }
}

TEST_F(GPUBands, AStopSetBeforeTheRunDrawsNothing) {
    std::atomic<std::int32_t> stop{1};
    runtime_->setStopFlag(&stop);
    const boost::shared_ptr<ImageGPU> out = blank(64, 32);
    EXPECT_THROW(run(1, out, IntegerRect(0, 0, 64, 32)), CPURuntimeException);
    EXPECT_EQ(runtime_->lastBandCount(), 0);
    expectUnbound();
    for (float v : readBack(*out)) ASSERT_EQ(v, -1.0f);
}

} // namespace
