// The first compilation of every kernel text of the tree to machine code (the
// built-in kernels, the program's sample kernels and the compiler's test
// kernels), as a user waits for it after each edit: the front end's kernel
// and its per-pixel code are ready, the time is that of the first call for
// RGBA float in and out on a fresh cache. The code generators are those of
// the node library: fast code first, the optimised code made on their own
// thread then taking over; their first generator starts in the background at
// the program's start. Each kernel runs `kRounds` times; its median counts,
// and the maximum over single rounds is printed too. The wall time is what
// the user waits; the thread's processor time is the same work without the
// waits a shared machine adds. Then the wait until the optimised code has
// taken over, and a second node of the same text and formats through one
// node library (the time to take the first node's code). Prints every
// kernel, then the medians and maxima against the goal (< 30 ms, moonshot
// median < 10 ms).
// Run it pinned (taskset -c N). Arguments: a kernel's name (that kernel
// only); --optimised (optimised code at once, as before the fast code);
// --cold (no generator started ahead: the process's first compilation starts
// one).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pellor/ImageCPU.h"
#include "tansic/Kernel.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/runtime/CPURuntime.h"

using namespace QEL;
using namespace QEL::Tansic;

namespace {

constexpr int kRounds = 5;
// the images a node's first run reads: 2048 x 2048, RGBA float
constexpr std::int64_t kImageBytes = std::int64_t(2048) * 2048 * 16;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double maximum(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Milliseconds: wall and this thread's processor time.
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = threadMs();
    static double threadMs() {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
    }
    double wallMs() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpuMs() const { return threadMs() - cpu; }
};

// A user's first Run of a kernel on a w x h RGBA float image: the
// compilation and the whole frame, run as a node's slices are (bands of 64
// rows, one after another on this thread, each asking for the code), with a
// fresh library on `generators`. Milliseconds, wall.
double firstFrame(const boost::shared_ptr<Kernel>& k, const std::shared_ptr<JIT::CodeGenerators>& generators,
                  unsigned w, unsigned h) {
    typedef ImageCPU I;
    auto library = std::make_shared<JIT::MachineCodeLibrary>(64, generators);
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
    Dravel::ParameterSet parameters, dependents;
    CPUPerFrameRuntime(pf.perFrameCompiledFunctions()).evaluateDependents(parameters, dependents,
                                                                          InputOutputImagePixelSizeSet());
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    for (const Symbol* s : k->program().inputs) {
        boost::shared_ptr<ImageCPU> in(new ImageCPU(I::PIXEL_FORMAT_RGBA32F, w, h, float2(1.0f, 1.0f), 0, 0, 0, 0));
        float* p = static_cast<float*>(in->pixels());
        for (std::size_t i = 0; i < in->byteCount() / 4; ++i)
            p[i] = float((i * 2654435761u) % 1000u) / 1000.0f;
        set->setInput(s->name(), in);
    }
    boost::shared_ptr<ImageCPU> out(new ImageCPU(I::PIXEL_FORMAT_RGBA32F, w, h, float2(1.0f, 1.0f), 0, 0, 0, 0));
    std::memset(out->pixels(), 0, out->byteCount());
    set->setOutput(k->program().outputs.at(0)->name(), out);
    CPUPerPixelRuntime rt(pp.perPixelCompiledFunctions());
    const Clock clock;
    for (unsigned y = 0; y < h; y += 64)
        rt.run(parameters, dependents, set, IntegerRect(0, int(y), int(w), int(std::min(64u, h - y))));
    return clock.wallMs();
}

} // namespace

