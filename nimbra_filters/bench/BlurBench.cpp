// Gaussian blur of a 4096 x 4096 RGBA float image at sigma 2, 8 and 16:
// SingleBlur as two kernel nodes (horizontal, then vertical) on the
// thread-pool controller, as the program runs it on the CPU, the
// TwoPassGaussBlur compound on the GPU controller, and, when their
// development packages are installed, the blurs of libvips and OpenCV on the
// same image with the same reach (2.5 sigma each side, transparent black
// outside).
//
// Every side writes each frame into a fresh output allocated as our images
// are (2 MiB aligned, transparent huge pages asked for), so that none pays
// more page faults than another. Two comparisons: per core (each side on
// one thread, by processor time) and on every processor of the affinity (by
// real time). The sides run in interleaved rounds after one warm-up frame
// each (which holds the first machine-code compile); the GPU compound runs
// after the CPU sides. Each column prints its
// median [min, max], the threads it kept busy (processor time over real
// time) and its minor page faults per frame; the ratios are medians of the
// round-by-round ratios, with their spread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

#include "dravel/NodeLibrarian.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/bench/BenchSupport.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "pellor/ImageCPU.h"
#include "qel_ogl/GL.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"

using namespace QEL;
using namespace benchsupport;

namespace {

constexpr unsigned kSize = 4096;
const double kSigmas[] = {2.0, 8.0, 16.0};
constexpr int kRounds = 7;
bool gNoGPU = false; // set once by main, before any run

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

// A fresh output as the project allocates its images.
std::unique_ptr<ImageCPU> freshOutput() {
    return std::make_unique<ImageCPU>(ImageCPU::PIXEL_FORMAT_RGBA32F, kSize, kSize, float2(1, 1), 0, 0, 0, 0);
}

// The processors this process may run on (`taskset` narrows them).
int affinityThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// source -> blur -> sink on the thread-pool controller; the nodes allocate
// their images afresh every frame, as they do in a graph.
class CPUBlur {
public:
    explicit CPUBlur(double sigma)
        : bed_(controller_) {
        const float radius = radiusForSigma(sigma);
        controller_.addNode(&source_);
        Dravel::OutputConnector* last = source_.imageOutput();
        boost::shared_ptr<Tansic::Kernel> kernel =
            Tansic::KernelFrontEndCompiler(NimbraFilters::Embedded::SingleBlur, {}, Tansic::Definitions()).kernel();
        for (int direction : {0, 1}) {
            passes_.push_back(std::make_unique<NimbraFilterCPU>(kernel));
            NimbraFilterCPU& n = *passes_.back();
            dynamic_cast<Dravel::Parameter<float>&>(*n.parameter("radius")).setValue(radius);
            dynamic_cast<Dravel::Parameter<int>&>(*n.parameter("direction")).setValue(direction);
            controller_.addNode(&n);
            Dravel::Connect(last, n.imageInput(0u));
            last = n.imageOutput();
        }
        controller_.addNode(&sink_);
        Dravel::Connect(last, sink_.imageInput(0u));
        source_.load32BitFloatImageData(pixels().data(), IntegerRect(0, 0, kSize, kSize), float2(1, 1),
                                        PIXEL_FORMAT_RGBA, 0);
        bed_.plantMasterTree(sink_);
    }
    ~CPUBlur() { controller_.removeAllNodes(); }
    void frame() {
        // the output keeps the input's size, as the peers' do
        bed_.computeRegions(BoundingRegion(0, 0, float(kSize), float(kSize)));
        source_.emit();
        bed_.process();
    }
    const ImageCPU* result() const { return sink_.getImageCPU(); }

private:
    ThreadPoolControllerCPU controller_;
    ImageCPUInput source_;
    std::vector<std::unique_ptr<NimbraFilterCPU>> passes_;
    ImageCPUOutput sink_;
    Bedding bed_;
};

class GPUBlur {
public:
    explicit GPUBlur(double sigma)
        : created_(Dravel::NodeLibrarian::Instance().createNodeByClientID("MRVN Gaussian Blur", Dravel::GPU_TARGET)),
          bed_(*gContext, controller_) {
        auto* blur = dynamic_cast<ImageFilter*>(created_.get());
        for (const char* name : {"RadiusX", "RadiusY"})
            dynamic_cast<Dravel::Parameter<float>&>(*blur->parameter(name)).setValue(radiusForSigma(sigma));
        for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source_, blur, &sink_}) controller_.addNode(n);
        Dravel::Connect(source_.imageOutput(), blur->imageInput(0u));
        Dravel::Connect(blur->imageOutput(), sink_.imageInput(0u));
        source_.load32BitFloatImageData(pixels().data(), IntegerRect(0, 0, kSize, kSize), float2(1, 1),
                                        PIXEL_FORMAT_RGBA, 0);
        bed_.plantMasterTree(sink_);
    }
    ~GPUBlur() { controller_.removeAllNodes(); }
    void frame() {
        bed_.computeRegions(BoundingRegion(0, 0, float(kSize), float(kSize)));
        source_.emit();
        bed_.process();
        glFinish();
    }

