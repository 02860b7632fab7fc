/*
 * Turns a checked kernel into the byte-code file that the Zephra player runs. The constructor
 * refuses unusable kernels, checkPlayerForm refuses language features the player lacks,
 * VM::lowerEntry produces register code for evaluatePixel, and writeProgram serialises that code
 * as a header and tagged sections, with encode translating one instruction at a time. The sections
 * share one Writer buffer, and the header's size and checksum can be filled in only once the last
 * section is complete. Refusals are thrown as exceptions, so no partial file is returned.
 */
#include "tansic/backends/QBCBackEnd.h"

#include <cstring>
#include <string>

#include "qel_core/Exceptions.h"
#include "tansic/IntermNode.h"
#include "tansic/backends/VMCompiler.h"
#include "tansic/bytecode/VnjFormat.h"

namespace QEL {
namespace Tansic {

namespace {

// Growing byte buffer for the file. Numbers are split by shifts, low byte first, so the result
// doesn't depend on the host's byte order; raw copies bytes unchanged.
class Writer {
public:
    // The cast keeps only the low eight bits, so callers check ranges first.
    void u8(unsigned v) { bytes_.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v) {
        u8(v & 0xff);
        u8((v >> 8) & 0xff);
    }
    // Low half first: 0x11223344 becomes the bytes 44 33 22 11.
    void u32(std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void raw(const void* p, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        bytes_.insert(bytes_.end(), c, c + n);
    }
    // Written as a 16-bit byte count and then the bytes, without a terminator. `what` serves only
    // the error text.
    void str(const std::string& s, const std::string& what) {
        if (s.size() > Vnj::kMaxString)
            fail(what + " is longer than " + std::to_string(Vnj::kMaxString) + " bytes");
        u16(static_cast<unsigned>(s.size()));
        raw(s.data(), s.size());
    }
    // A section: tag, length, then what `body` writes.
    template <class F>
    void section(const char tag[4], F&& body) {
        raw(tag, 4);
        const std::size_t at = bytes_.size();
        // Holds the place of the length, which is unknown until body has run.
        u32(0);
        body();
        // The 4 takes out the length field itself: with at = 20 and a body of 10 bytes the buffer
        // ends at 34, and 34 - 20 - 4 = 10.
        const std::uint32_t len = static_cast<std::uint32_t>(bytes_.size() - at - 4);
        // Patched by index, since the body's appends may have moved the vector's storage and left
        // an earlier pointer dangling.
        for (int k = 0; k < 4; ++k)
            bytes_[at + k] = static_cast<unsigned char>(len >> (8 * k));
    }
    std::vector<unsigned char>& bytes() { return bytes_; }

    // Static, so the free functions can refuse a kernel without a Writer at hand; noreturn lets
    // the code after a failed test rely on the tested condition.
    [[noreturn]] static void fail(const std::string& why) {
        QEL_THROW_PARAMETER("the kernel cannot be written as byte code: " + why);
    }

private:
    std::vector<unsigned char> bytes_;
};

// A metadata or annotation value: type code, then the string or the scalars
// (bool as 0 or 1).
void writeValue(Writer& w, const MetadataValue& m) {
    // An entry without a constant is also written as a string, from its text.
    if (m.isString || !m.constant) {
        w.u8(Vnj::VT_STRING);
        w.str(m.text, "the value of '" + m.key + "'");
        return;
    }
    const TType& t = m.constant->type();
    const Type pt = parameterType(t);
    const int n = Vnj::scalarCount(pt.basicType());
    // Tested before the type code goes out: the loop below reads exactly n scalars from the
    // constant, so its size must match what the type code promises.
    if (pt.isArray() || n == 0 || n != t.getObjectSize())
        Writer::fail("the value of '" + m.key + "' has no byte-code type");
    w.u8(pt.basicType());
    for (int k = 0; k < n; ++k) {
        const constUnion& u = m.constant->value(k);
        switch (u.getType()) {
        // The float's bits are copied, not converted, and then pass through u32 to get the same
        // byte order as the ints.
        case EbtFloat: {
            std::uint32_t bits;
            const float f = u.getFConst();
            std::memcpy(&bits, &f, 4);
            w.u32(bits);
            break;
        }
        case EbtInt:
            w.u32(static_cast<std::uint32_t>(u.getIConst()));
            break;
        default:
            w.u32(u.getBConst() ? 1u : 0u);
            break;
        }
    }
}

// Entries keep the vector's order, and repeated keys are all written. An empty list still writes
// its count of 0.
void writeEntries(Writer& w, const std::vector<MetadataValue>& entries, std::size_t limit, const std::string& what) {
    if (entries.size() > limit)
        Writer::fail("more than " + std::to_string(limit) + " " + what);
    w.u16(static_cast<unsigned>(entries.size()));
    for (const MetadataValue& m : entries) {
        w.str(m.key, "a key");
        writeValue(w, m);
    }
}

// Loops and array variables anywhere in the kernel's functions.
class LoopsAndArrays : public TIntermWalker {
public:
    std::string found;
    bool visitLoop(TIntermLoop*) override {
        if (found.empty())
            found = "loops are not supported by the Zephra player";
        // False keeps the walk out of the loop's children; one loop is already enough to refuse
        // the kernel.
        return false;
    }
    bool visitDeclaration(TIntermDeclaration* d) override {
        if (found.empty() && d->symbol()->type().isArray())
            found = "arrays are not supported by the Zephra player (variable '" + d->symbol()->name() + "')";
        return true;
    }
};

// What the player cannot run, the first reason found (QBCKernelAnalyzer
// reports all of them as diagnostics).
void checkPlayerForm(const Program& p) {
    if (p.inputs.size() > Vnj::kMaxInputs)
        Writer::fail("the Zephra player supports at most 4 inputs");
    if (!p.imports.empty())
        Writer::fail("library imports are not supported by the Zephra player");
    // Either one is enough: declared dependents without the function, or the function without
    // dependents.
    if (!p.dependents.empty() || p.findEntry(EntryPoint::EvaluateDependents))
        Writer::fail("dependents are not supported by the Zephra player");
    for (const Symbol* s : p.parameters) {
        const TType& t = s->type();
        if (t.isArray())
            Writer::fail("arrays are not supported by the Zephra player (parameter '" + s->name() + "')");
        // Float parameters pass at any nominal size; int and bool pass only as single values, so a
        // float3 is accepted and an int2 refused.
        if (t.getBasicType() != EbtFloat &&
            !(t.getNominalSize() == 1 && (t.getBasicType() == EbtInt || t.getBasicType() == EbtBool)))
            Writer::fail("parameter '" + s->name() + "' of type " + parameterType(t).name() +
                         " is not supported by the Zephra player");
    }
    LoopsAndArrays walker;
    // Walks each function that has a body, called or not, so a loop in an unused helper also
    // refuses the kernel.
    for (FunctionDecl* f : p.functions)
        if (f->definition)
            f->definition->traverse(&walker);
    if (!walker.found.empty())
        Writer::fail(walker.found);
}

std::uint16_t reg(std::int32_t r) {
    // Negative values must be caught before the cast, which would turn -1 into 65535.
    if (r < 0 || r > static_cast<std::int32_t>(Vnj::kMaxRegisters))
        Writer::fail("register " + std::to_string(r) + " out of range");
    return static_cast<std::uint16_t>(r);
}

// One instruction as stored: op is the file's operation code, not the VM's. writeProgram emits the
// fields one by one, 10 bytes in total, so padding in the struct never reaches the file.
struct Encoded {
    std::uint8_t op, aux;
    std::uint16_t d, a, b, c;
};

// The operation's file form, operand by operand as its row in the table says.
Encoded encode(const VM::Instr& in, std::size_t pc, std::size_t count) {
    using namespace VM;
    const OpInfo* info = opInfo(in.op);
    if (!info || info->fileCode < 0)
        Writer::fail("operation " + std::to_string(in.op) + " has no byte code");
    Encoded e{static_cast<std::uint8_t>(info->fileCode), 0, 0, 0, 0, 0};
    const bool masked = (in.n & kMaskedCompare) != 0;
    // Same order as the kinds in the operation's row: index 0 is d, then a, b and c.
    const std::int32_t fields[4] = {in.d, in.a, in.b, in.c};
    // the immediates first: their faults are the ones worth naming
    for (int f = 0; f < 4; ++f) {
        const std::int32_t v = fields[f];
        switch (info->kinds[f]) {
        case 'n':
        case 'i':
            // The lower bound is 1 for 'n' and 0 for 'i'. The upper bound makes the 16-bit cast in
            // the second loop lossless.
            if (v < (info->kinds[f] == 'n' ? 1 : 0) || v > 65535)
                Writer::fail("index bounds out of range");
            break;
        case 's':
        case 'p':
            if (in.n < 1 || in.n > 4 || in.c < 0 || in.c >= static_cast<std::int32_t>(Vnj::kMaxInputs))
                Writer::fail("bad sampling operands");
            break;
        case 't':
            // jumps only forward: the player's programs end without a step count
            if (v <= static_cast<std::int32_t>(pc) || v >= static_cast<std::int32_t>(count))
                Writer::fail("loops are not supported by the Zephra player");
            break;
        default:
            break;
        }
    }
    // Parallel to `fields`. Operands that the row doesn't use are left at the 0 that e started
    // with.
    std::uint16_t* out[4] = {&e.d, &e.a, &e.b, &e.c};
    for (int f = 0; f < 4; ++f) {
        const std::int32_t v = fields[f];
        switch (info->kinds[f]) {
        case 'r':
        case 's':
            *out[f] = reg(v);
            break;
        case 'm':
            // Without the mask flag the operand isn't read at all, and both its field and aux stay
            // 0.
            if (masked)
                *out[f] = reg(v);
            break;
        case 'n':
        case 'i':
        case 'p':
        case 't':
            *out[f] = static_cast<std::uint16_t>(v);
            break;
        default:
            break;
        }
        if (info->kinds[f] == 'm')
            e.aux = masked ? Vnj::kAuxMasked : 0;
        else if (info->kinds[f] == 's')
            e.aux = static_cast<std::uint8_t>(in.n);
    }
    return e;
}

// Builds the whole file in memory. The order of the sections matters here too: the parameter
// section marks registers in `filled`, and the register section reads those marks.
std::vector<unsigned char> writeProgram(const Kernel& kernel, const VM::Code& code) {
    const Program& p = kernel.program();
    // The test for less than 1 comes first, so the cast to an unsigned type never sees a negative
    // count.
    if (code.nRegs < 1 || static_cast<std::size_t>(code.nRegs) > Vnj::kMaxRegisters)
        Writer::fail("the program needs " + std::to_string(code.nRegs) + " registers; the player has " +
                     std::to_string(Vnj::kMaxRegisters));
    if (code.ins.empty() || code.ins.size() > Vnj::kMaxInstructions)
        Writer::fail("the program has " + std::to_string(code.ins.size()) + " instructions; the player runs at most " +
                     std::to_string(Vnj::kMaxInstructions));
    // the pixel sizes' first register
    int pixelSizeReg = -1;
    // A preload pairs a register (first) with an index into uniformInit (second).
    for (const auto& pl : code.preloads)
        if (pl.second == code.pixelSizeUniform)
            pixelSizeReg = pl.first;
    // Two registers for each input and one pair more: 2 inputs give 6.
    const int nSizes = 2 * (code.nInputs + 1);
    if (pixelSizeReg < 0 || code.outCoordSlot < 0 || code.outputSlot < 0)
        Writer::fail("internal error: the program has no pixel sizes, coordinates or output");

    Writer w;
    w.raw(Vnj::kMagic, 4);
    w.u16(Vnj::kMajorVersion);
    w.u16(Vnj::kMinorVersion);
    // Size and checksum sit at offsets 8 and 12, after 4 bytes of magic and two 16-bit version
    // numbers. The end of this function writes there by those offsets, so a change to the header
    // must move them as well.
    w.u32(0); // size
    w.u32(0); // checksum

    w.section(Vnj::kTagMetadata, [&] {
        w.str(kernel.name(), "the kernel's name");
        writeEntries(w, p.metadata, Vnj::kMaxMetadata, "metadata entries");
    });
    w.section(Vnj::kTagImages, [&] {
        w.u8(static_cast<unsigned>(p.inputs.size()));
        for (const Symbol* s : p.inputs) {
            w.str(s->name(), "an input's name");
            w.u8(s->type().getNominalSize());
        }
        w.str(p.outputs[0]->name(), "the output's name");
        w.u8(code.outputChannels);
        w.u16(reg(pixelSizeReg));
        w.u16(reg(code.outCoordSlot));
        w.u16(reg(code.outputSlot));
    });
    // registers the player fills: parameters and pixel sizes
    std::vector<char> filled(code.nRegs, 0);
    // at() throws if the run of sizes would go past nRegs, where operator[] would write out of
    // bounds.
    for (int k = 0; k < nSizes; ++k)
        filled.at(pixelSizeReg + k) = 1;
    w.section(Vnj::kTagParameters, [&] {
        if (p.parameters.size() > Vnj::kMaxParameters)
            Writer::fail("more than " + std::to_string(Vnj::kMaxParameters) + " parameters");
        w.u16(static_cast<unsigned>(p.parameters.size()));
        for (std::size_t i = 0; i < p.parameters.size(); ++i) {
            const Symbol* s = p.parameters[i];
            const VM::Binding* b = nullptr;
            // Bindings are matched by kind as well as name, so one of another kind with the same
            // name isn't taken.
            for (const VM::Binding& c : code.bindings)
                if (c.kind == SymbolKind::Parameter && c.name == s->name())
                    b = &c;
            const int type = parameterType(s->type()).basicType();
            const int n = Vnj::scalarCount(type);
            // Equal counts ensure the loop below stays within this binding's own registers and
            // uniforms.
            if (!b || b->slot < 0 || b->nScalars != n)
                Writer::fail("internal error: parameter '" + s->name() + "' has no registers");
            w.str(s->name(), "a parameter's name");
            w.u8(type);
            w.u16(reg(b->slot));
            for (int k = 0; k < n; ++k) {
                // Scalar k of the default comes from uniform + k and belongs to register slot + k:
                // slot 5 with 3 scalars marks registers 5, 6 and 7.
                const std::uint32_t v = code.uniformInit.at(b->uniform + k);
                // bools as 0 or 1 in the file; all ones in a register
                w.u32(s->type().getBasicType() == EbtBool ? (v ? 1u : 0u) : v);
                filled.at(b->slot + k) = 1;
            }
            // The annotations list may be shorter than the parameters; a missing one is written as
            // an empty list, so each parameter record has the same layout.
            writeEntries(w, i < p.annotations.size() ? p.annotations[i] : std::vector<MetadataValue>(),
                         Vnj::kMaxAnnotations, "annotations of '" + s->name() + "'");
        }
    });
    w.section(Vnj::kTagRegisters, [&] {
        // Collected first because the count precedes the entries in the file.
        std::vector<std::pair<int, std::uint32_t>> inits;
        for (const auto& pl : code.preloads) {
            const std::uint32_t v = code.uniformInit.at(pl.second);
            // The test is on bits, so a float -0.0 (0x80000000) is kept while +0.0 is dropped. A
            // dropped register relies on starting at zero.
            if (!filled.at(pl.first) && v != 0)
                inits.push_back({pl.first, v});
        }
        w.u16(static_cast<unsigned>(code.nRegs));
        w.u16(static_cast<unsigned>(inits.size()));
        for (const auto& i : inits) {
            w.u16(reg(i.first));
            w.u32(i.second);
        }
    });
    w.section(Vnj::kTagCode, [&] {
        w.u32(static_cast<std::uint32_t>(code.ins.size()));
        for (std::size_t pc = 0; pc < code.ins.size(); ++pc) {
            const Encoded e = encode(code.ins[pc], pc, code.ins.size());
            // Rows are indexed by the file's operation code, which is what e.op holds.
            const char dKind = Vnj::kFileOps.row[e.op]->kinds[0];
            // reg tests against the player's limit; this holds the destination to the program's
            // own register count, as written in the register section.
            if ((dKind == 'r' || dKind == 's') && e.d >= code.nRegs)
                Writer::fail("internal error: register out of range");
            w.u8(e.op);
            w.u8(e.aux);
            w.u16(e.d);
            w.u16(e.a);
            w.u16(e.b);
            w.u16(e.c);
        }
    });
    std::vector<unsigned char>& bytes = w.bytes();
    // Checked on the full size, before it is narrowed to 32 bits.
    if (bytes.size() > Vnj::kMaxFileSize)
        Writer::fail("the file would be larger than " + std::to_string(Vnj::kMaxFileSize) + " bytes");
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    for (int k = 0; k < 4; ++k)
        bytes[8 + k] = static_cast<unsigned char>(size >> (8 * k));
    // Computed after the size is in place, because the checksum is taken over the buffer with the
    // final size in it. The checksum's own four bytes are still zero at this moment.
    const std::uint32_t crc = Vnj::fileChecksum(bytes.data(), bytes.size());
    for (int k = 0; k < 4; ++k)
        bytes[12 + k] = static_cast<unsigned char>(crc >> (8 * k));
    return bytes;
}

} // namespace

// The null test comes first, as the later messages ask the kernel for its name.
QBCPerPixelFunctionsBackEndCompiler::QBCPerPixelFunctionsBackEndCompiler(const boost::shared_ptr<Kernel>& kernel) {
    if (!kernel)
        QEL_THROW_PARAMETER("no kernel to compile");
    if (!kernel->isValid())
        QEL_THROW_PARAMETER("kernel '" + kernel->name() + "' has errors and cannot be compiled");
    const Program& p = kernel->program();
    const FunctionDecl* f = p.findEntry(EntryPoint::EvaluatePixel);
    // writeProgram takes outputs[0] without a test of its own and relies on this one.
    if (!f || p.outputs.empty())
        QEL_THROW_PARAMETER("kernel '" + kernel->name() + "' has no evaluatePixel or no output");
    // Runs before lowering, so an unsupported feature is reported in the player's terms.
    checkPlayerForm(p);
    VM::Code code;
    try {
        // the player's limit, from the first instruction on
        code = VM::lowerEntry(p, *f, VM::Mode::PerPixel, Vnj::kMaxInstructions);
    } catch (const VM::LoweringError& e) {
        // Only lowering errors are rewritten, to add the kernel's name and the line; other
        // exceptions pass through unchanged.
        QEL_THROW_PARAMETER("kernel '" + kernel->name() + "', line " + std::to_string(e.line()) + ": " + e.what());
    }
    functions_ = QBCPerPixelCompiledFunctions(writeProgram(*kernel, code));
}

} // namespace Tansic
} // namespace QEL
