// The colour engine's costs: building a transform with its shader (exact
// curves-and-matrix and 3D table), and LittleCMS converting a 12 MP RGB float
// image on one thread and on all threads (the CPU side the GPU nodes are
// measured against).
#include "clx/CLX.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <sched.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times two kinds of work with Google Benchmark: making a profile pair, a transform and its shader
// through the engine, and converting a large float image with LittleCMS. The engine benchmark
// holds one started engine, looks its procedures up by name once, then creates and releases its
// objects inside the timed loop. The LittleCMS benchmark needs no engine; it shares one transform
// between threads that each convert their own band of rows. The benchmark argument picks the exact
// or table shader in the first, and the thread count in the second.
struct Engine {
    Engine() {
        get = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        CLXStartup(get, 0);
    }
    // Stops in the reverse order of the constructor, because CLX was started on the lookup that
    // YOL returned.
    ~Engine() {
        CLXShutdown();
        YOLShutdown();
    }
    template <class T>
    T proc(const char* selector) const {
        // The type name is derived from the selector: "ProfileFromCode" asks for
        // "CLX_ProfileFromCodeProc2".
        return reinterpret_cast<T>(get("CLXInterface2", selector, (std::string("CLX_") + selector + "Proc2").c_str()));
    }
    YOLGetAddressProc get = nullptr;
};

constexpr CLX_ProfileCode kSRGB = 0x73524742, kWide = 0x41533938;

void BuildTransformAndShader(benchmark::State& state) {
    Engine e;
    auto fromCode = e.proc<CLX_ProfileFromCodeProc2>("ProfileFromCode");
    auto make = e.proc<CLX_MakeColorTransformProc2>("MakeColorTransform");
    auto optimize = e.proc<CLX_OptimizeTransformProc2>("OptimizeTransform");
    auto unrefT = e.proc<CLX_UnReferenceTransformProc2>("UnReferenceTransform");
    auto unrefP = e.proc<CLX_UnReferenceProfileProc2>("UnReferenceProfile");
    auto newShader = reinterpret_cast<CLXNewShaderProc>(e.get("CLXShaderInterface", "NewShader", "CLXNewShaderProc"));
    auto release =
        reinterpret_cast<YOLReleaseContainerProc>(e.get("YOLContainerInterface", "Release", "YOLReleaseContainerProc"));
    _t_CLX_Options force{1, {{0x666C7574, 1}}};
    const bool table = state.range(0) != 0;
    for (auto _ : state) {
        // Profiles are made anew in each pass, so their cost is part of the measured time.
        CLXProfile a = nullptr, b = nullptr;
        fromCode(&a, kSRGB);
        fromCode(&b, kWide);
        CLXTransform t = nullptr, o = nullptr;
        make(&t, a, b, 1, table ? &force : nullptr);
        optimize(&o, t, 0);
        YOLContainerRef shader = nullptr;
        newShader(0x73616673, t, nullptr, &shader);
        benchmark::DoNotOptimize(shader);
        release(shader);
        unrefT(o);
        unrefT(t);
        unrefP(a);
        unrefP(b);
    }
    state.SetLabel(table ? "33^3 table" : "curves and matrix");
}
BENCHMARK(BuildTransformAndShader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

int allThreads() {
    cpu_set_t set;
    // Counts the CPUs this thread may run on, so a run pinned to 4 of 16 uses 4 threads.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
}

void LittleCMS12MP(benchmark::State& state) {
    const int width = 4000, height = 3000;
    std::vector<float> in(size_t(width) * height * 3), out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i % 997) / 996.0f;
    cmsHPROFILE a = cmsCreate_sRGBProfile();
    cmsCIExyY d65{0.3127, 0.3290, 1};
    cmsCIExyYTRIPLE wide{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE b = cmsCreateRGBProfile(&d65, &wide, curves);
    // The profile holds its own copy of the curve, which is why g can go before b is used.
    cmsFreeToneCurve(g);
    cmsHTRANSFORM x = cmsCreateTransform(a, TYPE_RGB_FLT, b, TYPE_RGB_FLT, 1, cmsFLAGS_NOCACHE);
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k)
            pool.emplace_back([&, k] {
                // Multiplying before dividing leaves no gap or overlap: with 7 threads the first
                // bands are rows 0 to 428 and 428 to 857, and the last one ends at exactly 3000.
                const int y0 = height * k / threads, y1 = height * (k + 1) / threads;
                cmsDoTransform(x, in.data() + size_t(y0) * width * 3, out.data() + size_t(y0) * width * 3,
                               cmsUInt32Number(size_t(y1 - y0) * width));
            });
        for (auto& t : pool)
            t.join();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(threads) + " threads");
    cmsDeleteTransform(x);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
}
BENCHMARK(LittleCMS12MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace

BENCHMARK_MAIN();
