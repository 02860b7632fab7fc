// Gaussian blur of a 4096 x 4096 RGBA float image at sigma 2, 8 and 16:
// two SingleBlur kernel nodes (horizontal, then vertical) on the thread-pool
// controller, the TwoPassGaussBlur compound on the GPU controller, and, when
// their development packages are installed, the blurs of libvips and OpenCV
// on the same image with the same reach (2.5 sigma each side, transparent
// black outside). Two comparisons: per core (our path and OpenCV each on one
// thread), and on every processor of the affinity (our path and libvips on
// that many threads, OpenCV on its own choice). Prints each median with its
// spread, the threads of each column and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#if VANTOR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if VANTOR_BENCH_VIPS
#include <vips/vips.h>
#endif

#include "dravel/Library.h"
#include "nimbra_filters/bench/BenchSupport.h"
#include "dravel/NodeLibrarian.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "lumetra/Library.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/yol/YOLClient.h"
#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/Library.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "tansic/Kernel.h"
#include "tansic/Library.h"
#include "yol/YOL.h"

using namespace QEL;
using namespace benchsupport;

namespace {

constexpr unsigned kSize = 4096;
const double kSigmas[] = {2.0, 8.0, 16.0};

// The SingleBlur radius whose sigma is `sigma` (0.5412 sqrt(r) + 0.3040 r).
float radiusForSigma(double sigma) {
    const double a = 0.30401179571822373, b = 0.5412309984495576;
    const double t = (-b + std::sqrt(b * b + 4.0 * a * sigma)) / (2.0 * a);
    return float(t * t);
}

int reach(double sigma) { // taps each side, as the kernel takes them
    return std::max(2, int(std::ceil(2.5 * sigma)));
}

const std::vector<float>& pixels() {
    static const std::vector<float> p = [] {
        std::vector<float> v(std::size_t(kSize) * kSize * 4);
        for (unsigned y = 0; y < kSize; ++y)
            for (unsigned x = 0; x < kSize; ++x) {
                float* px = &v[(std::size_t(y) * kSize + x) * 4];
                px[0] = float((x * 7 + y * 3) % 256) / 255.0f;
                px[1] = float((x * 13 + y) % 256) / 255.0f;
                px[2] = 0.1f + 0.3f * float(x % 5);
                px[3] = float((x + y * 11) % 101) / 100.0f;
            }
        return v;
    }();
    return p;
}

// The processors this process may run on (`taskset` narrows them).
int affinityThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// range(1): the number of threads, 0 for every processor of the affinity
void BM_CPUTwoNodes(benchmark::State& state) {
    const double sigma = kSigmas[state.range(0)];
    Dravel::ThreadPoolController::setNumberOfThreads(state.range(1) ? int(state.range(1)) : affinityThreads());
    {
        ThreadPoolControllerCPU controller;
        ImageCPUInput source;
        boost::shared_ptr<Tansic::Kernel> kernel =
            Tansic::KernelFrontEndCompiler(NimbraFilters::Embedded::SingleBlur, {}, Tansic::Definitions()).kernel();
        NimbraFilterCPU horizontal(kernel), vertical(kernel);
        ImageCPUOutput sink;
        for (NimbraFilterCPU* n : {&horizontal, &vertical}) {
            dynamic_cast<Dravel::Parameter<float>&>(*n->parameter("radius")).setValue(radiusForSigma(sigma));
            dynamic_cast<Dravel::Parameter<int>&>(*n->parameter("direction")).setValue(n == &horizontal ? 0 : 1);
        }
        for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, &horizontal, &vertical, &sink})
            controller.addNode(n);
        Dravel::Connect(source.imageOutput(), horizontal.imageInput(0u));
        Dravel::Connect(horizontal.imageOutput(), vertical.imageInput(0u));
        Dravel::Connect(vertical.imageOutput(), sink.imageInput(0u));
        source.load32BitFloatImageData(pixels().data(), IntegerRect(0, 0, kSize, kSize), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        Bedding bed(controller);
        bed.plantMasterTree(sink);
        for (auto _ : state) {
            // the output keeps the input's size, as the peers' do
            bed.computeRegions(BoundingRegion(0, 0, float(kSize), float(kSize)));
            source.emit();
            bed.process();
            benchmark::DoNotOptimize(sink.getImageCPU());
        }
        controller.removeAllNodes();
    }
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

void BM_GPUCompound(benchmark::State& state) {
    if (!gLibrary) {
        state.SkipWithError("no OpenGL context or library start");
        return;
    }
    const double sigma = kSigmas[state.range(0)];
    ControllerGPU controller;
    ImageGPUInput source;
    std::unique_ptr<Dravel::Node> created(
        Dravel::NodeLibrarian::Instance().createNodeByClientID("MRVN Gaussian Blur", Dravel::GPU_TARGET));
    auto* blur = dynamic_cast<ImageFilter*>(created.get());
    ImageGPUOutput sink;
    Bedding bed(*gContext, controller);
    for (const char* name : {"RadiusX", "RadiusY"})
        dynamic_cast<Dravel::Parameter<float>&>(*blur->parameter(name)).setValue(radiusForSigma(sigma));
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, blur, &sink}) controller.addNode(n);
    Dravel::Connect(source.imageOutput(), blur->imageInput(0u));
    Dravel::Connect(blur->imageOutput(), sink.imageInput(0u));
    source.load32BitFloatImageData(pixels().data(), IntegerRect(0, 0, kSize, kSize), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    bed.plantMasterTree(sink);
    for (auto _ : state) {
        bed.computeRegions(BoundingRegion(0, 0, float(kSize), float(kSize)));
        source.emit();
        bed.process();
        glFinish();
    }
    controller.removeAllNodes();
}

