#include "tansic/jit/Engine.h"

#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include "pellor/ImageCPU.h"
#include "tansic/jit/CodeGenerator.h"
#include "tansic/jit/CompileWork.h"
#include "tansic/jit/Lowering.h"
#include "tansic/jit/Passes.h"
#include "tansic/jit/Routines.h"
#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

namespace {

// LLVM's target registry is process-wide; it is filled once.
std::once_flag gTargetsOnce;

void initialiseTargets() {
    std::call_once(gTargetsOnce, [] {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
    });
}

std::string errorText(llvm::Error e) {
    std::string s;
    llvm::raw_string_ostream os(s);
    os << e;
    return os.str();
}

// A JIT with the routines the code calls, and the target machine its IR
// passes ask about the processor.
std::unique_ptr<llvm::orc::LLJIT> makeJIT(std::unique_ptr<llvm::TargetMachine>& tm, bool fast) {
    auto jtmb = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!jtmb)
        throw Unsupported(errorText(jtmb.takeError()));
    // The code is vectorised and cleaned up already: the lighter optimising
    // code generator compiles faster and runs as fast (measured on the
    // benchmark kernels). The fast one (quick instruction selection, no
    // scheduling, the simple register allocator) takes 0.6 times as long to
    // compile and its code runs 1.3 to 3 times as long.
    jtmb->setCodeGenOptLevel(fast ? llvm::CodeGenOpt::None : llvm::CodeGenOpt::Less);
    // no contraction into fused multiply-adds: values stay the interpreter's
    jtmb->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
    auto machine = jtmb->createTargetMachine();
    if (!machine)
        throw Unsupported(errorText(machine.takeError()));
    tm = std::move(*machine);
    auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(*jtmb).create();
    if (!jit)
        throw Unsupported(errorText(jit.takeError()));
    llvm::orc::SymbolMap symbols;
    auto add = [&](const char* name, void* address) {
        symbols[(*jit)->mangleAndIntern(name)] = llvm::JITEvaluatedSymbol(
            llvm::pointerToJITTargetAddress(address), llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable);
    };
    for (const Routine& r : routines()) {
        add(r.name, r.scalar);
        add((std::string(r.name) + ".v").c_str(), r.vector);
    }
    if (auto err = (*jit)->getMainJITDylib().define(llvm::orc::absoluteSymbols(symbols)))
        throw Unsupported(errorText(std::move(err)));
    // memset and memcpy that the code generator may call
    auto gen = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess((*jit)->getDataLayout().getGlobalPrefix());
    if (!gen)
        throw Unsupported(errorText(gen.takeError()));
    (*jit)->getMainJITDylib().addGenerator(std::move(*gen));
    return std::move(*jit);
}

} // namespace

CodeGenerator::CodeGenerator(bool fastCode) : fast(fastCode) {
    initialiseTargets();
    jit = makeJIT(tm, fast);
}

namespace {

// One compiled function: its memory goes with it, the generator it came
// from lives as long as the function. Compilations on different generators
// share nothing but LLVM's target registry, so they run side by side. Fast
// code can be taken over by optimised code of the same program: calls from
// then on run that, and the fast code stays for the runs under way.
class CompiledCode : public MachineCode {
public:
    CompiledCode(std::shared_ptr<CodeGenerator> generator, llvm::orc::ResourceTrackerSP tracker,
                 PixelFunction function)
        : generator_(std::move(generator)), tracker_(std::move(tracker)) {
        function_.store(function);
    }
    explicit CompiledCode(std::string error) { error_ = std::move(error); }
    ~CompiledCode() override {
        if (tracker_)
            llvm::consumeError(tracker_->remove());
    }

