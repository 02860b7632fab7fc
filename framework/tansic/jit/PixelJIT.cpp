#include "tansic/jit/PixelJIT.h"
#include "tansic/jit/MachineCodeLibrary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>

#include <llvm/ADT/StringMap.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/Analysis/VectorUtils.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/DeadStoreElimination.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include "pellor/ImageCPU.h"
#include "qel_core/Half.h"
#include "tansic/runtime/VMExecute.h"

namespace QEL {
namespace Tansic {
namespace JIT {

namespace {

using namespace VM;

// The scalar routines the interpreter calls, called lane by lane so that
// results do not depend on which CPU path ran.
float fnSin(float x) {
    return std::sin(x);
}
float fnCos(float x) {
    return std::cos(x);
}
float fnTan(float x) {
    return std::tan(x);
}
float fnAsin(float x) {
    return std::asin(x);
}
float fnAcos(float x) {
    return std::acos(x);
}
float fnAtan(float x) {
    return std::atan(x);
}
float fnAtan2(float y, float x) {
    return std::atan2(y, x);
}
float fnPow(float x, float y) {
    return std::pow(x, y);
}
float fnExp(float x) {
    return std::exp(x);
}
float fnExp2(float x) {
    return std::exp2(x);
}
float fnLog(float x) {
    return std::log(x);
}
float fnLog2(float x) {
    return std::log2(x);
}
float fnHalfToFloat(std::uint32_t bits) {
    half h;
    const std::uint16_t b = static_cast<std::uint16_t>(bits);
    std::memcpy(static_cast<void*>(&h), &b, 2);
    return float(h);
}
std::uint32_t fnFloatToHalf(float f) {
    const half h(f);
    std::uint16_t b;
    std::memcpy(&b, static_cast<const void*>(&h), 2);
    return b;
}

// The same routines over a vector of lanes held in memory: one call per
// vector instead of one per lane keeps the generated code short (the code
// generator's time grows with it) and the lanes' values in registers.
template <float (*F)(float)>
void eachLane(const float* a, const float*, float* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = F(a[l]);
}
template <float (*F)(float, float)>
void eachLane(const float* a, const float* b, float* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = F(a[l], b[l]);
}
void eachHalfToFloat(const std::uint32_t* a, const void*, float* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = fnHalfToFloat(a[l]);
}
void eachFloatToHalf(const float* a, const void*, std::uint32_t* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = fnFloatToHalf(a[l]);
}

// A routine by its scalar name; its vector form is named with ".v".
struct Routine {
    const char* name;
    void* scalar;
    void* vector;
    int args;
    bool intIn, intOut; // 32-bit integer argument / result instead of float
};

const Routine kRoutines[] = {
    {"tansic.sin", reinterpret_cast<void*>(&fnSin), reinterpret_cast<void*>(&eachLane<fnSin>), 1, false, false},
    {"tansic.cos", reinterpret_cast<void*>(&fnCos), reinterpret_cast<void*>(&eachLane<fnCos>), 1, false, false},
    {"tansic.tan", reinterpret_cast<void*>(&fnTan), reinterpret_cast<void*>(&eachLane<fnTan>), 1, false, false},
    {"tansic.asin", reinterpret_cast<void*>(&fnAsin), reinterpret_cast<void*>(&eachLane<fnAsin>), 1, false, false},
    {"tansic.acos", reinterpret_cast<void*>(&fnAcos), reinterpret_cast<void*>(&eachLane<fnAcos>), 1, false, false},
    {"tansic.atan", reinterpret_cast<void*>(&fnAtan), reinterpret_cast<void*>(&eachLane<fnAtan>), 1, false, false},
    {"tansic.atan2", reinterpret_cast<void*>(&fnAtan2), reinterpret_cast<void*>(&eachLane<fnAtan2>), 2, false, false},
    {"tansic.pow", reinterpret_cast<void*>(&fnPow), reinterpret_cast<void*>(&eachLane<fnPow>), 2, false, false},
    {"tansic.exp", reinterpret_cast<void*>(&fnExp), reinterpret_cast<void*>(&eachLane<fnExp>), 1, false, false},
    {"tansic.exp2", reinterpret_cast<void*>(&fnExp2), reinterpret_cast<void*>(&eachLane<fnExp2>), 1, false, false},
    {"tansic.log", reinterpret_cast<void*>(&fnLog), reinterpret_cast<void*>(&eachLane<fnLog>), 1, false, false},
    {"tansic.log2", reinterpret_cast<void*>(&fnLog2), reinterpret_cast<void*>(&eachLane<fnLog2>), 1, false, false},
    {"tansic.h2f", reinterpret_cast<void*>(&fnHalfToFloat), reinterpret_cast<void*>(&eachHalfToFloat), 1, true, false},
    {"tansic.f2h", reinterpret_cast<void*>(&fnFloatToHalf), reinterpret_cast<void*>(&eachFloatToHalf), 1, false, true},
};

class Unsupported : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- pixel formats as the generated code reads and writes them

enum class Elem { U8,
                  U16,
                  F32,
                  F16 };

struct Format {
    Elem elem = Elem::F32;
    int stored = 0; // channels in memory
    int bpp = 0; // bytes per pixel
    int from[4]; // RGBA read: stored channel, or -1 for the constant alpha
    float alpha = 1.0f; // the constant alpha
    int to[4]; // stored channel j written from RGBA component to[j]
};

Format formatOf(int f) {
    typedef ImageCPU I;
    Format r;
    auto set = [&](Elem e, int stored, std::initializer_list<int> from, std::initializer_list<int> to) {
        r.elem = e;
        r.stored = stored;
        const int size = e == Elem::U8 ? 1 : (e == Elem::F32 ? 4 : 2);
        r.bpp = stored * size;
        std::copy(from.begin(), from.end(), r.from);
        std::copy(to.begin(), to.end(), r.to);
    };
    switch (f) {
    case I::PIXEL_FORMAT_BGR8:
        set(Elem::U8, 3, {2, 1, 0, -1}, {2, 1, 0});
        break;
    case I::PIXEL_FORMAT_BGRA8:
        set(Elem::U8, 4, {2, 1, 0, 3}, {2, 1, 0, 3});
        break;
    case I::PIXEL_FORMAT_RGB8:
        set(Elem::U8, 3, {0, 1, 2, -1}, {0, 1, 2});
        break;
    case I::PIXEL_FORMAT_RGBA8:
        set(Elem::U8, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    case I::PIXEL_FORMAT_RGB16:
        set(Elem::U16, 3, {0, 1, 2, -1}, {0, 1, 2});
        r.alpha = 65535.0f * (1.0f / 65535.0f); // as the interpreter converts its filler
        break;
    case I::PIXEL_FORMAT_RGBA16:
        set(Elem::U16, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    case I::PIXEL_FORMAT_RGB32F:
        set(Elem::F32, 3, {0, 1, 2, -1}, {0, 1, 2});
        break;
    case I::PIXEL_FORMAT_RGBA32F:
        set(Elem::F32, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    case I::PIXEL_FORMAT_LUMINANCE8:
        set(Elem::U8, 1, {0, 0, 0, -1}, {0});
        break;
    case I::PIXEL_FORMAT_LUMINANCE16:
        set(Elem::U16, 1, {0, 0, 0, -1}, {0});
        break;
    case I::PIXEL_FORMAT_LUMINANCE32F:
        set(Elem::F32, 1, {0, 0, 0, -1}, {0});
        break;
    case I::PIXEL_FORMAT_LUMINANCE_ALPHA8:
        set(Elem::U8, 2, {0, 0, 0, 1}, {0, 3});
        break;
    case I::PIXEL_FORMAT_RGB16F:
        set(Elem::F16, 3, {0, 1, 2, -1}, {0, 1, 2});
        break;
    case I::PIXEL_FORMAT_RGBA16F:
        set(Elem::F16, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        break;
    default:
        throw Unsupported("pixel format " + std::to_string(f));
    }
    return r;
}

// A run of registers indexed with a lane-dependent index.
struct Group {
    int base = 0, size = 0;
    bool fromUniforms = false; // read-only copies of consecutive uniforms: gathered from the table
    int uniform = 0;
    llvm::AllocaInst* storage = nullptr;
};

// The outcomes of run conditions the code is compiled for: the comparisons' by
// instruction, the booleans' values by register.
struct Specialised {
    std::map<std::size_t, bool> compares;
    std::map<int, std::uint32_t> values;
    bool wideImages = true; // an image may span 2 GiB or more
};

// The uniforms the runtime writes before a run (parameters, dependents,
// pixel sizes); the others hold the program's constants.
std::vector<char> runtimeUniforms(const Code& code) {
    const int n = static_cast<int>(code.uniformInit.size());
    std::vector<char> r(n, 0);
    for (const Binding& bd : code.bindings)
        for (int k = 0; k < bd.nScalars; ++k)
            if (bd.uniform + k >= 0 && bd.uniform + k < n)
                r[bd.uniform + k] = 1;
    for (int k = 0; k < 2 * (code.nInputs + 1); ++k)
        if (code.pixelSizeUniform + k >= 0 && code.pixelSizeUniform + k < n)
            r[code.pixelSizeUniform + k] = 1;
    return r;
}

// ---- the lowering of one program for one set of formats

class Lowering {
public:
    Lowering(const Code& code, const std::vector<int>& inputs, int output, int lanes, llvm::LLVMContext& ctx,
             llvm::Module& module, const Specialised& specialised = Specialised())
        : code_(code), inputFormats_(inputs), outputFormat_(output), W(lanes), ctx_(ctx), m_(module), b_(ctx),
          specialised_(specialised) {
        i1 = llvm::Type::getInt1Ty(ctx);
        i8 = llvm::Type::getInt8Ty(ctx);
        i16 = llvm::Type::getInt16Ty(ctx);
        i32 = llvm::Type::getInt32Ty(ctx);
        i64 = llvm::Type::getInt64Ty(ctx);
        f32 = llvm::Type::getFloatTy(ctx);
        vI = llvm::FixedVectorType::get(i32, W);
        vF = llvm::FixedVectorType::get(f32, W);
        vB = llvm::FixedVectorType::get(i1, W);
        vL = llvm::FixedVectorType::get(i64, W);
        i8p = i8->getPointerTo();
    }

    llvm::Function* build(const std::string& name, const std::string& cpu, const std::string& features);

private:
    // registers
    llvm::Value* getI(int r);
    llvm::Value* getF(int r) { return b_.CreateBitCast(getI(r), vF); }
    void setI(int r, llvm::Value* v);
    void setF(int r, llvm::Value* v) { setI(r, b_.CreateBitCast(v, vI)); }
    void checkReg(int r) const {
        if (r < 0 || r >= code_.nRegs)
            throw Unsupported("register out of range");
    }
    Group* groupOf(int r) {
        for (Group& g : groups_)
            if (r >= g.base && r < g.base + g.size)
                return &g;
        return nullptr;
    }
    int maxIndex(int reg, int before, int depth);
    void findGroups();
    void findUniform();
    // Lane 0 of a vector built from splats and constants, worked out on
    // scalars (the same operations, so the same value), or null.
    llvm::Value* scalarAt0(llvm::Value* v, std::map<llvm::Value*, llvm::Value*>& done, int depth = 0);

    // values
    llvm::Constant* splatF(float f) { return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(W), llvm::ConstantFP::get(f32, f)); }
    llvm::Constant* splatI(std::int32_t i) { return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(W), llvm::ConstantInt::get(i32, static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)))); }
    llvm::Value* maskOf(llvm::Value* v) { return b_.CreateICmpNE(v, splatI(0)); }
    llvm::Value* fromBool(llvm::Value* m) { return b_.CreateSExt(m, vI); }
    llvm::Value* any(llvm::Value* m) { return b_.CreateICmpNE(b_.CreateBitCast(m, b_.getIntNTy(W)), b_.getIntN(W, 0)); }
    llvm::Value* all(llvm::Value* m) { return b_.CreateICmpEQ(b_.CreateBitCast(m, b_.getIntNTy(W)), llvm::ConstantInt::getAllOnesValue(b_.getIntNTy(W))); }
    llvm::Value* sel(llvm::Value* c, llvm::Value* a, llvm::Value* b) { return b_.CreateSelect(c, a, b); }
    llvm::Value* floorV(llvm::Value* v) { return b_.CreateUnaryIntrinsic(llvm::Intrinsic::floor, v); }
    // A routine of the interpreter's over the lanes (see kRoutines).
    llvm::Value* routine(const char* name, std::initializer_list<llvm::Value*> args, llvm::Type* resultType);
    llvm::Value* laneIndices();
    // The pixel of the chunk each lane computes (see pixelOf).
    llvm::Value* pixelOfLane(bool asFloat);
    llvm::Value* loadField(llvm::Value* base, std::size_t offset, llvm::Type* t);
    llvm::Value* concat(std::vector<llvm::Value*> parts);

    void instruction(std::size_t i);
    void sample(const Instr& in);
    // RGBA components (only those asked for) of the pixels at integer-valued
    // float coordinates; transparent black outside the image.
    void fetch(int image, llvm::Value* fx, llvm::Value* fy, const bool want[4], llvm::Value* out[4], bool tryRun);
    // Where the lanes of one fetch read (integer-valued pixel coordinates of
    // the image) and whether they are one run of consecutive pixels of a row
    // inside it; the lane-by-lane indices are worked out only off the run.
    struct Probe {
        llvm::Value *fx, *fy, *run;
    };
    Probe probe(int image, llvm::Value* fx, llvm::Value* fy);
    void insideAt(int image, const Probe& p, llvm::Value*& inb, llvm::Value*& ix, llvm::Value*& iy);
    // Four vectors of four-component items (pixels, in memory order) to four
    // vectors of one component each, lanes in pixelOf order; the same steps
    // turn components back into pixels.
    void transpose4(llvm::Value* v[4]);
    void assemble(const Format& f, const bool want[4], llvm::Value* const stored[4], llvm::Value* inside,
                  llvm::Value* out[4]);
    void gatherAt(int image, const Probe& p, const bool want[4], llvm::Value* out[4]);
    void loadRun(int image, const Probe& p, const bool want[4], llvm::Value* out[4]);
    // The four pixels of linear sampling: one contiguous load per row and
    // column when all four are runs inside the image, else gathered.
    void fetchLinear(int image, llvm::Value* const fx[2], llvm::Value* const fy[2], const bool want[4], bool tryRun,
                     llvm::Value* out[4][4]);
    // The asked-for components of one sample (OP_SAMPLEN or OP_SAMPLEL) of
    // an image at the coordinates px, py.
    void sampleAt(int op, int image, const bool want[4], llvm::Value* px, llvm::Value* py, llvm::Value* out[4],
                  bool tryRun = true);
    // Whether the x coordinate a sample reads at instruction `at` may step
    // by one pixel from lane to lane; false when it is known not to (the
    // same in all lanes, or the pixel's x times a constant other than 1),
    // and the sample is then only gathered.
    bool mayRun(int reg, std::size_t at) const;
    // Sites that sample alike (the same kind, image and components) call a
    // function of the module from a number of sites on, one for the sites on
    // a row the same in all lanes and one for the others: LLVM's code
    // generator takes time by the machine instruction, and each sample
    // expands to a run path, a gather path and the probes between them. The
    // key packs those four, the row in its lowest bit.
    int sampleKey(const Instr& in) const;
    llvm::Function* sampler(int op, int image, const bool want[4], bool uniformY);
    llvm::StructType* imageBlockType();
    // Where the shared functions find an image's values: a block filled once
    // at the start of the function.
    llvm::Value* imageBlock(int image);
    llvm::Value* convertIn(Elem e, llvm::Value* v);
    void storeOutput(llvm::Value* row, llvm::Value* x, llvm::Value* count);

    const Code& code_;
    std::vector<int> inputFormats_;
    int outputFormat_;
    const int W;
    llvm::LLVMContext& ctx_;
    llvm::Module& m_;
    llvm::IRBuilder<> b_;
    llvm::Type *i1, *i8, *i16, *i32, *i64, *f32;
    llvm::FixedVectorType *vI, *vF, *vB, *vL;
    llvm::PointerType* i8p;
    const Specialised specialised_;

    llvm::Function* fn_ = nullptr;
    std::vector<llvm::AllocaInst*> regs_;
    // Registers that hold one value in every lane all through the program
    // (parameters, loop counters, weights, a row's y): kept as scalars, so
    // that their arithmetic runs once per chunk step and not per lane.
    std::vector<char> uniform_;
    std::vector<Group> groups_;
    std::vector<llvm::BasicBlock*> blocks_;
    llvm::BasicBlock* storeBlock_ = nullptr;
    llvm::Value* uniforms_ = nullptr;
    struct ImageValues {
        llvm::Value *pixels, *rowBytes, *w, *h, *wi, *hi, *ox, *oy, *isx, *isy;
        llvm::Value *runEndX, *hS; // scalars: the last start of a run inside a row, the height
    };
    std::vector<ImageValues> images_;
    std::map<int, int> sampleSites_; // by sampleKey without its row bit
    std::map<int, llvm::Function*> samplers_; // by sampleKey
    std::vector<llvm::Value*> imageBlocks_;
    llvm::StructType* imageBlockType_ = nullptr;
    std::map<std::string, llvm::Function*> routines_;
    std::vector<llvm::AllocaInst*> laneSlots_; // arguments and result of the routines over lanes
};

llvm::Value* Lowering::getI(int r) {
    checkReg(r);
    if (Group* g = groupOf(r); g && !g->fromUniforms) {
        llvm::Value* p = b_.CreateConstInBoundsGEP2_32(g->storage->getAllocatedType(), g->storage, 0, r - g->base);
        return b_.CreateAlignedLoad(vI, p, llvm::Align(4));
    }
    if (uniform_[r])
        return b_.CreateVectorSplat(W, b_.CreateAlignedLoad(i32, regs_[r], llvm::Align(4)));
    return b_.CreateAlignedLoad(vI, regs_[r], llvm::Align(4));
}

void Lowering::setI(int r, llvm::Value* v) {
    checkReg(r);
    // registers of a uniform table are written only by the start of a chunk
    if (Group* g = groupOf(r); g && !g->fromUniforms) {
        llvm::Value* p = b_.CreateConstInBoundsGEP2_32(g->storage->getAllocatedType(), g->storage, 0, r - g->base);
        b_.CreateAlignedStore(v, p, llvm::Align(4));
        return;
    }
    if (uniform_[r]) {
        std::map<llvm::Value*, llvm::Value*> done;
        llvm::Value* s = scalarAt0(v, done);
        if (!s)
            s = b_.CreateExtractElement(v, std::uint64_t(0));
        b_.CreateAlignedStore(s, regs_[r], llvm::Align(4));
        return;
    }
    b_.CreateAlignedStore(v, regs_[r], llvm::Align(4));
}

// The largest value a clamped index register can hold at instruction
// `before`: the compiler makes it with IDXCLAMP, plus IADD for nested indices,
// just before its use.
int Lowering::maxIndex(int reg, int before, int depth) {
    if (depth > 16)
        throw Unsupported("index too deep");
    for (int j = before - 1; j >= 0; --j) {
        const Instr& in = code_.ins[j];
        if (in.op == OP_JMP || in.op == OP_JNONE || in.op == OP_END || in.op == OP_SCATTER)
            continue;
        if (in.op == OP_SAMPLEN || in.op == OP_SAMPLEL) {
            if (reg >= in.d && reg < in.d + in.n)
                break;
            continue;
        }
        if (in.d != reg)
            continue;
        if (in.op == OP_IDXCLAMP)
            return std::max(0, in.b - 1) * in.c;
        if (in.op == OP_IADD && in.a != in.b)
            return maxIndex(in.a, j, depth + 1) + maxIndex(in.b, j, depth + 1);
        break;
    }
    throw Unsupported("lane-dependent index of unknown range");
}

void Lowering::findGroups() {
    // intervals of registers reached by lane-dependent indices, merged
    std::vector<std::pair<int, int>> spans;
    for (std::size_t i = 0; i < code_.ins.size(); ++i) {
        const Instr& in = code_.ins[i];
        if (in.op != OP_GATHER && in.op != OP_SCATTER)
            continue;
        const int base = in.op == OP_GATHER ? in.a : in.d;
        const int top = base + maxIndex(in.b, static_cast<int>(i), 0);
        if (base < 0 || top >= code_.nRegs)
            throw Unsupported("indexed registers out of range");
        spans.push_back({base, top + 1});
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& s : spans) {
        if (!groups_.empty() && s.first < groups_.back().base + groups_.back().size) {
            Group& g = groups_.back();
            g.size = std::max(g.size, s.second - g.base);
        } else {
            Group g;
            g.base = s.first;
            g.size = s.second - s.first;
            groups_.push_back(g);
        }
    }
    // read-only runs of consecutive uniforms are read from the table itself
    std::map<int, int> preload(code_.preloads.begin(), code_.preloads.end());
    std::vector<char> written(code_.nRegs, 0);
    for (const Instr& in : code_.ins) {
        if (in.op == OP_SCATTER) {
            for (Group& g : groups_)
                if (in.d >= g.base && in.d < g.base + g.size)
                    for (int k = 0; k < g.size; ++k)
                        written[g.base + k] = 1;
        } else if (in.op == OP_SAMPLEN || in.op == OP_SAMPLEL) {
            for (int k = 0; k < in.n; ++k)
                if (in.d + k >= 0 && in.d + k < code_.nRegs)
                    written[in.d + k] = 1;
        } else if (in.op != OP_END && in.op != OP_JMP && in.op != OP_JNONE && in.d >= 0 && in.d < code_.nRegs) {
            written[in.d] = 1;
        }
    }
    written[MASK_SLOT] = 1;
    for (int k = 0; k < 2; ++k)
        if (code_.outCoordSlot >= 0)
            written[code_.outCoordSlot + k] = 1;
    for (Group& g : groups_) {
        auto first = preload.find(g.base);
        bool ok = first != preload.end();
        for (int k = 0; ok && k < g.size; ++k) {
            auto it = preload.find(g.base + k);
            ok = it != preload.end() && it->second == first->second + k && !written[g.base + k];
        }
        if (ok) {
            g.fromUniforms = true;
            g.uniform = first->second;
        }
    }
}

static bool isComparison(int op) {
    return (op >= OP_FLT && op <= OP_FNE) || (op >= OP_ILT && op <= OP_INE);
}

// The operands (1: a, 2: b, 4: c) an operation reads lane by lane and
// writes to d alone, or -1 for any other (samples, indexed reads, regions,
// operations this list does not know).
static int laneOperands(const Instr& in) {
    if (isComparison(in.op))
        return (in.n & kMaskedCompare) ? 7 : 3;
    switch (in.op) {
    case OP_ZERO:
        return 0;
    case OP_MOV:
    case OP_FNEG:
    case OP_FABS:
    case OP_FSIGN:
    case OP_FFLOOR:
    case OP_FCEIL:
    case OP_FFRACT:
    case OP_FSQRT:
    case OP_FRSQRT:
    case OP_FSIN:
    case OP_FCOS:
    case OP_FTAN:
    case OP_FASIN:
    case OP_FACOS:
    case OP_FATAN:
    case OP_FEXP:
    case OP_FEXP2:
    case OP_FLOG:
    case OP_FLOG2:
    case OP_INEG:
    case OP_IABS:
    case OP_ISIGN:
    case OP_NOT:
    case OP_ITOF:
    case OP_FTOI:
    case OP_BTOF:
    case OP_BTOI:
    case OP_FTOB:
    case OP_ITOB:
    case OP_IDXCLAMP:
        return 1;
    case OP_FADD:
    case OP_FSUB:
    case OP_FMUL:
    case OP_FDIV:
    case OP_FMIN:
    case OP_FMAX:
    case OP_FMOD:
    case OP_FATAN2:
    case OP_FPOW:
    case OP_FSTEP:
    case OP_IADD:
    case OP_ISUB:
    case OP_IMUL:
    case OP_IDIV:
    case OP_IMIN:
    case OP_IMAX:
    case OP_AND:
    case OP_OR:
    case OP_ANDN:
        return 3;
    case OP_SEL:
    case OP_FMAD:
    case OP_FCLAMP:
    case OP_FMIX:
    case OP_FSMOOTH:
        return 7;
    default:
        return -1;
    }
}

// How many registers an instruction writes from d on: a lane-dependent
// index reaches any register of its group, so a scatter counts all from d.
static int writtenCount(const Instr& in, int nRegs) {
    if (in.op == OP_SCATTER)
        return nRegs;
    const OpInfo* info = opInfo(in.op);
    if (!info)
        return 4;
    switch (info->uniformity) {
    case OpUniformity::None:
        return 0;
    case OpUniformity::Region:
        return 4;
    case OpUniformity::Varying:
        return info->kinds[0] == 's' ? in.n : 1;
    default:
        return 1;
    }
}

// The preloaded registers no instruction writes, by the uniform each holds
// all through the program; `count` tells how many registers an instruction
// writes from d on (the chunk writes the mask and the pixel's coordinates).
static std::map<int, int> fixedPreloads(const Code& code, const std::function<int(const Instr&)>& count) {
    std::vector<char> written(code.nRegs, 0);
    auto write = [&](int from, int to) {
        for (int r = std::max(0, from); r < std::min(to, code.nRegs); ++r)
            written[r] = 1;
    };
    for (const Instr& in : code.ins)
        write(in.d, in.d + count(in));
    write(MASK_SLOT, MASK_SLOT + 1);
    if (code.outCoordSlot >= 0)
        write(code.outCoordSlot, code.outCoordSlot + 2);
    std::map<int, int> fixed;
    for (const auto& pl : code.preloads)
        if (pl.first >= 0 && pl.first < code.nRegs && !written[pl.first] && pl.second >= 0 &&
            pl.second < static_cast<int>(code.uniformInit.size()))
            fixed[pl.first] = pl.second;
    return fixed;
}

// Every instruction runs on all lanes (control flow branches on whole
// vectors, masks are data), so a register whose every write is lane-by-lane
// arithmetic of such registers holds the same value in all lanes: a fixed
// point that starts from all registers and drops those written otherwise.
void Lowering::findUniform() {
    uniform_.assign(code_.nRegs, 1);
    bool changed = false;
    auto drop = [&](int r) {
        if (r >= 0 && r < code_.nRegs && uniform_[r]) {
            uniform_[r] = 0;
            changed = true;
        }
    };
    for (int r = 0; r < code_.nRegs; ++r)
        if (groupOf(r))
            drop(r);
    drop(MASK_SLOT);
    drop(code_.outCoordSlot); // x varies along the chunk; y is the row's
    auto uniformAt = [&](int r) { return r < 0 || r >= code_.nRegs || uniform_[r]; };
    do {
        changed = false;
        for (const Instr& in : code_.ins) {
            if (in.op == OP_END || in.op == OP_JMP || in.op == OP_JNONE || in.op == OP_SCATTER)
                continue;
            const int reads = laneOperands(in);
            if (reads < 0) {
                for (int k = 0; k < std::max<int>(4, in.n); ++k)
                    drop(in.d + k);
            } else if (((reads & 1) && !uniformAt(in.a)) || ((reads & 2) && !uniformAt(in.b)) ||
                       ((reads & 4) && !uniformAt(in.c))) {
                drop(in.d);
            }
        }
    } while (changed);
}

llvm::Value* Lowering::scalarAt0(llvm::Value* v, std::map<llvm::Value*, llvm::Value*>& done, int depth) {
    auto* vt = llvm::dyn_cast<llvm::FixedVectorType>(v->getType());
    if (!vt || depth > 64)
        return nullptr;
    if (auto it = done.find(v); it != done.end())
        return it->second;
    llvm::Type* et = vt->getElementType();
    llvm::Value* r = nullptr;
    auto at0 = [&](llvm::Value* x) { return scalarAt0(x, done, depth + 1); };
    if (auto* c = llvm::dyn_cast<llvm::Constant>(v)) {
        r = c->getAggregateElement(0u);
    } else if (auto* ie = llvm::dyn_cast<llvm::InsertElementInst>(v)) {
        auto* idx = llvm::dyn_cast<llvm::ConstantInt>(ie->getOperand(2));
        if (idx)
            r = idx->isZero() ? ie->getOperand(1) : at0(ie->getOperand(0));
    } else if (auto* sv = llvm::dyn_cast<llvm::ShuffleVectorInst>(v)) {
        const int m = sv->getMaskValue(0);
        const int n = static_cast<int>(llvm::cast<llvm::FixedVectorType>(sv->getOperand(0)->getType())->getNumElements());
        if (m >= 0 && m < n)
            r = m == 0 ? at0(sv->getOperand(0)) : nullptr;
        else if (m == n)
            r = at0(sv->getOperand(1));
    } else if (auto* bo = llvm::dyn_cast<llvm::BinaryOperator>(v)) {
        llvm::Value* a = at0(bo->getOperand(0));
        llvm::Value* b = a ? at0(bo->getOperand(1)) : nullptr;
        if (a && b)
            r = b_.CreateBinOp(bo->getOpcode(), a, b);
    } else if (auto* uo = llvm::dyn_cast<llvm::UnaryOperator>(v)) {
        if (llvm::Value* a = at0(uo->getOperand(0)))
            r = b_.CreateUnOp(uo->getOpcode(), a);
    } else if (auto* cmp = llvm::dyn_cast<llvm::CmpInst>(v)) {
        llvm::Value* a = at0(cmp->getOperand(0));
        llvm::Value* b = a ? at0(cmp->getOperand(1)) : nullptr;
        if (a && b)
            r = cmp->isFPPredicate() ? b_.CreateFCmp(cmp->getPredicate(), a, b) : b_.CreateICmp(cmp->getPredicate(), a, b);
    } else if (auto* se = llvm::dyn_cast<llvm::SelectInst>(v)) {
        llvm::Value* c = at0(se->getCondition());
        llvm::Value* a = c ? at0(se->getTrueValue()) : nullptr;
        llvm::Value* b = a ? at0(se->getFalseValue()) : nullptr;
        if (c && a && b)
            r = b_.CreateSelect(c, a, b);
    } else if (auto* ca = llvm::dyn_cast<llvm::CastInst>(v)) {
        auto* from = llvm::dyn_cast<llvm::FixedVectorType>(ca->getOperand(0)->getType());
        if (from && from->getNumElements() == vt->getNumElements())
            if (llvm::Value* a = at0(ca->getOperand(0)))
                r = b_.CreateCast(ca->getOpcode(), a, et);
    } else if (auto* ii = llvm::dyn_cast<llvm::IntrinsicInst>(v)) {
        const llvm::Intrinsic::ID id = ii->getIntrinsicID();
        std::vector<llvm::Value*> args;
        bool ok = true;
        for (llvm::Value* a : ii->args()) {
            args.push_back(at0(a));
            ok = ok && args.back();
        }
        if (ok) {
            switch (id) {
            case llvm::Intrinsic::floor:
            case llvm::Intrinsic::sqrt:
            case llvm::Intrinsic::fabs:
            case llvm::Intrinsic::maxnum:
            case llvm::Intrinsic::minnum:
                r = b_.CreateIntrinsic(id, {et}, args);
                break;
            default:
                break;
            }
        }
    }
    done[v] = r;
    return r;
}

llvm::Value* Lowering::laneIndices() {
    std::vector<llvm::Constant*> c;
    for (int l = 0; l < W; ++l)
        c.push_back(llvm::ConstantInt::get(i32, l));
    return llvm::ConstantVector::get(c);
}

// Lane l of a chunk computes pixel pixelOf(l) of it: with q = lanes / 4,
// lane 4k + j holds pixel q j + k. Four vectors of pixels then become four
// vectors of components (and back) with shuffles inside each 128-bit part,
// which cost a third of an exact transpose. Every operation is lane by lane,
// so the order changes no result.
static int pixelOf(int lane, int lanes) {
    return (lanes / 4) * (lane % 4) + lane / 4;
}

llvm::Value* Lowering::pixelOfLane(bool asFloat) {
    std::vector<llvm::Constant*> c;
    for (int l = 0; l < W; ++l)
        c.push_back(asFloat ? llvm::ConstantFP::get(f32, float(pixelOf(l, W)))
                            : static_cast<llvm::Constant*>(llvm::ConstantInt::get(i32, pixelOf(l, W))));
    return llvm::ConstantVector::get(c);
}

void Lowering::transpose4(llvm::Value* v[4]) {
    // per 128-bit part: unpack low/high of 32-bit, then of 64-bit elements
    std::vector<int> lo32, hi32, lo64, hi64;
    for (int part = 0; part < W / 4; ++part) {
        const int o = 4 * part;
        for (int k : {0, W, 1, W + 1})
            lo32.push_back(o + k);
        for (int k : {2, W + 2, 3, W + 3})
            hi32.push_back(o + k);
        for (int k : {0, 1, W, W + 1})
            lo64.push_back(o + k);
        for (int k : {2, 3, W + 2, W + 3})
            hi64.push_back(o + k);
    }
    llvm::Value* t0 = b_.CreateShuffleVector(v[0], v[1], lo32);
    llvm::Value* t1 = b_.CreateShuffleVector(v[0], v[1], hi32);
    llvm::Value* t2 = b_.CreateShuffleVector(v[2], v[3], lo32);
    llvm::Value* t3 = b_.CreateShuffleVector(v[2], v[3], hi32);
    v[0] = b_.CreateShuffleVector(t0, t2, lo64);
    v[1] = b_.CreateShuffleVector(t0, t2, hi64);
    v[2] = b_.CreateShuffleVector(t1, t3, lo64);
    v[3] = b_.CreateShuffleVector(t1, t3, hi64);
}

llvm::Value* Lowering::loadField(llvm::Value* base, std::size_t offset, llvm::Type* t) {
    llvm::Value* p = b_.CreateConstInBoundsGEP1_64(i8, base, offset);
    return b_.CreateAlignedLoad(t, b_.CreateBitCast(p, t->getPointerTo()), llvm::Align(4));
}

llvm::Value* Lowering::routine(const char* name, std::initializer_list<llvm::Value*> args, llvm::Type* resultType) {
    // the same value in every lane: one scalar call, which the loop passes can hoist
    std::map<llvm::Value*, llvm::Value*> done;
    std::vector<llvm::Value*> scalars;
    for (llvm::Value* v : args)
        if (llvm::Value* s = scalarAt0(v, done))
            scalars.push_back(s);
    if (scalars.size() == args.size())
        return b_.CreateVectorSplat(W, b_.CreateCall(routines_.at(name), scalars));
    // else one call over the lanes, through slots of the entry block
    while (laneSlots_.size() < args.size() + 1) {
        llvm::IRBuilder<> entry(&fn_->getEntryBlock(), fn_->getEntryBlock().begin());
        llvm::AllocaInst* slot = entry.CreateAlloca(vI, nullptr, "lanes");
        slot->setAlignment(llvm::Align(64));
        laneSlots_.push_back(slot);
    }
    std::vector<llvm::Value*> pointers;
    std::size_t k = 0;
    for (llvm::Value* v : args) {
        b_.CreateAlignedStore(b_.CreateBitCast(v, vI), laneSlots_[k], llvm::Align(64));
        pointers.push_back(b_.CreateBitCast(laneSlots_[k++], i8p));
    }
    if (pointers.size() < 2)
        pointers.push_back(llvm::ConstantPointerNull::get(i8p));
    llvm::AllocaInst* result = laneSlots_[args.size()];
    pointers.push_back(b_.CreateBitCast(result, i8p));
    pointers.push_back(b_.getInt32(W));
    b_.CreateCall(routines_.at(std::string(name) + ".v"), pointers);
    llvm::Value* r = b_.CreateAlignedLoad(vI, result, llvm::Align(64));
    return resultType == f32 ? b_.CreateBitCast(r, vF) : r;
}

// Vectors of one element type joined end to end.
llvm::Value* Lowering::concat(std::vector<llvm::Value*> parts) {
    while (parts.size() > 1) {
        std::vector<llvm::Value*> next;
        for (std::size_t i = 0; i < parts.size(); i += 2) {
            if (i + 1 == parts.size()) {
                next.push_back(parts[i]);
                break;
            }
            const int na = static_cast<int>(llvm::cast<llvm::FixedVectorType>(parts[i]->getType())->getNumElements());
            const int nb = static_cast<int>(llvm::cast<llvm::FixedVectorType>(parts[i + 1]->getType())->getNumElements());
            llvm::Value* a = parts[i];
            llvm::Value* b = parts[i + 1];
            // shufflevector wants equal operand widths
            if (nb < na) {
                std::vector<int> pad;
                for (int k = 0; k < na; ++k)
                    pad.push_back(k < nb ? k : -1);
                b = b_.CreateShuffleVector(b, pad);
            }
            std::vector<int> idx;
            for (int k = 0; k < na; ++k)
                idx.push_back(k);
            for (int k = 0; k < nb; ++k)
                idx.push_back(na + k);
            next.push_back(b_.CreateShuffleVector(a, b, idx));
        }
        parts.swap(next);
    }
    return parts[0];
}

llvm::Value* Lowering::convertIn(Elem e, llvm::Value* v) {
    switch (e) {
    case Elem::U8:
        return b_.CreateFMul(b_.CreateUIToFP(v, vF), splatF(1.0f / 255.0f));
    case Elem::U16:
        return b_.CreateFMul(b_.CreateUIToFP(v, vF), splatF(1.0f / 65535.0f));
    case Elem::F32:
        return b_.CreateBitCast(v, vF);
    default:
        return routine("tansic.h2f", {b_.CreateZExt(v, vI)}, f32);
    }
}

// The stored components the asked-for components come from.
static void storedNeeded(const Format& f, const bool want[4], bool needStored[4]) {
    for (int s = 0; s < 4; ++s)
        needStored[s] = false;
    for (int c = 0; c < 4; ++c)
        if (want[c] && f.from[c] >= 0)
            needStored[f.from[c]] = true;
}

// The components asked for from the stored ones; a component the format does
// not store reads as its alpha default (zero outside the image).
void Lowering::assemble(const Format& f, const bool want[4], llvm::Value* const stored[4], llvm::Value* inside,
                        llvm::Value* out[4]) {
    for (int c = 0; c < 4; ++c) {
        if (!want[c])
            continue;
        if (f.from[c] < 0)
            out[c] = inside ? sel(inside, splatF(f.alpha), splatF(0.0f)) : splatF(f.alpha);
        else
            out[c] = stored[f.from[c]];
    }
}

// A run: lane l reads x0 + pixelOf(l) of row y0, with x0 >= 0, the last
// pixel inside the row and 0 <= y0 < h (the coordinates are whole numbers;
// a NaN fails every comparison). Lane 0 reads pixel 0 of the chunk.
Lowering::Probe Lowering::probe(int image, llvm::Value* fx, llvm::Value* fy) {
    const ImageValues& im = images_[image];
    Probe p;
    p.fx = fx;
    p.fy = fy;
    llvm::Value* x0 = b_.CreateExtractElement(fx, std::uint64_t(0));
    llvm::Value* lanes = b_.CreateFCmpOEQ(fx, b_.CreateFAdd(b_.CreateVectorSplat(W, x0), pixelOfLane(true)));
    // a row the same in all lanes (a uniform y) needs no comparison lane by lane
    std::map<llvm::Value*, llvm::Value*> done;
    llvm::Value* y0 = scalarAt0(fy, done);
    if (y0) {
        p.fy = b_.CreateVectorSplat(W, y0);
    } else {
        y0 = b_.CreateExtractElement(fy, std::uint64_t(0));
        lanes = b_.CreateAnd(lanes, b_.CreateFCmpOEQ(fy, b_.CreateVectorSplat(W, y0)));
    }
    llvm::Value* inside = b_.CreateAnd(
        b_.CreateAnd(b_.CreateFCmpOGE(x0, llvm::ConstantFP::get(f32, 0.0f)), b_.CreateFCmpOLE(x0, im.runEndX)),
        b_.CreateAnd(b_.CreateFCmpOGE(y0, llvm::ConstantFP::get(f32, 0.0f)), b_.CreateFCmpOLT(y0, im.hS)));
    p.run = b_.CreateAnd(inside, all(lanes));
    return p;
}

void Lowering::insideAt(int image, const Probe& p, llvm::Value*& inb, llvm::Value*& ix, llvm::Value*& iy) {
    const ImageValues& im = images_[image];
    inb = b_.CreateAnd(b_.CreateAnd(b_.CreateFCmpOGE(p.fx, splatF(0.0f)), b_.CreateFCmpOLT(p.fx, im.w)),
                       b_.CreateAnd(b_.CreateFCmpOGE(p.fy, splatF(0.0f)), b_.CreateFCmpOLT(p.fy, im.h)));
    ix = b_.CreateFPToSI(sel(inb, p.fx, splatF(0.0f)), vI);
    iy = b_.CreateFPToSI(sel(inb, p.fy, splatF(0.0f)), vI);
}

// gathered pixel by pixel, lanes outside the image masked off
void Lowering::gatherAt(int image, const Probe& pr, const bool want[4], llvm::Value* out[4]) {
    const Format f = formatOf(inputFormats_[image]);
    const ImageValues& im = images_[image];
    llvm::Type* et = f.elem == Elem::U8 ? i8 : (f.elem == Elem::F32 ? i32 : i16);
    bool needStored[4];
    storedNeeded(f, want, needStored);
    llvm::Value *inb, *ix, *iy;
    insideAt(image, pr, inb, ix, iy);
    // Offsets from the image's first byte: in 32 bits when every image of
    // the run spans less than 2 GiB, which gathers take as they are (one
    // gather of a vector instead of two halves, and half the arithmetic).
    llvm::Value* off;
    if (specialised_.wideImages)
        off = b_.CreateAdd(b_.CreateMul(b_.CreateSExt(iy, vL), b_.CreateVectorSplat(W, im.rowBytes)),
                           b_.CreateMul(b_.CreateSExt(ix, vL), b_.CreateVectorSplat(W, b_.getInt64(f.bpp))));
    else
        off = b_.CreateSExt(b_.CreateAdd(b_.CreateMul(iy, b_.CreateVectorSplat(W, b_.CreateTrunc(im.rowBytes, i32))),
                                         b_.CreateMul(ix, splatI(f.bpp))),
                            vL);
    llvm::Value* ptrs = b_.CreateGEP(i8, im.pixels, off);
    llvm::Value* stored[4] = {nullptr, nullptr, nullptr, nullptr};
    if (f.elem == Elem::U8 && f.bpp == 4) {
        // one 32-bit read per pixel
        llvm::Value* p = b_.CreateBitCast(ptrs, llvm::FixedVectorType::get(i32->getPointerTo(), W));
        llvm::Value* px = b_.CreateMaskedGather(vI, p, llvm::Align(1), inb, splatI(0));
        for (int s = 0; s < 4; ++s)
            if (needStored[s])
                stored[s] = convertIn(Elem::U8, b_.CreateAnd(b_.CreateLShr(px, splatI(8 * s)), splatI(255)));
    } else {
        const int size = f.elem == Elem::U8 ? 1 : (f.elem == Elem::F32 ? 4 : 2);
        for (int s = 0; s < f.stored; ++s) {
            if (!needStored[s])
                continue;
            // a component's base, then the offsets: the form a gather takes
            llvm::Value* ps =
                s ? b_.CreateGEP(i8, b_.CreateGEP(i8, im.pixels, b_.getInt64(std::uint64_t(s) * size)), off) : ptrs;
            ps = b_.CreateBitCast(ps, llvm::FixedVectorType::get(et->getPointerTo(), W));
            llvm::Type* vt = llvm::FixedVectorType::get(et, W);
            llvm::Value* v = b_.CreateMaskedGather(vt, ps, llvm::Align(size), inb, llvm::Constant::getNullValue(vt));
            if (f.elem != Elem::F32)
                v = b_.CreateZExt(v, vI);
            stored[s] = convertIn(f.elem, v);
            if (f.elem == Elem::F16)
                stored[s] = sel(inb, stored[s], splatF(0.0f));
        }
    }
    assemble(f, want, stored, inb, out);
}

// the lanes read consecutive pixels of one row inside the image: one load
void Lowering::loadRun(int image, const Probe& pr, const bool want[4], llvm::Value* out[4]) {
    const Format f = formatOf(inputFormats_[image]);
    const ImageValues& im = images_[image];
    llvm::Type* et = f.elem == Elem::U8 ? i8 : (f.elem == Elem::F32 ? i32 : i16);
    bool needStored[4];
    storedNeeded(f, want, needStored);
    llvm::Value* ix0 = b_.CreateFPToSI(b_.CreateExtractElement(pr.fx, std::uint64_t(0)), i64);
    llvm::Value* iy0 = b_.CreateFPToSI(b_.CreateExtractElement(pr.fy, std::uint64_t(0)), i64);
    llvm::Value* off = b_.CreateAdd(b_.CreateMul(iy0, im.rowBytes), b_.CreateMul(ix0, b_.getInt64(f.bpp)));
    llvm::Value* p = b_.CreateGEP(i8, im.pixels, off);
    llvm::Value* stored[4] = {nullptr, nullptr, nullptr, nullptr};
    if (f.elem == Elem::F32 && f.stored == 4) {
        // four loads of a vector each, components apart by shuffles inside 128-bit parts
        llvm::Value* parts[4];
        for (int k = 0; k < 4; ++k) {
            llvm::Value* at = b_.CreateGEP(i8, p, b_.getInt64(std::uint64_t(k) * 4 * W));
            parts[k] = b_.CreateAlignedLoad(vI, b_.CreateBitCast(at, vI->getPointerTo()), llvm::Align(4));
        }
        transpose4(parts);
        for (int s = 0; s < 4; ++s)
            if (needStored[s])
                stored[s] = convertIn(f.elem, parts[s]);
        assemble(f, want, stored, nullptr, out);
        return;
    }
    llvm::Type* vt = llvm::FixedVectorType::get(et, W * f.stored);
    llvm::Value* all = b_.CreateAlignedLoad(vt, b_.CreateBitCast(p, vt->getPointerTo()), llvm::Align(1));
    for (int s = 0; s < f.stored; ++s) {
        if (!needStored[s])
            continue;
        std::vector<int> idx;
        for (int l = 0; l < W; ++l)
            idx.push_back(pixelOf(l, W) * f.stored + s);
        llvm::Value* v = b_.CreateShuffleVector(all, idx);
        if (f.elem != Elem::F32)
            v = b_.CreateZExt(v, vI);
        stored[s] = convertIn(f.elem, v);
    }
    assemble(f, want, stored, nullptr, out);
}

void Lowering::fetch(int image, llvm::Value* fx, llvm::Value* fy, const bool want[4], llvm::Value* out[4],
                     bool tryRun) {
    const Probe pr = probe(image, fx, fy);
    if (!tryRun) {
        gatherAt(image, pr, want, out);
        return;
    }
    // the usual case: the lanes read consecutive pixels of one row inside the image
    llvm::BasicBlock* fast = llvm::BasicBlock::Create(ctx_, "run", fn_);
    llvm::BasicBlock* slow = llvm::BasicBlock::Create(ctx_, "scattered", fn_);
    llvm::BasicBlock* join = llvm::BasicBlock::Create(ctx_, "sampled", fn_);
    b_.CreateCondBr(pr.run, fast, slow);

    b_.SetInsertPoint(fast);
    llvm::Value* fastOut[4] = {nullptr, nullptr, nullptr, nullptr};
    loadRun(image, pr, want, fastOut);
    llvm::BasicBlock* fastEnd = b_.GetInsertBlock();
    b_.CreateBr(join);

    b_.SetInsertPoint(slow);
    llvm::Value* slowOut[4] = {nullptr, nullptr, nullptr, nullptr};
    gatherAt(image, pr, want, slowOut);
    llvm::BasicBlock* slowEnd = b_.GetInsertBlock();
    b_.CreateBr(join);

    b_.SetInsertPoint(join);
    for (int c = 0; c < 4; ++c) {
        if (!want[c])
            continue;
        llvm::PHINode* phi = b_.CreatePHI(vF, 2);
        phi->addIncoming(fastOut[c], fastEnd);
        phi->addIncoming(slowOut[c], slowEnd);
        out[c] = phi;
    }
}

void Lowering::fetchLinear(int image, llvm::Value* const fx[2], llvm::Value* const fy[2], const bool want[4],
                           bool tryRun, llvm::Value* out[4][4]) {
    // corners in the order x0 y0, x1 y0, x0 y1, x1 y1
    Probe pr[4];
    for (int k = 0; k < 4; ++k)
        pr[k] = probe(image, fx[k & 1], fy[k >> 1]);
    if (!tryRun) {
        for (int k = 0; k < 4; ++k)
            gatherAt(image, pr[k], want, out[k]);
        return;
    }
    llvm::Value* run = b_.CreateAnd(b_.CreateAnd(pr[0].run, pr[1].run), b_.CreateAnd(pr[2].run, pr[3].run));
    // at pixel centres most lanes of a row sit inside: one branch for the four
    llvm::BasicBlock* fast = llvm::BasicBlock::Create(ctx_, "linear.run", fn_);
    llvm::BasicBlock* slow = llvm::BasicBlock::Create(ctx_, "linear.scattered", fn_);
    llvm::BasicBlock* join = llvm::BasicBlock::Create(ctx_, "linear.sampled", fn_);
    b_.CreateCondBr(run, fast, slow);

    b_.SetInsertPoint(fast);
    llvm::Value* fastOut[4][4] = {};
    for (int k = 0; k < 4; ++k)
        loadRun(image, pr[k], want, fastOut[k]);
    llvm::BasicBlock* fastEnd = b_.GetInsertBlock();
    b_.CreateBr(join);

    b_.SetInsertPoint(slow);
    llvm::Value* slowOut[4][4] = {};
    for (int k = 0; k < 4; ++k)
        gatherAt(image, pr[k], want, slowOut[k]);
    llvm::BasicBlock* slowEnd = b_.GetInsertBlock();
    b_.CreateBr(join);

    b_.SetInsertPoint(join);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c) {
            if (!want[c])
                continue;
            llvm::PHINode* phi = b_.CreatePHI(vF, 2);
            phi->addIncoming(fastOut[k][c], fastEnd);
            phi->addIncoming(slowOut[k][c], slowEnd);
            out[k][c] = phi;
        }
}

void Lowering::sampleAt(int op, int image, const bool want[4], llvm::Value* px, llvm::Value* py,
                        llvm::Value* result[4], bool tryRun) {
    const ImageValues& im = images_[image];
    if (op == OP_SAMPLEN) {
        llvm::Value* fx = b_.CreateFSub(floorV(b_.CreateFMul(px, im.isx)), im.ox);
        llvm::Value* fy = b_.CreateFSub(floorV(b_.CreateFMul(py, im.isy)), im.oy);
        fetch(image, fx, fy, want, result, tryRun);
        return;
    }
    llvm::Value* qx = b_.CreateFSub(b_.CreateFMul(px, im.isx), splatF(0.5f));
    llvm::Value* qy = b_.CreateFSub(b_.CreateFMul(py, im.isy), splatF(0.5f));
    llvm::Value* x0 = floorV(qx);
    llvm::Value* y0 = floorV(qy);
    llvm::Value* tx = b_.CreateFSub(qx, x0);
    llvm::Value* ty = b_.CreateFSub(qy, y0);
    llvm::Value* gx = b_.CreateFSub(x0, im.ox);
    llvm::Value* gy = b_.CreateFSub(y0, im.oy);
    llvm::Value* gx1 = b_.CreateFAdd(gx, splatF(1.0f));
    llvm::Value* gy1 = b_.CreateFAdd(gy, splatF(1.0f));
    llvm::Value* corners[4][4] = {};
    llvm::Value* const xs[2] = {gx, gx1};
    llvm::Value* const ys[2] = {gy, gy1};
    fetchLinear(image, xs, ys, want, tryRun, corners);
    llvm::Value* const* a = corners[0];
    llvm::Value* const* bb = corners[1];
    llvm::Value* const* c = corners[2];
    llvm::Value* const* d = corners[3];
    for (int k = 0; k < 4; ++k) {
        if (!want[k])
            continue;
        llvm::Value* lo = b_.CreateFAdd(a[k], b_.CreateFMul(b_.CreateFSub(bb[k], a[k]), tx));
        llvm::Value* hi = b_.CreateFAdd(c[k], b_.CreateFMul(b_.CreateFSub(d[k], c[k]), tx));
        result[k] = b_.CreateFAdd(lo, b_.CreateFMul(b_.CreateFSub(hi, lo), ty));
    }
}

// Alike sites from which a sample goes out of line. A call costs its site
// about what the sample itself costs (the caller's vector registers, the
// image's values reloaded, the probes no longer hoisted): a blur's loop of
// three sites ran 1.6 times as long shared, so three stay inline. Four
// linear sites (four pixels each) shared halve the code generator's time
// for 1.3 to 1.4 times their run time. A nearest site is a quarter of that
// code and sharing doubled a five-tap box's run time to save a fifth of its
// compile time: nearest sites go out of line only in number. Sharing only
// the gathers saved a sixth of the compile time.
constexpr int kShareLinearFrom = 4;
constexpr int kShareNearestFrom = 8;

static int samplerKey(int op, int image, const bool want[4], bool uniformY) {
    int mask = 0;
    for (int c = 0; c < 4; ++c)
        mask |= want[c] ? 1 << c : 0;
    return ((image * 2 + (op == OP_SAMPLEL ? 1 : 0)) * 16 + mask) * 2 + (uniformY ? 1 : 0);
}

int Lowering::sampleKey(const Instr& in) const {
    bool want[4] = {false, false, false, false};
    for (int k = 0; k < in.n; ++k)
        want[channelComponent(in.n, k)] = true;
    // a uniform register reads as a splat, which the probe sees through
    const bool uniformY = in.b >= 0 && in.b < code_.nRegs && uniform_[in.b];
    return samplerKey(in.op, in.c, want, uniformY);
}

llvm::StructType* Lowering::imageBlockType() {
    // pixels, row bytes; width, height, offsets, inverse pixel sizes, run end, height (floats)
    if (!imageBlockType_) {
        std::vector<llvm::Type*> fields = {i8p, i64};
        fields.insert(fields.end(), 8, f32);
        imageBlockType_ = llvm::StructType::get(ctx_, fields);
    }
    return imageBlockType_;
}

llvm::Value* Lowering::imageBlock(int image) {
    if (imageBlocks_.size() < images_.size())
        imageBlocks_.resize(images_.size(), nullptr);
    if (imageBlocks_[image])
        return imageBlocks_[image];
    // the image's values are made in the entry block: filled there, once
    llvm::IRBuilder<> e(fn_->getEntryBlock().getTerminator());
    llvm::StructType* t = imageBlockType();
    llvm::AllocaInst* block = e.CreateAlloca(t, nullptr, "image" + std::to_string(image));
    const ImageValues& im = images_[image];
    llvm::Value* const fields[] = {im.pixels,
                                   im.rowBytes,
                                   e.CreateExtractElement(im.w, std::uint64_t(0)),
                                   e.CreateExtractElement(im.h, std::uint64_t(0)),
                                   e.CreateExtractElement(im.ox, std::uint64_t(0)),
                                   e.CreateExtractElement(im.oy, std::uint64_t(0)),
                                   e.CreateExtractElement(im.isx, std::uint64_t(0)),
                                   e.CreateExtractElement(im.isy, std::uint64_t(0)),
                                   im.runEndX,
                                   im.hS};
    for (unsigned k = 0; k < 10; ++k)
        e.CreateStore(fields[k], e.CreateStructGEP(t, block, k));
    imageBlocks_[image] = block;
    return block;
}

// The same lowering as inline, in a function of the module: the image's
// values come from its block, a uniform row's y as a scalar (so the probe
// still tests one row), the components go back as a struct of vectors.
llvm::Function* Lowering::sampler(int op, int image, const bool want[4], bool uniformY) {
    const int key = samplerKey(op, image, want, uniformY);
    if (auto it = samplers_.find(key); it != samplers_.end())
        return it->second;
    std::vector<llvm::Type*> parts;
    for (int c = 0; c < 4; ++c)
        if (want[c])
            parts.push_back(vF);
    llvm::StructType* rt = llvm::StructType::get(ctx_, parts);
    llvm::StructType* bt = imageBlockType();
    llvm::FunctionType* ft = llvm::FunctionType::get(rt, {bt->getPointerTo(), vF, uniformY ? f32 : vF}, false);
    llvm::Function* f = llvm::Function::Create(ft, llvm::Function::PrivateLinkage, "tansic.sample", m_);
    f->setCallingConv(llvm::CallingConv::Fast);
    f->addFnAttr(llvm::Attribute::NoInline);
    f->addFnAttr(llvm::Attribute::NoUnwind);
    f->addFnAttr(llvm::Attribute::WillReturn);
    f->addFnAttr(llvm::Attribute::ReadOnly);
    // vector arguments pass as the caller's processor passes them
    for (const char* a : {"target-cpu", "target-features", "prefer-vector-width", "min-legal-vector-width"})
        if (fn_->hasFnAttribute(a))
            f->addFnAttr(fn_->getFnAttribute(a));

    // the lowering points into the new function until it returns
    llvm::Function* const outer = fn_;
    const llvm::IRBuilderBase::InsertPoint ip = b_.saveIP();
    const ImageValues saved = images_[image];
    std::vector<llvm::AllocaInst*> slots; // the routines' slots live in each function's entry block
    slots.swap(laneSlots_);
    fn_ = f;
    b_.SetInsertPoint(llvm::BasicBlock::Create(ctx_, "entry", f));
    auto arg = f->arg_begin();
    llvm::Value* block = &*arg++;
    llvm::Value* px = &*arg++;
    llvm::Value* py = &*arg++;
    if (uniformY)
        py = b_.CreateVectorSplat(W, py);
    auto field = [&](unsigned k, llvm::Type* t) {
        return b_.CreateAlignedLoad(t, b_.CreateStructGEP(bt, block, k), llvm::Align(4));
    };
    ImageValues& im = images_[image];
    im.pixels = field(0, i8p);
    im.rowBytes = field(1, i64);
    im.wi = im.hi = nullptr;
    llvm::Value** const splats[] = {&im.w, &im.h, &im.ox, &im.oy, &im.isx, &im.isy};
    for (unsigned k = 0; k < 6; ++k)
        *splats[k] = b_.CreateVectorSplat(W, field(2 + k, f32));
    im.runEndX = field(8, f32);
    im.hS = field(9, f32);
    llvm::Value* out[4] = {nullptr, nullptr, nullptr, nullptr};
    sampleAt(op, image, want, px, py, out);
    llvm::Value* r = llvm::UndefValue::get(rt);
    unsigned at = 0;
    for (int c = 0; c < 4; ++c)
        if (want[c])
            r = b_.CreateInsertValue(r, out[c], at++);
    b_.CreateRet(r);

    fn_ = outer;
    images_[image] = saved;
    laneSlots_.swap(slots);
    b_.restoreIP(ip);
    samplers_[key] = f;
    return f;
}

namespace {

// How a register's lanes hold x: the same value in all (uniform), the
// pixel's x times a scale plus a uniform (known or not), or unknown.
struct XShape {
    enum Kind { Unknown, Uniform, Linear } kind = Unknown;
    bool known = false; // the scale of a linear shape
    double scale = 1.0;
    static XShape linear(bool known, double scale) { return {Linear, known, scale}; }
};

} // namespace

bool Lowering::mayRun(int reg, std::size_t at) const {
    // the registers each instruction writes (a scatter, within its group)
    auto count = [&](const Instr& in) {
        if (in.op == OP_SCATTER)
            for (const Group& g : groups_)
                if (in.d >= g.base && in.d < g.base + g.size)
                    return g.base + g.size - in.d;
        return writtenCount(in, code_.nRegs);
    };
    // registers that keep their uniform all through the program, and the
    // program's constants among them
    const std::map<int, int> fixed = fixedPreloads(code_, count);
    std::map<int, float> constants;
    const std::vector<char> runtime = runtimeUniforms(code_);
    for (const auto& [reg, u] : fixed)
        if (!runtime[u]) {
            float f;
            std::memcpy(&f, &code_.uniformInit[u], 4);
            constants[reg] = f;
        }
    auto uniformReg = [&](int r) { return r >= 0 && r < code_.nRegs && (uniform_[r] || fixed.count(r)); };
    // The value a register holds at instruction `before`, from its last write
    // before it in program order (a loop's other writes are the same kind of
    // value in the kernels this is for; a wrong guess costs speed only).
    std::function<XShape(int, std::size_t, int)> shape = [&](int r, std::size_t before, int depth) -> XShape {
        if (r < 0 || r >= code_.nRegs || depth > 24)
            return {};
        if (uniformReg(r))
            return {XShape::Uniform};
        for (std::size_t j = before; j-- > 0;) {
            const Instr& in = code_.ins[j];
            if (in.op == OP_JMP || in.op == OP_JNONE || in.op == OP_END)
                continue;
            if (r < in.d || r >= in.d + count(in))
                continue;
            if (laneOperands(in) < 0)
                return {};
            auto scaled = [&](XShape x, int factor, bool divide) -> XShape {
                if (x.kind != XShape::Linear || !uniformReg(factor))
                    return {};
                auto c = constants.find(factor);
                if (c == constants.end() || !x.known)
                    return XShape::linear(false, 1.0);
                return XShape::linear(true, divide ? x.scale / c->second : x.scale * c->second);
            };
            auto plusUniform = [&](XShape a, XShape b) -> XShape {
                if (a.kind == XShape::Uniform && b.kind == XShape::Uniform)
                    return {XShape::Uniform};
                if (a.kind == XShape::Linear && b.kind == XShape::Uniform)
                    return a;
                if (b.kind == XShape::Linear && a.kind == XShape::Uniform)
                    return b;
                return {};
            };
            switch (in.op) {
            case OP_MOV:
            case OP_FFLOOR:
            case OP_FCEIL:
                return shape(in.a, j, depth + 1);
            case OP_FNEG: {
                XShape x = shape(in.a, j, depth + 1);
                x.scale = -x.scale;
                return x;
            }
            case OP_FADD:
                return plusUniform(shape(in.a, j, depth + 1), shape(in.b, j, depth + 1));
            case OP_FSUB: {
                const XShape b = shape(in.b, j, depth + 1);
                return b.kind == XShape::Uniform ? plusUniform(shape(in.a, j, depth + 1), b) : XShape{};
            }
            case OP_FMUL:
                if (uniformReg(in.b))
                    return scaled(shape(in.a, j, depth + 1), in.b, false);
                if (uniformReg(in.a))
                    return scaled(shape(in.b, j, depth + 1), in.a, false);
                return {};
            case OP_FDIV:
                return uniformReg(in.b) ? scaled(shape(in.a, j, depth + 1), in.b, true) : XShape{};
            case OP_FMAD: {
                XShape m = uniformReg(in.b)   ? scaled(shape(in.a, j, depth + 1), in.b, false)
                           : uniformReg(in.a) ? scaled(shape(in.b, j, depth + 1), in.a, false)
                                              : XShape{};
                return plusUniform(m, shape(in.c, j, depth + 1));
            }
            default:
                return {};
            }
        }
        // not written before: the chunk's x, or what the chunk starts with
        if (r == code_.outCoordSlot)
            return XShape::linear(true, 1.0);
        return {};
    };
    const XShape x = shape(reg, at, 0);
    return !(x.kind == XShape::Uniform || (x.kind == XShape::Linear && x.known && x.scale != 1.0));
}

void Lowering::sample(const Instr& in) {
    const int n = in.n;
    if (n < 1 || n > 4)
        throw Unsupported("sample width");
    if (in.c < 0 || in.c >= static_cast<int>(inputFormats_.size())) {
        for (int k = 0; k < n; ++k)
            setI(in.d + k, splatI(0));
        return;
    }
    if (sampleSites_.empty())
        for (const Instr& s : code_.ins)
            if ((s.op == OP_SAMPLEN || s.op == OP_SAMPLEL) && s.n >= 1 && s.n <= 4)
                ++sampleSites_[sampleKey(s) >> 1];
    bool want[4] = {false, false, false, false};
    for (int k = 0; k < n; ++k)
        want[channelComponent(n, k)] = true;
    llvm::Value* px = getF(in.a);
    llvm::Value* py = getF(in.b);
    llvm::Value* result[4] = {nullptr, nullptr, nullptr, nullptr};
    const int key = sampleKey(in);
    if (sampleSites_[key >> 1] < (in.op == OP_SAMPLEL ? kShareLinearFrom : kShareNearestFrom)) {
        sampleAt(in.op, in.c, want, px, py, result, mayRun(in.a, static_cast<std::size_t>(&in - code_.ins.data())));
    } else {
        const bool uniformY = key & 1;
        llvm::Function* f = sampler(in.op, in.c, want, uniformY);
        llvm::Value* y = py;
        if (uniformY) {
            std::map<llvm::Value*, llvm::Value*> done;
            y = scalarAt0(py, done);
            if (!y)
                y = b_.CreateExtractElement(py, std::uint64_t(0));
        }
        llvm::CallInst* call = b_.CreateCall(f, {imageBlock(in.c), px, y});
        call->setCallingConv(llvm::CallingConv::Fast);
        unsigned at = 0;
        for (int c = 0; c < 4; ++c)
            if (want[c])
                result[c] = b_.CreateExtractValue(call, at++);
    }
    // all reads before any write: the destination may overlap the coordinates
    for (int k = 0; k < n; ++k)
        setF(in.d + k, result[channelComponent(n, k)]);
}

} // namespace

int sharedSamplers(const VM::Code& code, const std::vector<int>& inputFormats, int outputFormat) {
    try {
        llvm::LLVMContext ctx;
        llvm::Module module("tansic", ctx);
        Lowering lowering(code, inputFormats, outputFormat, PixelKernelCache::lanes(), ctx, module);
        lowering.build("tansic_pixel", "", "");
        int n = 0;
        for (const llvm::Function& f : module)
            n += !f.isDeclaration() && f.getName().startswith("tansic.sample") ? 1 : 0;
        return n;
    } catch (const std::exception&) {
        return -1;
    }
}

namespace {

// A comparison of two lanes' bits as the lowering makes it (ordered float
// comparisons but for FNE).
bool compareBits(int op, std::uint32_t x, std::uint32_t y) {
    float fx, fy;
    std::memcpy(&fx, &x, 4);
    std::memcpy(&fy, &y, 4);
    const auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
    const bool unordered = std::isnan(fx) || std::isnan(fy);
    switch (op) {
    case OP_FLT:
        return !unordered && fx < fy;
    case OP_FLE:
        return !unordered && fx <= fy;
    case OP_FGT:
        return !unordered && fx > fy;
    case OP_FGE:
        return !unordered && fx >= fy;
    case OP_FEQ:
        return !unordered && fx == fy;
    case OP_FNE:
        return unordered || fx != fy;
    case OP_ILT:
        return ix < iy;
    case OP_ILE:
        return ix <= iy;
    case OP_IGT:
        return ix > iy;
    case OP_IGE:
        return ix >= iy;
    case OP_IEQ:
        return ix == iy;
    default:
        return ix != iy;
    }
}

// More conditions than this make a key of many outcomes and few arms each.
constexpr std::size_t kMaxRunConditions = 48;

} // namespace

std::vector<RunCondition> runConditions(const VM::Code& code) {
    const std::vector<char> runtime = runtimeUniforms(code);
    // registers that hold a uniform all through the program (without the
    // groups, a scatter counts as writing every register from its base on)
    const std::map<int, int> fixed =
        fixedPreloads(code, [&](const Instr& in) { return writtenCount(in, code.nRegs); });

    std::vector<RunCondition> found;
    for (const Binding& bd : code.bindings) {
        if (bd.scalar != EbtBool || bd.slot < 0 || !bd.preload)
            continue;
        for (int k = 0; k < bd.nScalars && found.size() < kMaxRunConditions; ++k) {
            auto f = fixed.find(bd.slot + k);
            if (f != fixed.end() && f->second == bd.uniform + k) {
                RunCondition t;
                t.reg = f->first;
                t.ua = f->second;
                found.push_back(t);
            }
        }
    }
    for (std::size_t i = 0; i < code.ins.size() && found.size() < kMaxRunConditions; ++i) {
        const Instr& in = code.ins[i];
        if (!isComparison(in.op))
            continue;
        auto a = fixed.find(in.a), b = fixed.find(in.b);
        if (a == fixed.end() || b == fixed.end() || !(runtime[a->second] || runtime[b->second]))
            continue;
        RunCondition t;
        t.ins = static_cast<std::int32_t>(i);
        t.ua = a->second;
        t.ub = b->second;
        found.push_back(t);
    }
    return found;
}

std::vector<std::uint32_t> runOutcomes(const VM::Code& code, const std::vector<RunCondition>& conditions,
                                       const std::uint32_t* uniforms) {
    std::vector<std::uint32_t> r;
    r.reserve(conditions.size());
    for (const RunCondition& t : conditions)
        r.push_back(t.ins < 0 ? uniforms[t.ua] : compareBits(code.ins[t.ins].op, uniforms[t.ua], uniforms[t.ub]) ? 1u : 0u);
    return r;
}

namespace {

TANSIC_ALL_CASES_BEGIN
void Lowering::instruction(std::size_t i) {
    const Instr& in = code_.ins[i];
    auto F1 = [&](auto f) { setF(in.d, f(getF(in.a))); };
    auto F2 = [&](auto f) {
        llvm::Value* a = getF(in.a);
        llvm::Value* b = getF(in.b);
        setF(in.d, f(a, b));
    };
    auto F3 = [&](auto f) {
        llvm::Value* a = getF(in.a);
        llvm::Value* b = getF(in.b);
        llvm::Value* c = getF(in.c);
        setF(in.d, f(a, b, c));
    };
    auto I1 = [&](auto f) { setI(in.d, f(getI(in.a))); };
    auto I2 = [&](auto f) {
        llvm::Value* a = getI(in.a);
        llvm::Value* b = getI(in.b);
        setI(in.d, f(a, b));
    };
    auto call1 = [&](const char* name) { F1([&](llvm::Value* a) { return routine(name, {a}, f32); }); };
    auto call2 = [&](const char* name) {
        F2([&](llvm::Value* a, llvm::Value* b) { return routine(name, {a, b}, f32); });
    };
    auto cmp = [&](llvm::Value* r) {
        llvm::Value* v = fromBool(r);
        if (in.n & kMaskedCompare)
            v = b_.CreateAnd(v, getI(in.c));
        setI(in.d, v);
    };
    auto& B = b_;
    // a run condition the code is compiled for: its outcome
    if (auto t = specialised_.compares.find(i); t != specialised_.compares.end()) {
        setI(in.d, !t->second ? splatI(0) : (in.n & kMaskedCompare) ? getI(in.c) : splatI(-1));
        return;
    }
    switch (static_cast<Op>(in.op)) {
    case OP_MOV:
        setI(in.d, getI(in.a));
        break;
    case OP_SEL: {
        llvm::Value* a = getI(in.a);
        llvm::Value* b = getI(in.b);
        llvm::Value* c = getI(in.c);
        setI(in.d, B.CreateOr(B.CreateAnd(a, c), B.CreateAnd(b, B.CreateNot(c))));
        break;
    }
    case OP_ZERO:
        setI(in.d, splatI(0));
        break;
    case OP_FADD:
        F2([&](auto a, auto b) { return B.CreateFAdd(a, b); });
        break;
    case OP_FSUB:
        F2([&](auto a, auto b) { return B.CreateFSub(a, b); });
        break;
    case OP_FMUL:
        F2([&](auto a, auto b) { return B.CreateFMul(a, b); });
        break;
    case OP_FDIV:
        F2([&](auto a, auto b) { return B.CreateFDiv(a, b); });
        break;
    case OP_FNEG:
        F1([&](auto a) { return B.CreateFNeg(a); });
        break;
    case OP_FMAD:
        F3([&](auto a, auto b, auto c) { return B.CreateFAdd(B.CreateFMul(a, b), c); });
        break;
    case OP_FMIN:
        F2([&](auto a, auto b) { return sel(B.CreateFCmpOLT(b, a), b, a); });
        break;
    case OP_FMAX:
        F2([&](auto a, auto b) { return sel(B.CreateFCmpOLT(a, b), b, a); });
        break;
    case OP_FABS:
        F1([&](auto a) { return B.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, a); });
        break;
    case OP_FSIGN:
        F1([&](auto a) {
            return sel(B.CreateFCmpOGT(a, splatF(0.0f)), splatF(1.0f),
                       sel(B.CreateFCmpOLT(a, splatF(0.0f)), splatF(-1.0f), a));
        });
        break;
    case OP_FFLOOR:
        F1([&](auto a) { return floorV(a); });
        break;
    case OP_FCEIL:
        F1([&](auto a) { return B.CreateFNeg(floorV(B.CreateFNeg(a))); });
        break;
    case OP_FFRACT:
        F1([&](auto a) { return B.CreateFSub(a, floorV(a)); });
        break;
    case OP_FMOD:
        F2([&](auto a, auto b) { return B.CreateFSub(a, B.CreateFMul(b, floorV(B.CreateFDiv(a, b)))); });
        break;
    case OP_FSQRT:
        F1([&](auto a) { return B.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, a); });
        break;
    case OP_FRSQRT:
        F1([&](auto a) { return B.CreateFDiv(splatF(1.0f), B.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, a)); });
        break;
    case OP_FSIN:
        call1("tansic.sin");
        break;
    case OP_FCOS:
        call1("tansic.cos");
        break;
    case OP_FTAN:
        call1("tansic.tan");
        break;
    case OP_FASIN:
        call1("tansic.asin");
        break;
    case OP_FACOS:
        call1("tansic.acos");
        break;
    case OP_FATAN:
        call1("tansic.atan");
        break;
    case OP_FATAN2:
        call2("tansic.atan2");
        break;
    case OP_FPOW:
        call2("tansic.pow");
        break;
    case OP_FEXP:
        call1("tansic.exp");
        break;
    case OP_FEXP2:
        call1("tansic.exp2");
        break;
    case OP_FLOG:
        call1("tansic.log");
        break;
    case OP_FLOG2:
        call1("tansic.log2");
        break;
    case OP_FSTEP:
        F2([&](auto a, auto b) { return sel(B.CreateFCmpOGE(b, a), splatF(1.0f), splatF(0.0f)); });
        break;
    case OP_FCLAMP:
        F3([&](auto x, auto lo, auto hi) {
            llvm::Value* t = sel(B.CreateFCmpOLT(x, lo), lo, x);
            return sel(B.CreateFCmpOLT(hi, t), hi, t);
        });
        break;
    case OP_FMIX:
        F3([&](auto a, auto b, auto c) { return B.CreateFAdd(a, B.CreateFMul(B.CreateFSub(b, a), c)); });
        break;
    case OP_FSMOOTH:
        F3([&](auto e0, auto e1, auto x) {
            llvm::Value* t = B.CreateFDiv(B.CreateFSub(x, e0), B.CreateFSub(e1, e0));
            t = sel(B.CreateFCmpOLT(t, splatF(0.0f)), splatF(0.0f), t);
            t = sel(B.CreateFCmpOLT(splatF(1.0f), t), splatF(1.0f), t);
            return B.CreateFMul(B.CreateFMul(t, t), B.CreateFSub(splatF(3.0f), B.CreateFMul(splatF(2.0f), t)));
        });
        break;
    case OP_FLT:
        cmp(B.CreateFCmpOLT(getF(in.a), getF(in.b)));
        break;
    case OP_FLE:
        cmp(B.CreateFCmpOLE(getF(in.a), getF(in.b)));
        break;
    case OP_FGT:
        cmp(B.CreateFCmpOGT(getF(in.a), getF(in.b)));
        break;
    case OP_FGE:
        cmp(B.CreateFCmpOGE(getF(in.a), getF(in.b)));
        break;
    case OP_FEQ:
        cmp(B.CreateFCmpOEQ(getF(in.a), getF(in.b)));
        break;
    case OP_FNE:
        cmp(B.CreateFCmpUNE(getF(in.a), getF(in.b)));
        break;
    case OP_IADD:
        I2([&](auto a, auto b) { return B.CreateAdd(a, b); });
        break;
    case OP_ISUB:
        I2([&](auto a, auto b) { return B.CreateSub(a, b); });
        break;
    case OP_IMUL:
        I2([&](auto a, auto b) { return B.CreateMul(a, b); });
        break;
    case OP_IDIV:
        I2([&](auto a, auto b) {
            // b == 0 gives 0 and b == -1 negates (INT_MIN / -1 wraps); neither may reach sdiv
            llvm::Value* zero = B.CreateICmpEQ(b, splatI(0));
            llvm::Value* minus = B.CreateICmpEQ(b, splatI(-1));
            llvm::Value* safe = sel(B.CreateOr(zero, minus), splatI(1), b);
            llvm::Value* q = B.CreateSDiv(a, safe);
            return sel(zero, splatI(0), sel(minus, B.CreateSub(splatI(0), a), q));
        });
        break;
    case OP_INEG:
        I1([&](auto a) { return B.CreateSub(splatI(0), a); });
        break;
    case OP_IMIN:
        I2([&](auto a, auto b) { return sel(B.CreateICmpSLT(b, a), b, a); });
        break;
    case OP_IMAX:
        I2([&](auto a, auto b) { return sel(B.CreateICmpSLT(a, b), b, a); });
        break;
    case OP_IABS:
        I1([&](auto a) { return sel(B.CreateICmpSLT(a, splatI(0)), B.CreateSub(splatI(0), a), a); });
        break;
    case OP_ISIGN:
        I1([&](auto a) {
            return sel(B.CreateICmpSGT(a, splatI(0)), splatI(1), sel(B.CreateICmpSLT(a, splatI(0)), splatI(-1), splatI(0)));
        });
        break;
    case OP_ILT:
        cmp(B.CreateICmpSLT(getI(in.a), getI(in.b)));
        break;
    case OP_ILE:
        cmp(B.CreateICmpSLE(getI(in.a), getI(in.b)));
        break;
    case OP_IGT:
        cmp(B.CreateICmpSGT(getI(in.a), getI(in.b)));
        break;
    case OP_IGE:
        cmp(B.CreateICmpSGE(getI(in.a), getI(in.b)));
        break;
    case OP_IEQ:
        cmp(B.CreateICmpEQ(getI(in.a), getI(in.b)));
        break;
    case OP_INE:
        cmp(B.CreateICmpNE(getI(in.a), getI(in.b)));
        break;
    case OP_AND:
        I2([&](auto a, auto b) { return B.CreateAnd(a, b); });
        break;
    case OP_OR:
        I2([&](auto a, auto b) { return B.CreateOr(a, b); });
        break;
    case OP_ANDN:
        I2([&](auto a, auto b) { return B.CreateAnd(a, B.CreateNot(b)); });
        break;
    case OP_NOT:
        I1([&](auto a) { return B.CreateNot(a); });
        break;
    case OP_ITOF:
        setF(in.d, B.CreateSIToFP(getI(in.a), vF));
        break;
    case OP_FTOI:
        // truncation; NaN gives 0 and values beyond int saturate. Written
        // out with selects: the code generator splits the saturating
        // intrinsic into a compare and branch per lane, which cost a
        // table-heavy kernel half its compile time.
        {
            llvm::Value* x = getF(in.a);
            llvm::Value* below = B.CreateFCmpOLE(x, splatF(-2147483648.0f));
            llvm::Value* above = B.CreateFCmpOGE(x, splatF(2147483648.0f));
            llvm::Value* inside = B.CreateFCmpOGT(x, splatF(-2147483648.0f));
            inside = B.CreateAnd(inside, B.CreateFCmpOLT(x, splatF(2147483648.0f)));
            llvm::Value* t = B.CreateFPToSI(sel(inside, x, splatF(0.0f)), vI);
            llvm::Value* outside = sel(above, splatI(std::numeric_limits<std::int32_t>::max()),
                                       sel(below, splatI(std::numeric_limits<std::int32_t>::min()), splatI(0)));
            setI(in.d, sel(inside, t, outside));
        }
        break;
    case OP_BTOF:
        setF(in.d, sel(maskOf(getI(in.a)), splatF(1.0f), splatF(0.0f)));
        break;
    case OP_BTOI:
        I1([&](auto a) { return sel(maskOf(a), splatI(1), splatI(0)); });
        break;
    case OP_FTOB:
        setI(in.d, fromBool(B.CreateFCmpUNE(getF(in.a), splatF(0.0f))));
        break;
    case OP_ITOB:
        I1([&](auto a) { return fromBool(maskOf(a)); });
        break;
    case OP_IDXCLAMP: {
        const std::int32_t hi = in.b - 1;
        I1([&](auto a) {
            llvm::Value* c = sel(B.CreateICmpSLT(a, splatI(0)), splatI(0), sel(B.CreateICmpSGT(a, splatI(hi)), splatI(hi), a));
            return B.CreateMul(c, splatI(in.c));
        });
        break;
    }
    case OP_GATHER:
    case OP_SCATTER: {
        const int base = in.op == OP_GATHER ? in.a : in.d;
        Group* g = groupOf(base);
        if (!g)
            throw Unsupported("indexed register outside every group");
        llvm::Value* idx = getI(in.b);
        if (g->fromUniforms) {
            if (in.op == OP_SCATTER)
                throw Unsupported("write to a uniform table");
            // a clamp that never acts on a correct program keeps a wrong one inside the table
            llvm::Value* u = B.CreateAdd(idx, splatI(g->uniform + (base - g->base)));
            u = sel(B.CreateICmpSLT(u, splatI(g->uniform)), splatI(g->uniform), u);
            u = sel(B.CreateICmpSGT(u, splatI(g->uniform + g->size - 1)), splatI(g->uniform + g->size - 1), u);
            llvm::Value* ptrs = B.CreateGEP(i32, uniforms_, B.CreateSExt(u, vL));
            setI(in.d, B.CreateMaskedGather(vI, ptrs, llvm::Align(4)));
            break;
        }
        llvm::Value* e = B.CreateAdd(idx, splatI(base - g->base));
        e = sel(B.CreateICmpSLT(e, splatI(0)), splatI(0), e);
        e = sel(B.CreateICmpSGT(e, splatI(g->size - 1)), splatI(g->size - 1), e);
        llvm::Value* flat = B.CreateAdd(B.CreateMul(e, splatI(W)), laneIndices());
        llvm::Value* basePtr = B.CreateBitCast(g->storage, i32->getPointerTo());
        llvm::Value* ptrs = B.CreateGEP(i32, basePtr, B.CreateSExt(flat, vL));
        if (in.op == OP_GATHER)
            setI(in.d, B.CreateMaskedGather(vI, ptrs, llvm::Align(4)));
        else
            B.CreateMaskedScatter(getI(in.a), ptrs, llvm::Align(4), maskOf(getI(in.c)));
        break;
    }
    case OP_GATHERU: {
        const int n = static_cast<int>(code_.uniformInit.size());
        if (in.a < 0 || in.a >= n)
            throw Unsupported("uniform table index out of range");
        llvm::Value* u = B.CreateAdd(getI(in.b), splatI(in.a));
        u = sel(B.CreateICmpSLT(u, splatI(0)), splatI(0), u);
        u = sel(B.CreateICmpSGT(u, splatI(n - 1)), splatI(n - 1), u);
        setI(in.d, B.CreateMaskedGather(vI, B.CreateGEP(i32, uniforms_, B.CreateSExt(u, vL)), llvm::Align(4)));
        break;
    }
    case OP_SAMPLEN:
    case OP_SAMPLEL:
        sample(in);
        break;
    // jumps and the end are the caller's; regions are never per pixel
    case OP_END:
    case OP_JMP:
    case OP_JNONE:
    case OP_RUNION:
    case OP_RINTER:
    case OP_ROUTSET:
    case OP_RXF2:
    case OP_RXF3:
    case OP_RISEMPTY:
    case OP_REQ:
    case OP_RNORM:
    case OP_RDOD:
    default:
        throw Unsupported("instruction " + std::to_string(in.op) + " in per-pixel code");
    }
}
TANSIC_ALL_CASES_END

