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

namespace {

// Code that could not be had (its compilation threw): the interpreter runs.
class NoMachineCode : public MachineCode {
public:
    // Stored in functions_ under the key that failed, so later calls find the key there and start
    // no new compilation.
    explicit NoMachineCode(std::string why) { error_ = std::move(why); }
};

} // namespace

int PixelKernelCache::lanes() {
    // The processor is asked once, on the first call. AVX-512 is tested before AVX2 because
    // processors with it report both; 16 lanes of 32 bits fill its 512-bit vectors.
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

// The program is held by reference and must outlive the cache. The library is held weakly, so each
// request has to lock it again and cope with its being gone.
PixelKernelCache::PixelKernelCache(const VM::Code& code, const std::shared_ptr<MachineCodeLibrary>& library)
    : code_(code), library_(library), conditions_(runConditions(code)) {}

PixelKernelCache::~PixelKernelCache() = default;

// Can block while function() compiles, since that holds the mutex throughout. A later success does
// not clear the text.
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

std::vector<int> PixelKernelCache::runKey(const std::vector<int>& inputFormats, int outputFormat,
                                          const std::uint32_t* uniforms, std::int64_t imageBytes,
                                          std::vector<std::uint32_t>& outcomes, bool& wide) const {
    // the formats, the images' span, then the outcomes the code is
    // specialised on, if any
    outcomes.clear();
    if (uniforms && !conditions_.empty())
        outcomes = runOutcomes(code_, conditions_, uniforms);
    // A negative span counts as wide, and so does the default of function(), the largest int64.
    wide = !(imageBytes >= 0 && imageBytes < kNarrowImageBytes);
    std::vector<int> formats = inputFormats;
    formats.push_back(outputFormat);
    formats.push_back(wide ? 1 : 0);
    // The -1 marks a specialised key. One input of format 5, output 7, a narrow span and outcomes
    // 1 and 0 give {5, 7, 0, -1, 1, 0}; without uniforms the key ends after the span, so code that
    // tests its conditions as it runs gets an entry of its own.
    if (uniforms && !conditions_.empty()) {
        formats.push_back(-1);
        for (std::uint32_t v : outcomes)
            formats.push_back(static_cast<int>(v));
    }
    return formats;
}

PixelFunction PixelKernelCache::keep(const std::vector<int>& key, const std::shared_ptr<const MachineCode>& code,
                                     std::chrono::steady_clock::time_point asked) {
    // Code without a function is stored below all the same, so the failure is remembered for this
    // key.
    if (!code->function())
        lastError_ = code->error();
    // For background work the time runs from the request to the call that picks up the result,
    // including any wait between the two.
    compileMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    ++compilations_;
    functions_[key] = code;
    return code->function();
}

PixelFunction PixelKernelCache::function(const std::vector<int>& inputFormats, int outputFormat,
                                        const std::uint32_t* uniforms, std::int64_t imageBytes) {
    std::vector<std::uint32_t> outcomes;
    bool wide = true;
    const std::vector<int> formats = runKey(inputFormats, outputFormat, uniforms, imageBytes, outcomes, wide);
    // Held through the compilation, so two threads asking for the same key cannot both compile it
    // here. runKey() needs no lock, as it reads only members that stay constant.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = functions_.find(formats);
    if (found != functions_.end())
        return found->second->function();

    const auto start = std::chrono::steady_clock::now();
    // This reference keeps the library alive while compile() uses the raw generators pointer.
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
    pending_.erase(formats); // what the library's thread was asked for is the same code
    return keep(formats, code, start);
}

PixelFunction PixelKernelCache::functionIfReady(const std::vector<int>& inputFormats, int outputFormat,
                                               const std::uint32_t* uniforms, std::int64_t imageBytes,
                                               bool* compiling) {
    *compiling = false;
    std::shared_ptr<MachineCodeLibrary> library = library_.lock();
    // Has to come before the mutex is taken: function() locks it too, and std::mutex is not
    // recursive.
    if (!library)
        return function(inputFormats, outputFormat, uniforms, imageBytes);
    std::vector<std::uint32_t> outcomes;
    bool wide = true;
    const std::vector<int> formats = runKey(inputFormats, outputFormat, uniforms, imageBytes, outcomes, wide);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = functions_.find(formats);
    if (found != functions_.end())
        return found->second->function();
    auto pending = pending_.find(formats);
    if (pending == pending_.end()) {
        // the compilation may outlive this cache: it reads a copy of the
        // program and holds the code generators itself
        if (!ownCode_)
            ownCode_ = std::make_shared<const VM::Code>(code_);
        std::shared_ptr<CodeGenerators> generators = library->generators();
        // Captures by value, because the locals of this call may be gone when the library's thread
        // runs it.
        auto make = [code = ownCode_, generators, inputFormats, outputFormat, conditions = conditions_, outcomes,
                     wide] {
            return compile(*code, inputFormats, outputFormat, generators.get(), conditions, outcomes, wide);
        };
        Pending p{library->obtainInBackground(MachineCodeLibrary::key(code_, inputFormats, outputFormat, outcomes, wide),
                                              make),
                  std::chrono::steady_clock::now()};
        pending = pending_.emplace(formats, std::move(p)).first;
    }
    // A zero wait only polls, and a request just added is polled too, so code that is ready at
    // once is returned by the same call.
    if (pending->second.code.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        *compiling = true;
        return nullptr;
    }
    std::shared_ptr<const MachineCode> code;
    try {
        // Rethrows whatever the compilation threw.
        code = pending->second.code.get();
    } catch (const std::exception& ex) {
        // no code for these formats: the interpreter runs them
        lastError_ = ex.what();
        // The failure moves from pending_ to functions_. It skips keep(), so neither the time nor
        // the count of compilations grows.
        pending_.erase(pending);
        functions_[formats] = std::make_shared<const NoMachineCode>(ex.what());
        return nullptr;
    }
    // Copied first, since erasing the entry invalidates the iterator.
    const auto asked = pending->second.asked;
    pending_.erase(pending);
    return keep(formats, code, asked);
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
