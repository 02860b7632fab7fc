// A parameter change to the rendered display output, 1920 x 1080 RGBA with a
// one-direction blur kernel: through the viewing graph facade against the
// bare graph (same loader, kernel node, display node and controller), on the
// GPU and on the CPU. Every GPU frame ends with glFinish on both sides.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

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
    ControllerCPU controller;
    ImageCPUInput source;
    FileSaverCPU saver;
    Bedding bed(controller);
    controller.addNode(&source);
    controller.addNode(&saver);
    Dravel::Connect(source.imageOutput(), saver.imageInput(0u));
    bed.plantMasterTree(saver);
    source.setImageCPUWithRegularOwnership(image);
    bed.computeRegions(BoundingRegion::everywhere());
    source.emit();
    bed.process();
    saver.saveImage(path, FileSaverCPU::FILE_8BIT_PNG);
    controller.flushGraph();
    source.disconnect();
    saver.disconnect();
    controller.removeAllNodes();
}

Dravel::Parameter<int>& radius(Dravel::Node& node) {
    return *dynamic_cast<Dravel::Parameter<int>*>(node.parameter("radius"));
}

const BoundingRegion kWhole(0, 0, float(kWidth), float(kHeight));

void BM_Facade(benchmark::State& state) {
    const bool cpu = state.range(0) != 0;
    gContext->makeCurrent();
    VNTGraphFacade facade(gContext.get(), cpu);
    facade.LoadImage(gImage, 1, 0, float2(1, 1));
    facade.SetKernel(compile());
    int r = 3;
    facade.Render(kWhole, float2(1, 1));
    for (auto _ : state) {
        r = r == 3 ? 4 : 3;
        radius(*facade.GetImageFilter()).setValue(r);
        facade.Render(kWhole, float2(1, 1));
        if (!cpu) glFinish();
    }
}

void BM_Bare(benchmark::State& state) {
    const bool cpu = state.range(0) != 0;
    gContext->makeCurrent();
    std::unique_ptr<OGL::ContextOffscreen> context; // outlives the nodes
    std::unique_ptr<LumetraController> controller;
    std::unique_ptr<ImageFilter> loader, filter, display;
    std::unique_ptr<Bedding> bed;
    if (cpu) {
        controller = std::make_unique<ControllerCPU>();
        bed = std::make_unique<Bedding>(*controller);
        loader = std::make_unique<FileLoaderCPU>();
        filter = std::make_unique<NimbraFilterCPU>(compile());
        display = std::make_unique<ImageDisplayCPU>();
    } else {
        // The facade's own arrangement: an offscreen context sharing with the view's.
        context = std::make_unique<OGL::ContextOffscreen>(gContext.get());
        context->makeCurrent();
        auto gpu = std::make_unique<ControllerGPU>();
        gpu->setContextGPU(*context);
        controller = std::move(gpu);
        bed = std::make_unique<Bedding>(*context, *controller);
        loader = std::make_unique<FileLoaderGPU>();
        filter = std::make_unique<NimbraFilterGPU>(compile());
        display = std::make_unique<ImageDisplayGPU>();
    }
    auto* files = dynamic_cast<ImageFileLoaderInterface*>(loader.get());
    files->loadImage(gImage, 0, float2(1, 1));
    controller->addNode(display.get());
    controller->addNode(loader.get());
    controller->addNode(filter.get());
    Dravel::Connect(loader->imageOutput(), filter->imageInput(0u));
    Dravel::Connect(filter->imageOutput(), display->imageInput(0u));
    bed->plantMasterTree(*display);
    int r = 3;
    auto frame = [&] {
        bed->computeRegions(kWhole);
        files->emit();
        bed->process();
        if (!cpu) glFinish();
    };
    frame();
    for (auto _ : state) {
        r = r == 3 ? 4 : 3;
        radius(*filter).setValue(r);
        frame();
    }
    controller->flushGraph();
    for (ImageFilter* n : {loader.get(), filter.get(), display.get()}) n->disconnect();
    controller->removeAllNodes();
    if (context) context->makeCurrent();
}

} // namespace

BENCHMARK(BM_Bare)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Facade)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

namespace {

// Console output as usual, plus the real time of every run by name (the
// median when repetitions are asked for).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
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
    auto time = [&](const std::string& name) {
        auto it = reporter.times.find(name + "/real_time");
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    for (int cpu : {0, 1}) {
        const std::string arg = std::to_string(cpu);
        const double bare = time("BM_Bare/" + arg), facade = time("BM_Facade/" + arg);
        if (bare > 0 && facade > 0)
            std::printf("\n%s path: bare graph %.2f ms, facade %.2f ms, facade overhead %+.1f%% (goal <= 10%%)",
                        cpu ? "CPU" : "GPU", bare, facade, 100.0 * (facade / bare - 1.0));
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
