// A re-entrant per-pixel CPU node through ThreadPoolControllerCPU against the
// same loop split over plain std::threads, at 1, 2, 4 and all the processors
// the process may run on (its CPU affinity: taskset narrows "all").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <thread>

#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "../tests/PremultiplyTestNode.h"

using namespace QEL;

namespace {

// One RGBA32F image of this size takes 4096 * 4096 * 16 bytes, which is 256 MiB.
constexpr unsigned kSize = 4096;

// The image is built and filled on the first call and not deleted afterwards, so the reference
// stays valid until the process ends and both benchmarks read the same pixels.
const ImageCPU& inputImage() {
    static ImageCPU* image = [] {
        auto* i = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, kSize, kSize, float2(1, 1), 0, 0, 0, 0);
        lumetra_test::fillPattern(*i);
        return i;
    }();
    return *image;
}

// Handles the half-open row range [firstRow, endRow) of tightly packed RGBA floats. Threads given
// disjoint ranges write disjoint memory, so they need no lock.
void premultiplyRows(const float* src, float* dst, std::size_t firstRow, std::size_t endRow) {
    for (std::size_t y = firstRow; y < endRow; ++y) {
        const float* s = src + y * kSize * 4;
        float* d = dst + y * kSize * 4;
        for (std::size_t x = 0; x < kSize; ++x) {
            const float a = s[4 * x + 3];
            d[4 * x + 0] = s[4 * x + 0] * a;
            d[4 * x + 1] = s[4 * x + 1] * a;
            d[4 * x + 2] = s[4 * x + 2] * a;
            d[4 * x + 3] = a;
        }
    }
}

void BM_Plain(benchmark::State& state) {
    const unsigned threads = unsigned(state.range(0));
    const ImageCPU& in = inputImage();
    const float* src = static_cast<const float*>(in.pixels());
    for (auto _ : state) {
        // A fresh output each frame, as the framework allocates one per run.
        ImageCPU out(ImageCPU::PIXEL_FORMAT_RGBA32F, kSize, kSize, float2(1, 1), 0, 0, 0, 0);
        float* dst = static_cast<float*>(out.pixels());
        std::vector<std::thread> workers;
        // Workers take slices 1 to threads - 1, and the calling thread takes slice 0 itself.
        // Neighbouring slices compute their shared bound with the same integer expression, so no
        // row is skipped or done twice: 3 threads get rows 0-1365, 1365-2730 and 2730-4096, with
        // the end excluded.
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back(premultiplyRows, src, dst, std::size_t(kSize) * t / threads,
                                 std::size_t(kSize) * (t + 1) / threads);
        premultiplyRows(src, dst, 0, kSize / threads);
        // The workers write into `out`, which dies at the end of this iteration, and destroying a
        // thread that is still joinable terminates the process.
        for (std::thread& w : workers) w.join();
        benchmark::DoNotOptimize(dst);
    }
}

void BM_Framework(benchmark::State& state) {
    const unsigned threads = unsigned(state.range(0));
    // This setting is static and outlives the call, so it is set to 0 after the loop.
    Dravel::ThreadPoolController::setNumberOfThreads(threads);
    ThreadPoolControllerCPU controller;
    ImageCPUInput source;
    lumetra_test::PremultiplyNode node;
    ImageCPUOutput sink;
    controller.addNode(&source);
    controller.addNode(&node);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), &node.in());
    Dravel::Connect(&node.out(), sink.imageInput(0u));
    const ImageCPU& in = inputImage();
    // The image is loaded once, before the timed loop, so the frames measure region planning,
    // emission and processing but not this load.
    source.load32BitFloatImageData(static_cast<const float*>(in.pixels()), IntegerRect(0, 0, kSize, kSize),
                                   float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    Bedding bed(controller);
    bed.plantMasterTree(sink);
    for (auto _ : state) {
        bed.computeRegions(BoundingRegion(0, 0, float(kSize), float(kSize)));
        source.emit();
        bed.process();
        benchmark::DoNotOptimize(sink.getImageCPU());
    }
    Dravel::ThreadPoolController::setNumberOfThreads(0);
}

// The strict comparison keeps `all` from being listed twice: 4 processors give 1, 2, 4, while 6
// give 1, 2, 4, 6 and a single one gives just 1.
void threadCounts(benchmark::internal::Benchmark* b) {
    const unsigned all = Dravel::ThreadPool::usableProcessors();
    for (unsigned t : {1u, 2u, 4u})
        if (t < all) b->Arg(t);
    b->Arg(all);
}

} // namespace

// Wall time is needed because much of the work runs on other threads, which the main thread's CPU
// time leaves out. It also appends "/real_time" to the case name, and main looks for that suffix.
BENCHMARK(BM_Plain)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Framework)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

namespace {

// Console output as usual, plus the real time of every run by name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the case; otherwise the single run.
        for (const Run& r : runs) {
            // The run name carries no aggregate suffix, so the repetitions of a case and their
            // median share one key.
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
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const unsigned all = Dravel::ThreadPool::usableProcessors();
    std::vector<unsigned> counts;
    // These counts must match those of threadCounts, since they become part of the names looked up
    // below.
    for (unsigned t : {1u, 2u, 4u})
        if (t < all) counts.push_back(t);
    counts.push_back(all);
    auto time = [&](const char* kind, unsigned t) {
        auto it = reporter.times.find(std::string(kind) + "/" + std::to_string(t) + "/real_time");
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    std::printf("\nthreads  framework/plain  speed-up framework  speed-up plain  framework/plain speed-up\n");
    for (unsigned t : counts) {
        const double f = time("BM_Framework", t), p = time("BM_Plain", t);
        const double f1 = time("BM_Framework", 1), p1 = time("BM_Plain", 1);
        // A time of 0 means the case did not run, for instance because a filter left it out, and
        // its row would divide by zero.
        if (f == 0 || p == 0 || f1 == 0 || p1 == 0) continue;
        // With f1 = 36, f = 12, p1 = 40 and p = 10 the row shows 1.200, speed-ups 3.00 and 4.00,
        // and 75%.
        std::printf("%7u  %15.3f  %18.2f  %14.2f  %23.0f%%\n", t, f / p, f1 / f, p1 / p, 100.0 * (f1 / f) / (p1 / p));
    }
    return 0;
}