int main(int argc, char** argv) {
    std::string only;
    bool optimisedOnly = false, cold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--optimised")
            optimisedOnly = true;
        else if (a == "--cold")
            cold = true;
        else
            only = a;
    }
    // the node library's generators, kept all session, started with the program
    const auto generators = std::make_shared<JIT::CodeGenerators>(optimisedOnly ? JIT::CodeGenerators::Tiers::Optimised
                                                                                : JIT::CodeGenerators::Tiers::FastFirst);
    const Clock programStart;
    if (!cold)
        generators->startInBackground();
    namespace fs = std::filesystem;
    std::vector<fs::path> kernels;
    std::vector<std::string> libraries;
    for (const char* dir : {VANTOR_SOURCE_DIR "/nimbra_filters/kernels", VANTOR_SOURCE_DIR "/applications/vantor_toolkit",
                            VANTOR_SOURCE_DIR "/framework/tansic/tests/data"}) {
        if (!fs::exists(dir))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            if (e.path().extension() == ".vnk")
                kernels.push_back(e.path());
            else if (e.path().extension() == ".vnklib")
                libraries.push_back(readFile(e.path()));
        }
    }
    std::sort(kernels.begin(), kernels.end());
    LibraryFrontEndCompiler lc(libraries, Definitions());
    // the program's start goes on meanwhile: the front end of every kernel
    std::vector<boost::shared_ptr<Kernel>> compiled;
    for (const fs::path& p : kernels) {
        boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(readFile(p), lc.functionLibrary(), Definitions()).kernel();
        if (!only.empty() && k->name() != only)
            continue;
        if (k->isValid() && k->program().findEntry(EntryPoint::EvaluatePixel) && !k->program().outputs.empty())
            compiled.push_back(k);
    }
    // the process-wide start of LLVM's processor tables is not a kernel's wait
    JIT::PixelKernelCache::lanes();

    // the generator's start, if it is not done yet: a program's start takes longer
    const double frontEndMs = programStart.wallMs();
    generators->waitIdle();
    const double startedMs = programStart.wallMs();
    double firstWall = -1.0, firstCpu = -1.0;
    std::vector<double> walls, cpus, optimised, reuses, rounds;
    std::printf("%s\nfirst compilation to machine code, ms: wall median [min, max], processor median, of %d rounds;\n"
                "then the wall time until the optimised code has taken over (on one core, the processor time of\n"
                "its compilation), and a second node of the same text and formats through one node library\n",
                optimisedOnly ? "optimised code at once" : "fast code first, the optimised code taking over", kRounds);
    for (const boost::shared_ptr<Kernel>& k : compiled) {
        const std::vector<int> formats(k->program().inputs.size(), ImageCPU::PIXEL_FORMAT_RGBA32F);
        std::vector<double> wall, cpu, better, reuse;
        bool ok = true;
        for (int r = 0; r < kRounds; ++r) {
            // each round: a fresh library (the generators kept) and two nodes' code of the same text
            auto library = std::make_shared<JIT::MachineCodeLibrary>(64, generators);
            CPUPerPixelFunctionsBackEndCompiler first(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
            CPUPerPixelFunctionsBackEndCompiler second(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
            // the parameters' defaults, as a node's first run has them
            const std::vector<std::uint32_t> uniforms = first.perPixelCompiledFunctions()->code().uniformInit;
            const Clock clock;
            ok = first.perPixelCompiledFunctions()->machineCode().function(formats, ImageCPU::PIXEL_FORMAT_RGBA32F,
                                                                           uniforms.data(), kImageBytes) != nullptr &&
                 ok;
            wall.push_back(clock.wallMs());
            const double cpuMs = clock.cpuMs();
            generators->waitIdle();
            const double betterMs = clock.wallMs();
            if (firstWall < 0.0) {
                // the process's first compilation: printed apart
                firstWall = wall.back();
                firstCpu = cpuMs;
                wall.pop_back();
                --r;
                continue;
            }
            cpu.push_back(cpuMs);
            rounds.push_back(cpuMs);
            better.push_back(betterMs);
            const Clock again;
            second.perPixelCompiledFunctions()->machineCode().function(formats, ImageCPU::PIXEL_FORMAT_RGBA32F,
                                                                       uniforms.data(), kImageBytes);
            reuse.push_back(again.wallMs());
        }
        std::sort(wall.begin(), wall.end());
        walls.push_back(median(wall));
        cpus.push_back(median(cpu));
        optimised.push_back(median(better));
        reuses.push_back(median(reuse));
        std::printf("%-28s %7.2f [%.2f, %.2f]  cpu %7.2f  optimised after %7.2f  second node %.3f%s\n",
                    k->name().c_str(), walls.back(), wall.front(), wall.back(), cpus.back(), optimised.back(),
                    reuses.back(), ok ? "" : "  (not compiled: the interpreter runs it)");
    }
    if (walls.empty())
        return 1;
    if (cold)
        std::printf("\nfirst compilation of the process: %.2f ms wall, %.2f ms processor (a code generator started by it)\n",
                    firstWall, firstCpu);
    else
        std::printf("\nfirst compilation of the process: %.2f ms wall, %.2f ms processor (its code generator started in the\n"
                    "background at the start and done %.0f ms later; the front end of the kernels took %.0f ms meanwhile)\n",
                    firstWall, firstCpu, startedMs, frontEndMs);
    const auto over = [](const std::vector<double>& v, double limit) {
        return std::count_if(v.begin(), v.end(), [&](double x) { return x >= limit; });
    };
    std::printf("\n%zu kernels, first compilation: wall median %.2f ms, max %.2f ms; processor median %.2f ms, max %.2f ms\n"
                "processor time of single rounds: max %.2f ms; %zd of %zu rounds, %zd kernels (by their median) at 30 ms or more\n"
                "goal < 30 ms, moonshot median < 10 ms: max / goal %.2f wall, %.2f processor, %.2f single rounds\n"
                "optimised code taken over after: median %.2f ms, max %.2f ms\n"
                "second node of the same text and formats: median %.3f ms, max %.3f ms\n",
                walls.size(), median(walls), maximum(walls), median(cpus), maximum(cpus), maximum(rounds),
                over(rounds, 30.0), rounds.size(), over(cpus, 30.0), maximum(walls) / 30.0, maximum(cpus) / 30.0,
                maximum(rounds) / 30.0, median(optimised), maximum(optimised), median(reuses), maximum(reuses));

    // What the user waits for at a first Run: compilation and frame, fast
    // code first against optimised code at once, rounds interleaved (the
    // generators of both started and idle beforehand).
    if (!only.empty())
        return 0;
    const auto fastFirst = std::make_shared<JIT::CodeGenerators>(JIT::CodeGenerators::Tiers::FastFirst);
    const auto optimisedAtOnce = std::make_shared<JIT::CodeGenerators>(JIT::CodeGenerators::Tiers::Optimised);
    for (const auto& g : {fastFirst, optimisedAtOnce}) {
        const Clock start;
        g->startInBackground();
        g->waitIdle();
        std::printf("%sa generator of %s code started on the generators' thread in %.2f ms (wall)\n",
                    g == fastFirst ? "\n" : "", g == fastFirst ? "fast" : "optimised", start.wallMs());
    }
    std::printf("\nfirst Run (compilation and a whole frame in bands of 64 rows, RGBA float, wall ms, median of 3):\n"
                "%-20s %-10s %12s %12s %8s\n", "kernel", "image", "fast first", "optimised", "ratio");
    const unsigned sizes[][2] = {{640, 480}, {1920, 1080}};
    for (const char* name : {"directionalBlur", "colorBalance2New", "FindEdges", "KravoKeyer"}) {
        auto k = std::find_if(compiled.begin(), compiled.end(), [&](const auto& c) { return c->name() == name; });
        if (k == compiled.end())
            continue;
        for (const auto& size : sizes) {
            std::vector<double> fast, full;
            for (int r = 0; r < 3; ++r) {
                fast.push_back(firstFrame(*k, fastFirst, size[0], size[1]));
                fastFirst->waitIdle();
                full.push_back(firstFrame(*k, optimisedAtOnce, size[0], size[1]));
            }
            std::printf("%-20s %4ux%-5u %12.1f %12.1f %8.2f\n", name, size[0], size[1], median(fast), median(full),
                        median(fast) / median(full));
        }
    }
    return 0;
}
