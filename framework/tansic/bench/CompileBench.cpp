// Compile time and peak memory against the kernel's size: chains of helpers
// (each calling the one before) and doubling helpers (each calling the one
// before twice) at a few sizes, the shapes that cost a compiler behind a back
// end most for their text (tests/runtime/KernelShapes.h: helpers doubling
// float4x4 products, samples and powers, float4x4 statements, values live at
// once, loops nested and in a row, large arrays and array arguments, many
// parameter values read), beside the library's largest kernels, from the
// text through each back end: byte code, the CPU's register program, GLSL
// text, and where they run, the CPU's machine code (LLVM's fast tier and its
// optimised one) and the GPU driver's compile, link and first draw (where
// llvmpipe makes its machine code). Peak heap is the most the compile holds
// at once, counted by this program's operator new (LLVM's included, the GPU
// driver's not); peak resident memory is the process's (the driver's
// included) over what it held when the compile started, its freed memory
// given back first (a process of its own per kernel finds more: up to 67 MB
// for the dearest kernels inside the budgets). No goal; the table at the end
// gives every kernel's figures, its budgets' counts, and how many times the
// most a library kernel costs the most any generated kernel costs.
// Run with --benchmark_repetitions=N for medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>

#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include "KernelShapes.h"
#include "dravel/parameters/ParameterSet.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Library.h"
#include "tansic/Inlining.h"
#include "tansic/Kernel.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "tansic/backends/QBCBackEnd.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/runtime/GLSLRuntime.h"

using namespace QEL;
using namespace QEL::Tansic;

// ---- the heap in use, and its peak: every allocation of the process goes
// through these (which is why the counts are global), the driver's excepted
namespace {
std::atomic<std::int64_t> gLive{0}, gPeak{0};

void* allocate(std::size_t n) {
    // a header keeps the size for the delete; 16 bytes keep malloc's alignment
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const std::int64_t now = gLive.fetch_add(std::int64_t(n), std::memory_order_relaxed) + std::int64_t(n);
    std::int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(p) + 16;
}

void release(void* p) noexcept {
    if (!p)
        return;
    char* block = static_cast<char*>(p) - 16;
    gLive.fetch_sub(std::int64_t(*reinterpret_cast<std::size_t*>(block)), std::memory_order_relaxed);
    std::free(block);
}
} // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace {

struct Case {
    std::string name;
    std::string text;
    boost::shared_ptr<const FunctionLibrary> library;
    bool generated = true;
};

std::string helperKernel(int n, bool twice) {
    std::string s = "<languageVersion : 1.0;>\nkernel K < namespace : \"Bench\"; vendor : \"Bench\"; version : 1; >\n"
                    "{\n    input image4 src;\n    output pixel4 dst;\n"
                    "    float f0(float x) { return x * 1.5 + 0.25; }\n";
    for (int i = 1; i <= n; ++i) {
        const std::string j = std::to_string(i - 1);
        s += "    float f" + std::to_string(i) + "(float x) { return f" + j + "(x) + " +
             (twice ? "f" + j + "(x * 0.5)" : std::string("1.0")) + "; }\n";
    }
    return s + "    void evaluatePixel() { dst = float4(f" + std::to_string(n) +
           "(sampleNearest(src, outCoord()).r)); }\n}\n";
}

std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Case> cases() {
    using namespace KernelShapes;
    std::vector<Case> out;
    for (int n : {10, 100, 127, 380, 10000})
        out.push_back({"chain" + std::to_string(n), helperKernel(n, false), {}});
    for (int n : {4, 8, 10, 11, 12, 16, 24})
        out.push_back({"doubling" + std::to_string(n), helperKernel(n, true), {}});
    for (int n : {5, 6, 7, 9})
        out.push_back({"float4x4 doubling" + std::to_string(n), matrixDoubling(n), {}});
    for (int n : {5, 6, 10})
        out.push_back({"linear doubling" + std::to_string(n), linearSampleDoubling(n), {}});
    for (int n : {7, 8})
        out.push_back({"nearest doubling" + std::to_string(n), nearestSampleDoubling(n), {}});
    for (int n : {2, 3})
        out.push_back({"pow doubling" + std::to_string(n), powDoubling(n), {}});
    for (int n : {140, 150, 250, 300, 1000})
        out.push_back({"float4x4 statements" + std::to_string(n), matrixStatements(n), {}});
    for (int n : {250, 350, 600, 700, 1000, 2000})
        out.push_back({"live values" + std::to_string(n), liveValues(n), {}});
    for (int n : {10, 12, 13, 20})
        out.push_back({"nested loops" + std::to_string(n), nestedLoops(n, 2, 8), {}});
    for (int n : {250, 300, 500})
        out.push_back({"loops in a row" + std::to_string(n), loopsInARow(n), {}});
    for (int n : {80, 100})
        out.push_back({"array arguments" + std::to_string(n), arrayArguments(n), {}});
    for (int n : {16, 24, 64})
        out.push_back({"float4 parameters read" + std::to_string(n), parameterReads(n), {}});
    for (auto [type, n] : {std::pair{"float", 64}, std::pair{"float", 768}, std::pair{"float", 1024},
                           std::pair{"float", 4096}, std::pair{"float", 16384},
                           std::pair{"float4", 4096}, std::pair{"float4", 65536}})
        out.push_back({std::string(type) + " array" + std::to_string(n), array(type, n), {}});
    const std::filesystem::path kernels = std::filesystem::path(VANTOR_SOURCE_DIR) / "nimbra_filters/kernels";
    for (const char* k : {"noise/FractalNoise.vnk", "glow/CompositeGlow.vnk", "keying/ColorDifferenceKey.vnk",
                          "blur/SingleBoxBlur.vnk"}) {
        const std::filesystem::path p = kernels / k;
        std::vector<std::string> libraries;
        for (const auto& e : std::filesystem::directory_iterator(p.parent_path()))
            if (e.path().extension() == ".vnklib")
                libraries.push_back(readText(e.path()));
        Case c{p.stem().string(), readText(p), {}, false};
        if (!libraries.empty())
            c.library = LibraryFrontEndCompiler(libraries, Definitions()).functionLibrary();
        out.push_back(c);
    }
    return out;
}

