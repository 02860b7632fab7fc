// Kernel nodes against the bare CPU per-pixel runtime on a 2048 x 2048 RGBA
// float image: a Premultiply kernel and a 25-tap horizontal blur, through the
// single-thread CPU controller, the thread-pool controller (1, 2, 4, all
// threads) and the GPU controller; the bare runtime runs on one thread and
// split into row slices over plain threads. Both sides allocate a fresh
// output image every frame, as the node does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "dravel/controllers/ThreadPoolController.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "nimbra_filters/BuiltInKernels.h"
#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/TexturePool.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/runtime/CPURuntime.h"

using namespace QEL;

namespace {

// Side of the square test image in pixels, 2048 * 2048 * 16 bytes = 64 MiB in RGBA float; the GPU
// benchmark uses it directly, the CPU ones go through gSize.
constexpr unsigned kSize = 2048;

// The loop takes 2 * 12 + 1 = 25 samples, hence the weight 1/25. Both region functions widen by
// the same 12 pixels to the left and right, and by nothing vertically; a change of the loop's
// reach has to change the weight and both outsets with it.
const char* const kBlur25 = R"(<languageVersion : 1.0;>
kernel Blur25 < namespace : "QEL Bench"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 s = float4(0.0);
        float2 p = outCoord();
        for (int i = -12; i <= 12; ++i)
            s += sampleNearest(src, p + float2(float(i), 0.0));
        dst = s * (1.0 / 25.0);
    }
    region needed(region outputRegion, imageRef input) { return outset(outputRegion, float2(12.0, 0.0)); }
    region changed(region inputRegion, imageRef input) { return outset(inputRegion, float2(12.0, 0.0)); }
}
)";

// The fixed cost of a frame is measured on a one-pixel image, where the
// pixel work vanishes; it is far steadier on a shared machine than the
// difference of two 2048 x 2048 timings.
unsigned gSize = kSize;

// Fills a square RGBA float image with a repeatable pattern; the caller owns the result. Channel 2
// runs from 0.1 to 1.3, so values above one occur, and channel 3 covers 0 to 1 with both ends.
// Pixel x = 3, y = 2 gets 27/255, 41/255, 1.0 and 0.25.
ImageCPU* makeImage(unsigned size) {
    auto* i = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, size, size, float2(1, 1), 0, 0, 0, 0);
    float* p = static_cast<float*>(i->pixels());
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < size; ++x) {
            // Rows are rowLength() pixels apart, which need not be taken to equal the width; the
            // factor 4 turns pixels into floats.
            float* px = p + (std::size_t(y) * i->rowLength() + x) * 4;
            px[0] = float((x * 7 + y * 3) % 256) / 255.0f;
            px[1] = float((x * 13 + y) % 256) / 255.0f;
            px[2] = 0.1f + 0.3f * float(x % 5);
            px[3] = float((x + y * 11) % 101) / 100.0f;
        }
    return i;
}

// The first call makes both images and they stay for the whole process, so callers may keep
// pointers into them. Callers fetch the image before their timed loop, which keeps the filling out
// of the measurement.
const ImageCPU& inputImage() {
    static ImageCPU* large = makeImage(kSize);
    static ImageCPU* tiny = makeImage(1);
    return gSize == 1 ? *tiny : *large;
}

// The function library is compiled once and shared, the kernel anew on each call. 0 selects
// Premultiply, any other number the blur; main's table of names follows the same order.
boost::shared_ptr<Tansic::Kernel> kernelFor(int which) {
    static boost::shared_ptr<Tansic::FunctionLibrary> lib = NimbraFilters::compileBuiltInFunctionLibrary();
    const char* text = which == 0 ? NimbraFilters::Embedded::Premultiply : kBlur25;
    return Tansic::KernelFrontEndCompiler(text, lib, Tansic::Definitions()).kernel();
}