    void takeOver(std::shared_ptr<const CompiledCode> optimised) {
        std::lock_guard<std::mutex> lock(mutex_);
        optimised_ = std::move(optimised);
        function_.store(optimised_->function(), std::memory_order_release);
    }

private:
    std::shared_ptr<CodeGenerator> generator_;
    llvm::orc::ResourceTrackerSP tracker_;
    std::mutex mutex_;
    std::shared_ptr<const CompiledCode> optimised_;
};

// What a program's code is compiled for, kept for the optimised code made
// after the fast code.
struct Request {
    VM::Code code;
    std::vector<int> inputFormats;
    int outputFormat;
    std::vector<RunCondition> conditions;
    std::vector<std::uint32_t> outcomes;
    bool wideImages;
};

// The code at one level, on `generator` when given, else on one of
// `generators` or a new one.
std::shared_ptr<CompiledCode> compileAt(bool fast, const VM::Code& code, const std::vector<int>& inputFormats,
                                        int outputFormat, CodeGenerators* generators,
                                        const std::vector<RunCondition>& conditions,
                                        const std::vector<std::uint32_t>& outcomes, bool wideImages,
                                        std::shared_ptr<CodeGenerator> generator = nullptr) {
    try {
        // weighed before any work: LLVM's time grows faster than the program
        const CompileWork work = compileWork(code, findGroups(code));
        if (work.total() > kMaxCompileWork)
            throw Unsupported("the program is too large to compile to machine code in about a second: its work is " +
                              std::to_string(work.total()) + " (" + std::to_string(work.instructions) +
                              " for its instructions, the rest for " + std::to_string(work.liveAtOnce) +
                              " values live at once), at most " + std::to_string(kMaxCompileWork));
        if (!generator && generators)
            generator = generators->take(fast);
        if (!generator)
            generator = std::make_shared<CodeGenerator>(fast);
        llvm::TargetMachine* tm = generator->tm.get();
        llvm::orc::LLJIT* jit = generator->jit.get();
        auto ctx = std::make_unique<llvm::LLVMContext>();
        auto module = std::make_unique<llvm::Module>("tansic", *ctx);
        module->setDataLayout(jit->getDataLayout());
        module->setTargetTriple(tm->getTargetTriple().str());
        const std::string name = "tansic_pixel" + std::to_string(generator->functions++);
        Specialised specialised;
        specialised.wideImages = wideImages;
        for (std::size_t k = 0; k < outcomes.size() && k < conditions.size(); ++k) {
            if (conditions[k].ins < 0)
                specialised.values[conditions[k].reg] = outcomes[k];
            else
                specialised.compares[static_cast<std::size_t>(conditions[k].ins)] = outcomes[k] != 0;
        }
        Lowering lowering(code, inputFormats, outputFormat, PixelKernelCache::lanes(), *ctx, *module, specialised);
        lowering.build(name, tm->getTargetCPU().str(), tm->getTargetFeatureString().str());
        std::string verify;
        llvm::raw_string_ostream vos(verify);
        if (llvm::verifyModule(*module, &vos))
            throw Unsupported("invalid IR: " + vos.str());

        optimise(*module, tm);

        // a generator whose compilation failed is not used again
        llvm::orc::ResourceTrackerSP tracker = jit->getMainJITDylib().createResourceTracker();
        if (auto err = jit->addIRModule(tracker, llvm::orc::ThreadSafeModule(std::move(module), std::move(ctx))))
            throw Unsupported(errorText(std::move(err)));
        auto sym = jit->lookup(name);
        if (!sym)
            throw Unsupported(errorText(sym.takeError()));
        const auto function = reinterpret_cast<PixelFunction>(static_cast<std::uintptr_t>(sym->getAddress()));
        auto compiled = std::make_shared<CompiledCode>(generator, std::move(tracker), function);
        if (generators)
            generators->giveBack(std::move(generator));
        return compiled;
    } catch (const std::exception& ex) {
        std::cerr << "tansic: per-pixel code not compiled to machine code (the interpreter runs it): " << ex.what()
                  << "\n";
        return std::make_shared<CompiledCode>(ex.what());
    }
}

} // namespace

std::shared_ptr<const MachineCode> compile(const VM::Code& code, const std::vector<int>& inputFormats,
                                           int outputFormat, CodeGenerators* generators,
                                           const std::vector<RunCondition>& conditions,
                                           const std::vector<std::uint32_t>& outcomes, bool wideImages) {
    const CodeGenerators::Tiers tiers = generators ? generators->tiers() : CodeGenerators::Tiers::Optimised;
    std::shared_ptr<CompiledCode> first = compileAt(tiers != CodeGenerators::Tiers::Optimised, code, inputFormats,
                                                    outputFormat, generators, conditions, outcomes, wideImages);
    if (tiers != CodeGenerators::Tiers::FastFirst || !first->function())
        return first;
    // the optimised code, made on the generators' thread, takes over when
    // done; nobody waits for it, and nothing is made for code gone meanwhile
    auto request = std::make_shared<const Request>(
        Request{code, inputFormats, outputFormat, conditions, outcomes, wideImages});
    std::weak_ptr<CompiledCode> target = first;
    generators->inBackground([generators, request, target] {
        if (target.expired())
            return;
        std::shared_ptr<const CompiledCode> optimised =
            compileAt(false, request->code, request->inputFormats, request->outputFormat, generators,
                      request->conditions, request->outcomes, request->wideImages);
        if (!optimised->function())
            return; // the fast code stays
        if (std::shared_ptr<CompiledCode> t = target.lock())
            t->takeOver(std::move(optimised));
    });
    return first;
}

void warmUp(const std::shared_ptr<CodeGenerator>& generator) {
    // input 0 sampled linearly at the pixel's centre, into the output:
    // sampling, both of its paths, the loops and the store
    VM::Code code;
    code.nRegs = 8;
    code.outCoordSlot = 1;
    code.outputSlot = 4;
    code.outputChannels = 4;
    code.nInputs = 1;
    code.inputChannels = {4};
    code.usesSampling = true;
    code.ins.push_back({VM::OP_SAMPLEL, 4, 4, 1, 2, 0});
    code.ins.push_back({VM::OP_END, 0, 0, 0, 0, 0});
    const std::vector<int> rgba = {ImageCPU::PIXEL_FORMAT_RGBA32F};
    compileAt(generator->fast, code, rgba, ImageCPU::PIXEL_FORMAT_RGBA32F, nullptr, {}, {}, false, generator);
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
