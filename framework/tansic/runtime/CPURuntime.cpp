/*
 * Runs a compiled image kernel on the CPU: small per-frame functions that compute dependents and
 * regions, and the per-pixel function that fills an output image. Both start from the code's
 * initial uniforms, overlay the bound parameters and pixel sizes, then copy the preloaded uniforms
 * into a register file, so these steps must keep that order. Per-frame code runs through the
 * interpreter with a single lane. A per-pixel run prefers machine code and otherwise interprets
 * blocks of lanes, storing each block in the output's pixel format. A raised stop flag ends either
 * kind with an exception.
 */
#include "tansic/runtime/CPURuntime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "qel_core/Exceptions.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/runtime/ParameterValues.h"
#include "tansic/runtime/VMExecute.h"

namespace QEL {
namespace Tansic {

namespace {

// Copies the bits rather than converting the number, since uniforms and registers are untyped
// 32-bit words: 1.0f becomes 0x3f800000, not 1.
std::uint32_t fbits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Overlays the caller's values on a copy of the code's initial uniforms, so an absent name leaves
// the initial words as they are. The binding's kind decides which of the two sets is searched, so
// a parameter and a dependent are never taken for one another.
void fillBindings(const VM::Code& code, std::vector<std::uint32_t>& uni, const Dravel::ParameterSet& parameters,
                  const Dravel::ParameterSet& dependents) {
    for (const VM::Binding& b : code.bindings) {
        const Dravel::ParameterSet& set = b.kind == SymbolKind::Dependent ? dependents : parameters;
        boost::shared_ptr<Dravel::ParameterBase> p = set.getParameter(b.name);
        if (!p)
            continue; // a parameter keeps the kernel's default, a dependent reads as zero
        // The value is written straight into the words starting at b.uniform; a parameter that
        // can't supply the bound type ends the run rather than being skipped like an absent one.
        if (!parameterScalars(*p, b.type, &uni[b.uniform], b.nScalars))
            QEL_THROW_PARAMETER("parameter '" + b.name + "' does not hold a " + b.type.name());
    }
}

// Each image owns two consecutive words, x then y: the inputs in order, then the output. With two
// inputs, they use words 0-1 and 2-3 after pixelSizeUniform, and the output, passed as which = 2,
// uses 4-5.
void setPixelSize(const VM::Code& code, std::vector<std::uint32_t>& uni, int which, const float2& size) {
    uni[code.pixelSizeUniform + 2 * which] = fbits(size.x);
    uni[code.pixelSizeUniform + 2 * which + 1] = fbits(size.y);
}

// The memory comes from std::aligned_alloc, so it must go back through std::free and not delete.
struct AlignedFree {
    void operator()(std::uint32_t* p) const { std::free(p); }
};
typedef std::unique_ptr<std::uint32_t, AlignedFree> RegisterFile;

// Lays registers out one after another, each with its lanes side by side, so lane l of register r
// is word r * lanes + l. The contents start as zero.
RegisterFile allocateRegisters(const VM::Code& code, int lanes) {
    std::size_t bytes = std::size_t(code.nRegs) * lanes * sizeof(std::uint32_t);
    // Rounds up to whole 64-byte units, as aligned_alloc wants a size that is a multiple of the
    // alignment: 5 registers of one lane take 20 bytes and get 64. The max below keeps a code
    // without registers from asking for zero bytes.
    bytes = (bytes + 63) / 64 * 64;
    std::uint32_t* p = static_cast<std::uint32_t*>(std::aligned_alloc(64, std::max<std::size_t>(bytes, 64)));
    if (!p)
        throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return RegisterFile(p);
}

// Spreads one uniform word over all lanes of its register. It copies the value, so a uniform
// changed afterwards doesn't reach the register; call it once the uniforms are final.
void preload(const VM::Code& code, const std::vector<std::uint32_t>& uni, std::uint32_t* regs, int lanes) {
    for (const auto& pl : code.preloads) {
        std::uint32_t* r = regs + std::size_t(pl.first) * lanes;
        std::fill(r, r + lanes, uni[pl.second]);
    }
}

// ---- the per-pixel output store

inline std::uint8_t to8(float v) {
    // Clamps to 0..1 and rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut
    // to 255. The inner fmax returns 0 for a NaN, so the cast never sees one.
    return static_cast<std::uint8_t>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}
// Same clamp and rounding as to8, on a scale of 65535.
inline std::uint16_t to16(float v) {
    return static_cast<std::uint16_t>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 65535.0f + 0.5f);
}

// RGBA of lane l from the kernel's n output components.
inline void expand(const float* const* c, int n, int l, float o[4]) {
    switch (n) {
    // One component is an opaque grey.
    case 1:
        o[0] = o[1] = o[2] = c[0][l];
        o[3] = 1.0f;
        break;
    // Two components are grey and alpha, so the second goes to o[3], not to green.
    case 2:
        o[0] = o[1] = o[2] = c[0][l];
        o[3] = c[1][l];
        break;
    case 3:
        o[0] = c[0][l];
        o[1] = c[1][l];
        o[2] = c[2][l];
        o[3] = 1.0f;
        break;
    default:
        o[0] = c[0][l];
        o[1] = c[1][l];
        o[2] = c[2][l];
        o[3] = c[3][l];
        break;
    }
}

// Format and component count are template arguments, so neither is tested at run time for each
// pixel. Exactly `count` pixels are written, starting at `row`; memcpy is used for the wider types
// so that the row needs no particular alignment.
template <int F, int N>
void storeLanesN(unsigned char* row, int count, const float* const* c) {
    typedef ImageCPU I;
    for (int l = 0; l < count; ++l) {
        float v[4];
        expand(c, N, l, v);
        if constexpr (F == I::PIXEL_FORMAT_RGBA32F) {
            std::memcpy(row + 16 * l, v, 16);
        } else if constexpr (F == I::PIXEL_FORMAT_RGB32F) {
            std::memcpy(row + 12 * l, v, 12);
        } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE32F) {
            // Luminance formats take the first component as it is; no weighted sum of red, green
            // and blue is formed.
            std::memcpy(row + 4 * l, v, 4);
        } else if constexpr (F == I::PIXEL_FORMAT_RGBA8 || F == I::PIXEL_FORMAT_RGB8) {
            const int ch = F == I::PIXEL_FORMAT_RGBA8 ? 4 : 3;
            for (int k = 0; k < ch; ++k)
                row[ch * l + k] = to8(v[k]);
        } else if constexpr (F == I::PIXEL_FORMAT_BGRA8 || F == I::PIXEL_FORMAT_BGR8) {
            const int ch = F == I::PIXEL_FORMAT_BGRA8 ? 4 : 3;
            // Blue comes first in memory, so components 2, 1, 0 are written in that order; alpha
            // follows only in the four-channel format.
            row[ch * l + 0] = to8(v[2]);
            row[ch * l + 1] = to8(v[1]);
            row[ch * l + 2] = to8(v[0]);
            if (ch == 4)
                row[ch * l + 3] = to8(v[3]);
        } else if constexpr (F == I::PIXEL_FORMAT_RGBA16 || F == I::PIXEL_FORMAT_RGB16) {
            const int ch = F == I::PIXEL_FORMAT_RGBA16 ? 4 : 3;
            std::uint16_t s[4];
            for (int k = 0; k < 4; ++k)
                s[k] = to16(v[k]);
            // Four values are converted but only 2 * ch bytes are copied: 8 with alpha, 6 without,
            // which also makes the pixel stride.
            std::memcpy(row + 2 * ch * l, s, 2 * ch);
        } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE8) {
            row[l] = to8(v[0]);
        } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE16) {
            const std::uint16_t s = to16(v[0]);
            std::memcpy(row + 2 * l, &s, 2);
        } else if constexpr (F == I::PIXEL_FORMAT_LUMINANCE_ALPHA8) {
            row[2 * l] = to8(v[0]);
            // Alpha is at index 3 after expand, whatever the kernel's component count; a kernel
            // with one or three components therefore stores 255 here.
            row[2 * l + 1] = to8(v[3]);
        } else if constexpr (F == I::PIXEL_FORMAT_RGBA16F || F == I::PIXEL_FORMAT_RGB16F) {
            const int ch = F == I::PIXEL_FORMAT_RGBA16F ? 4 : 3;
            half h[4] = {half(v[0]), half(v[1]), half(v[2]), half(v[3])};
            // Half floats are stored without clamping, unlike the integer formats, so values below
            // 0 or above 1 are kept within the range of a half.
            std::memcpy(row + 2 * ch * l, h, 2 * ch);
        }
    }
}

