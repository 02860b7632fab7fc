// Lowers an entry function to a register program: binds parameters,
// dependents, pixel sizes and the output, lowers the body, and moves the
// constants above the working registers.
#include "tansic/backends/VMLowering.h"

#include "tansic/Inlining.h"
#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {
namespace VM {

namespace Lower {

namespace {

// The "defaultValue" annotation's scalars (the last one given), repeated
// over the elements of an array.
void writeDefault(const std::vector<MetadataValue>& annotations, std::uint32_t* out, int count) {
    // Without a default the output is left untouched, so the zeros put there by the caller stand.
    const TIntermConstantUnion* value = nullptr;
    for (const MetadataValue& m : annotations)
        if (m.key == "defaultValue" && !m.isString && m.constant)
            value = m.constant.get();
    if (!value)
        return;
    const int n = value->type().getObjectSize();
    // The test of n keeps k % n from dividing by zero. A default of 3 scalars for 6 places is
    // written as 0, 1, 2, 0, 1, 2, and a single scalar fills all places.
    for (int k = 0; n > 0 && k < count; ++k) {
        const constUnion& u = value->value(k % n);
        switch (u.getType()) {
        case EbtFloat:
            out[k] = fbits(u.getFConst());
            break;
        case EbtInt:
            out[k] = static_cast<std::uint32_t>(u.getIConst());
            break;
        default:
            // True is all ones, not 1, because conditions are used directly as lane masks.
            out[k] = u.getBConst() ? 0xffffffffu : 0u;
            break;
        }
    }
}

} // namespace

// Registers are handed out in a fixed order: parameters and dependents, pixel sizes, the output
// coordinate, the output, arguments, then the result. Only then is the body lowered. Constants get
// provisional numbers meanwhile, and final ones once the highest working register is known.
Code Lowering::run(const FunctionDecl& entry) {
    code_ = Code();
    line_ = entry.line;
    code_.nInputs = static_cast<int>(prog_.inputs.size());
    for (const Symbol* in : prog_.inputs)
        code_.inputChannels.push_back(in->type().getNominalSize());
    // parameters and dependents; a parameter the host does not set keeps its
    // default, written here
    auto bindGlobal = [&](const Symbol* s, const std::vector<MetadataValue>* annotations) {
        Binding b;
        b.name = s->name();
        b.type = parameterType(s->type());
        b.kind = s->kind();
        b.scalar = s->type().getBasicType();
        b.nScalars = scalarsOf(s->type());
        // The index is taken before the table grows, so it names the first of the new scalars.
        b.uniform = static_cast<int>(code_.uniformInit.size());
        code_.uniformInit.resize(code_.uniformInit.size() + b.nScalars, 0u);
        // The pointer is formed after the resize, which may move the table.
        if (annotations)
            writeDefault(*annotations, &code_.uniformInit[b.uniform], b.nScalars);
        b.slot = alloc(b.nScalars);
        // In Dependents mode the kernel computes the dependents, so loading old values would be
        // wrong; they are zeroed further down instead.
        b.preload = !(mode_ == Mode::Dependents && s->kind() == SymbolKind::Dependent);
        if (b.preload)
            for (int k = 0; k < b.nScalars; ++k) {
                code_.preloads.push_back({b.slot + k, b.uniform + k});
                // A value copied from the uniform table is the same in each lane, which lets
                // branches on it be real jumps.
                setUni(b.slot + k, true);
            }
        bindStorage(s, b.slot);
        code_.bindings.push_back(b);
    };
    // The list of annotations may be shorter than that of the parameters; a parameter beyond its
    // end starts from zero.
    for (std::size_t i = 0; i < prog_.parameters.size(); ++i)
        bindGlobal(prog_.parameters[i], i < prog_.annotations.size() ? &prog_.annotations[i] : nullptr);
    for (const Symbol* s : prog_.dependents)
        bindGlobal(s, nullptr);
    // pixel sizes of the inputs and the output
    const int nSizes = 2 * (code_.nInputs + 1);
    code_.pixelSizeUniform = static_cast<int>(code_.uniformInit.size());
    pixelSizeSlot_ = alloc(nSizes);
    for (int k = 0; k < nSizes; ++k) {
        // A pixel size is 1 until the runtime writes the real one.
        code_.uniformInit.push_back(fbits(1.0f));
        code_.preloads.push_back({pixelSizeSlot_ + k, code_.pixelSizeUniform + k});
        setUni(pixelSizeSlot_ + k, true);
    }
    code_.outCoordSlot = alloc(2); // written per block by the per-pixel runtime
    if (mode_ == Mode::PerPixel && !prog_.outputs.empty()) {
        const Symbol* o = prog_.outputs[0];
        code_.outputChannels = o->type().getNominalSize();
        code_.outputSlot = alloc(code_.outputChannels);
        bindStorage(o, code_.outputSlot);
        // Zeroed first, so a component that no path assigns comes out as 0.
        for (int k = 0; k < code_.outputChannels; ++k)
            emit(OP_ZERO, code_.outputSlot + k);
    }
    if (mode_ == Mode::Dependents)
        for (const Binding& b : code_.bindings)
            if (!b.preload)
                for (int k = 0; k < b.nScalars; ++k)
                    emit(OP_ZERO, b.slot + k);
    // No instruction fills the arguments: whoever runs the program writes them from argSlots,
    // which holds the first register of each.
    for (const Symbol* p : entry.params) {
        const int size = scalarsOf(p->type());
        const int slot = alloc(size);
        code_.argSlots.push_back(slot);
        bindStorage(p, slot);
    }
    FnCtx fn;
    if (entry.returnType.getBasicType() != EbtVoid) {
        fn.resultSize = scalarsOf(entry.returnType);
        fn.result = alloc(fn.resultSize);
        // A path that ends without a return then yields zeros.
        for (int k = 0; k < fn.resultSize; ++k)
            emit(OP_ZERO, fn.result + k);
        code_.resultSlot = fn.result;
        code_.resultSize = fn.resultSize;
    }
    masks_.push_back(MASK_SLOT);
    fullStack_.push_back(true);
    full_ = true;
    // Depth 0 is the base mask, so a return in the entry function switches its lanes off for the
    // rest of the program.
    fn.aliveDepth = 0;
    fns_.push_back(fn);
    active_.insert(&entry);
    if (entry.definition)
        block(entry.definition->body().get(), true);
    // Returns jump to the OP_END that follows. They are read from fns_.back() because push_back
    // stored a copy; the local fn never sees them.
    for (int j : fns_.back().returnJumps)
        patch(j, here());
    emit(OP_END);

    // constants go above the working registers
    const int constBase = maxTop_;
    // While lowering, constant number k is called kConstBase + k. If the working registers end at
    // 40, the third constant becomes register 42.
    auto reloc = [&](std::int32_t& f) {
        if (f >= kConstBase)
            f = constBase + (f - kConstBase);
    };
    for (Instr& in : code_.ins) {
        // In a jump only a can be a register, the mask it tests; d is an instruction index and
        // must not be shifted.
        if (in.op == OP_JMP || in.op == OP_JNONE) {
            reloc(in.a);
            continue;
        }
        reloc(in.d);
        reloc(in.a);
        reloc(in.b);
        if (in.op != OP_IDXCLAMP)
            reloc(in.c);
    }
    // Each constant gets a place in the uniform table and is copied to its register at the start
    // of a run, like the parameters.
    for (std::size_t k = 0; k < constList_.size(); ++k) {
        const int u = addUniform(constList_[k]);
        code_.preloads.push_back({constBase + static_cast<int>(k), u});
    }
    code_.nRegs = constBase + static_cast<int>(constList_.size());
    // every register operand must lie inside the register file
    for (const Instr& in : code_.ins) {
        const bool jump = in.op == OP_JMP || in.op == OP_JNONE;
        // Fields that hold plain numbers, such as a jump target, the count of OP_ZERON or the
        // image index of a sample, are replaced by 0 so that they pass.
        const std::int32_t fields[4] = {jump ? 0 : in.d, in.op == OP_ZERON ? 0 : in.a, in.op == OP_IDXCLAMP ? 0 : in.b,
                                        in.op == OP_IDXCLAMP || in.op == OP_SAMPLEN || in.op == OP_SAMPLEL ? 0 : in.c};
        const int width = in.op == OP_SAMPLEN || in.op == OP_SAMPLEL ? std::max<int>(1, in.n)
                          : in.op == OP_ZERON                        ? std::max<int>(1, in.a)
                                                                     : 1;
        // Only the destination can span several registers: OP_ZERON at 10 with a count of 8 needs
        // at least 18 registers.
        for (int f = 0; f < 4; ++f)
            if (fields[f] < 0 || fields[f] + (f == 0 ? width : 1) > code_.nRegs)
                throw LoweringError(0, "internal error: register operand out of range (op " + std::to_string(in.op) + " " + std::to_string(in.d) + " " + std::to_string(in.a) + " " + std::to_string(in.b) + " " + std::to_string(in.c) + " at " + std::to_string(&in - code_.ins.data()) + " of " + std::to_string(code_.nRegs) + ")");
    }
    return code_;
}

} // namespace Lower

Code lowerEntry(const Program& kernel, const FunctionDecl& entry, Mode mode, std::size_t budget) {
    // the lowering recurses into every call: its depth is bounded first
    if (const InliningLimit limit = checkInlining(entry))
        throw LoweringError(limit.line, limit.why);
    const bool inlines =
        std::any_of(entry.calls.begin(), entry.calls.end(), [](const CallSite& c) { return c.callee != nullptr; });
    Lower::Lowering l(kernel, mode, budget, inlines);
    return l.run(entry);
}

} // namespace VM
} // namespace Tansic
} // namespace QEL
