// Stopping a CPU per-pixel run from another thread: kernels whose loops never
// end (the language allows loops with dynamic bounds) end soon after the
// stop flag is set, in the machine code and in the interpreter alike, with
// the early-termination condition; a flag set before the run stops it
// before its first row.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "Corpus.h"
#include "RuntimeTestSupport.h"
#include "qel_core/Exceptions.h"

using namespace RuntimeTest;

namespace {

std::string endless(const std::string& body) {
    return header("Endless") + "{\n    input image4 src;\n    output pixel4 dst;\n    parameter float s;\n"
                               "    void evaluatePixel()\n    {\n        float x = sampleNearest(src, outCoord()).r;\n" +
           body + "\n        dst = float4(x, x, x, 1.0);\n    }\n}\n";
}

struct Endless {
    const char* name;
    std::string text;
};

const Endless kEndless[] = {
    {"while", endless("        while (x >= 0.0) x = x + s + 1.0;")},
    {"for", endless("        for (int i = 0; i >= 0; i = i + 0) x = x + s;")},
    {"do-while", endless("        do { x = x + s + 1.0; } while (x >= 0.0);")},
    {"nested", endless("        while (x >= 0.0) { for (int i = 0; i < 3; ++i) x = x + s; x = x + 0.5; }")},
};

enum class Outcome { Finished, Stopped, OtherError };

// Runs the kernel over a w x h image on another thread; sets the flag after
// `delay` and gives the run half a second more to end. A run that does not
// end cannot be joined: the process then ends with a failure.
Outcome runAndStop(const boost::shared_ptr<Kernel>& k, bool interpreted, std::chrono::milliseconds delay,
                   double* secondsAfterStop) {
    CPUPixelFormatMap none;
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, none, none);
    auto set = boost::shared_ptr<CPUInputOutputImageSet>(new CPUInputOutputImageSet);
    set->setInput("src", makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 64, 16, [](int, int, int) { return 0.5f; }));
    boost::shared_ptr<ImageCPU> out(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, 64, 16, float2(1, 1), 0, 0, 0, 0));
    set->setOutput(k->program().outputs[0]->name(), out);
    Dravel::ParameterSet parameters, dependents;
    std::atomic<std::int32_t> stop{0};
    CPUPerPixelRuntime runtime(pp.perPixelCompiledFunctions());
    runtime.setInterpreted(interpreted);
    runtime.setStopFlag(&stop);
    // The machine code is compiled on the first run, which is not stopped
    // while it compiles: compile it now, with the flag set, so the timed run
    // only computes.
    stop = 1;
    try {
        runtime.run(parameters, dependents, set, IntegerRect(0, 0, 64, 16));
    } catch (const CPURuntimeException&) {
    }
    stop = 0;
    auto result = std::async(std::launch::async, [&] {
        try {
            runtime.run(parameters, dependents, set, IntegerRect(0, 0, 64, 16));
            return Outcome::Finished;
        } catch (const CPURuntimeException& e) {
            return e.condition() == CPURuntimeException::EARLY_TERMINATION_REQUESTED ? Outcome::Stopped
                                                                                    : Outcome::OtherError;
        } catch (...) {
            return Outcome::OtherError;
        }
    });
    if (result.wait_for(delay) == std::future_status::ready) return result.get();
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop = 1;
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the run did not stop (%s)\n", interpreted ? "interpreter" : "machine code");
        std::fflush(stderr);
        std::_Exit(1);
    }
    *secondsAfterStop = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    return result.get();
}

} // namespace

TEST(CPUPerPixelStop, EndlessLoopsEndSoonAfterTheStopFlag) {
    for (const Endless& e : kEndless)
        for (bool interpreted : {false, true}) {
            SCOPED_TRACE(std::string(e.name) + (interpreted ? " interpreter" : " machine code"));
            auto k = compile(e.text);
            ASSERT_TRUE(k->isValid());
            double after = -1;
            EXPECT_EQ(runAndStop(k, interpreted, std::chrono::milliseconds(150), &after), Outcome::Stopped);
            EXPECT_LT(after, 0.5);
        }
}

TEST(CPUPerPixelStop, AFlagSetBeforeTheRunStopsItBeforeTheFirstRow) {
    auto k = compile(endless("        x = x * s;"));
    CPUPixelFormatMap none;
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, none, none);
    for (bool interpreted : {false, true}) {
        auto set = boost::shared_ptr<CPUInputOutputImageSet>(new CPUInputOutputImageSet);
        set->setInput("src", makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 8, 4, [](int, int, int) { return 0.5f; }));
        boost::shared_ptr<ImageCPU> out(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, 8, 4, float2(1, 1), 0, 0, 0, 0));
        std::memset(out->pixels(), 0x7f, out->byteCount());
        set->setOutput(k->program().outputs[0]->name(), out);
        Dravel::ParameterSet parameters, dependents;
        std::atomic<std::int32_t> stop{1};
        CPUPerPixelRuntime runtime(pp.perPixelCompiledFunctions());
        runtime.setInterpreted(interpreted);
        runtime.setStopFlag(&stop);
        try {
            runtime.run(parameters, dependents, set, IntegerRect(0, 0, 8, 4));
            ADD_FAILURE() << "not stopped";
        } catch (const CPURuntimeException& e) {
            EXPECT_EQ(e.condition(), CPURuntimeException::EARLY_TERMINATION_REQUESTED);
        }
        for (std::size_t i = 0; i < out->byteCount(); ++i)
            ASSERT_EQ(static_cast<unsigned char*>(out->pixels())[i], 0x7f) << "byte " << i;
        // cleared, the same runtime runs the whole image
        stop = 0;
        runtime.run(parameters, dependents, set, IntegerRect(0, 0, 8, 4));
        EXPECT_EQ(floatAt(*out, 7, 3, 3), 1.0f);
    }
}