boost::shared_ptr<Kernel> frontEnd(const Case& c) {
    boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(c.text, c.library, Definitions()).kernel();
    if (!k->isValid())
        QEL_THROW_PARAMETER("invalid kernel " + c.name);
    return k;
}

std::vector<int> rgbaInputs(const Kernel& k) {
    return std::vector<int>(k.program().inputs.size(), ImageCPU::PIXEL_FORMAT_RGBA32F);
}

// The driver's compile and link, and a first draw of a small output: the
// driver makes the program's machine code when it first draws.
void glslDriver(const boost::shared_ptr<Kernel>& k) {
    // a manager of no programs: it would hand the last run's over
    ShaderManagerOGL::Destroy();
    ShaderManagerOGL::Create();
    GLSLPerPixelFunctionsBackEndCompiler glsl(k);
    GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
    if (!rt.willRunInHardware())
        QEL_THROW_PARAMETER(rt.lastError());
    boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
    for (const Symbol* in : k->program().inputs)
        set->setInput(in->name(), boost::shared_ptr<ImageGPU>(new ImageGPU(
                                      int2(0, 0), size2(16u, 16u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f))));
    set->setOutput(k->program().outputs[0]->name(),
                   boost::shared_ptr<ImageGPU>(
                       new ImageGPU(int2(0, 0), size2(16u, 16u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f))));
    rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), set);
    glFinish();
}

// The stages timed, each from the text on.
enum Stage { FrontEnd,
             ByteCode,
             Lowering,
             GLSL,
             FastCode,
             MachineCode,
             Driver,
             StageCount };
const char* const kStageNames[] = {"front end", "byte code", "CPU program", "GLSL text",
                                   "fast code", "machine code", "GPU driver"};

void machineCode(const boost::shared_ptr<Kernel>& k, bool fast) {
    CPUPerPixelFunctionsBackEndCompiler c(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    std::shared_ptr<JIT::MachineCodeLibrary> library;
    if (fast)
        library = std::make_shared<JIT::MachineCodeLibrary>(
            64, std::make_shared<JIT::CodeGenerators>(JIT::CodeGenerators::Tiers::FastOnly));
    JIT::PixelKernelCache cache(c.perPixelCompiledFunctions()->code(), library);
    if (!cache.function(rgbaInputs(*k), ImageCPU::PIXEL_FORMAT_RGBA32F))
        QEL_THROW_PARAMETER(cache.lastError());
}

void compileStage(const Case& c, Stage stage) {
    boost::shared_ptr<Kernel> k = frontEnd(c);
    switch (stage) {
    case FrontEnd:
        break;
    case ByteCode:
        QBCPerPixelFunctionsBackEndCompiler{k};
        break;
    case Lowering:
        CPUPerPixelFunctionsBackEndCompiler(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
        break;
    case GLSL:
        GLSLPerPixelFunctionsBackEndCompiler{k};
        break;
    case FastCode:
    case MachineCode:
        machineCode(k, stage == FastCode);
        break;
    case Driver:
        glslDriver(k);
        break;
    default:
        break;
    }
}

// The process's peak resident memory since the last reset, in KB; the reset
// brings the peak down to what is resident now.
long peakResidentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void compile(benchmark::State& state, const Case& c, Stage stage) {
    // freed memory goes back to the system first, so that the resident peak
    // counts what the compile takes
    malloc_trim(0);
    std::int64_t peak = 0;
    long resident = 0;
    bool refused = false;
    for (auto _ : state) {
        const std::int64_t base = gLive.load();
        gPeak.store(base);
        resetPeakResident();
        const long residentBase = peakResidentKB();
        try {
            compileStage(c, stage);
        } catch (const ExceptionBase&) {
            refused = true;
        }
        peak = std::max(peak, gPeak.load() - base);
        resident = std::max(resident, peakResidentKB() - residentBase);
    }
    state.counters["KB"] = double(c.text.size()) / 1024.0;
    state.counters["peakMB"] = double(peak) / (1 << 20);
    state.counters["residentMB"] = double(resident) / 1024.0;
    state.counters["refused"] = refused;
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double ms = 0, peakMB = 0, residentMB = 0;
        bool refused = false;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const std::string key = r.run_name.function_name;
            if (median || (r.run_type == Run::RT_Iteration && !figures.count(key))) {
                Figures& f = figures[key];
                f.ms = r.GetAdjustedRealTime();
                f.peakMB = r.counters.at("peakMB");
                f.residentMB = r.counters.at("residentMB");
                f.refused = r.counters.at("refused") != 0;
            }
        }
    }
    std::map<std::string, Figures> figures;
};

} // namespace