#if VANTOR_BENCH_OPENCV
// range(1): 1 for one thread, 0 for OpenCV's own choice
void BM_OpenCV(benchmark::State& state) {
    const double sigma = kSigmas[state.range(0)];
    cv::setNumThreads(state.range(1) ? 1 : -1);
    const int n = int(kSize);
    cv::Mat in(n, n, CV_32FC4, const_cast<float*>(pixels().data()));
    const int k = 2 * reach(sigma) + 1;
    for (auto _ : state) {
        cv::Mat out; // a fresh output every frame, as the node allocates
        cv::GaussianBlur(in, out, cv::Size(k, k), sigma, sigma, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

#if VANTOR_BENCH_VIPS
void BM_Vips(benchmark::State& state) {
    const double sigma = kSigmas[state.range(0)];
    // the mask ends where exp(-x^2 / 2 sigma^2) drops below this: 2.5 sigma
    const double minAmpl = std::exp(-2.5 * 2.5 / 2.0);
    vips_concurrency_set(affinityThreads());
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_memory(pixels().data(), pixels().size() * sizeof(float), int(kSize), int(kSize), 4,
                                                   VIPS_FORMAT_FLOAT);
        VipsImage* out = nullptr;
        if (vips_gaussblur(in, &out, sigma, "min_ampl", minAmpl, "precision", VIPS_PRECISION_FLOAT, NULL) != 0) {
            state.SkipWithError(vips_error_buffer());
            g_object_unref(in);
            break;
        }
        std::size_t size = 0;
        void* memory = vips_image_write_to_memory(out, &size); // runs the pipeline
        benchmark::DoNotOptimize(memory);
        g_free(memory);
        g_object_unref(out);
        g_object_unref(in);
    }
}
#endif

void sigmas(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < 3; ++i) b->Arg(i);
    b->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// sigma, then 1 for one thread or 0 for all
void sigmasAndThreads(benchmark::internal::Benchmark* b) {
    for (int t : {1, 0})
        for (int i = 0; i < 3; ++i) b->Args({i, t});
    b->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_CPUTwoNodes)->Apply(sigmasAndThreads);
BENCHMARK(BM_GPUCompound)->Apply(sigmas);
#if VANTOR_BENCH_OPENCV
BENCHMARK(BM_OpenCV)->Apply(sigmasAndThreads);
#endif
#if VANTOR_BENCH_VIPS
BENCHMARK(BM_Vips)->Apply(sigmas);
#endif

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
#if VANTOR_BENCH_VIPS
    if (VIPS_INIT(argv[0])) std::fprintf(stderr, "libvips did not start\n");
#else
    std::printf("libvips' gaussblur skipped: libvips-dev was not found at configure time\n");
#endif
#if !VANTOR_BENCH_OPENCV
    std::printf("OpenCV's GaussianBlur skipped: libopencv-dev was not found at configure time\n");
#endif
    startLibraries();
    NimbraParameter::initialize();
    pixels();
    const int all = affinityThreads();
#if VANTOR_BENCH_OPENCV
    cv::setNumThreads(-1);
    const int cvThreads = cv::getNumThreads();
#else
    const int cvThreads = 0;
#endif
    std::printf("%d processors in the affinity\n", all);
    printLoad("before");
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printLoad("after");

    auto cell = [](const Stat& s) {
        static char buf[8][64];
        static int n = 0;
        char* b = buf[n++ % 8];
        if (s.present)
            std::snprintf(b, 64, "%8.1f [%.1f, %.1f]", s.median, s.low, s.high);
        else
            std::snprintf(b, 64, "%s", "skipped");
        return b;
    };
    auto ratio = [](const Stat& ours, std::initializer_list<const Stat*> peers) {
        static char buf[4][32];
        static int n = 0;
        char* b = buf[n++ % 4];
        double faster = 0;
        for (const Stat* p : peers)
            if (p->present && (faster == 0 || p->median < faster)) faster = p->median;
        if (ours.present && faster > 0)
            std::snprintf(b, 32, "%.2f", ours.median / faster);
        else
            std::snprintf(b, 32, "%s", "no peer");
        return b;
    };
    std::printf("\nGaussian blur, %u x %u RGBA float, real time in ms: median [min, max] of the repetitions\n", kSize, kSize);
    std::printf("\nPer core (one thread each)\n");
    std::printf("sigma  taps/side  CPU two nodes (1)        OpenCV (1)               CPU / OpenCV\n");
    for (int i = 0; i < 3; ++i) {
        const std::string arg = std::to_string(i);
        const Stat cpu = statOf(reporter.times["BM_CPUTwoNodes/" + arg + "/1"]);
        const Stat cv = statOf(reporter.times["BM_OpenCV/" + arg + "/1"]);
        std::printf("%5.0f  %9d  %-23s  %-23s  %s\n", kSigmas[i], reach(kSigmas[i]), cell(cpu), cell(cv), ratio(cpu, {&cv}));
    }
    char head[3][32];
    std::snprintf(head[0], 32, "CPU two nodes (%d)", all);
    std::snprintf(head[1], 32, "libvips (%d)", all);
    std::snprintf(head[2], 32, "OpenCV (%d)", cvThreads);
    std::printf("\nAll threads (threads per column in brackets)\n");
    std::printf("sigma  taps/side  %-23s  %-23s  %-23s  GPU compound             CPU / faster peer\n", head[0],
                head[1], head[2]);
    for (int i = 0; i < 3; ++i) {
        const std::string arg = std::to_string(i);
        const Stat cpu = statOf(reporter.times["BM_CPUTwoNodes/" + arg + "/0"]);
        const Stat gpu = statOf(reporter.times["BM_GPUCompound/" + arg]);
        const Stat vips = statOf(reporter.times["BM_Vips/" + arg]);
        const Stat cv = statOf(reporter.times["BM_OpenCV/" + arg + "/0"]);
        std::printf("%5.0f  %9d  %-23s  %-23s  %-23s  %-23s  %s\n", kSigmas[i], reach(kSigmas[i]), cell(cpu), cell(vips),
                    cell(cv), cell(gpu), ratio(cpu, {&vips, &cv}));
    }
    std::fflush(stdout);
    stopLibraries();
    return 0;
}