// Turns the run-time component count into a template argument once per call, outside the pixel
// loop. Any count other than 1, 2 or 3 is handled as 4, which reads c[3].
template <int F>
void storeLanes(unsigned char* row, int count, const float* const* c, int n) {
    switch (n) {
    case 1:
        storeLanesN<F, 1>(row, count, c);
        break;
    case 2:
        storeLanesN<F, 2>(row, count, c);
        break;
    case 3:
        storeLanesN<F, 3>(row, count, c);
        break;
    default:
        storeLanesN<F, 4>(row, count, c);
        break;
    }
}

// One signature for every format, so that a run picks its store once and calls it per block.
typedef void (*StoreFn)(unsigned char*, int, const float* const*, int);

// Null means the format can't be written; the per-pixel run turns that into an exception before
// computing anything. A format added here also needs a branch in storeLanesN, as a format without
// one would compile and store nothing.
StoreFn storeFor(int format) {
    typedef ImageCPU I;
    switch (format) {
    case I::PIXEL_FORMAT_BGR8:
        return &storeLanes<I::PIXEL_FORMAT_BGR8>;
    case I::PIXEL_FORMAT_BGRA8:
        return &storeLanes<I::PIXEL_FORMAT_BGRA8>;
    case I::PIXEL_FORMAT_RGB8:
        return &storeLanes<I::PIXEL_FORMAT_RGB8>;
    case I::PIXEL_FORMAT_RGBA8:
        return &storeLanes<I::PIXEL_FORMAT_RGBA8>;
    case I::PIXEL_FORMAT_RGB16:
        return &storeLanes<I::PIXEL_FORMAT_RGB16>;
    case I::PIXEL_FORMAT_RGBA16:
        return &storeLanes<I::PIXEL_FORMAT_RGBA16>;
    case I::PIXEL_FORMAT_RGB32F:
        return &storeLanes<I::PIXEL_FORMAT_RGB32F>;
    case I::PIXEL_FORMAT_RGBA32F:
        return &storeLanes<I::PIXEL_FORMAT_RGBA32F>;
    case I::PIXEL_FORMAT_LUMINANCE8:
        return &storeLanes<I::PIXEL_FORMAT_LUMINANCE8>;
    case I::PIXEL_FORMAT_LUMINANCE16:
        return &storeLanes<I::PIXEL_FORMAT_LUMINANCE16>;
    case I::PIXEL_FORMAT_LUMINANCE32F:
        return &storeLanes<I::PIXEL_FORMAT_LUMINANCE32F>;
    case I::PIXEL_FORMAT_LUMINANCE_ALPHA8:
        return &storeLanes<I::PIXEL_FORMAT_LUMINANCE_ALPHA8>;
    case I::PIXEL_FORMAT_RGB16F:
        return &storeLanes<I::PIXEL_FORMAT_RGB16F>;
    case I::PIXEL_FORMAT_RGBA16F:
        return &storeLanes<I::PIXEL_FORMAT_RGBA16F>;
    default:
        return nullptr;
    }
}