private:
    ControllerGPU controller_;
    ImageGPUInput source_;
    std::unique_ptr<Dravel::Node> created_;
    ImageGPUOutput sink_;
    Bedding bed_;
};

#if VANTOR_BENCH_OPENCV
// threads: 1, or 0 for OpenCV's own choice
void openCVFrame(double sigma, int threads) {
    cv::setNumThreads(threads == 1 ? 1 : -1);
    const int n = int(kSize), k = 2 * reach(sigma) + 1;
    const cv::Mat in(n, n, CV_32FC4, const_cast<float*>(pixels().data()));
    std::unique_ptr<ImageCPU> out = freshOutput();
    cv::Mat dst(n, n, CV_32FC4, out->pixels());
    cv::GaussianBlur(in, dst, cv::Size(k, k), sigma, sigma, cv::BORDER_CONSTANT);
}
#endif

#if VANTOR_BENCH_VIPS
void vipsFrame(double sigma) {
    // the mask ends where exp(-x^2 / 2 sigma^2) drops below this: 2.5 sigma
    const double minAmpl = std::exp(-2.5 * 2.5 / 2.0);
    const std::size_t bytes = pixels().size() * sizeof(float);
    VipsImage* in = vips_image_new_from_memory(pixels().data(), bytes, int(kSize), int(kSize), 4, VIPS_FORMAT_FLOAT);
    VipsImage* blurred = nullptr;
    std::unique_ptr<ImageCPU> out = freshOutput();
    VipsImage* target = vips_image_new_from_memory(out->pixels(), bytes, int(kSize), int(kSize), 4, VIPS_FORMAT_FLOAT);
    if (vips_gaussblur(in, &blurred, sigma, "min_ampl", minAmpl, "precision", VIPS_PRECISION_FLOAT, NULL) != 0 ||
        vips_image_write(blurred, target) != 0) { // runs the pipeline
        std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
        std::exit(1);
    }
    g_object_unref(target);
    g_object_unref(blurred);
    g_object_unref(in);
}
#endif

std::string cell(const Side* s, bool processorTime) {
    if (!s) return "skipped";
    const Stat t = processorTime ? cpuOf(*s) : wallOf(*s);
    const Stat threads = threadsOf(*s), faults = faultsOf(*s);
    char b[96];
    std::snprintf(b, sizeof b, "%7.1f [%.1f, %.1f] %4.2f thr %6.0f flt", t.median, t.low, t.high, threads.median,
                  faults.median);
    return b;
}

std::string ratioCell(const Side& ours, const Side* peer, bool processorTime) {
    if (!peer) return "no peer";
    const Stat r = pairedRatio(ours, *peer, processorTime);
    char b[48];
    std::snprintf(b, sizeof b, "%.2f [%.2f, %.2f]", r.median, r.low, r.high);
    return b;
}

// The faster of the peers by median time, or none.
const Side* faster(std::initializer_list<const Side*> peers, bool processorTime) {
    const Side* best = nullptr;
    for (const Side* p : peers)
        if (p && (!best || (processorTime ? cpuOf(*p) : wallOf(*p)).median <
                               (processorTime ? cpuOf(*best) : wallOf(*best)).median))
            best = p;
    return best;
}

struct PerCore {
    Side twoNodes, opencv;
};

struct AllThreads {
    Side twoNodes, vips, opencv, gpu;
    bool haveGPU = false;
};

PerCore perCore(double sigma) {
    PerCore r;
    Dravel::ThreadPoolController::setNumberOfThreads(1);
    {
        CPUBlur twoNodes(sigma);
        r.twoNodes = {"CPU two nodes (1)", [&] { twoNodes.frame(); }, {}};
        std::vector<Side*> sides = {&r.twoNodes};
#if VANTOR_BENCH_OPENCV
        r.opencv = {"OpenCV (1)", [sigma] { openCVFrame(sigma, 1); }, {}};
        sides.push_back(&r.opencv);
#endif
        interleave(sides, kRounds);
    }
    Dravel::ThreadPoolController::setNumberOfThreads(0);
    return r;
}