void Lowering::storeOutput(llvm::Value* row, llvm::Value* x, llvm::Value* count) {
    const Format f = formatOf(outputFormat_);
    const int n = code_.outputChannels;
    if (n < 1 || n > 4 || code_.outputSlot < 0)
        throw Unsupported("output components");
    llvm::Value* c[4];
    for (int k = 0; k < n; ++k)
        c[k] = getF(code_.outputSlot + k);
    llvm::Value* rgba[4];
    switch (n) {
    case 1:
        rgba[0] = rgba[1] = rgba[2] = c[0];
        rgba[3] = splatF(1.0f);
        break;
    case 2:
        rgba[0] = rgba[1] = rgba[2] = c[0];
        rgba[3] = c[1];
        break;
    case 3:
        rgba[0] = c[0];
        rgba[1] = c[1];
        rgba[2] = c[2];
        rgba[3] = splatF(1.0f);
        break;
    default:
        std::copy(c, c + 4, rgba);
        break;
    }
    llvm::Type* et = f.elem == Elem::U8 ? i8 : (f.elem == Elem::F32 ? i32 : i16);
    std::vector<llvm::Value*> parts;
    for (int s = 0; s < f.stored; ++s) {
        llvm::Value* v = rgba[f.to[s]];
        llvm::Value* e = nullptr;
        if (f.elem == Elem::F32) {
            e = b_.CreateBitCast(v, vI);
        } else if (f.elem == Elem::F16) {
            e = b_.CreateTrunc(routine("tansic.f2h", {v}, i32), llvm::FixedVectorType::get(i16, W));
        } else {
            const float scale = f.elem == Elem::U8 ? 255.0f : 65535.0f;
            llvm::Value* t = b_.CreateBinaryIntrinsic(llvm::Intrinsic::maxnum, v, splatF(0.0f));
            t = b_.CreateBinaryIntrinsic(llvm::Intrinsic::minnum, t, splatF(1.0f));
            t = b_.CreateFAdd(b_.CreateFMul(t, splatF(scale)), splatF(0.5f));
            e = b_.CreateTrunc(b_.CreateFPToSI(t, vI), llvm::FixedVectorType::get(et, W));
        }
        parts.push_back(e);
    }
    // interleave the channels, pixels back in memory order
    llvm::Value* pixels = nullptr;
    if (f.elem == Elem::F32 && f.stored == 4) {
        transpose4(parts.data());
        pixels = concat(parts);
    } else {
        std::vector<int> laneAt(W);
        for (int l = 0; l < W; ++l)
            laneAt[pixelOf(l, W)] = l;
        llvm::Value* joined = concat(parts);
        std::vector<int> idx;
        for (int px = 0; px < W; ++px)
            for (int s = 0; s < f.stored; ++s)
                idx.push_back(s * W + laneAt[px]);
        pixels = b_.CreateShuffleVector(joined, idx);
    }
    llvm::Type* vt = pixels->getType();
    llvm::Value* p = b_.CreateGEP(i8, row, b_.CreateMul(x, b_.getInt64(f.bpp)));
    p = b_.CreateBitCast(p, vt->getPointerTo());

    llvm::BasicBlock* full = llvm::BasicBlock::Create(ctx_, "full", fn_);
    llvm::BasicBlock* part = llvm::BasicBlock::Create(ctx_, "tail", fn_);
    llvm::BasicBlock* done = llvm::BasicBlock::Create(ctx_, "stored", fn_);
    b_.CreateCondBr(b_.CreateICmpEQ(count, b_.getInt64(W)), full, part);
    b_.SetInsertPoint(full);
    b_.CreateAlignedStore(pixels, p, llvm::Align(1));
    b_.CreateBr(done);
    b_.SetInsertPoint(part);
    std::vector<llvm::Constant*> laneOf;
    for (int l = 0; l < W; ++l)
        for (int s = 0; s < f.stored; ++s)
            laneOf.push_back(llvm::ConstantInt::get(i64, l));
    llvm::Value* lanes = llvm::ConstantVector::get(laneOf);
    llvm::Value* mask = b_.CreateICmpSLT(lanes, b_.CreateVectorSplat(W * f.stored, count));
    b_.CreateMaskedStore(pixels, p, llvm::Align(1), mask);
    b_.CreateBr(done);
    b_.SetInsertPoint(done);
}