// The bare runtime: the same compiled kernel, parameters and image set the
// node builds, run over row slices on plain threads.
void BM_Bare(benchmark::State& state) {
    // The arguments come in the order kernel, threads, as kernelsAndThreads registers them.
    const int which = int(state.range(0));
    const unsigned threads = unsigned(state.range(1));
    auto kernel = kernelFor(which);
    Tansic::CPUPixelFormatMap in{{"src", ImageCPU::PIXEL_FORMAT_LUMINANCE8}}, out{{"dst", ImageCPU::PIXEL_FORMAT_LUMINANCE8}};
    Tansic::CPUPerPixelFunctionsBackEndCompiler pixel(kernel, Tansic::CPU_TARGET_BLOCK_INTERPRETER, in, out);
    auto functions = pixel.perPixelCompiledFunctions();
    Dravel::ParameterSet parameters, dependents;
    // The deleter does nothing because the image belongs to inputImage(); a plain shared pointer
    // would delete it at the end of the benchmark.
    boost::shared_ptr<const ImageCPU> input(&inputImage(), [](const ImageCPU*) {});
    const unsigned size = gSize;
    for (auto _ : state) {
        boost::shared_ptr<Tansic::CPUInputOutputImageSet> set(new Tansic::CPUInputOutputImageSet);
        set->setInput("src", input);
        // Allocated inside the timed loop on purpose, as the cost of a new output belongs to the
        // frame on both sides of the comparison.
        boost::shared_ptr<ImageCPU> image(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, size, size, float2(1, 1), 0, 0, 0, 0));
        set->setOutput("dst", image);
        auto slice = [&](unsigned t) {
            // Multiplying before dividing spreads the remainder and leaves no gap or overlap: 2048
            // rows on 3 threads give 0 to 682, 682 to 1365 and 1365 to 2048. With more threads
            // than rows some slices are empty, and the test below passes over them.
            const unsigned first = size * t / threads, end = size * (t + 1) / threads;
            if (end > first)
                Tansic::CPUPerPixelRuntime(functions).run(parameters, dependents, set, IntegerRect(0, int(first), size, end - first));
        };
        std::vector<std::thread> workers;
        // Slice 0 runs on the calling thread, so `threads` counts that one too and a count of 1
        // starts no thread at all. The joins must come before the frame ends, since the workers
        // use the image set and the lambda by reference.
        for (unsigned t = 1; t < threads; ++t) workers.emplace_back(slice, t);
        slice(0);
        for (std::thread& w : workers) w.join();
        benchmark::DoNotOptimize(image->pixels());
    }
}

// Runs source, kernel node and sink under the given controller, so that the single-thread and the
// pool benchmark differ in the controller type alone. Building the graph, compiling the kernel and
// loading the input happen before the timed loop.
template <class Controller>
void runNodeGraph(benchmark::State& state, int which) {
    Controller controller;
    ImageCPUInput source;
    NimbraFilterCPU node(kernelFor(which));
    ImageCPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&node);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), node.imageInput(0u));
    Dravel::Connect(node.imageOutput(), sink.imageInput(0u));
    const unsigned size = gSize;
    source.load32BitFloatImageData(static_cast<const float*>(inputImage().pixels()), IntegerRect(0, 0, size, size),
                                   float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    Bedding bed(controller);
    bed.plantMasterTree(sink);
    for (auto _ : state) {
        // Each frame plans its regions again before the source emits and the graph is processed,
        // so planning counts as part of the node's cost.
        bed.computeRegions(BoundingRegion(0, 0, float(size), float(size)));
        source.emit();
        bed.process();
        benchmark::DoNotOptimize(sink.getImageCPU());
    }
    // The nodes are locals declared after the controller and so are destroyed before it; taking
    // them out first leaves it no pointers to dead nodes.
    controller.removeAllNodes();
}

void BM_NodeCPU(benchmark::State& state) {
    runNodeGraph<ControllerCPU>(state, int(state.range(0)));
}

void BM_NodePool(benchmark::State& state) {
    // The thread count is a static setting that outlives this benchmark: it is set before the
    // controller is constructed and put back to 0 once runNodeGraph has destroyed it.
    Dravel::ThreadPoolController::setNumberOfThreads(unsigned(state.range(1)));
    runNodeGraph<ThreadPoolControllerCPU>(state, int(state.range(0)));
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

// Made in main before the benchmarks run; null means that OpenGL could not be started, and the GPU
// benchmark then reports itself as skipped.
std::unique_ptr<OGL::ContextOffscreen> gContext;

void BM_NodeGPU(benchmark::State& state) {
    if (!gContext) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    ControllerGPU controller;
    ImageGPUInput source;
    NimbraFilterGPU node(kernelFor(int(state.range(0))));
    ImageGPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&node);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), node.imageInput(0u));
    Dravel::Connect(node.imageOutput(), sink.imageInput(0u));
    Bedding bed(*gContext, controller);
    // Uses kSize, not gSize: there is no one-pixel variant on the GPU.
    source.load32BitFloatImageData(static_cast<const float*>(inputImage().pixels()), IntegerRect(0, 0, kSize, kSize),
                                   float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    bed.plantMasterTree(sink);
    for (auto _ : state) {
        bed.computeRegions(BoundingRegion(0, 0, float(kSize), float(kSize)));
        source.emit();
        bed.process();
        // OpenGL calls may return before the work is done; without this wait the time would cover
        // little more than handing over the commands.
        glFinish();
    }
    controller.removeAllNodes();
}

// Gives 1, 2, 4 and the machine's full count without duplicates: 8 hardware threads give 1, 2, 4,
// 8, and 4 give 1, 2, 4. hardware_concurrency() may return 0 when the count is unknown, hence the
// minimum of 1. The list always holds 1, which main needs as the base of its speed-ups.
std::vector<unsigned> threadCounts() {
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts;
    for (unsigned t : {1u, 2u, 4u})
        if (t < all) counts.push_back(t);
    counts.push_back(all);
    return counts;
}

