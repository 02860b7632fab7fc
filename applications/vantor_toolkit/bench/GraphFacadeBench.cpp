// A parameter change to the rendered display output, 1920 x 1080 RGBA with a
// one-direction blur kernel: through the viewing graph facade against the
// bare graph (same loader, kernel node, display node and controller), on the
// GPU and on the CPU. Every GPU frame ends with glFinish on both sides.
// Run with --benchmark_repetitions to get medians and their spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "dravel/Library.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/Library.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/yol/YOLClient.h"
#include "nimbra_filters/Library.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "pellor/ImageCPU.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "tansic/Kernel.h"
#include "tansic/Library.h"
#include "utilities/lumetra_utils/sinks/FileSaverCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayGPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderGPU.h"
#include "yol/YOL.h"

using namespace QEL;

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;

const char* const kBlur = R"(<languageVersion : 1.0;>
kernel HorizontalBox < namespace : "Bench"; vendor : "Bench"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter int radius < minValue : 0; maxValue : 8; defaultValue : 4; >;
    void evaluatePixel()
    {
        float4 sum = float4(0.0, 0.0, 0.0, 0.0);
        for (int i = -8; i <= 8; ++i) {
            if (i >= -radius && i <= radius)
                sum += sampleNearest(src, outCoord() + float2(float(i), 0.0));
        }
        dst = sum / float(2 * radius + 1);
    }
    region needed(region outputRegion, imageRef input) { return outset(outputRegion, float2(float(radius), 0.0)); }
    region changed(region inputRegion, imageRef input) { return outset(inputRegion, float2(float(radius), 0.0)); }
}
)";

std::unique_ptr<OGL::ContextOffscreen> gContext;
std::string gImage;

boost::shared_ptr<Tansic::Kernel> compile() {
    Tansic::KernelFrontEndCompiler compiler(kBlur, boost::shared_ptr<const Tansic::FunctionLibrary>(),
                                            Tansic::Definitions());
    return compiler.kernel();
}

void writeImage(const std::string& path) {
    auto* image = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, kWidth, kHeight, float2(1, 1), 0, 0, kWidth, kHeight);
    auto* p = static_cast<unsigned char*>(image->pixels());
    for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight * 4; ++i) p[i] = static_cast<unsigned char>(i * 7 % 251);
    SaveImageCPU(image, path, FileSaverCPU::FILE_8BIT_PNG);
}

Dravel::Parameter<int>& radius(Dravel::Node& node) {
    return *dynamic_cast<Dravel::Parameter<int>*>(node.parameter("radius"));
}

const BoundingRegion kWhole(0, 0, float(kWidth), float(kHeight));