AllThreads allThreads(double sigma) {
    AllThreads r;
    Dravel::ThreadPoolController::setNumberOfThreads(0);
    CPUBlur twoNodes(sigma);
    r.twoNodes = {"CPU two nodes", [&] { twoNodes.frame(); }, {}};
    std::vector<Side*> sides = {&r.twoNodes};
#if VANTOR_BENCH_VIPS
    r.vips = {"libvips", [sigma] { vipsFrame(sigma); }, {}};
    sides.push_back(&r.vips);
#endif
#if VANTOR_BENCH_OPENCV
    r.opencv = {"OpenCV", [sigma] { openCVFrame(sigma, 0); }, {}};
    sides.push_back(&r.opencv);
#endif
    interleave(sides, kRounds);
    // The GPU compound runs after the CPU sides, not among them: the software
    // rasteriser's textures come and go in large blocks, and the fresh pages
    // the CPU sides then fault in cost several times their usual price.
    if (gLibrary && !gNoGPU) {
        GPUBlur gpu(sigma);
        r.gpu = {"GPU compound", [&] { gpu.frame(); }, {}};
        interleave({&r.gpu}, kRounds);
        r.haveGPU = true;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    // "--sigma S" (repeatable) runs only those sigmas; "--per-core" or
    // "--all-threads" only that comparison, "--no-gpu" without the GPU
    // compound (for profiling)
    std::vector<double> sigmas;
    bool perCoreOnly = false, allOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sigma" && i + 1 < argc)
            sigmas.push_back(std::atof(argv[++i]));
        else if (a == "--per-core")
            perCoreOnly = true;
        else if (a == "--all-threads")
            allOnly = true;
        else if (a == "--no-gpu")
            gNoGPU = true;
    }
    if (sigmas.empty()) sigmas.assign(std::begin(kSigmas), std::end(kSigmas));
#if VANTOR_BENCH_VIPS
    if (VIPS_INIT("nimbra_filters_blur_bench")) std::fprintf(stderr, "libvips did not start\n");
    vips_concurrency_set(affinityThreads());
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
    std::printf("Gaussian blur, %u x %u RGBA float; %d processors in the affinity; OpenCV allowed %d threads\n", kSize,
                kSize, all, cvThreads);
    std::printf("every side writes each frame into a fresh output, 2 MiB aligned with transparent huge pages asked "
                "for (our nodes allocate their intermediate and output images so too)\n");
    std::printf("%d interleaved rounds after one warm-up frame per side (kept out); cells: median [min, max] ms, "
                "threads kept busy (processor / real time), minor page faults per frame\n",
                kRounds);
    printLoad("before");

    std::vector<PerCore> cores;
    std::vector<AllThreads> alls;
    for (double sigma : sigmas) {
        if (!allOnly) cores.push_back(perCore(sigma));
        if (!perCoreOnly) alls.push_back(allThreads(sigma));
    }
    printLoad("after");

    std::printf("\nPer core: every side on one thread, processor time\n");
    std::printf("sigma taps | %-44s | %-44s | two nodes / OpenCV\n", "CPU two nodes (1)", "OpenCV (1)");
    for (std::size_t i = 0; i < cores.size(); ++i) {
        const PerCore& c = cores[i];
        const Side* cv = c.opencv.costs.empty() ? nullptr : &c.opencv;
        std::printf("%5.0f %4d | %-44s | %-44s | %s\n", sigmas[i], reach(sigmas[i]), cell(&c.twoNodes, true).c_str(),
                    cell(cv, true).c_str(), ratioCell(c.twoNodes, cv, true).c_str());
    }
    std::printf("goal: two nodes / OpenCV <= 1.0 at every sigma (moonshot 0.7)\n");

    std::printf("\nAll threads: %d for our pool and libvips, OpenCV its own choice; real time\n", all);
    std::printf("sigma taps | %-44s | %-44s | %-44s | %-44s | two nodes / faster peer\n", "CPU two nodes", "libvips",
                "OpenCV", "GPU compound (llvmpipe)");
    for (std::size_t i = 0; i < alls.size(); ++i) {
        const AllThreads& a = alls[i];
        const Side* vips = a.vips.costs.empty() ? nullptr : &a.vips;
        const Side* cv = a.opencv.costs.empty() ? nullptr : &a.opencv;
        const Side* peer = faster({vips, cv}, false);
        std::printf("%5.0f %4d | %-44s | %-44s | %-44s | %-44s | %s\n", sigmas[i], reach(sigmas[i]),
                    cell(&a.twoNodes, false).c_str(), cell(vips, false).c_str(), cell(cv, false).c_str(),
                    cell(a.haveGPU ? &a.gpu : nullptr, false).c_str(),
                    (ratioCell(a.twoNodes, peer, false) + (peer == vips ? " vips" : peer ? " cv" : "")).c_str());
    }
    std::printf("goal: two nodes / faster peer <= 0.33 (3x faster)\n");
    std::fflush(stdout);
    stopLibraries();
    return 0;
}