// The arguments become part of the benchmark's name, as in BM_Bare/1/4 for the blur on 4 threads,
// and main looks the results up by these names.
void kernelsAndThreads(benchmark::internal::Benchmark* b) {
    for (int k : {0, 1})
        for (unsigned t : threadCounts()) b->Args({k, int(t)});
}

} // namespace

// Real time is needed because the processor time of the main thread would miss the workers. It
// also adds "/real_time" to the names, which the lookup in main relies on.
BENCHMARK(BM_Bare)->Apply(kernelsAndThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeCPU)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodePool)->Apply(kernelsAndThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeGPU)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

namespace {

// Borrows BM_Bare with the global size switched to one pixel, and restores it so that later
// benchmarks see the large image again.
void BM_BareOnePixel(benchmark::State& state) {
    gSize = 1;
    BM_Bare(state);
    gSize = kSize;
}

void BM_NodeCPUOnePixel(benchmark::State& state) {
    gSize = 1;
    BM_NodeCPU(state);
    gSize = kSize;
}

} // namespace

// Timed in microseconds, unlike the benchmarks above; main divides by 1000 before it sets these
// times against the others.
BENCHMARK(BM_BareOnePixel)->Args({0, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeCPUOnePixel)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

namespace {

// Console output as usual, plus the real time of every run by name (the
// median when repetitions are asked for).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // A run's name is the same for its repetitions and their aggregates. Single runs overwrite
    // each other in `times`, and the closing loop puts the median over them whenever there is one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string key = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[key] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration && !medians.count(key))
                times[key] = r.GetAdjustedRealTime();
        }
        for (const auto& [key, t] : medians) times[key] = t;
    }
    std::map<std::string, double> times;

private:
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    NimbraParameter::initialize();
    // A failure here costs only the GPU benchmark: the context is reset, and the CPU benchmarks
    // run as usual.
    try {
        gContext = std::make_unique<OGL::ContextOffscreen>();
        gContext->makeCurrent();
        OGL::Library::initializeExtensionator(gContext.get());
        TexturePool::Configuration configuration;
        configuration.setContext(gContext.get());
        TexturePool::Create(configuration);
        ShaderManagerOGL::Create();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "GPU controller skipped: %s\n", e.what());
        gContext.reset();
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Returns 0 for a benchmark that has no result, for instance one left out by a filter on the
    // command line; the output below tests for 0 before it divides.
    auto time = [&](const std::string& name) {
        auto it = reporter.times.find(name + "/real_time");
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    // Fixed cost of a node frame beyond the bare runtime's (graph planning,
    // dependents, hand-over), against the whole frame of each kernel.
    // (one-pixel runs are timed in microseconds, the others in milliseconds)
    const double fixed = (time("BM_NodeCPUOnePixel/0") - time("BM_BareOnePixel/0/1")) / 1000.0;
    std::printf("\nfixed cost of a node frame beyond the bare runtime: %.1f us", fixed * 1000.0);
    const char* names[] = {"Premultiply", "Blur25"};
    for (int k : {0, 1}) {
        const std::string ks = std::to_string(k);
        const double bare1 = time("BM_Bare/" + ks + "/1"), cpu = time("BM_NodeCPU/" + ks);
        // Overhead is the excess over the bare single thread: 44 ms against 40 ms prints +10.0%.
        std::printf("\n%s: bare runtime %.2f ms, CPU controller %.2f ms, node overhead %+.1f%% (fixed cost %.3f%%)",
                    names[k], bare1, cpu, bare1 > 0 ? 100.0 * (cpu / bare1 - 1.0) : 0.0,
                    bare1 > 0 ? 100.0 * fixed / bare1 : 0.0);
        const double gpu = time("BM_NodeGPU/" + ks);
        if (gpu > 0) std::printf(", GPU controller %.2f ms", gpu);
        std::printf("\nthreads  pool/bare  speed-up pool  speed-up bare  pool/bare speed-up\n");
        for (unsigned t : threadCounts()) {
            const std::string ts = std::to_string(t);
            const double pool = time("BM_NodePool/" + ks + "/" + ts), bare = time("BM_Bare/" + ks + "/" + ts);
            if (pool == 0 || bare == 0 || cpu == 0 || bare1 == 0) continue;
            // The last column is the pool's speed-up as a share of the bare runtime's. With cpu
            // 80, pool 20, bare1 72 and bare 16 ms the speed-ups are 4.00 and 4.50, which gives
            // 89%.
            std::printf("%7u  %9.3f  %13.2f  %13.2f  %17.0f%%\n", t, pool / bare, cpu / pool, bare1 / bare,
                        100.0 * (cpu / pool) / (bare1 / bare));
        }
    }
    // Taken down in the reverse order of the start, with the context still current until its users
    // are gone.
    if (gContext) {
        ShaderManagerOGL::Destroy();
        TexturePool::Destroy();
        OGL::Library::terminateExtensionator();
        OGL::Context::releaseCurrent();
        gContext.reset();
    }
    return 0;
}