// Describes the image without owning it: the view borrows the pixel pointer, so the image must
// outlive the run.
VM::ImageView viewOf(const ImageCPU& img) {
    VM::ImageView v;
    v.pixels = static_cast<const unsigned char*>(img.pixels());
    v.format = img.pixelFormat();
    v.rowBytes = img.rowBytes();
    v.bytesPerPixel = static_cast<int>(img.bytesPerPixel());
    // The smaller of the logical and the physical size, so that reads stay within both.
    v.width = static_cast<int>(std::min(img.width(), img.physicalWidth()));
    v.height = static_cast<int>(std::min(img.height(), img.physicalHeight()));
    v.offsetX = img.offsetX();
    v.offsetY = img.offsetY();
    v.pixelSizeX = img.pixelSize().x;
    v.pixelSizeY = img.pixelSize().y;
    return v;
}

// Read by runs that were given no stop flag: never set.
const std::atomic<std::int32_t> kNeverStop{0};

// Both the interpreter and the machine code report a stop through this one exception, so callers
// can tell it from a failure by its code.
[[noreturn]] void throwStopped() {
    throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the run was stopped");
}

// Unset, empty and "0" leave machine code enabled; any other text, even "false", selects the
// interpreter. The variable is read afresh on each call.
bool interpreterRequested() {
    const char* v = std::getenv("TANSIC_CPU_INTERPRETER");
    return v && *v && std::strcmp(v, "0") != 0;
}

