// The .vnj interpreter (one pixel at a time, as the player runs it) against
// the CPU per-pixel runtime (its machine code and its block interpreter) on
// the same kernels and images: 512 x 512 RGBA float output, one thread,
// inputs already in memory as floats on both sides. CPU time per pixel (the
// machine is shared; wall time follows the load); no goal.
// Run with --benchmark_repetitions=N for medians and spread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <stdexcept>
#include <cstring>
#include <string>
#include <vector>

#include "pellor/ImageCPU.h"
#include "tansic/Analyzers.h"
#include "tansic/Kernel.h"
#include "tansic/backends/QBCBackEnd.h"
#include "tansic/bytecode/VnjInterpreter.h"
#include "tansic/runtime/CPURuntime.h"

using namespace QEL;
using namespace QEL::Tansic;

namespace {

constexpr int W = 512, H = 512;

const std::string kHeader = "<languageVersion : 1.0;>\nkernel K < namespace : \"Bench\"; vendor : \"Morvane\"; version : 1; >\n";

// The light case: one sample at the pixel's own position and three multiplies, so each engine's
// fixed cost per pixel weighs most here.
const char* kPremultiply = R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel() {
        float4 p = sampleNearest(src, outCoord());
        dst = float4(p.rgb * p.a, p.a);
    }
})";

// A colour-grading kernel: bilinear sampling, a matrix, a curve and a branch.
const char* kGrade = R"({
    input image4 src;
    output pixel4 dst;
    parameter float3x3 mixing < defaultValue : float3x3(0.9, 0.05, 0.05, 0.1, 0.8, 0.1, 0.0, 0.1, 0.9); >;
    parameter float gamma < defaultValue : 0.8; >;
    parameter float2 shift < defaultValue : float2(0.3, -0.2); >;
    parameter bool clampOut < defaultValue : true; >;
    void evaluatePixel() {
        float4 p = sampleLinear(src, outCoord() + shift);
        float3 c = mixing * p.rgb;
        c = pow(max(c, float3(0.0)), float3(gamma));
        float l = dot(c, float3(0.2126, 0.7152, 0.0722));
        c = mix(float3(l), c, smoothStep(0.0, 1.0, l) + 0.5);
        if (clampOut) { c = clamp(c, 0.0, 1.0); }
        dst = float4(c, p.a);
    }
})";

// A hash of the position, so every run and both sides see the same pixels. The low 16 bits over
// 65536 are exact in a float and lie in [0, 1): the largest is 65535/65536, and value(0, 0, 0) is
// 0. Unsigned arithmetic makes the overflow in the products well defined.
float value(int x, int y, int c) {
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffff) / 65536.0f;
}

// Everything one kernel needs on both sides: the compiled kernel and an ImageCPU for the runtime,
// byte code and a plain float image for the player. Both images hold the same values.
struct Fixture {
    boost::shared_ptr<Kernel> kernel;
    std::vector<unsigned char> bytes;
    boost::shared_ptr<ImageCPU> input;
    Vnj::Image playerInput;

    explicit Fixture(const char* body) {
        kernel = KernelFrontEndCompiler(kHeader + body, {}, Definitions()).kernel();
        // Compiled a second time because the two analyzers below run on this copy; the kernel
        // given to the CPU runtime does not go through them.
        boost::shared_ptr<Kernel> forPlayer = KernelFrontEndCompiler(kHeader + body, {}, Definitions()).kernel();
        SwizzleSimplifier().analyze(forPlayer);
        QBCKernelAnalyzer().analyze(forPlayer);
        if (!kernel->isValid() || !forPlayer->isValid())
            throw std::runtime_error("benchmark kernel does not compile for the player");
        bytes = QBCPerPixelFunctionsBackEndCompiler(forPlayer).perPixelCompiledFunctions().binaryProgram();
        input.reset(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, W, H, float2(1.0f, 1.0f), 0, 0, 0, 0));
        playerInput.width = W;
        playerInput.height = H;
        // The loop order matters: push_back fills the player's image row by row with four floats a
        // pixel and no padding, while ImageCPU is addressed through rowBytes(). For x = 2, y = 1,
        // c = 3 the value lands at byte rowBytes() + 44 in one and at float 2059 in the other.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float v = value(x, y, c);
                    std::memcpy(static_cast<unsigned char*>(input->pixels()) + y * input->rowBytes() + (4 * x + c) * 4,
                                &v, 4);
                    playerInput.rgba.push_back(v);
                }
    }
};

// Both fixtures are built on the first call, whichever is asked for, and live until the program
// ends. The benchmarks call this before their timed loops, so compiling and filling images is not
// measured.
Fixture& fixture(int which) {
    static Fixture premultiply(kPremultiply);
    static Fixture grade(kGrade);
    return which == 0 ? premultiply : grade;
}

void setLabel(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "premultiply" : "grade");
    // The library multiplies the value by the iterations, divides by the time and then inverts.
    // The 1e-9 turns seconds into nanoseconds: 2.62144 ms for an iteration of 262144 pixels gives
    // 10 ns per pixel.
    state.counters["ns_per_pixel"] = benchmark::Counter(double(W) * H * 1e-9,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_VnjInterpreter(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    Vnj::Program program;
    std::string error;
    // Reading the byte code is outside the timing. On failure the benchmark is marked as skipped
    // and must return before the loop starts.
    if (!Vnj::read(f.bytes, program, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Vnj::Interpreter vm(program);
    const std::vector<Vnj::Image> inputs{f.playerInput};
    Vnj::Image out;
    out.width = W;
    out.height = H;
    for (auto _ : state) {
        vm.run(inputs, out, error);
        benchmark::DoNotOptimize(out.rgba.data());
    }
    setLabel(state);
}

// Shared by both CPU runtime benchmarks, which differ only in the flag given to setInterpreted().
void runtime(benchmark::State& state, bool interpreted) {
    Fixture& f = fixture(int(state.range(0)));
    CPUPerPixelFunctionsBackEndCompiler pp(f.kernel, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    // The names must match the input and output declared in the kernel bodies, so a new kernel has
    // to call them src and dst as well.
    set->setInput("src", f.input);
    boost::shared_ptr<ImageCPU> out(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, W, H, float2(1.0f, 1.0f), 0, 0, 0, 0));
    set->setOutput("dst", out);
    CPUPerPixelRuntime rt(pp.perPixelCompiledFunctions());
    rt.setInterpreted(interpreted);
    // Passed for both parameter sets, so no values are supplied from here; each parameter of the
    // grade kernel declares a default.
    const Dravel::ParameterSet none;
    rt.run(none, none, set, IntegerRect(0, 0, W, H)); // the machine code's compilation, outside the timing
    for (auto _ : state) {
        rt.run(none, none, set, IntegerRect(0, 0, W, H));
        benchmark::DoNotOptimize(out->pixels());
    }
    setLabel(state);
}

void BM_RuntimeMachineCode(benchmark::State& state) {
    runtime(state, false);
}
void BM_RuntimeInterpreter(benchmark::State& state) {
    runtime(state, true);
}

// The arguments choose the kernel, 0 for premultiply and 1 for grade, as fixture() and setLabel()
// read them. A third kernel needs a change in both, since any value but 0 means grade there.
BENCHMARK(BM_VnjInterpreter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeMachineCode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeInterpreter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
