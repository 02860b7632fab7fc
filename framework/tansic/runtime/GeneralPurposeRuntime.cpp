/*
 * Turns the evaluateParameters function of a checked intermediate into a register program and runs
 * it on parameter sets. The compiler lowers the function once and records in slots which uniform
 * each input fills and which register each output ends in. The runtime then copies inputs into the
 * uniforms, executes one lane and reads the outputs back out of the registers. Its uniform and
 * register buffers are members reused by each run, so two runs at once on one runtime would
 * overwrite each other.
 */
#include "tansic/runtime/GeneralPurposeRuntime.h"

#include <algorithm>
#include <cstring>

#include "qel_core/Exceptions.h"
#include "tansic/backends/VMCode.h"
#include "tansic/backends/VMCompiler.h"
#include "tansic/Kernel.h"
#include "tansic/runtime/ParameterValues.h"
#include "tansic/runtime/VMExecute.h"

namespace QEL {
namespace Tansic {

GeneralPurposeCompiledFunctions::GeneralPurposeCompiledFunctions(
    const boost::shared_ptr<const GeneralPurposeIntermediate>& intermediate, std::vector<Function> functions)
    : intermediate_(intermediate), functions_(std::move(functions)) {}

GeneralPurposeCompiledFunctions::~GeneralPurposeCompiledFunctions() = default;

const GeneralPurposeCompiledFunctions::Function* GeneralPurposeCompiledFunctions::function(
    const std::string& name) const {
    for (const Function& f : functions_)
        if (f.name == name)
            return &f;
    return nullptr;
}

GeneralPurposeBackEndCompiler::GeneralPurposeBackEndCompiler(
    const boost::shared_ptr<GeneralPurposeIntermediate>& intermediate) {
    // Checked first, since the kernel and its program are used below without another test.
    if (!intermediate || !intermediate->isValid())
        QEL_THROW_PARAMETER("general-purpose functions with errors cannot be compiled");
    const Kernel& kernel = *intermediate->kernel();
    const FunctionDecl* entry = kernel.program().findEntry(EntryPoint::EvaluateDependents);
    if (!entry)
        QEL_THROW_PARAMETER("no function 'evaluateParameters' to compile");
    GeneralPurposeCompiledFunctions::Function f;
    f.name = "evaluateParameters";
    try {
        f.code.reset(new VM::Code(VM::lowerEntry(kernel.program(), *entry, VM::Mode::Dependents)));
    } catch (const VM::LoweringError& e) {
        QEL_THROW_PARAMETER("evaluateParameters, line " + std::to_string(e.line() - 1) + ": " + e.what());
    }
    // the frame's internal names back to the caller's
    for (const VM::Binding& b : f.code->bindings) {
        GeneralPurposeCompiledFunctions::Slot s;
        s.type = b.type;
        s.nScalars = b.nScalars;
        if (b.kind == SymbolKind::Parameter) {
            const std::string prefix = "__gpi";
            if (b.name.compare(0, prefix.size(), prefix) != 0)
                continue;
            // The digits after the prefix index the declared inputs: __gpi2 is inputs()[2], whose
            // name is the one callers use.
            const std::size_t k = std::strtoul(b.name.c_str() + prefix.size(), nullptr, 10);
            if (k >= intermediate->inputs().size())
                continue;
            s.name = intermediate->inputs()[k].name;
            s.offset = b.uniform;
            f.inputs.push_back(s);
        } else if (b.kind == SymbolKind::Dependent) {
            // An output the function does not assign, or one without a register, gets no slot, so
            // a run leaves the caller's parameter of that name alone.
            for (const GeneralPurposeIntermediate::Output& o : intermediate->outputs())
                if (o.internalName == b.name && o.assigned && b.slot >= 0) {
                    s.name = o.name;
                    s.offset = b.slot;
                    f.outputs.push_back(s);
                }
        }
    }
    std::vector<GeneralPurposeCompiledFunctions::Function> list;
    list.push_back(f);
    functions_.reset(new GeneralPurposeCompiledFunctions(intermediate, list));
}

GeneralPurposeRuntime::GeneralPurposeRuntime(const boost::shared_ptr<const GeneralPurposeCompiledFunctions>& functions)
    : functions_(functions) {
    if (!functions_)
        QEL_THROW_PARAMETER("no general-purpose functions");
}

GeneralPurposeRuntime::~GeneralPurposeRuntime() = default;

void GeneralPurposeRuntime::runFunction(const std::string& name, const Dravel::ParameterSet& inputs,
                                        Dravel::ParameterSet& outputs) {
    const GeneralPurposeCompiledFunctions::Function* f = functions_->function(name);
    if (!f)
        QEL_THROW_PARAMETER("no function '" + name + "'");
    const VM::Code& code = *f->code;
    // Starting from the program's initial uniforms each time wipes the inputs of the previous run,
    // so an absent input cannot see an old value.
    uniforms_.assign(code.uniformInit.begin(), code.uniformInit.end());
    for (const GeneralPurposeCompiledFunctions::Slot& s : f->inputs) {
        boost::shared_ptr<Dravel::ParameterBase> p = inputs.getParameter(s.name);
        if (!p)
            continue; // reads as zero
        if (!parameterScalars(*p, s.type, &uniforms_[s.offset], s.nScalars))
            QEL_THROW_PARAMETER("input '" + s.name + "' does not hold a " + s.type.name());
    }
    // the register file, aligned as the interpreter's blocks are
    const std::size_t alignWords = 16;
    // Zeroing every register is what makes an output come out as zero when no path that assigns it
    // was taken. The 16 spare words leave room to move the start up to a 64-byte boundary: from
    // address 0x1010 to 0x1040 takes 12 steps, and 15 is the most needed.
    registers_.assign(std::size_t(code.nRegs) + alignWords, 0u);
    std::uint32_t* regs = registers_.data();
    while (reinterpret_cast<std::uintptr_t>(regs) % (alignWords * sizeof(std::uint32_t)) != 0)
        ++regs;
    // Must follow the inputs, because it copies uniforms, inputs included, into the registers
    // where the program expects them.
    for (const auto& pl : code.preloads)
        regs[pl.first] = uniforms_[pl.second];
    regs[VM::MASK_SLOT] = 0xffffffffu; // the one lane runs
    VM::Env env;
    env.regs = regs;
    env.uniforms = uniforms_.data();
    VM::executeSingle(code, env);
    for (const GeneralPurposeCompiledFunctions::Slot& s : f->outputs) {
        const std::uint32_t* values = regs + s.offset;
        boost::shared_ptr<Dravel::ParameterBase> existing = outputs.getParameter(s.name);
        if (!existing) {
            outputs.insert(makeParameter(s.name, s.type, values));
        } else if (!assignParameter(*existing, s.type, values)) {
            QEL_THROW_PARAMETER("output '" + s.name + "' is held by a parameter of another type");
        }
    }
}

} // namespace Tansic
} // namespace QEL
