// Machine code for the per-pixel register programs: each program is lowered
// to LLVM IR over a vector of lanes (as wide as the processor's vectors), with
// sampling and the output store specialised for the pixel formats of the run,
// and compiled through LLVM's JIT. Results equal the block interpreter's.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tansic/backends/VMCode.h"

namespace QEL {
namespace Tansic {
namespace JIT {

// One input as the compiled code reads it (laid out for the generated code).
struct Image {
    const unsigned char* pixels = nullptr; // null, or width and height 0: every read is transparent black
    std::int64_t rowBytes = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t offsetX = 0, offsetY = 0;
    float invPixelSizeX = 1.0f, invPixelSizeY = 1.0f; // 1 / pixel size, as the interpreter computes it
};

struct Run {
    const std::uint32_t* uniforms = nullptr;
    const Image* images = nullptr;
    unsigned char* output = nullptr;
    std::int64_t outputRowBytes = 0;
    std::int64_t outputOffsetX = 0, outputOffsetY = 0;
    float outputPixelSizeX = 1.0f, outputPixelSizeY = 1.0f;
    // Never null: polled before every row and at every backward jump of the
    // program; non-zero makes the function return early (the caller, which
    // owns the flag, then knows the run was stopped).
    const std::atomic<std::int32_t>* stop = nullptr;
};

// Computes the output pixels x0 <= x < x1, y0 <= y < y1 (inside the image),
// or some of them when run->stop is set on the way.
typedef void (*PixelFunction)(const Run* run, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1);

class MachineCode;
class MachineCodeLibrary;

// Images that span fewer bytes than this are addressed with 32-bit offsets
// (a margin below 2 GiB for the components' places in a pixel).
constexpr std::int64_t kNarrowImageBytes = (std::int64_t(1) << 31) - 64;

// The bytes an image spans from its first pixel: its rows times the bytes
// of a row.
inline std::int64_t imageSpan(const Image& image) {
    const std::int64_t rb = image.rowBytes < 0 ? -image.rowBytes : image.rowBytes;
    return image.pixels ? rb * image.height : 0;
}

// A condition the program tests on values that stay the same for a whole
// run: a comparison (instruction `ins`) of two registers loaded from the uniform
// table `ua`, `ub` and never written, one of them a value the runtime writes
// (a parameter, a dependent, a pixel size); or, with `ins` < 0, a boolean
// parameter's register `reg`, loaded from `ua`. Machine code compiled for a
// run's outcomes of these conditions drops the code they rule out: a mode picked
// by a parameter compiles its own arm only.
struct RunCondition {
    std::int32_t ins = -1;
    std::int32_t reg = -1;
    std::int32_t ua = -1, ub = -1;
};

// The conditions of `code` machine code may be specialised on (at most a
// few dozen: the booleans, then the comparisons in program order).
__attribute__((visibility("default"))) std::vector<RunCondition> runConditions(const VM::Code& code);
// Their outcomes for a run's uniform table: 0 or 1 for a comparison, the
// value for a boolean.
__attribute__((visibility("default"))) std::vector<std::uint32_t> runOutcomes(const VM::Code& code,
                                                                            const std::vector<RunCondition>& conditions,
                                                                            const std::uint32_t* uniforms);

// What LLVM's time on a program follows (see CompileWork.h).
struct CompileWork {
    std::int64_t instructions = 0; // weighed: see CompileWork.h
    std::int64_t liveAtOnce = 0; // registers holding a value at the same instruction, at most
    // The two in one figure, in the units of instructions: the values live
    // at once weigh their number squared over this.
    static constexpr std::int64_t kLiveShare = 96;
    std::int64_t total() const { return instructions + liveAtOnce * liveAtOnce / kLiveShare; }
};
// The work of `code`, its groups found as the machine code finds them (none
// when they cannot be); for tests and the compile benchmark.
__attribute__((visibility("default"))) CompileWork compileWork(const VM::Code& code);
// Programs whose work is larger are left to the interpreter (see CompileWork.h).
constexpr std::int64_t kMaxCompileWork = 20480;

// How many functions of their own the sample sites of a program get in its
// machine code for these formats (alike sites share one from a number of
// sites on), or -1 when it does not compile; for tests.
__attribute__((visibility("default"))) int sharedSamplers(const VM::Code& code, const std::vector<int>& inputFormats,
                                                         int outputFormat);

// The compiled code of one program, per combination of input and output
// formats: compiled on first use (only the combination asked for), then
// reused. With a library, code is shared with the library's other caches
// that run the same program for the same formats; without one, or once the
// library is gone, the cache compiles for itself. Safe to use from several
// threads; the functions it hands out live as long as the cache. (The
// implementation is built with hidden visibility so that the LLVM template
// code it instantiates never stands in for that of another LLVM in the
// process, such as the OpenGL driver's.)
class __attribute__((visibility("default"))) PixelKernelCache {
public:
    explicit PixelKernelCache(const VM::Code& code, const std::shared_ptr<MachineCodeLibrary>& library = {});
    ~PixelKernelCache();
    PixelKernelCache(const PixelKernelCache&) = delete;
    PixelKernelCache& operator=(const PixelKernelCache&) = delete;