llvm::Function* Lowering::build(const std::string& name, const std::string& cpu, const std::string& features) {
    // routines called lane by lane
    llvm::AttrBuilder pure(ctx_);
    pure.addAttribute(llvm::Attribute::NoUnwind);
    pure.addAttribute(llvm::Attribute::WillReturn);
    pure.addAttribute(llvm::Attribute::ReadNone);
    llvm::AttrBuilder overLanes(ctx_);
    overLanes.addAttribute(llvm::Attribute::NoUnwind);
    overLanes.addAttribute(llvm::Attribute::WillReturn);
    overLanes.addAttribute(llvm::Attribute::ArgMemOnly);
    llvm::FunctionType* vt = llvm::FunctionType::get(b_.getVoidTy(), {i8p, i8p, i8p, i32}, false);
    for (const Routine& r : kRoutines) {
        std::vector<llvm::Type*> args(r.args, r.intIn ? i32 : f32);
        llvm::Function* f = llvm::Function::Create(llvm::FunctionType::get(r.intOut ? i32 : f32, args, false),
                                                   llvm::Function::ExternalLinkage, r.name, m_);
        f->addFnAttrs(pure);
        routines_[r.name] = f;
        llvm::Function* v = llvm::Function::Create(vt, llvm::Function::ExternalLinkage, std::string(r.name) + ".v", m_);
        v->addFnAttrs(overLanes);
        for (unsigned a = 0; a < 3; ++a) {
            v->addParamAttr(a, llvm::Attribute::NoCapture);
            v->addParamAttr(a, a < 2 ? llvm::Attribute::ReadOnly : llvm::Attribute::WriteOnly);
        }
        routines_[std::string(r.name) + ".v"] = v;
    }

    llvm::FunctionType* ft = llvm::FunctionType::get(b_.getVoidTy(), {i8p, i64, i64, i64, i64}, false);
    fn_ = llvm::Function::Create(ft, llvm::Function::ExternalLinkage, name, m_);
    fn_->addFnAttr(llvm::Attribute::NoUnwind);
    fn_->addFnAttr("target-cpu", cpu);
    fn_->addFnAttr("target-features", features);
    if (W == 16) {
        fn_->addFnAttr("prefer-vector-width", "512");
        fn_->addFnAttr("min-legal-vector-width", "512");
    }
    auto argIt = fn_->arg_begin();
    llvm::Value* runArg = &*argIt++;
    llvm::Value* x0 = &*argIt++;
    llvm::Value* x1 = &*argIt++;
    llvm::Value* y0 = &*argIt++;
    llvm::Value* y1 = &*argIt++;

    findGroups();
    findUniform();

    llvm::BasicBlock* entry = llvm::BasicBlock::Create(ctx_, "entry", fn_);
    b_.SetInsertPoint(entry);
    regs_.assign(code_.nRegs, nullptr);
    for (int r = 0; r < code_.nRegs; ++r)
        if (!groupOf(r) || groupOf(r)->fromUniforms)
            regs_[r] = b_.CreateAlloca(uniform_[r] ? i32 : vI, nullptr, "r" + std::to_string(r));
    for (Group& g : groups_)
        if (!g.fromUniforms)
            g.storage = b_.CreateAlloca(llvm::ArrayType::get(vI, g.size), nullptr, "g" + std::to_string(g.base));

    // the run's fields
    uniforms_ = b_.CreateBitCast(loadField(runArg, offsetof(Run, uniforms), i8p), i32->getPointerTo());
    llvm::Value* imagesPtr = loadField(runArg, offsetof(Run, images), i8p);
    llvm::Value* outBase = loadField(runArg, offsetof(Run, output), i8p);
    llvm::Value* outRowBytes = loadField(runArg, offsetof(Run, outputRowBytes), i64);
    llvm::Value* outOffX = loadField(runArg, offsetof(Run, outputOffsetX), i64);
    llvm::Value* outOffY = loadField(runArg, offsetof(Run, outputOffsetY), i64);
    llvm::Value* psx = loadField(runArg, offsetof(Run, outputPixelSizeX), f32);
    llvm::Value* psy = loadField(runArg, offsetof(Run, outputPixelSizeY), f32);
    llvm::Value* stopFlag = b_.CreateBitCast(loadField(runArg, offsetof(Run, stop), i8p), i32->getPointerTo());
    for (std::size_t i = 0; i < inputFormats_.size(); ++i) {
        const std::size_t at = i * sizeof(Image);
        ImageValues v;
        v.pixels = loadField(imagesPtr, at + offsetof(Image, pixels), i8p);
        v.rowBytes = loadField(imagesPtr, at + offsetof(Image, rowBytes), i64);
        v.wi = loadField(imagesPtr, at + offsetof(Image, width), i32);
        v.hi = loadField(imagesPtr, at + offsetof(Image, height), i32);
        v.w = b_.CreateVectorSplat(W, b_.CreateSIToFP(v.wi, f32));
        v.h = b_.CreateVectorSplat(W, b_.CreateSIToFP(v.hi, f32));
        v.runEndX = b_.CreateSIToFP(b_.CreateSub(v.wi, b_.getInt32(W)), f32);
        v.hS = b_.CreateSIToFP(v.hi, f32);
        v.ox = b_.CreateVectorSplat(W, b_.CreateSIToFP(loadField(imagesPtr, at + offsetof(Image, offsetX), i32), f32));
        v.oy = b_.CreateVectorSplat(W, b_.CreateSIToFP(loadField(imagesPtr, at + offsetof(Image, offsetY), i32), f32));
        v.isx = b_.CreateVectorSplat(W, loadField(imagesPtr, at + offsetof(Image, invPixelSizeX), f32));
        v.isy = b_.CreateVectorSplat(W, loadField(imagesPtr, at + offsetof(Image, invPixelSizeY), f32));
        images_.push_back(v);
    }
    // uniforms the runtime writes (parameters, dependents, pixel sizes) are
    // read once, or taken as the values the code is specialised on; the rest
    // are the program's constants
    const int nUniforms = static_cast<int>(code_.uniformInit.size());
    const std::vector<char> runtimeUniform = runtimeUniforms(code_);
    std::vector<llvm::Value*> initial(code_.nRegs, nullptr);
    for (const auto& pl : code_.preloads) {
        checkReg(pl.first);
        if (pl.second < 0 || pl.second >= nUniforms)
            throw Unsupported("preload out of range");
        if (auto v = specialised_.values.find(pl.first); v != specialised_.values.end())
            initial[pl.first] = splatI(static_cast<std::int32_t>(v->second));
        else if (runtimeUniform[pl.second])
            initial[pl.first] = b_.CreateVectorSplat(
                W, b_.CreateAlignedLoad(i32, b_.CreateConstInBoundsGEP1_64(i32, uniforms_, pl.second), llvm::Align(4)));
        else
            initial[pl.first] = splatI(static_cast<std::int32_t>(code_.uniformInit[pl.second]));
    }

    // The pixels go in strips of kStrip columns, each strip row by row: a
    // kernel that reads many rows around its pixel (a vertical blur) then
    // finds them in the processor's cache for the next row of the strip.
    const std::int64_t kStrip = 512;
    llvm::BasicBlock* sHead = llvm::BasicBlock::Create(ctx_, "strip", fn_);
    llvm::BasicBlock* sBody = llvm::BasicBlock::Create(ctx_, "stripbody", fn_);
    llvm::BasicBlock* sNext = llvm::BasicBlock::Create(ctx_, "nextstrip", fn_);
    llvm::BasicBlock* yHead = llvm::BasicBlock::Create(ctx_, "y", fn_);
    llvm::BasicBlock* yBody = llvm::BasicBlock::Create(ctx_, "row", fn_);
    llvm::BasicBlock* xHead = llvm::BasicBlock::Create(ctx_, "x", fn_);
    llvm::BasicBlock* chunk = llvm::BasicBlock::Create(ctx_, "chunk", fn_);
    llvm::BasicBlock* yNext = llvm::BasicBlock::Create(ctx_, "nextrow", fn_);
    llvm::BasicBlock* exit = llvm::BasicBlock::Create(ctx_, "exit", fn_);
    storeBlock_ = llvm::BasicBlock::Create(ctx_, "store", fn_);
    b_.CreateBr(sHead);

    b_.SetInsertPoint(sHead);
    llvm::PHINode* xs = b_.CreatePHI(i64, 2, "xs");
    xs->addIncoming(x0, entry);
    b_.CreateCondBr(b_.CreateICmpSLT(xs, x1), sBody, exit);

    b_.SetInsertPoint(sBody);
    llvm::Value* xsEnd = b_.CreateAdd(xs, b_.getInt64(std::uint64_t(kStrip)));
    llvm::Value* xe = sel(b_.CreateICmpSLT(xsEnd, x1), xsEnd, x1);
    b_.CreateBr(yHead);

    b_.SetInsertPoint(sNext);
    xs->addIncoming(xsEnd, sNext);
    b_.CreateBr(sHead);

    b_.SetInsertPoint(yHead);
    llvm::PHINode* y = b_.CreatePHI(i64, 2, "y");
    y->addIncoming(y0, sBody);
    b_.CreateCondBr(b_.CreateICmpSLT(y, y1), yBody, sNext);

    b_.SetInsertPoint(yBody);
    llvm::Value* wy = b_.CreateFMul(b_.CreateFAdd(b_.CreateSIToFP(b_.CreateAdd(outOffY, y), f32),
                                                  llvm::ConstantFP::get(f32, 0.5f)),
                                    psy);
    llvm::Value* row = b_.CreateGEP(i8, outBase, b_.CreateMul(y, outRowBytes));
    b_.CreateBr(xHead);

    b_.SetInsertPoint(xHead);
    llvm::PHINode* x = b_.CreatePHI(i64, 2, "x");
    x->addIncoming(xs, yBody);
    b_.CreateCondBr(b_.CreateICmpSLT(x, xe), chunk, yNext);

    b_.SetInsertPoint(chunk);
    llvm::Value* rest = b_.CreateSub(xe, x);
    llvm::Value* count = sel(b_.CreateICmpSLT(rest, b_.getInt64(W)), rest, b_.getInt64(W));
    for (int r = 0; r < code_.nRegs; ++r)
        setI(r, initial[r] ? initial[r] : splatI(0));
    llvm::Value* lanes = pixelOfLane(false);
    setI(MASK_SLOT, fromBool(b_.CreateICmpSLT(lanes, b_.CreateVectorSplat(W, b_.CreateTrunc(count, i32)))));
    if (code_.outCoordSlot >= 0) {
        llvm::Value* gx = b_.CreateAdd(b_.CreateVectorSplat(W, b_.CreateAdd(outOffX, x)), b_.CreateSExt(lanes, vL));
        llvm::Value* cx = b_.CreateFMul(b_.CreateFAdd(b_.CreateSIToFP(gx, vF), splatF(0.5f)), b_.CreateVectorSplat(W, psx));
        setF(code_.outCoordSlot, cx);
        setF(code_.outCoordSlot + 1, b_.CreateVectorSplat(W, wy));
    }

    // the program: a block at every jump target and after every jump
    const std::size_t n = code_.ins.size();
    std::vector<char> leader(n + 1, 0);
    leader[0] = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const Instr& in = code_.ins[i];
        if (in.op == OP_JMP || in.op == OP_JNONE) {
            if (in.d < 0 || std::size_t(in.d) > n)
                throw Unsupported("jump out of range");
            leader[in.d] = 1;
            leader[i + 1] = 1;
        } else if (in.op == OP_END) {
            leader[i + 1] = 1;
        }
    }
    blocks_.assign(n + 1, nullptr);
    for (std::size_t i = 0; i < n; ++i)
        if (leader[i])
            blocks_[i] = llvm::BasicBlock::Create(ctx_, "i" + std::to_string(i), fn_);
    blocks_[n] = storeBlock_; // running past the end ends the program
    b_.CreateBr(blocks_[0]);
    // A backward edge (a loop of the kernel, the next row) first looks at the
    // stop flag: one load and a branch that is never taken in a normal run.
    // The load is atomic, so it is not hoisted out of the loop.
    llvm::MDNode* rarely = llvm::MDBuilder(ctx_).createBranchWeights(1, 1u << 20);
    auto backEdge = [&](llvm::BasicBlock* target) {
        llvm::LoadInst* flag = b_.CreateAlignedLoad(i32, stopFlag, llvm::Align(4), "stop");
        flag->setAtomic(llvm::AtomicOrdering::Monotonic);
        b_.CreateCondBr(b_.CreateICmpNE(flag, b_.getInt32(0)), exit, target, rarely);
    };
    bool open = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (leader[i]) {
            if (open)
                b_.CreateBr(blocks_[i]);
            b_.SetInsertPoint(blocks_[i]);
            open = true;
        }
        if (!open)
            continue;
        const Instr& in = code_.ins[i];
        switch (in.op) {
        case OP_END:
            b_.CreateBr(storeBlock_);
            open = false;
            break;
        case OP_JMP:
            if (std::size_t(in.d) <= i)
                backEdge(blocks_[in.d]);
            else
                b_.CreateBr(blocks_[in.d]);
            open = false;
            break;
        case OP_JNONE:
            if (std::size_t(in.d) <= i) {
                llvm::BasicBlock* again = llvm::BasicBlock::Create(ctx_, "again" + std::to_string(i), fn_);
                b_.CreateCondBr(any(maskOf(getI(in.a))), blocks_[i + 1], again);
                b_.SetInsertPoint(again);
                backEdge(blocks_[in.d]);
            } else {
                b_.CreateCondBr(any(maskOf(getI(in.a))), blocks_[i + 1], blocks_[in.d]);
            }
            open = false;
            break;
        default:
            instruction(i);
            break;
        }
    }
    if (open)
        b_.CreateBr(storeBlock_);

    b_.SetInsertPoint(storeBlock_);
    storeOutput(row, x, count);
    llvm::Value* xn = b_.CreateAdd(x, b_.getInt64(W));
    x->addIncoming(xn, b_.GetInsertBlock());
    b_.CreateBr(xHead);

    b_.SetInsertPoint(yNext);
    y->addIncoming(b_.CreateAdd(y, b_.getInt64(1)), yNext);
    backEdge(yHead);

    b_.SetInsertPoint(exit);
    b_.CreateRetVoid();
    return fn_;
}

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

} // namespace

