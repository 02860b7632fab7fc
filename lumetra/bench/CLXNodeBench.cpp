// The GPU colour node on a 12 MP float image (exact curves-and-matrix form
// and 33^3 table form), and the time a node takes to build a transform's
// shader with its lookup texture. The CPU side (LittleCMS on one thread and
// on all threads over the same image size) is clx_bench.
#include "clx/CLX.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/CLXFilterGPU.h"
#include "lumetra/filters/CLXGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/yol/CLXClient.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/TexturePool.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace QEL;
using YOL_T_NMT::CCLX;

namespace {

constexpr CLX_ProfileCode kSRGB = 0x73524742, kWide = 0x41533938;
// Passed by address as the options of MakeColorTransform to ask for the table form; a null pointer
// there gives curves and matrix.
constexpr _t_CLX_Options kTable{1, {{0x666C7574, 1}}};

// Built afresh in each call of a benchmark function, outside the timed loop, so no pool or shader
// manager carries over from one repetition to the next.
struct Setup {
    Setup() {
        get = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        CLXStartup(get, 0);
        YOL_T_NMT::InitializeClient(get);
        context = std::make_unique<OGL::ContextOffscreen>();
        context->makeCurrent();
        OGL::Library::initializeExtensionator(context.get());
        TexturePool::Configuration configuration;
        configuration.setContext(context.get());
        TexturePool::Create(configuration);
        ShaderManagerOGL::Create();
    }
    // The shader manager and the texture pool are destroyed while the context is still current,
    // and the context goes before CLX and YOL are shut down.
    ~Setup() {
        ShaderManagerOGL::Destroy();
        TexturePool::Destroy();
        OGL::Library::terminateExtensionator();
        OGL::Context::releaseCurrent();
        context.reset();
        YOL_T_NMT::TerminateClient();
        CLXShutdown();
        YOLShutdown();
    }
    // Returns a reference that the caller has to release. The profiles are released as soon as the
    // transform has been made from them.
    CLXTransform transform(bool table) const {
        YOL_T_NMT::AcquireCCLX();
        CLXProfile a = nullptr, b = nullptr;
        CCLX().ProfileFromCode()(&a, kSRGB);
        CCLX().ProfileFromCode()(&b, kWide);
        CLXTransform t = nullptr;
        CCLX().MakeColorTransform()(&t, a, b, 1, table ? &kTable : nullptr);
        CCLX().UnReferenceProfile()(a);
        CCLX().UnReferenceProfile()(b);
        return t;
    }
    YOLGetAddressProc get = nullptr;
    std::unique_ptr<OGL::ContextOffscreen> context;
};

// Either generation of the node; the second holds no reference through its
// parameter, so the caller's lives until the node is done with it.
template <class Node>
void GPUNode12MP(benchmark::State& state) {
    // Declared first so that it is destroyed last, after the nodes and the bed that use its
    // context.
    Setup s;
    const unsigned width = 4000, height = 3000;
    std::vector<float> pixels(size_t(width) * height * 4);
    // 4000 x 3000 x 4 gives 48 million floats. Colours step through 0/996 to 996/996, and because
    // 997 and 4 share no factor, each colour channel meets all 997 values. Alpha is 1.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 4 == 3) ? 1.0f : float(i % 997) / 996.0f;
    {
        ControllerGPU controller;
        ImageGPUInput source;
        Node node;
        ImageGPUOutput sink;
        Bedding bed(*s.context, controller);
        controller.addNode(&source);
        controller.addNode(&node);
        controller.addNode(&sink);
        // The graph is a straight line from source through the node under test to the sink, and it
        // is connected before the bed takes the sink as its root.
        Dravel::Connect(source.imageOutput(), node.imageInput(0u));
        Dravel::Connect(node.imageOutput(), sink.imageInput(0u));
        bed.plantMasterTree(sink);
        CLXTransform t = s.transform(state.range(0) != 0);
        node.transform()->setValue(t);
        source.load32BitFloatImageData(pixels.data(), IntegerRect(0, 0, width, height), float2(1, 1), PIXEL_FORMAT_RGBA,
                                       width);
        source.setGeneratedRegion(BoundingRegion(0, 0, width, height));
        const BoundingRegion all(0, 0, width, height);
        // The image is loaded once, before the loop. No untimed pass comes first, so whatever the
        // node sets up on its first pass counts in the first iteration.
        for (auto _ : state) {
            bed.computeRegions(all);
            source.emit();
            bed.process();
            glFinish();
        }
        node.transform()->setValue(nullptr);
        // Lets the node act on the cleared parameter before the reference is released on the next
        // line; the other order could leave it with a dead transform.
        node.preProcess();
        CCLX().UnReferenceTransform()(t);
    }
    state.SetLabel(state.range(0) ? "33^3 table" : "curves and matrix");
}
// The argument reaches state.range(0): 0 picks curves and matrix, 1 the table. Three iterations
// and five repetitions make 15 timed frames for each form, reported only as aggregates such as
// mean and median.
BENCHMARK_TEMPLATE(GPUNode12MP, CLXTransformGPU)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_TEMPLATE(GPUNode12MP, CLXFilterGPU)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// A transform made, its shader built and its lookup texture uploaded by the node.
template <class Node>
void BuildTransformAndTexture(benchmark::State& state) {
    Setup s;
    {
        Node node;
        // No graph or image is involved: preProcess is called directly on an unconnected node.
        // Making and releasing the transform are inside the loop, so the time covers them as well
        // as the node's own work.
        for (auto _ : state) {
            CLXTransform t = s.transform(state.range(0) != 0);
            node.transform()->setValue(t);
            node.preProcess();
            CCLX().UnReferenceTransform()(t);
            glFinish();
            node.transform()->setValue(nullptr);
        }
        state.SetLabel(state.range(0) ? "33^3 table" : "curves and matrix");
    }
}
BENCHMARK_TEMPLATE(BuildTransformAndTexture, CLXTransformGPU)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_TEMPLATE(BuildTransformAndTexture, CLXFilterGPU)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

// The stock main is enough here, since the benchmark bodies make their own Setup and need nothing
// prepared beforehand.
BENCHMARK_MAIN();