    // Null when this program cannot be compiled for these formats (the reason
    // goes to the log once and stays in lastError()); the interpreter runs then.
    // Given the run's uniform table, the code is the one for the run's
    // outcomes of the program's run conditions (compiled on first use, like a
    // format); without it, code that tests them as it runs.
    // `imageBytes` bounds the bytes any image of the run spans (rows times
    // row bytes, see imageSpan); code for spans under kNarrowImageBytes
    // addresses pixels with 32-bit offsets, and must not run on larger ones.
    PixelFunction function(const std::vector<int>& inputFormats, int outputFormat,
                           const std::uint32_t* uniforms = nullptr,
                           std::int64_t imageBytes = std::numeric_limits<std::int64_t>::max());

    // As function(), without waiting for the compiler: code not compiled
    // for these formats yet is compiled on the library's thread, and until
    // it is there this gives null with `*compiling` set (the caller runs the
    // interpreter meanwhile and asks again). Without a library the code is
    // compiled here, as function() does.
    PixelFunction functionIfReady(const std::vector<int>& inputFormats, int outputFormat,
                                  const std::uint32_t* uniforms, std::int64_t imageBytes, bool* compiling);

    std::string lastError() const;
    // Time spent obtaining code so far (compiling, or taking the library's),
    // and for how many combinations of formats.
    double compileMilliseconds() const;
    int compilations() const;
    // Lanes per vector of the generated code on this processor.
    static int lanes();

private:
    // The key of `functions_` for a run: the formats, the images' span, the
    // outcomes the code is specialised on; and those outcomes.
    std::vector<int> runKey(const std::vector<int>& inputFormats, int outputFormat, const std::uint32_t* uniforms,
                            std::int64_t imageBytes, std::vector<std::uint32_t>& outcomes, bool& wide) const;
    // Keeps code obtained for `key` (caller holds the mutex).
    PixelFunction keep(const std::vector<int>& key, const std::shared_ptr<const MachineCode>& code,
                       std::chrono::steady_clock::time_point asked);

    const VM::Code& code_;
    const std::weak_ptr<MachineCodeLibrary> library_;
    const std::vector<RunCondition> conditions_;
    mutable std::mutex mutex_;
    std::map<std::vector<int>, std::shared_ptr<const MachineCode>> functions_;
    // compilations under way on the library's thread, and when each was asked for
    struct Pending {
        std::shared_future<std::shared_ptr<const MachineCode>> code;
        std::chrono::steady_clock::time_point asked;
    };
    std::map<std::vector<int>, Pending> pending_;
    std::shared_ptr<const VM::Code> ownCode_; // a copy those compilations read
    std::string lastError_;
    double compileMs_ = 0.0;
    int compilations_ = 0;
};

} // namespace JIT
} // namespace Tansic
} // namespace QEL
