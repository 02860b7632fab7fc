// Sampling in the machine code: where a sample's lanes read (the probe),
// one load when they are a run of consecutive pixels of a row inside the
// image, else a gather with the lanes outside masked off; the four pixels of
// linear sampling under one branch; sites that sample alike, in number,
// sharing one function of the module. Values and edges are the interpreter's.
#include "tansic/jit/Lowering.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tansic/jit/PixelJIT.h"
#include "tansic/runtime/VMExecute.h"

namespace QEL {
namespace Tansic {
namespace JIT {

using namespace VM;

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
        sampleAt(in.op, in.c, want, px, py, result,
                 mayRun(code_, groups_, uniform_, in.a, static_cast<std::size_t>(&in - code_.ins.data())));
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

} // namespace JIT
} // namespace Tansic
} // namespace QEL