// The machine code of a run: the images as it reads them, and its rows.
class MachineRows {
public:
    // run_ keeps raw pointers into `uni`, images_ and the output. The uniforms must therefore be
    // complete and not resized afterwards, and they and the output must outlive this object. A
    // copied object would still point at the images_ of the one it was copied from.
    MachineRows(const CPUPerPixelCompiledFunctions& functions, const std::vector<std::uint32_t>& uni,
                const std::vector<VM::ImageView>& views, ImageCPU& out, const std::atomic<std::int32_t>* stop)
        : functions_(functions), uni_(uni), out_(out), images_(views.size()) {
        for (const VM::ImageView& v : views)
            formats_.push_back(v.format);
        for (std::size_t i = 0; i < views.size(); ++i) {
            const VM::ImageView& v = views[i];
            JIT::Image& m = images_[i];
            m.pixels = v.pixels;
            m.rowBytes = static_cast<std::int64_t>(v.rowBytes);
            m.width = v.pixels ? v.width : 0; // no pixels: every read is transparent black
            m.height = v.pixels ? v.height : 0;
            m.offsetX = v.offsetX;
            m.offsetY = v.offsetY;
            // Stored as a reciprocal: a pixel size of 2 becomes 0.5.
            m.invPixelSizeX = 1.0f / v.pixelSizeX;
            m.invPixelSizeY = 1.0f / v.pixelSizeY;
        }
        // The largest span of the inputs goes into the lookup of the code; with no inputs it stays
        // 0.
        for (const JIT::Image& m : images_)
            span_ = std::max(span_, JIT::imageSpan(m));
        run_.uniforms = uni_.data();
        run_.images = images_.data();
        run_.output = static_cast<unsigned char*>(out.pixels());
        run_.outputRowBytes = static_cast<std::int64_t>(out.rowBytes());
        run_.outputOffsetX = out.offsetX();
        run_.outputOffsetY = out.offsetY();
        run_.outputPixelSizeX = out.pixelSize().x;
        run_.outputPixelSizeY = out.pixelSize().y;
        // Always a valid pointer, so the flag can be read without a null test.
        run_.stop = stop ? stop : &kNeverStop;
    }

    // The code for the run's formats: null when there is none. Without
    // `wait`, also null while it is compiled elsewhere (`*compiling` says so).
    JIT::PixelFunction find(bool wait, bool* compiling) const {
        *compiling = false;
        JIT::PixelKernelCache& cache = functions_.machineCode();
        if (wait)
            return cache.function(formats_, out_.pixelFormat(), uni_.data(), span_);
        return cache.functionIfReady(formats_, out_.pixelFormat(), uni_.data(), span_, compiling);
    }

    // Computes columns x0 to x1 and rows y0 to y1, the ends excluded.
    void run(JIT::PixelFunction f, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
        // the code looks at the flag between rows and in loops: not before the first row
        if (run_.stop->load(std::memory_order_relaxed))
            throwStopped();
        f(&run_, x0, x1, y0, y1);
        // The function returns nothing, so the flag is the only sign that rows may have been left
        // out. A stop raised just after the last row also throws.
        if (run_.stop->load(std::memory_order_relaxed))
            throwStopped();
    }

private:
    const CPUPerPixelCompiledFunctions& functions_;
    const std::vector<std::uint32_t>& uni_;
    ImageCPU& out_;
    std::vector<int> formats_;
    std::vector<JIT::Image> images_;
    std::int64_t span_ = 0;
    JIT::Run run_;
};

} // namespace

// ---------------------------------------------------------------- per frame

CPUPerFrameRuntime::CPUPerFrameRuntime(const boost::shared_ptr<const CPUPerFrameCompiledFunctions>& functions)
    : functions_(functions) {
    // Refused here so that the other methods can use functions_ without testing it.
    if (!functions_)
        QEL_THROW_PARAMETER("no per-frame functions");
}