int main(int argc, char** argv) {
    // every compile of the driver's is a compile, not a look-up in its cache
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<OGL::ContextOffscreen> context;
    try {
        context = std::make_unique<OGL::ContextOffscreen>();
        context->makeCurrent();
        OGL::Library::initializeExtensionator(context.get());
        ShaderManagerOGL::Create();
    } catch (const std::exception& e) {
        std::printf("no OpenGL context (%s): the GPU driver's compile is left out\n", e.what());
        context.reset();
    }
    const std::vector<Case> all = cases();
    for (const Case& c : all)
        for (int s = 0; s < StageCount; ++s) {
            if (s == Driver && !context)
                continue;
            benchmark::RegisterBenchmark((std::string(kStageNames[s]) + "/" + c.name).c_str(), compile, c, Stage(s))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nper kernel: text KB, tree nodes, levels, nested calls and loops, array values and the GPU"
                " driver's work once its calls are inlined, the machine code's work (LLVM's) on the register program;"
                " per stage: milliseconds (median with repetitions), milliseconds per KB of text, peak heap MB and"
                " peak resident MB from the text on, 'refused' where a bound stops it\n");
    struct Most {
        double ms = 0, mb = 0;
        std::string msOf, mbOf;
    } most[2][StageCount]; // generated, library
    for (const Case& c : all) {
        const double kb = double(c.text.size()) / 1024.0;
        boost::shared_ptr<Kernel> k = frontEnd(c);
        const InlinedTree tree = inlinedTree(*k->program().findEntry(EntryPoint::EvaluatePixel));
        std::printf("%-22s %8.1f KB %12llu nodes %6lld levels %6lld calls %4lld loops %7lld array values %12llu driver",
                    c.name.c_str(), kb, (unsigned long long)tree.nodes, (long long)tree.depth, (long long)tree.calls,
                    (long long)tree.loops, (long long)tree.arrayValues, (unsigned long long)tree.driverWork);
        try {
            CPUPerPixelFunctionsBackEndCompiler cpu(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
            const JIT::CompileWork w = JIT::compileWork(cpu.perPixelCompiledFunctions()->code());
            std::printf(" %8lld machine code (%lld live)\n", (long long)w.total(), (long long)w.liveAtOnce);
        } catch (const ExceptionBase&) {
            std::printf("\n");
        }
        for (int s = 0; s < StageCount; ++s) {
            auto it = reporter.figures.find(std::string(kStageNames[s]) + "/" + c.name);
            if (it == reporter.figures.end())
                continue;
            const RecordingReporter::Figures& f = it->second;
            std::printf("    %-13s %10.2f ms %8.3f ms/KB %8.2f MB %8.2f MB resident%s\n", kStageNames[s], f.ms,
                        f.ms / kb, f.peakMB, f.residentMB, f.refused ? "  refused" : "");
            Most& m = most[c.generated ? 0 : 1][s];
            if (f.ms > m.ms) {
                m.ms = f.ms;
                m.msOf = c.name;
            }
            if (f.peakMB > m.mb) {
                m.mb = f.peakMB;
                m.mbOf = c.name;
            }
        }
    }
    std::printf("\nratios: the most any generated kernel costs / the most any library kernel costs\n");
    for (int s = 0; s < StageCount; ++s) {
        const Most &g = most[0][s], &l = most[1][s];
        if (l.ms > 0 && l.mb > 0)
            std::printf("    %-13s time %.2f (%.1f ms %s / %.1f ms %s), heap %.2f (%.2f MB %s / %.2f MB %s)\n",
                        kStageNames[s], g.ms / l.ms, g.ms, g.msOf.c_str(), l.ms, l.msOf.c_str(), g.mb / l.mb, g.mb,
                        g.mbOf.c_str(), l.mb, l.mbOf.c_str());
    }
    if (context) {
        ShaderManagerOGL::Destroy();
        OGL::Library::terminateExtensionator();
    }
    // the driver's objects go with the process
    return 0;
}
