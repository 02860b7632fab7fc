// Noise: the fractal noise compound at 1920 x 1080 with its default octaves
// on the GPU controller, and the Perlin noise 3D compound's CPU instance on
// the thread-pool controller against a plain C++ loop computing the same
// noise from the same formulas (fractal type 0, soft-linear gradient noise,
// six octaves, clip, over a transparent input), the loop's rows split over as
// many threads as the pool has. Prints
// each median with its spread and the ratio of the compound to the loop.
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
#include "nimbra_filters/Library.h"
#include "nimbra_filters/filters/NoiseSupport.h"
#include "nimbra_filters/filters/PerlinNoise3D.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "tansic/Library.h"
#include "yol/YOL.h"

using namespace QEL;
using namespace benchsupport;

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;

// A fully transparent input of 1920 * 1080 * 4 floats, about 33 MB, made on the first call and
// kept for the process.
const std::vector<float>& clearPixels() {
    static const std::vector<float> p(std::size_t(kWidth) * kHeight * 4, 0.0f);
    return p;
}

void BM_FractalNoiseGPU(benchmark::State& state) {
    // The context is dereferenced further down, so this test has to come first.
    if (!gLibrary) {
        state.SkipWithError("no OpenGL context or library start");
        return;
    }
    ControllerGPU controller;
    ImageGPUInput source;
    // `created` keeps ownership of the node; the cast only gives access to the image inputs and
    // outputs needed for connecting.
    std::unique_ptr<Dravel::Node> created(
        Dravel::NodeLibrarian::Instance().createNodeByClientID("MRVN Fractal Noise", Dravel::GPU_TARGET));
    auto* noise = dynamic_cast<ImageFilter*>(created.get());
    ImageGPUOutput sink;
    Bedding bed(*gContext, controller);
    // The list's type is spelled out because pointers to different node classes would not deduce
    // to one element type.
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, noise, &sink}) controller.addNode(n);
    Dravel::Connect(source.imageOutput(), noise->imageInput(0u));
    Dravel::Connect(noise->imageOutput(), sink.imageInput(0u));
    source.load32BitFloatImageData(clearPixels().data(), IntegerRect(0, 0, kWidth, kHeight), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    bed.plantMasterTree(sink);
    for (auto _ : state) {
        bed.computeRegions(BoundingRegion(0, 0, float(kWidth), float(kHeight)));
        source.emit();
        bed.process();
        // Waits for the GPU, so that the frame's drawing is in the measured time and not just its
        // submission.
        glFinish();
    }
    controller.removeAllNodes();
}

void BM_PerlinNoiseCPU(benchmark::State& state) {
    Dravel::ThreadPoolController::setNumberOfThreads(std::max(1u, std::thread::hardware_concurrency()));
    {
        // The inner block destroys the controller and its nodes before the static thread count is
        // put back to 0.
        ThreadPoolControllerCPU controller;
        ImageCPUInput source;
        PerlinNoise3DCPU noise;
        ImageCPUOutput sink;
        for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&source, &noise, &sink}) controller.addNode(n);
        Dravel::Connect(source.imageOutput(), noise.imageInput(0u));
        Dravel::Connect(noise.imageOutput(), sink.imageInput(0u));
        source.load32BitFloatImageData(clearPixels().data(), IntegerRect(0, 0, kWidth, kHeight), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        Bedding bed(controller);
        bed.plantMasterTree(sink);
        for (auto _ : state) {
            bed.computeRegions(BoundingRegion(0, 0, float(kWidth), float(kHeight)));
            source.emit();
            bed.process();
            benchmark::DoNotOptimize(sink.getImageCPU());
        }
        controller.removeAllNodes();
    }
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

// The same noise in plain C++ (float, as the kernel computes it).
struct PlainPerlin {
    // Sums used as an index reach 253 + 252 = 505, so the permutation table needs at least 506
    // entries; a hash of up to 253 picks a gradient of three floats, so `grad` needs at least 762.
    std::vector<unsigned char> perm = perlinPermutationTable(0);
    std::vector<float> grad = perlinGradientTable(0);