// ---------------------------------------------------------------- the engine

namespace {

// A JIT with the routines the code calls, and the target machine its IR
// passes ask about the processor.
std::unique_ptr<llvm::orc::LLJIT> makeJIT(std::unique_ptr<llvm::TargetMachine>& tm) {
    auto jtmb = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!jtmb)
        throw Unsupported(errorText(jtmb.takeError()));
    // the code is vectorised and cleaned up already: the lighter code generator
    // compiles faster and runs as fast (measured on the benchmark kernels)
    jtmb->setCodeGenOptLevel(llvm::CodeGenOpt::Less);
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
    for (const Routine& r : kRoutines) {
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

// A JIT and the target machine its IR passes ask about the processor, used
// by one compilation at a time and kept for the next. Each function's memory
// is held by its own resource tracker and freed with the function.
class CodeGenerator {
public:
    CodeGenerator() { jit = makeJIT(tm); }

    std::unique_ptr<llvm::TargetMachine> tm;
    std::unique_ptr<llvm::orc::LLJIT> jit;
    std::uint64_t functions = 0; // names the next function
};

namespace {

// Gathers whose lanes all read one address (an element picked by an index
// the same in all lanes, often a constant once the registers are values)
// become one load and a splat: a gather is a long instruction sequence for
// the code generator and the processor alike.
struct SplatGathers : llvm::PassInfoMixin<SplatGathers> {
    llvm::PreservedAnalyses run(llvm::Function& f, llvm::FunctionAnalysisManager&) {
        std::vector<llvm::IntrinsicInst*> gathers;
        for (llvm::BasicBlock& bb : f)
            for (llvm::Instruction& i : bb)
                if (auto* ii = llvm::dyn_cast<llvm::IntrinsicInst>(&i);
                    ii && ii->getIntrinsicID() == llvm::Intrinsic::masked_gather)
                    gathers.push_back(ii);
        bool changed = false;
        for (llvm::IntrinsicInst* g : gathers) {
            auto* mask = llvm::dyn_cast<llvm::Constant>(g->getArgOperand(2));
            auto* align = llvm::dyn_cast<llvm::ConstantInt>(g->getArgOperand(1));
            if (!mask || !mask->isAllOnesValue() || !align)
                continue;
            llvm::IRBuilder<> b(g);
            llvm::Value* ptrs = g->getArgOperand(0);
            llvm::Value* p = llvm::getSplatValue(ptrs);
            auto* gep = llvm::dyn_cast<llvm::GetElementPtrInst>(ptrs);
            if (!p && gep && gep->getNumIndices() == 1 && !gep->getPointerOperand()->getType()->isVectorTy())
                if (llvm::Value* index = llvm::getSplatValue(gep->getOperand(1)))
                    p = b.CreateGEP(gep->getSourceElementType(), gep->getPointerOperand(), index);
            if (!p)
                continue;
            auto* vt = llvm::cast<llvm::FixedVectorType>(g->getType());
            llvm::Value* v = b.CreateAlignedLoad(vt->getElementType(), p, llvm::Align(align->getZExtValue()));
            g->replaceAllUsesWith(b.CreateVectorSplat(vt->getNumElements(), v));
            g->eraseFromParent();
            changed = true;
        }
        return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
    }
};

// One compiled function: its memory goes with it, the generator it came
// from lives as long as the function. Compilations on different generators
// share nothing but LLVM's target registry, so they run side by side.
class CompiledCode : public MachineCode {
public:
    CompiledCode(std::shared_ptr<CodeGenerator> generator, llvm::orc::ResourceTrackerSP tracker,
                 PixelFunction function)
        : generator_(std::move(generator)), tracker_(std::move(tracker)) {
        function_ = function;
    }
    explicit CompiledCode(std::string error) { error_ = std::move(error); }
    ~CompiledCode() override {
        if (tracker_)
            llvm::consumeError(tracker_->remove());
    }

private:
    std::shared_ptr<CodeGenerator> generator_;
    llvm::orc::ResourceTrackerSP tracker_;
};

std::shared_ptr<const MachineCode> compile(const VM::Code& code, const std::vector<int>& inputFormats,
                                           int outputFormat, CodeGenerators* generators,
                                           const std::vector<RunCondition>& conditions,
                                           const std::vector<std::uint32_t>& outcomes,
                                           bool wideImages) {
    try {
        initialiseTargets();
        std::shared_ptr<CodeGenerator> generator = generators ? generators->take() : nullptr;
        if (!generator)
            generator = std::make_shared<CodeGenerator>();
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

        llvm::LoopAnalysisManager lam;
        llvm::FunctionAnalysisManager fam;
        llvm::CGSCCAnalysisManager cgam;
        llvm::ModuleAnalysisManager mam;
        llvm::PassBuilder pb(tm);
        pb.registerModuleAnalyses(mam);
        pb.registerCGSCCAnalyses(cgam);
        pb.registerFunctionAnalyses(fam);
        pb.registerLoopAnalyses(lam);
        pb.crossRegisterProxies(lam, fam, cgam, mam);
        // A short pipeline: registers to SSA, clean-up, uniform work hoisted
        // out of the pixel loops. The code is vector code already; the -O2
        // pipeline took three times as long on the test kernels. After the
        // hoisting an early CSE stands in for GVN and a second InstCombine:
        // a quarter less pass time, the same run time on the runtime
        // benchmark's kernels.
        llvm::ModulePassManager mpm;
        {
            llvm::FunctionPassManager fpm;
            fpm.addPass(llvm::SROAPass());
            fpm.addPass(llvm::EarlyCSEPass(true));
            fpm.addPass(llvm::InstCombinePass());
            fpm.addPass(SplatGathers());
            fpm.addPass(llvm::SimplifyCFGPass());
            fpm.addPass(llvm::createFunctionToLoopPassAdaptor(llvm::LICMPass(), true));
            fpm.addPass(llvm::EarlyCSEPass(true));
            fpm.addPass(llvm::DSEPass());
            fpm.addPass(llvm::SimplifyCFGPass());
            mpm.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(fpm)));
        }
        mpm.run(*module, mam);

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