// The bare graph: the facade's loader, kernel node, display node and
// controller kinds, wired and run by hand.
class BareGraph {
public:
    explicit BareGraph(bool cpu)
        : cpu_(cpu) {
        if (cpu) {
            controller_ = std::make_unique<ControllerCPU>();
            bed_ = std::make_unique<Bedding>(*controller_);
            loader_ = std::make_unique<FileLoaderCPU>();
            filter_ = std::make_unique<NimbraFilterCPU>(compile());
            display_ = std::make_unique<ImageDisplayCPU>();
        } else {
            // The facade's own arrangement: an offscreen context sharing with the view's.
            context_ = std::make_unique<OGL::ContextOffscreen>(gContext.get());
            context_->makeCurrent();
            auto gpu = std::make_unique<ControllerGPU>();
            gpu->setContextGPU(*context_);
            controller_ = std::move(gpu);
            bed_ = std::make_unique<Bedding>(*context_, *controller_);
            loader_ = std::make_unique<FileLoaderGPU>();
            filter_ = std::make_unique<NimbraFilterGPU>(compile());
            display_ = std::make_unique<ImageDisplayGPU>();
        }
        files_ = dynamic_cast<ImageFileLoaderInterface*>(loader_.get());
        files_->loadImage(gImage, 0, float2(1, 1));
        controller_->addNode(display_.get());
        controller_->addNode(loader_.get());
        controller_->addNode(filter_.get());
        Dravel::Connect(loader_->imageOutput(), filter_->imageInput(0u));
        Dravel::Connect(filter_->imageOutput(), display_->imageInput(0u));
        bed_->plantMasterTree(*display_);
    }
    ~BareGraph() {
        if (context_) context_->makeCurrent();
        controller_->flushGraph();
        for (ImageFilter* n : {loader_.get(), filter_.get(), display_.get()}) n->disconnect();
        controller_->removeAllNodes();
    }
    void frame(int r) {
        radius(*filter_).setValue(r);
        bed_->computeRegions(kWhole);
        files_->emit();
        bed_->process();
        if (!cpu_) glFinish();
    }

private:
    bool cpu_;
    std::unique_ptr<OGL::ContextOffscreen> context_; // outlives the nodes
    std::unique_ptr<LumetraController> controller_;
    std::unique_ptr<Bedding> bed_;
    std::unique_ptr<ImageFilter> loader_, filter_, display_;
    ImageFileLoaderInterface* files_ = nullptr;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Facade frames and bare frames alternate (which goes first alternates too),
// so both sides see the same machine load; each frame is timed on its own.
// The iteration time is the facade frame; the counters give both medians.
void BM_FacadeAgainstBare(benchmark::State& state) {
    const bool cpu = state.range(0) != 0;
    gContext->makeCurrent();
    VNTGraphFacade facade(gContext.get(), cpu);
    facade.LoadImage(gImage, 1, 0, float2(1, 1));
    facade.SetKernel(compile());
    BareGraph bare(cpu);
    auto facadeFrame = [&](int r) {
        radius(*facade.GetImageFilter()).setValue(r);
        facade.Render(kWhole, float2(1, 1));
        if (!cpu) glFinish();
    };
    facadeFrame(4);
    bare.frame(4);
    std::vector<double> facadeTimes, bareTimes;
    int r = 3;
    bool facadeFirst = true;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        r = r == 3 ? 4 : 3;
        double tf = 0, tb = 0;
        for (int side = 0; side < 2; ++side) {
            const bool doFacade = (side == 0) == facadeFirst;
            const auto t0 = Clock::now();
            if (doFacade)
                facadeFrame(r);
            else
                bare.frame(r);
            const double t = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            (doFacade ? tf : tb) = t;
        }
        facadeFirst = !facadeFirst;
        facadeTimes.push_back(tf);
        bareTimes.push_back(tb);
        state.SetIterationTime(tf / 1000.0);
    }
    const double f = median(facadeTimes), b = median(bareTimes);
    state.counters["facade_ms"] = f;
    state.counters["bare_ms"] = b;
    state.counters["overhead_pct"] = b > 0 ? 100.0 * (f / b - 1.0) : 0.0;
}

} // namespace

BENCHMARK(BM_FacadeAgainstBare)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

// Console output as usual, plus the counters of every run by name (the
// median when repetitions are asked for).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string key = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                for (const auto& [name, c] : r.counters) medians[key][name] = c.value;
            else if (r.run_type == Run::RT_Iteration) {
                for (const auto& [name, c] : r.counters) samples[key][name].push_back(c.value);
            }
        }
    }
    std::map<std::string, std::map<std::string, double>> medians;
    std::map<std::string, std::map<std::string, std::vector<double>>> samples;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const YOLGetAddressProc yol = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
    YOL_T_NMT::InitializeClient(yol);
    SetYOLGetAddressProc(yol);
    gContext = std::make_unique<OGL::ContextOffscreen>();
    gContext->makeCurrent();
    OGL::Library::initializeExtensionator(gContext.get());
    Dravel::Library::initialize();
    Tansic::Library::initialize();
    Lumetra::Library::initialize(gContext.get(), VideoMemory::Configuration());
    NimbraFilters::Library::initialize();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantor_toolkit_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    gImage = (folder / "input.png").string();
    writeImage(gImage);

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int cpu : {0, 1}) {
        const std::string key = "BM_FacadeAgainstBare/" + std::to_string(cpu) + "/manual_time";
        auto& all = reporter.samples[key];
        if (all["facade_ms"].empty()) continue;
        auto spread = [&](const char* name) {
            const auto [lo, hi] = std::minmax_element(all[name].begin(), all[name].end());
            return std::to_string(*lo).substr(0, 6) + ".." + std::to_string(*hi).substr(0, 6);
        };
        const double f = median(all["facade_ms"]), b = median(all["bare_ms"]);
        std::printf("\n%s path: bare graph %.2f ms (runs %s), facade %.2f ms (runs %s), facade overhead %+.1f%% "
                    "(median of the runs' frame-by-frame medians, runs %s; goal <= 10%%)",
                    cpu ? "CPU" : "GPU", b, spread("bare_ms").c_str(), f, spread("facade_ms").c_str(),
                    median(all["overhead_pct"]), spread("overhead_pct").c_str());
    }
    std::printf("\n");

    std::filesystem::remove_all(folder);
    gContext->makeCurrent();
    NimbraFilters::Library::terminate();
    Lumetra::Library::terminate();
    while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
    Dravel::Library::terminate();
    OGL::Library::terminateExtensionator();
    YOL_T_NMT::TerminateClient();
    SetYOLGetAddressProc(nullptr);
    YOLShutdown();
    gContext.reset();
    return 0;
}
