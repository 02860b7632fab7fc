// The kernel cache: a program's machine code per formats, image span and
// outcomes of its run conditions, compiled at first use (through the
// library, which shares it between caches, when there is one) and reused.
#include "tansic/jit/PixelJIT.h"

#include <chrono>

#include <llvm/ADT/StringMap.h>
#include <llvm/Support/Host.h>

#include "tansic/jit/Engine.h"
#include "tansic/jit/MachineCodeLibrary.h"

namespace QEL {
namespace Tansic {
namespace JIT {

int PixelKernelCache::lanes() {
    static const int n = [] {
        llvm::StringMap<bool> f;
        if (!llvm::sys::getHostCPUFeatures(f))
            return 4;
        if (f.lookup("avx512f"))
            return 16;
        if (f.lookup("avx2"))
            return 8;
        return 4;
    }();
    return n;
}

PixelKernelCache::PixelKernelCache(const VM::Code& code, const std::shared_ptr<MachineCodeLibrary>& library)
    : code_(code), library_(library), conditions_(runConditions(code)) {}

PixelKernelCache::~PixelKernelCache() = default;

std::string PixelKernelCache::lastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

double PixelKernelCache::compileMilliseconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return compileMs_;
}

int PixelKernelCache::compilations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return compilations_;
}

PixelFunction PixelKernelCache::function(const std::vector<int>& inputFormats, int outputFormat,
                                        const std::uint32_t* uniforms, std::int64_t imageBytes) {
    // the formats, the images' span, then the outcomes the code is
    // specialised on, if any
    std::vector<std::uint32_t> outcomes;
    if (uniforms && !conditions_.empty())
        outcomes = runOutcomes(code_, conditions_, uniforms);
    const bool wide = !(imageBytes >= 0 && imageBytes < kNarrowImageBytes);
    std::vector<int> formats = inputFormats;
    formats.push_back(outputFormat);
    formats.push_back(wide ? 1 : 0);
    if (uniforms && !conditions_.empty()) {
        formats.push_back(-1);
        for (std::uint32_t v : outcomes)
            formats.push_back(static_cast<int>(v));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = functions_.find(formats);
    if (found != functions_.end())
        return found->second->function();

    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<MachineCodeLibrary> library = library_.lock();
    auto make = [&] {
        return compile(code_, inputFormats, outputFormat, library ? library->generators().get() : nullptr, conditions_,
                       outcomes, wide);
    };
    std::shared_ptr<const MachineCode> code;
    if (library)
        code = library->obtain(MachineCodeLibrary::key(code_, inputFormats, outputFormat, outcomes, wide), make);
    else
        code = make();
    if (!code->function())
        lastError_ = code->error();
    compileMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++compilations_;
    functions_[formats] = code;
    return code->function();
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