namespace {

// The memory of one single-lane execution. VM::Env holds raw pointers into both members, so this
// object must live until the results have been read from the registers.
struct SingleRun {
    std::vector<std::uint32_t> uni;
    RegisterFile regs;
};

// With a single lane, a register's slot number is also its word offset, which is why callers add
// slots directly to regs. Images missing from `sizes` get a pixel size of 1 by 1.
SingleRun prepareSingle(const VM::Code& code, const Program& prog, const Dravel::ParameterSet& parameters,
                        const Dravel::ParameterSet& dependents, const InputOutputImagePixelSizeSet& sizes) {
    SingleRun r;
    r.uni = code.uniformInit;
    fillBindings(code, r.uni, parameters, dependents);
    for (std::size_t i = 0; i < prog.inputs.size(); ++i) {
        const std::string& n = prog.inputs[i]->name();
        setPixelSize(code, r.uni, int(i), sizes.hasInput(n) ? sizes.inputPixelSize(n) : float2(1.0f, 1.0f));
    }
    // Only the first output has a pixel size here; its place comes right after those of the
    // inputs.
    if (!prog.outputs.empty()) {
        const std::string& n = prog.outputs[0]->name();
        setPixelSize(code, r.uni, int(prog.inputs.size()),
                     sizes.hasOutput(n) ? sizes.outputPixelSize(n) : float2(1.0f, 1.0f));
    }
    r.regs = allocateRegisters(code, 1);
    // Must follow the bindings and pixel sizes above, whose values it copies.
    preload(code, r.uni, r.regs.get(), 1);
    r.regs.get()[VM::MASK_SLOT] = 0xffffffffu; // the one lane runs
    return r;
}

} // namespace

// Runs the kernel's function once, then reads each dependent back from the register named by its
// binding. Without such a function, or without a binding for a dependent, the value is zero, so
// every declared dependent ends up in the set.
void CPUPerFrameRuntime::evaluateDependents(const Dravel::ParameterSet& parameters, Dravel::ParameterSet& dependents,
                                            const InputOutputImagePixelSizeSet& pixelSizes) {
    const Program& prog = functions_->kernel()->program();
    const VM::Code* code = functions_->function(CPUPerFrameCompiledFunctions::EVALUATE_DEPENDENTS);
    std::vector<std::uint32_t> zeros;
    SingleRun run;
    if (code) {
        run = prepareSingle(*code, prog, parameters, dependents, pixelSizes);
        // no domains: the front end refuses dod() here
        VM::Env env;
        env.regs = run.regs.get();
        env.uniforms = run.uni.data();
        execute(*code, env);
    }
    for (const Symbol* s : prog.dependents) {
        const Type type = parameterType(s->type());
        // Number of 32-bit words in the value; an array size below one counts as one. Three
        // elements with an array size of 4 make 12 words, and without an array 3.
        const int n = type.nElements() * std::max(1, type.arraySize());
        const std::uint32_t* values = nullptr;
        if (code) {
            for (const VM::Binding& b : code->bindings)
                if (b.kind == SymbolKind::Dependent && b.name == s->name())
                    values = run.regs.get() + b.slot;
        }
        if (!values) {
            zeros.assign(n, 0u);
            values = zeros.data();
        }
        boost::shared_ptr<Dravel::ParameterBase> existing = dependents.getParameter(s->name());
        // A parameter already in the set is assigned first; if it can't take the type, the call
        // fails instead of replacing it.
        if (existing && assignParameter(*existing, type, values))
            continue;
        if (existing)
            QEL_THROW_PARAMETER("dependent '" + s->name() + "' is held by a parameter of another type");
        dependents.insert(makeParameter(s->name(), type, values));
    }
}

