// The first compilation of every kernel text of the tree to machine code (the
// built-in kernels, the program's sample kernels and the compiler's test
// kernels), as a user waits for it after each edit: the front end's kernel
// and its per-pixel code are ready, the time is that of the first call for
// RGBA float in and out on a fresh cache. Each kernel runs `kRounds` times;
// its median counts. Prints every kernel, then the median and the maximum
// against the goal (< 30 ms, moonshot < 10 ms). Run it pinned (taskset -c N).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pellor/ImageCPU.h"
#include "tansic/Kernel.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/jit/PixelJIT.h"

using namespace QEL;
using namespace QEL::Tansic;

namespace {

constexpr int kRounds = 5;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    std::vector<fs::path> kernels;
    std::vector<std::string> libraries;
    for (const char* dir : {VANTOR_SOURCE_DIR "/nimbra_filters/kernels", VANTOR_SOURCE_DIR "/applications/vantor_toolkit",
                            VANTOR_SOURCE_DIR "/framework/tansic/tests/data"}) {
        if (!fs::exists(dir))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            if (e.path().extension() == ".vnk")
                kernels.push_back(e.path());
            else if (e.path().extension() == ".vnklib")
                libraries.push_back(readFile(e.path()));
        }
    }
    std::sort(kernels.begin(), kernels.end());
    LibraryFrontEndCompiler lc(libraries, Definitions());
    // the process-wide start of the code generator is not a kernel's wait
    JIT::PixelKernelCache::lanes();

    std::vector<double> medians;
    std::printf("first compilation to machine code, ms: median [min, max] of %d rounds\n", kRounds);
    for (const fs::path& p : kernels) {
        KernelFrontEndCompiler fe(readFile(p), lc.functionLibrary(), Definitions());
        boost::shared_ptr<Kernel> k = fe.kernel();
        if (!k->isValid() || !k->program().findEntry(EntryPoint::EvaluatePixel) || k->program().outputs.empty())
            continue;
        CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
        const std::vector<int> formats(k->program().inputs.size(), ImageCPU::PIXEL_FORMAT_RGBA32F);
        std::vector<double> times;
        bool compiled = true;
        for (int r = 0; r < kRounds; ++r) {
            JIT::PixelKernelCache cache(pp.perPixelCompiledFunctions()->code());
            const auto start = std::chrono::steady_clock::now();
            compiled = cache.function(formats, ImageCPU::PIXEL_FORMAT_RGBA32F) != nullptr && compiled;
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        medians.push_back(median(times));
        std::printf("%-28s %7.2f [%.2f, %.2f]%s\n", k->name().c_str(), medians.back(), times.front(), times.back(),
                    compiled ? "" : "  (not compiled: the interpreter runs it)");
    }
    if (medians.empty())
        return 1;
    std::printf("\n%zu kernels: median %.2f ms, max %.2f ms (goal < 30, moonshot < 10): max / goal %.2f\n",
                medians.size(), median(medians), *std::max_element(medians.begin(), medians.end()),
                *std::max_element(medians.begin(), medians.end()) / 30.0);
    return 0;
}
