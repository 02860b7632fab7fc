// The lowering of one register program, for one set of pixel formats, to
// LLVM IR over a vector of lanes: the class every stage of it shares. Its
// parts live apart: registers and values (LoweringValues.cpp), sampling
// (Sampling.cpp), the instructions and the output store (Instructions.cpp),
// the function around them (FunctionBuild.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "tansic/backends/VMCode.h"
#include "tansic/jit/PixelFormats.h"
#include "tansic/jit/ProgramAnalysis.h"
#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

// The outcomes of run conditions the code is compiled for: the comparisons' by
// instruction, the booleans' values by register.
struct Specialised {
    std::map<std::size_t, bool> compares;
    std::map<int, std::uint32_t> values;
    bool wideImages = true; // an image may span 2 GiB or more
};

// Lane l of a chunk computes pixel pixelOf(l) of it: with q = lanes / 4,
// lane 4k + j holds pixel q j + k. Four vectors of pixels then become four
// vectors of components (and back) with shuffles inside each 128-bit part,
// which cost a third of an exact transpose. Every operation is lane by lane,
// so the order changes no result.
inline int pixelOf(int lane, int lanes) {
    return (lanes / 4) * (lane % 4) + lane / 4;
}

class Lowering {
public:
    Lowering(const VM::Code& code, const std::vector<int>& inputs, int output, int lanes, llvm::LLVMContext& ctx,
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
    const Group* groupOf(int r) const { return JIT::groupOf(groups_, r); }
    llvm::AllocaInst* storageOf(const Group& g) const { return groupStorage_[std::size_t(&g - groups_.data())]; }
    // A register of a group read from the uniform table: never written, it
    // is the table's value, read once at the function's start. (Tables of a
    // kernel run to hundreds of registers: copying each at every chunk made
    // thousands of dead stores for the passes to remove.)
    llvm::Value* tableValue(const Group& g, int r);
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
    // A routine of the interpreter's over the lanes (see Routines.h).
    llvm::Value* routine(const char* name, std::initializer_list<llvm::Value*> args, llvm::Type* resultType);
    llvm::Value* laneIndices();
    // The pixel of the chunk each lane computes (see pixelOf).
    llvm::Value* pixelOfLane(bool asFloat);
    llvm::Value* loadField(llvm::Value* base, std::size_t offset, llvm::Type* t);
    llvm::Value* concat(std::vector<llvm::Value*> parts);

    void instruction(std::size_t i);
    void sample(const VM::Instr& in);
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
    // Sites that sample alike (the same kind, image and components) call a
    // function of the module from a number of sites on, one for the sites on
    // a row the same in all lanes and one for the others: LLVM's code
    // generator takes time by the machine instruction, and each sample
    // expands to a run path, a gather path and the probes between them. The
    // key packs those four, the row in its lowest bit.
    int sampleKey(const VM::Instr& in) const;
    llvm::Function* sampler(int op, int image, const bool want[4], bool uniformY);
    llvm::StructType* imageBlockType();
    // Where the shared functions find an image's values: a block filled once
    // at the start of the function.
    llvm::Value* imageBlock(int image);
    llvm::Value* convertIn(Elem e, llvm::Value* v);
    void storeOutput(llvm::Value* row, llvm::Value* x, llvm::Value* count);

    const VM::Code& code_;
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
    std::vector<llvm::AllocaInst*> groupStorage_; // by group; null for one read from the uniform table
    std::map<int, llvm::Value*> tableValues_; // by register, see tableValue
    std::vector<char> runtimeUniform_; // the uniforms the runtime writes (see runtimeUniforms)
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

} // namespace JIT
} // namespace Tansic
} // namespace QEL
