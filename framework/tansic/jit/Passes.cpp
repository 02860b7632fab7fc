#include "tansic/jit/Passes.h"

#include <vector>

#include <llvm/Analysis/VectorUtils.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/DeadStoreElimination.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>

namespace QEL {
namespace Tansic {
namespace JIT {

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

} // namespace

void optimise(llvm::Module& module, llvm::TargetMachine* tm) {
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
    mpm.run(module, mam);
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