    // Rounds x to the nearest index, the small extra over one half absorbing float error, and
    // scales the byte from 0..255 to 0..253. A byte of 51 gives 50.6, which the next lookup rounds
    // back to 51.
    float P(float x) const { return 253.0f * (float(perm[std::size_t(std::floor(x + 0.5001f))]) / 255.0f); }
    // Dot product of the gradient chosen by hash h with the offset from that lattice corner to the
    // sample.
    float corner(float h, float dx, float dy, float dz) const {
        const float* g = &grad[3 * std::size_t(std::floor(h + 0.5001f))];
        return g[0] * dx + g[1] * dy + g[2] * dz;
    }
    static float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
    static float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
    static float mixf(float a, float b, float t) { return a + (b - a) * t; }
    // Wraps into 0..252 for negative values too: -1 gives 252, where fmod would keep -1 and index
    // before the table.
    static float modf253(float v) { return v - 253.0f * std::floor(v / 253.0f); }
    // Gradient noise from the eight corners of the lattice cell around the point. The hash is
    // chained, x first, then y, then z, so neighbouring cells that share a corner get the same
    // gradient there and the noise joins without seams.
    float noise(float x, float y, float e) const {
        const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(e);
        const float l0x = modf253(fx), l0y = modf253(fy), l0z = modf253(fz);
        // Wrapped again after the step, so the neighbour of 252 is 0 and the pattern repeats every
        // 253 cells.
        const float l1x = modf253(l0x + 1.0f), l1y = modf253(l0y + 1.0f), l1z = modf253(l0z + 1.0f);
        const float dx = x - fx, dy = y - fy, dz = e - fz;
        const float h0 = P(l0x), h1 = P(l1x);
        const float h00 = P(h0 + l0y), h01 = P(h0 + l1y), h10 = P(h1 + l0y), h11 = P(h1 + l1y);
        const float g000 = corner(P(h00 + l0z), dx, dy, dz), g001 = corner(P(h00 + l1z), dx, dy, dz - 1.0f);
        const float g010 = corner(P(h01 + l0z), dx, dy - 1.0f, dz), g011 = corner(P(h01 + l1z), dx, dy - 1.0f, dz - 1.0f);
        const float g100 = corner(P(h10 + l0z), dx - 1.0f, dy, dz), g101 = corner(P(h10 + l1z), dx - 1.0f, dy, dz - 1.0f);
        const float g110 = corner(P(h11 + l0z), dx - 1.0f, dy - 1.0f, dz);
        const float g111 = corner(P(h11 + l1z), dx - 1.0f, dy - 1.0f, dz - 1.0f);
        // x and y are blended with the cubic curve and z with the quintic one. Both run from 0 to
        // 1 with flat ends, but they differ in between, so swapping them changes the image.
        const float wx = smooth(dx), wy = smooth(dy), wz = fade(dz);
        const float a = mixf(mixf(g000, g100, wx), mixf(g010, g110, wx), wy);
        const float b = mixf(mixf(g001, g101, wx), mixf(g011, g111, wx), wy);
        return mixf(a, b, wz);
    }
    void render(std::vector<float>& out) const {
        // the rows in one slice per thread, as the thread-pool controller slices them
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        // Every slice gets its own thread while the caller only waits. The slices share no row, so
        // writing into `out` needs no lock; with 16 threads the first two cover rows 0 to 67 and
        // 67 to 135.
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] { rows(out, kHeight * t / threads, kHeight * (t + 1) / threads); });
        for (std::thread& t : pool) t.join();
    }
    void rows(std::vector<float>& out, unsigned first, unsigned end) const {
        const float amp = 0.7f, freq = 1.0f / 0.56f, ms = 0.015f;
        float div = 1.0f, a = 1.0f;
        // Adds each octave's weight before shrinking it: 1 + (1 + 0.7 + 0.49 + ...) is about 3.94,
        // so `amount` is about 0.254.
        for (int j = 0; j < 6; ++j) div += a, a *= amp;
        const float amount = 1.0f / div;
        for (unsigned y = first; y < end; ++y)
            for (unsigned x = 0; x < kWidth; ++x) {
                // Samples at pixel centres, with y negated. Pixel (0, 0) lands at about (7913.18,
                // 9711.72).
                float px = ms * (float(x) + 0.5f) + 7913.17f, py = -ms * (float(y) + 0.5f) + 9711.73f;
                float e = 1.0f, w = 1.0f, alpha = 0.0f;
                for (int o = 0; o < 6; ++o) {
                    alpha += noise(px, py, e) * w;
                    w *= amp;
                    px *= freq;
                    py *= freq;
                    // e is 1 in the first octave and 0 in the rest. Being whole, it makes dz and
                    // the z weight 0, so noise() returns its nearer layer `a`.
                    e *= 0.0f; // turbulence 0
                }
                // A sum of 0 becomes mid grey, 0.5; a sum of 2 would give about 1.007 and is
                // clipped to 1.
                const float v = std::clamp(alpha * amount + 0.5f, 0.0f, 1.0f);
                float* p = &out[(std::size_t(y) * kWidth + x) * 4];
                p[0] = p[1] = p[2] = v;
                p[3] = 1.0f;
            }
    }
};

void BM_PlainLoopCPU(benchmark::State& state) {
    PlainPerlin plain;
    // Allocated once outside the timed loop, and each frame overwrites all of it.
    std::vector<float> out(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        plain.render(out);
        benchmark::DoNotOptimize(out.data());
    }
}

// Five repetitions of a single frame give the spread that main prints. Each repetition calls the
// benchmark function again, so the graph is new every time and whatever a first frame has to do is
// included.
void repetitions(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_FractalNoiseGPU)->Apply(repetitions);
BENCHMARK(BM_PerlinNoiseCPU)->Apply(repetitions);
BENCHMARK(BM_PlainLoopCPU)->Apply(repetitions);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    startLibraries();
    NimbraParameter::initialize();
    // Called for its side effect, so that the input exists before the first benchmark asks for it.
    clearPixels();
    std::printf("%u threads\n", std::max(1u, std::thread::hardware_concurrency()));
    printLoad("before");
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printLoad("after");
    std::printf("\nNoise, %u x %u, real time in ms: median [min, max] of the repetitions\n", kWidth, kHeight);
    const char* names[] = {"BM_FractalNoiseGPU", "BM_PerlinNoiseCPU", "BM_PlainLoopCPU"};
    Stat s[3];
    for (int i = 0; i < 3; ++i) {
        // Matched by prefix because the library appends its settings, such as the repetitions and
        // real time, to the registered name.
        for (const auto& t : reporter.times)
            if (t.first.rfind(names[i], 0) == 0) s[i] = statOf(t.second);
        if (s[i].present)
            std::printf("%-22s %9.2f [%.2f, %.2f]\n", names[i] + 3, s[i].median, s[i].low, s[i].high);
        else
            std::printf("%-22s skipped\n", names[i] + 3);
    }
    // Needs both medians; a filter on the command line may have left one of them out.
    if (s[1].present && s[2].present)
        std::printf("Perlin CPU compound / plain loop: %.2f (goal: 2 or less)\n", s[1].median / s[2].median);
    stopLibraries();
    return 0;
}
