// The function around the lowered program: the run's fields read once, the
// registers' storage, the loops over strips, rows and chunks of lanes, a
// block at every jump target, the stop flag polled at every backward edge,
// the output stored after each chunk.
#include "tansic/jit/Lowering.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <llvm/IR/MDBuilder.h>

#include "tansic/backends/VMOps.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/jit/Routines.h"

namespace QEL {
namespace Tansic {
namespace JIT {

using namespace VM;

// Emits one LLVM function taking a run pointer and half-open column and row ranges. Control goes
// from the entry through strip, row and chunk into the program's blocks, then to the store block
// and back for the next chunk. The image descriptions and preloads are loaded in the entry block
// and reused by the loops, while each chunk starts from freshly set registers and hands nothing to
// the next. instruction() fills the program's blocks and storeOutput() ends the chunk. A preload
// or jump out of range throws Unsupported with the function half built. images_ is appended to
// here, so build once per object.
llvm::Function* Lowering::build(const std::string& name, const std::string& cpu, const std::string& features) {
    // routines called lane by lane
    llvm::AttrBuilder pure(ctx_);
    // ReadNone lets LLVM merge equal calls and drop unused ones, so a routine declared here must
    // depend on its arguments alone and leave no trace, not even in errno.
    pure.addAttribute(llvm::Attribute::NoUnwind);
    pure.addAttribute(llvm::Attribute::WillReturn);
    pure.addAttribute(llvm::Attribute::ReadNone);
    llvm::AttrBuilder overLanes(ctx_);
    overLanes.addAttribute(llvm::Attribute::NoUnwind);
    overLanes.addAttribute(llvm::Attribute::WillReturn);
    // The vector form passes operands and result through pointers, so it cannot be ReadNone;
    // ArgMemOnly still tells LLVM that a call leaves all other memory alone.
    overLanes.addAttribute(llvm::Attribute::ArgMemOnly);
    llvm::FunctionType* vt = llvm::FunctionType::get(b_.getVoidTy(), {i8p, i8p, i8p, i32}, false);
    for (const Routine& r : routines()) {
        std::vector<llvm::Type*> args(r.args, r.intIn ? i32 : f32);
        llvm::Function* f = llvm::Function::Create(llvm::FunctionType::get(r.intOut ? i32 : f32, args, false),
                                                   llvm::Function::ExternalLinkage, r.name, m_);
        f->addFnAttrs(pure);
        routines_[r.name] = f;
        llvm::Function* v = llvm::Function::Create(vt, llvm::Function::ExternalLinkage, std::string(r.name) + ".v", m_);
        v->addFnAttrs(overLanes);
        // Pointers 0 and 1 are read and pointer 2 is written; a routine that kept a pointer or
        // read its result buffer would break what LLVM assumes from here on.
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
    // Without these LLVM may favour 256-bit vectors on processors that have 512-bit ones, and
    // split each 16-lane vector in two.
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

    // Groups come first: uniformRegisters needs them, and the storage below is laid out from both
    // results.
    groups_ = findGroups(code_);
    uniform_ = uniformRegisters(code_, groups_);

    llvm::BasicBlock* entry = llvm::BasicBlock::Create(ctx_, "entry", fn_);
    b_.SetInsertPoint(entry);
    // A register inside a group keeps a null entry here. The others get a single i32 when uniform_
    // marks them, else one value per lane. The allocas sit in the entry block, where LLVM's passes
    // can turn them into plain values.
    regs_.assign(code_.nRegs, nullptr);
    for (int r = 0; r < code_.nRegs; ++r)
        if (!groupOf(r))
            regs_[r] = b_.CreateAlloca(uniform_[r] ? i32 : vI, nullptr, "r" + std::to_string(r));
    groupStorage_.assign(groups_.size(), nullptr);
    for (std::size_t k = 0; k < groups_.size(); ++k)
        if (!groups_[k].fromUniforms)
            groupStorage_[k] = b_.CreateAlloca(llvm::ArrayType::get(vI, groups_[k].size), nullptr,
                                               "g" + std::to_string(groups_[k].base));

    // the run's fields
    uniforms_ = b_.CreateBitCast(loadField(runArg, offsetof(Run, uniforms), i8p), i32->getPointerTo());
    // Fields are reached by their C++ offsets, so the generated code holds only for the layout of
    // Run and Image it was compiled with.
    llvm::Value* imagesPtr = loadField(runArg, offsetof(Run, images), i8p);
    llvm::Value* outBase = loadField(runArg, offsetof(Run, output), i8p);
    llvm::Value* outRowBytes = loadField(runArg, offsetof(Run, outputRowBytes), i64);
    llvm::Value* outOffX = loadField(runArg, offsetof(Run, outputOffsetX), i64);
    llvm::Value* outOffY = loadField(runArg, offsetof(Run, outputOffsetY), i64);
    llvm::Value* psx = loadField(runArg, offsetof(Run, outputPixelSizeX), f32);
    llvm::Value* psy = loadField(runArg, offsetof(Run, outputPixelSizeY), f32);
    llvm::Value* stopFlag = b_.CreateBitCast(loadField(runArg, offsetof(Run, stop), i8p), i32->getPointerTo());
    // The run's image array must have an entry for each input format, in the same order: these
    // loads happen on every call, even for an empty pixel range.
    for (std::size_t i = 0; i < inputFormats_.size(); ++i) {
        const std::size_t at = i * sizeof(Image);
        ImageValues v;
        v.pixels = loadField(imagesPtr, at + offsetof(Image, pixels), i8p);
        v.rowBytes = loadField(imagesPtr, at + offsetof(Image, rowBytes), i64);
        v.wi = loadField(imagesPtr, at + offsetof(Image, width), i32);
        v.hi = loadField(imagesPtr, at + offsetof(Image, height), i32);
        v.w = b_.CreateVectorSplat(W, b_.CreateSIToFP(v.wi, f32));
        v.h = b_.CreateVectorSplat(W, b_.CreateSIToFP(v.hi, f32));
        // The last column at which W neighbouring pixels still fit: width 100 and W 16 give 84,
        // for columns 84 to 99. It is negative for an image narrower than W.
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
    runtimeUniform_ = runtimeUniforms(code_);
    std::vector<llvm::Value*> initial(code_.nRegs, nullptr);
    // `initial` holds what a register gets at the start of each chunk, null meaning no preload. If
    // a register is listed twice, the later entry wins.
    for (const auto& pl : code_.preloads) {
        checkReg(pl.first);
        if (pl.second < 0 || pl.second >= nUniforms)
            throw Unsupported("preload out of range");
        if (const Group* g = groupOf(pl.first); g && g->fromUniforms)
            continue; // see tableValue
        // Specialised values are looked up first, so they replace even a uniform the runtime
        // writes, and the code is then right only for runs with those values. The last case bakes
        // in uniformInit: LLVM can fold it, but a different value in the run's array would not
        // reach this register.
        if (auto v = specialised_.values.find(pl.first); v != specialised_.values.end())
            initial[pl.first] = splatI(static_cast<std::int32_t>(v->second));
        else if (runtimeUniform_[pl.second])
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
    // a loop's head: its counter, from `start` on entering from `from`, goes
    // on to `body` while below `end`, else to `after`
    auto loopHead = [&](llvm::BasicBlock* head, const char* name, llvm::Value* start, llvm::BasicBlock* from,
                        llvm::Value* end, llvm::BasicBlock* body, llvm::BasicBlock* after) {
        b_.SetInsertPoint(head);
        // Only the entering edge is added here; the code that closes the loop must add the other,
        // or the PHI node is invalid. The test comes before the first pass, so an empty or
        // reversed range goes straight to `after`.
        llvm::PHINode* counter = b_.CreatePHI(i64, 2, name);
        counter->addIncoming(start, from);
        b_.CreateCondBr(b_.CreateICmpSLT(counter, end), body, after);
        return counter;
    };

    llvm::PHINode* xs = loopHead(sHead, "xs", x0, entry, x1, sBody, exit);

    b_.SetInsertPoint(sBody);
    llvm::Value* xsEnd = b_.CreateAdd(xs, b_.getInt64(std::uint64_t(kStrip)));
    // Strips count from x0 and the last one is cut at x1: columns 0 to 1300 give 0-512, 512-1024
    // and 1024-1300. The next start is then 1536, which is not below 1300, and the strip loop
    // ends.
    llvm::Value* xe = sel(b_.CreateICmpSLT(xsEnd, x1), xsEnd, x1);
    b_.CreateBr(yHead);

    b_.SetInsertPoint(sNext);
    xs->addIncoming(xsEnd, sNext);
    b_.CreateBr(sHead);

    llvm::PHINode* y = loopHead(yHead, "y", y0, sBody, y1, yBody, sNext);

    b_.SetInsertPoint(yBody);
    // The pixel's centre in the program's coordinates: row 3 with offset 10 and pixel size 2 gives
    // (13 + 0.5) * 2 = 27. The sum is done in 64-bit integers before the conversion, so only its
    // result is rounded.
    llvm::Value* wy = b_.CreateFMul(b_.CreateFAdd(b_.CreateSIToFP(b_.CreateAdd(outOffY, y), f32),
                                                  llvm::ConstantFP::get(f32, 0.5f)),
                                    psy);
    // The output offsets shift coordinates only. Memory is addressed by y and x themselves, so the
    // run's output pointer stands for pixel (0, 0).
    llvm::Value* row = b_.CreateGEP(i8, outBase, b_.CreateMul(y, outRowBytes));
    b_.CreateBr(xHead);

    llvm::PHINode* x = loopHead(xHead, "x", xs, yBody, xe, chunk, yNext);

    b_.SetInsertPoint(chunk);
    llvm::Value* rest = b_.CreateSub(xe, x);
    // The pixels this chunk really has: the 276 columns of the strip 1024-1300 make 17 full chunks
    // of 16 and a last one with count 4.
    llvm::Value* count = sel(b_.CreateICmpSLT(rest, b_.getInt64(W)), rest, b_.getInt64(W));
    // a group's storage is cleared in one store (a store a register made
    // LLVM's time grow with the arrays' size), then given its preloads
    for (std::size_t k = 0; k < groups_.size(); ++k)
        if (!groups_[k].fromUniforms)
            b_.CreateMemSet(groupStorage_[k], b_.getInt8(0), std::uint64_t(groups_[k].size) * W * 4,
                            llvm::MaybeAlign(4));
    // Registers outside the groups are all set again, to their preload or zero, so that one read
    // before it is written does not see the previous chunk. Group registers need a store only for
    // a preload, and only after the clearing above, which would wipe it.
    for (int r = 0; r < code_.nRegs; ++r) {
        const Group* g = groupOf(r);
        if (!g || (!g->fromUniforms && initial[r]))
            setI(r, initial[r] ? initial[r] : splatI(0));
    }
    llvm::Value* lanes = pixelOfLane(false);
    // Must follow the loop above, which resets registers. A lane is on (-1) when its pixel lies
    // before `count`: with count 4, pixels 0 to 3 are on and the rest hold 0. The test is by pixel
    // because lanes need not be in pixel order.
    setI(MASK_SLOT, fromBool(b_.CreateICmpSLT(lanes, b_.CreateVectorSplat(W, b_.CreateTrunc(count, i32)))));
    // A negative slot means the program takes no coordinates. x differs from lane to lane, while
    // the row's y is shared and goes in the next slot.
    if (code_.outCoordSlot >= 0) {
        llvm::Value* gx = b_.CreateAdd(b_.CreateVectorSplat(W, b_.CreateAdd(outOffX, x)), b_.CreateSExt(lanes, vL));
        llvm::Value* cx = b_.CreateFMul(b_.CreateFAdd(b_.CreateSIToFP(gx, vF), splatF(0.5f)), b_.CreateVectorSplat(W, psx));
        setF(code_.outCoordSlot, cx);
        setF(code_.outCoordSlot + 1, b_.CreateVectorSplat(W, wy));
    }

    // the program: a block at every jump target and after every jump
    const std::size_t n = code_.ins.size();
    // The extra entry at n admits a jump to just past the last instruction, and gives a final jump
    // or end a follower to mark.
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
    // With an empty program blocks_[0] is the store block itself.
    b_.CreateBr(blocks_[0]);
    // A backward edge (a loop of the kernel, the next row) first looks at the
    // stop flag: one load and a branch that is never taken in a normal run.
    // The load is atomic, so it is not hoisted out of the loop.
    llvm::MDNode* rarely = llvm::MDBuilder(ctx_).createBranchWeights(1, 1u << 20);
    // Ends the current block. A stop skips the store block, so a chunk still inside the program is
    // not written. The step from chunk to chunk does not poll, so without loops in the program a
    // stop is noticed after at most one strip row.
    auto backEdge = [&](llvm::BasicBlock* target) {
        llvm::LoadInst* flag = b_.CreateAlignedLoad(i32, stopFlag, llvm::Align(4), "stop");
        flag->setAtomic(llvm::AtomicOrdering::Monotonic);
        b_.CreateCondBr(b_.CreateICmpNE(flag, b_.getInt32(0)), exit, target, rarely);
    };
    // True while the block being filled lacks its terminator. LLVM wants exactly one per block, so
    // running into a leader adds a branch and a jump, which closes its block, does not.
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
            // A jump to itself counts as backward too; treated as forward, it would spin without
            // looking at the flag.
            if (std::size_t(in.d) <= i)
                backEdge(blocks_[in.d]);
            else
                b_.CreateBr(blocks_[in.d]);
            open = false;
            break;
        case OP_JNONE:
            // Jumps when no lane of register a is on. Going backward, the flag needs a second
            // conditional branch, hence the extra block; when some lane is on, the program goes on
            // at i + 1 without polling.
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
    // Steps by W even after a partial chunk: from 1296 with W 16 the counter reaches 1312, past
    // the strip's end at 1300, and the row is done.
    llvm::Value* xn = b_.CreateAdd(x, b_.getInt64(W));
    // storeOutput splits the flow and leaves the builder in its own last block, so that block, not
    // storeBlock_, is the PHI node's predecessor.
    x->addIncoming(xn, b_.GetInsertBlock());
    b_.CreateBr(xHead);

    b_.SetInsertPoint(yNext);
    // backEdge branches from yNext itself; if it ever made a block of its own, this incoming block
    // would have to change with it.
    y->addIncoming(b_.CreateAdd(y, b_.getInt64(1)), yNext);
    backEdge(yHead);

    b_.SetInsertPoint(exit);
    // A stopped run returns just as a finished one does, so the caller must look at the flag to
    // know whether all pixels were written.
    b_.CreateRetVoid();
    return fn_;
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