// Runs single-lane code with the stop flag and, if betweenSteps_ is set, a periodic callback. It
// throws on a stop, so callers never read results from an interrupted execution.
void CPUPerFrameRuntime::execute(const VM::Code& code, VM::Env& env) {
    env.stop = stop_;
    // the steps between answers: a few milliseconds of loop turns
    using Clock = std::chrono::steady_clock;
    Clock::time_point answered = Clock::now();
    // Called often by the interpreter, but passes the call on only when 10 ms have gone by.
    const std::function<void()> poll = [&] {
        const Clock::time_point now = Clock::now();
        if (now - answered < std::chrono::milliseconds(10))
            return;
        betweenSteps_();
        // The clock is read again after the callback, so the time spent inside it doesn't count
        // towards the next interval.
        answered = Clock::now();
    };
    if (betweenSteps_) {
        // Points at a local object, so env.poll is valid only until this function returns.
        env.poll = &poll;
        env.pollCountdown = VM::kPollJumps;
    }
    VM::executeSingle(code, env);
    if (env.stopped)
        throwStopped();
}

// Common path of needed, changed and generated. The optional pointers say which arguments exist: a
// null `region` or `inputName` leaves its register untouched, and null `domains` makes each
// input's domain unbounded.
BoundingRegion CPUPerFrameRuntime::regionFunction(CPUPerFrameCompiledFunctions::Function f,
                                                  const BoundingRegion* region, const std::string* inputName,
                                                  const SourceDomainMap* domains,
                                                  const Dravel::ParameterSet& parameters,
                                                  const Dravel::ParameterSet& dependents,
                                                  const InputOutputImagePixelSizeSet& pixelSizes) {
    const VM::Code* code = functions_->function(f);
    // A kernel without the function gets the default: the given region unchanged, or nowhere if
    // there is none, as for generated.
    if (!code)
        return region ? *region : BoundingRegion::nowhere();
    const Program& prog = functions_->kernel()->program();
    SingleRun run = prepareSingle(*code, prog, parameters, dependents, pixelSizes);
    std::vector<float> dods;
    for (const Symbol* in : prog.inputs) {
        BoundingRegion d = BoundingRegion::everywhere();
        if (domains) {
            auto it = domains->find(in->name());
            // Once a map is given, an input missing from it has an empty domain, not an unbounded
            // one.
            d = it == domains->end() ? BoundingRegion::nowhere() : it->second;
        }
        // Empty regions are replaced by the bounds of nowhere(), so the code sees one form of
        // empty. Each input adds four floats in program order, the same order that numbers the
        // inputs below.
        const float4 b = d.isEmpty() ? BoundingRegion::nowhere().bounds() : d.bounds();
        dods.insert(dods.end(), {b.x, b.y, b.z, b.w});
    }
    // The slot count is tested because the compiled function may take fewer arguments than the
    // caller offers.
    if (region && code->argSlots.size() >= 1) {
        const float4 b = region->isEmpty() ? BoundingRegion::nowhere().bounds() : region->bounds();
        float* r = reinterpret_cast<float*>(run.regs.get() + code->argSlots[0]);
        r[0] = b.x;
        r[1] = b.y;
        r[2] = b.z;
        r[3] = b.w;
    }
    if (inputName && code->argSlots.size() >= 2) {
        // The code receives the input's position, not its name; an unknown name is passed as -1.
        std::int32_t index = -1;
        for (std::size_t i = 0; i < prog.inputs.size(); ++i)
            if (prog.inputs[i]->name() == *inputName)
                index = static_cast<std::int32_t>(i);
        std::memcpy(run.regs.get() + code->argSlots[1], &index, 4);
    }
    VM::Env env;
    env.regs = run.regs.get();
    env.uniforms = run.uni.data();
    // Taken only after the vector is filled, since inserting may move its storage.
    env.domains = dods.data();
    env.nDomains = static_cast<int>(prog.inputs.size());
    execute(*code, env);
    float r[4];
    std::memcpy(r, run.regs.get() + code->resultSlot, sizeof r);
    // Written as negated comparisons so that a NaN bound also gives nowhere. A result of (0, 0,
    // 10, 0) has no height and is empty; (2, 3, 10, 7) is returned as it is.
    if (!(r[2] > r[0]) || !(r[3] > r[1]))
        return BoundingRegion::nowhere();
    return BoundingRegion(r[0], r[1], r[2], r[3]);
}

BoundingRegion CPUPerFrameRuntime::needed(const BoundingRegion& region, const std::string& inputName,
                                          const SourceDomainMap& domains, const Dravel::ParameterSet& parameters,
                                          Dravel::ParameterSet dependents,
                                          const InputOutputImagePixelSizeSet& pixelSizes) {
    return regionFunction(CPUPerFrameCompiledFunctions::NEEDED, &region, &inputName, &domains, parameters, dependents,
                          pixelSizes);
}

BoundingRegion CPUPerFrameRuntime::changed(const BoundingRegion& region, const std::string& inputName,
                                           const SourceDomainMap& domains, const Dravel::ParameterSet& parameters,
                                           const Dravel::ParameterSet& dependents,
                                           const InputOutputImagePixelSizeSet& pixelSizes) {
    return regionFunction(CPUPerFrameCompiledFunctions::CHANGED, &region, &inputName, &domains, parameters,
                          dependents, pixelSizes);
}

BoundingRegion CPUPerFrameRuntime::generated(const Dravel::ParameterSet& parameters,
                                             const Dravel::ParameterSet& dependents,
                                             const InputOutputImagePixelSizeSet& pixelSizes) {
    // The null pointers mean no region, no input name and unbounded domains; a kernel without this
    // function generates nowhere.
    return regionFunction(CPUPerFrameCompiledFunctions::GENERATED, nullptr, nullptr, nullptr, parameters, dependents,
                          pixelSizes);
}

// ---------------------------------------------------------------- per pixel

CPUPerPixelRuntime::CPUPerPixelRuntime(const boost::shared_ptr<const CPUPerPixelCompiledFunctions>& functions)
    : functions_(functions) {
    if (!functions_)
        QEL_THROW_PARAMETER("no per-pixel functions");
}

// Computes the part of `region` that lies inside the output. An exception may leave the rows
// stored so far in the image, as nothing is rolled back.
void CPUPerPixelRuntime::run(const Dravel::ParameterSet& parameters, const Dravel::ParameterSet& dependents,
                             const boost::shared_ptr<CPUInputOutputImageSet>& images, const IntegerRect& region) {
    if (!images)
        QEL_THROW_PARAMETER("no image set");
    const VM::Code& code = functions_->code();
    auto outIt = images->outputs().find(functions_->outputName());
    if (outIt == images->outputs().end() || !outIt->second)
        QEL_THROW_PARAMETER("no output image '" + functions_->outputName() + "'");
    ImageCPU& out = *outIt->second;
    StoreFn store = storeFor(out.pixelFormat());
    if (!store || !out.pixels())
        throw CPURuntimeException(CPURuntimeException::IMAGE_DEPTH_MISMATCH,
                                  "output '" + functions_->outputName() + "' has no pixels of a known format");

    // the rows and columns to compute, inside the image
    const std::int64_t w = std::min(out.width(), out.physicalWidth());
    const std::int64_t h = std::min(out.height(), out.physicalHeight());
    // Both ends are clamped, so with a width of 100 a region from -10 to 120 becomes 0 to 100, and
    // one from 150 to 200 becomes 100 to 100. The latter is empty and returns before parameters
    // and inputs are looked at.
    const std::int64_t x0 = std::clamp<std::int64_t>(region.x(), 0, w);
    const std::int64_t x1 = std::clamp<std::int64_t>(region.endX(), 0, w);
    const std::int64_t y0 = std::clamp<std::int64_t>(region.y(), 0, h);
    const std::int64_t y1 = std::clamp<std::int64_t>(region.endY(), 0, h);
    if (x1 <= x0 || y1 <= y0)
        return;

    // A copy for this run, so the shared code's initial values stay unchanged.
    std::vector<std::uint32_t> uni = code.uniformInit;
    fillBindings(code, uni, parameters, dependents);
    const std::vector<std::string>& names = functions_->inputNames();
    std::vector<VM::ImageView> views(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto it = images->inputs().find(names[i]);
        if (it == images->inputs().end() || !it->second)
            QEL_THROW_PARAMETER("no input image '" + names[i] + "'");
        const ImageCPU& img = *it->second;
        // Null pixels are accepted only for an image with no pixels at all.
        if (!ImageCPU::IsValidFormat(img.pixelFormat()) || (!img.pixels() && img.numberOfPixels() > 0))
            throw CPURuntimeException(CPURuntimeException::IMAGE_DEPTH_MISMATCH,
                                      "input '" + names[i] + "' has no pixels of a known format");
        views[i] = viewOf(img);
        setPixelSize(code, uni, int(i), img.pixelSize());
    }
    // Last of the uniform writes: MachineRows and preload below both need the finished values.
    setPixelSize(code, uni, int(names.size()), out.pixelSize());

    // A run that can be stopped does not wait for the compiler, which
    // cannot be: the interpreter (which looks at the stop) runs the rows
    // while the machine code is compiled, and the code takes over from the
    // row it arrives at.
    std::optional<MachineRows> machine;
    // True only while a compilation is pending; it decides whether the row loop keeps asking for
    // the code.
    bool compiling = false;
    if (!interpreted_ && !interpreterRequested()) {
        machine.emplace(*functions_, uni, views, out, stop_);
        // Waits for the compiler only when there is no stop flag. A null result leads to the
        // interpreter below, for the whole region or until the code is ready.
        if (const JIT::PixelFunction f = machine->find(stop_ == nullptr, &compiling)) {
            machine->run(f, x0, x1, y0, y1);
            return;
        }
    }

    constexpr int L = VM::kBlockLanes;
    RegisterFile regs = allocateRegisters(code, L);
    // Done once for all blocks; the loop rewrites only the mask and the coordinates between
    // executions.
    preload(code, uni, regs.get(), L);
    VM::Env env;
    env.regs = regs.get();
    env.uniforms = uni.data();
    env.images = views.data();
    env.nImages = static_cast<int>(views.size());
    env.stop = stop_;

    std::int32_t* mask = reinterpret_cast<std::int32_t*>(regs.get() + std::size_t(VM::MASK_SLOT) * L);
    float* cx = reinterpret_cast<float*>(regs.get() + std::size_t(code.outCoordSlot) * L);
    // The y coordinate is in the register right after x, hence L words further.
    float* cy = cx + L;
    // Room for four components, so outputChannels must not exceed 4.
    const float* comps[4];
    for (int k = 0; k < code.outputChannels; ++k)
        comps[k] = reinterpret_cast<const float*>(regs.get() + std::size_t(code.outputSlot + k) * L);
    const float psx = out.pixelSize().x, psy = out.pixelSize().y;
    unsigned char* base = static_cast<unsigned char*>(out.pixels());
    const std::size_t bpp = out.bytesPerPixel();
    using Clock = std::chrono::steady_clock;
    Clock::time_point looked = Clock::now();
    for (std::int64_t y = y0; y < y1; ++y) {
        if (stop_ && stop_->load(std::memory_order_relaxed))
            throwStopped();
        // Asks at most about every 5 ms, to keep the lookup out of most rows. If find returns null
        // and clears `compiling`, no code will come and the interpreter finishes the region.
        if (compiling && Clock::now() - looked > std::chrono::milliseconds(5)) {
            if (const JIT::PixelFunction f = machine->find(false, &compiling)) {
                // Rows before y are already stored, so the machine code starts at y and does the
                // rest.
                machine->run(f, x0, x1, y, y1);
                return;
            }
            looked = Clock::now();
        }
        // Samples at the pixel's centre: offset 10, row 2 and pixel size 0.5 give (12 + 0.5) * 0.5
        // = 6.25.
        const float wy = (float(out.offsetY() + y) + 0.5f) * psy;
        unsigned char* row = base + std::size_t(y) * out.rowBytes();
        for (std::int64_t x = x0; x < x1; x += L) {
            // The last block of a row may be partial: with 8 lanes and 10 columns, the second
            // block has a count of 2.
            const int count = static_cast<int>(std::min<std::int64_t>(L, x1 - x));
            for (int l = 0; l < L; ++l) {
                // All bits set turns a lane on. Lanes past the count are off, though their
                // coordinates are still filled in.
                mask[l] = l < count ? -1 : 0;
                cx[l] = (float(out.offsetX() + x + l) + 0.5f) * psx;
                cy[l] = wy;
            }
            VM::executeBlock(code, env);
            // Tested before the store, so a block cut short is not written to the image.
            if (env.stopped)
                throwStopped();
            // Only `count` pixels are stored, which leaves those from x1 onwards untouched.
            store(row + std::size_t(x) * bpp, count, comps, code.outputChannels);
        }
    }
}

} // namespace Tansic
} // namespace QEL
