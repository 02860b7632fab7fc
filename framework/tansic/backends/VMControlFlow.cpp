// Statements and control flow: blocks, declarations, if/else, loops,
// break, continue and return, under lane masks where lanes may diverge.
#include "tansic/backends/VMLowering.h"

#include <algorithm>

namespace QEL {
namespace Tansic {
namespace VM {
namespace Lower {

namespace {

// ---- statements

// A declaration, or a group of declarators (which shares the enclosing scope).
bool isDeclarationLike(const TIntermNode* n) {
    if (dynamic_cast<const TIntermDeclaration*>(n))
        return true;
    // A group such as "float a, b;" arrives as a block of declarations. Treated as a scope, it
    // would release its registers while later statements still use them. An empty or mixed block
    // is an ordinary one.
    const TIntermBlock* b = dynamic_cast<const TIntermBlock*>(n);
    if (!b || b->statements().empty())
        return false;
    for (const TIntermNodePtr& s : b->statements())
        if (!dynamic_cast<const TIntermDeclaration*>(s.get()))
            return false;
    return true;
}

} // namespace

// Switches the lanes of the current mask off in every mask from the top
// of the stack down to `depth`.
void Lowering::killDownTo(std::size_t depth) {
    // the masks below the top contain it: clear them first, the top last
    const int top = cur();
    // The same register may be on the stack more than once. Clearing it with itself would zero it
    // early, and the masks after it would then lose no lanes.
    for (std::size_t i = depth; i + 1 < masks_.size(); ++i)
        if (masks_[i] != top)
            emit(OP_ANDN, masks_[i], masks_[i], top);
    // a branch that ends here never reads its mask again
    if (top != tailMask_)
        emit(OP_ZERO, top);
    setUni(top, false);
}

// A jump over a few straight-line instructions costs more than running
// them with their lanes masked: remove it.
void Lowering::dropShortSkip(int at) {
    // Counts the instructions after the jump: with the jump at 10 and the next free place at 13, n
    // is 2.
    const int n = here() - at - 1;
    if (n > 3)
        return;
    // Jump targets and the lists of jumps still to be patched hold instruction indices. Erasing
    // one instruction would shift those of a jump inside the range, so such a range keeps its
    // skip.
    for (int i = at + 1; i < here(); ++i)
        if (code_.ins[i].op == OP_JMP || code_.ins[i].op == OP_JNONE)
            return;
    code_.ins.erase(code_.ins.begin() + at);
    // The erased jump no longer counts against the budget.
    --produced_;
}

// d = mask & cond; when cond is a comparison just made, in one instruction.
void Lowering::maskedCondition(int d, int mask, int cond) {
    // The comparison may be changed only if it was emitted in this statement and its result is a
    // temporary of the statement. A variable or constant register may be read again elsewhere.
    if (here() > stmtStart_ && cond >= stmtTop_ && cond < kConstBase) {
        Instr& in = code_.ins[here() - 1];
        const bool compare = (in.op >= OP_FLT && in.op <= OP_FNE) || (in.op >= OP_ILT && in.op <= OP_INE);
        if (compare && in.d == cond && in.n == 0) {
            // For example, OP_FLT t, x, y followed by OP_AND d, mask, t becomes one OP_FLT into d
            // with the mask in c. Nothing writes t any more.
            in.d = d;
            in.c = mask;
            in.n = kMaskedCompare;
            // The result is the same in all lanes only if both operands and the mask are.
            setUni(d, isUni(in.a) && isUni(in.b) && isUni(mask));
            return;
        }
    }
    emit(OP_AND, d, mask, cond);
}

void Lowering::statement(const TIntermNodePtr& n) {
    if (!n)
        return;
    TIntermNode* p = n.get();
    // While an inlined function is lowered, line_ stays at the statement of the entry function
    // that led to it.
    if (fns_.size() == 1)
        line_ = p->getLine();
    if (auto* b = dynamic_cast<TIntermBlock*>(p)) {
        block(b, !isDeclarationLike(b));
        return;
    }
    if (auto* d = dynamic_cast<TIntermDeclaration*>(p)) {
        declaration(d);
        return;
    }
    if (auto* s = dynamic_cast<TIntermSelection*>(p)) {
        // A ternary is an expression and falls through to the typed case below.
        if (!s->isTernary()) {
            selection(s);
            return;
        }
    }
    if (auto* l = dynamic_cast<TIntermLoop*>(p)) {
        loop(l);
        return;
    }
    if (auto* b = dynamic_cast<TIntermBranch*>(p)) {
        branch(b);
        return;
    }
    if (dynamic_cast<TIntermTyped*>(p)) {
        // The value of an expression statement is dropped, so its temporaries are released at
        // once; what remains are its side effects.
        const int saved = top_;
        topExpr(boost::static_pointer_cast<TIntermTyped>(n));
        top_ = saved;
        return;
    }
    fail(p, "unsupported statement");
}

void Lowering::block(const TIntermBlock* b, bool scoped) {
    if (!b)
        return;
    const int scopeTop = top_;
    const int tail = tailMask_;
    for (std::size_t i = 0; i < b->statements().size(); ++i) {
        const TIntermNodePtr& s = b->statements()[i];
        // Only the last statement of a block inherits the tail mask, the mask nothing reads after
        // it, which killDownTo() may then leave uncleared. The others get -1, which matches no
        // register.
        tailMask_ = i + 1 == b->statements().size() ? tail : -1;
        // declarations keep their registers until the end of the scope
        const int saved = top_;
        statement(s);
        if (!isDeclarationLike(s.get()))
            top_ = saved;
    }
    tailMask_ = tail;
    if (scoped)
        top_ = scopeTop;
}

void Lowering::declaration(const TIntermDeclaration* d) {
    const Symbol* s = d->symbol();
    if (s->kind() == SymbolKind::Constant) {
        // constants are folded into their uses; give them storage anyway for
        // any reference that kept the symbol
        const int size = scalarsOf(s->type());
        const int slot = alloc(size);
        bindStorage(s, slot);
        const boost::shared_array<constUnion>& v = s->constValue();
        for (int k = 0; k < size; ++k) {
            int c = constF(0.0f);
            // A constant without a stored value is given zeros.
            if (v) {
                const constUnion& u = v[k];
                c = u.getType() == EbtFloat ? constF(u.getFConst()) : u.getType() == EbtInt ? constI(u.getIConst())
                                                                                            : constB(u.getBConst());
            }
            emit(OP_MOV, slot + k, c);
        }
        return;
    }
    const int size = scalarsOf(s->type());
    const int slot = alloc(size);
    // The variable keeps its registers, while temporaries of the initializer lie above this mark
    // and are released at the end.
    const int after = top_;
    if (d->initializer()) {
        const int savedStart = stmtStart_, savedTop = stmtTop_;
        // These marks limit forwarding to instructions and temporaries of this initializer. The
        // old ones are restored because a declaration can be lowered inside another statement,
        // through an inlined call.
        stmtStart_ = here();
        stmtTop_ = top_;
        Val v = expr(d->initializer());
        // Forwarding makes the instructions that computed the value write straight into the
        // variable. It is tried for the whole block, then for single components; a move is emitted
        // for whatever is left.
        if (!(full() && forwardBlock(v, slot, size)))
            for (int k = 0; k < size; ++k) {
                const int src = v.s[v.s.size() == 1 ? 0 : k];
                // A splat's one source must stay put: retargeted to the first
                // component, the others would copy a register never written.
                const bool single = std::count(v.s.begin(), v.s.end(), src) == 1;
                if (!(full() && single && static_cast<int>(v.s.size()) == size && forward(src, slot + k)))
                    emit(OP_MOV, slot + k, src);
            }
        stmtStart_ = savedStart;
        stmtTop_ = savedTop;
    } else if (s->type().isArray()) {
        emit(OP_ZERON, slot, size);
    } else {
        // A variable without an initializer starts from 0, and does so again on each pass of a
        // loop around it.
        for (int k = 0; k < size; ++k)
            emit(OP_ZERO, slot + k);
    }
    bindStorage(s, slot);
    top_ = after;
}

void Lowering::selection(const TIntermSelection* s) {
    Val c = topExpr(s->condition());
    // If the condition is the same in all lanes, they take one side together; otherwise each side
    // runs under its own mask.
    const bool div = !isUni(c.s[0]);
    const int mt = alloc(1);
    maskedCondition(mt, cur(), c.s[0]);
    int mf = -1;
    if (s->falseBlock()) {
        // The else mask is computed before the true block, which may change what the condition
        // read. With lanes 1110 active and condition 1011, the true mask is 1010 and the else mask
        // 0100.
        mf = alloc(1);
        emit(OP_ANDN, mf, cur(), mt); // cur & ~(cur & c)
    }
    const Uniformity before = uni_;
    const int skipThen = emit(OP_JNONE, 0, mt);
    pushMask(mt, div);
    const int tail = tailMask_;
    {
        const int saved = top_;
        tailMask_ = mt;
        statement(s->trueBlock());
        top_ = saved;
    }
    tailMask_ = tail;
    popMask();
    patch(skipThen, here());
    // The skip can go only when the body runs under a mask of its own. For a uniform condition the
    // jump itself keeps the body from running.
    if (div)
        dropShortSkip(skipThen);
    // Lane-dependent branches both run, one after the other, on the same
    // registers; a uniform branch runs alone or not at all.
    const Uniformity startElse = div ? andFlags(before, uni_) : before;
    const Uniformity afterTrue = uni_;
    uni_ = startElse;
    if (s->falseBlock()) {
        const int skipElse = emit(OP_JNONE, 0, mf);
        pushMask(mf, div);
        const int saved = top_;
        tailMask_ = mf;
        statement(s->falseBlock());
        tailMask_ = tail;
        top_ = saved;
        popMask();
        patch(skipElse, here());
        if (div)
            dropShortSkip(skipElse);
    }
    // After a divergent branch, a value is uniform only if it was so before the else part and
    // after it. After a uniform one it must be so at the end of both paths, since either may have
    // run.
    uni_ = div ? andFlags(uni_, startElse) : andFlags(uni_, afterTrue);
}

void Lowering::loop(const TIntermLoop* l) {
    const int scopeTop = top_;
    if (l->init())
        statement(l->init());
    // the loop may be compiled again: with masks, or with fewer uniform values
    const std::size_t codeMark = code_.ins.size();
    const int topMark = top_;
    const std::vector<bool> fullStackMark = fullStack_;
    const bool fullMark = full_;
    const std::vector<FnCtx> fnsMark = fns_;
    Uniformity entry = uni_;
    // If some lanes are already off, the loop cannot use plain jumps.
    bool masked = !full_;
    if (nextMemo_ == memos_->size())
        memos_->emplace_back();
    // Each loop finds its memo by its position among the loops compiled at this level. When an
    // outer loop is compiled again, the inner ones start from their last result instead of
    // repeating the failed attempts.
    LoopMemo& memo = (*memos_)[nextMemo_++];
    // Uniformity is kept by register number, so the memo fits only if the registers start at the
    // same place.
    if (memo.topMark == topMark) {
        const std::size_t known = std::min<std::size_t>(std::min(entry.size(), memo.entry.size()), topMark);
        for (std::size_t i = 0; i < known; ++i)
            entry[i] = entry[i] && memo.entry[i];
        masked = masked || memo.masked;
    }
    std::vector<LoopMemo>* const outerMemos = memos_;
    const std::size_t outerNext = nextMemo_;
    memos_ = &memo.inner;
    // Each attempt assumes which registers are uniform and whether masks are needed. If the code
    // it produced contradicts that, the attempt is thrown away and repeated with weaker
    // assumptions.
    for (int attempt = 0;; ++attempt) {
        nextMemo_ = 0;
        if (attempt > 0) {
            // Everything the failed attempt changed in the code, registers, masks and function
            // contexts is put back. The count of produced instructions is not, so retries use up
            // the budget.
            code_.ins.resize(codeMark);
            top_ = topMark;
            fullStack_ = fullStackMark;
            full_ = fullMark;
            fns_ = fnsMark;
        }
        // The last resort assumes masks and no uniform register, which nothing can contradict, so
        // the retries end here.
        if (attempt >= 6) {
            masked = true;
            std::fill(entry.begin(), entry.end(), 0);
        }
        uni_ = entry;
        LoopCtx ctx;
        ctx.unmasked = !masked;
        Uniformity backEdge;
        if (masked) {
            // alive holds the lanes still in the loop, cont those still in the current pass. A
            // break clears its lanes in both, a continue only in cont.
            const int alive = alloc(1);
            const int cont = alloc(1);
            emit(OP_MOV, alive, cur());
            pushMask(alive);
            ctx.aliveDepth = masks_.size() - 1;
            const int head = here();
            if (l->loopType() != ELoopDoWhile && l->condition()) {
                const int saved = top_;
                const int savedStart = stmtStart_, savedTop = stmtTop_;
                stmtStart_ = here();
                stmtTop_ = top_;
                Val c = expr(l->condition());
                // Lanes whose condition fails leave alive for good; the loop ends when none is
                // left.
                maskedCondition(alive, alive, c.s[0]);
                stmtStart_ = savedStart;
                stmtTop_ = savedTop;
                top_ = saved;
            }
            const int exitJump = emit(OP_JNONE, 0, alive);
            // Copied afresh on each pass, which brings back the lanes that took a continue.
            emit(OP_MOV, cont, alive);
            pushMask(cont);
            ctx.contDepth = masks_.size() - 1;
            loops_.push_back(ctx);
            {
                const int saved = top_;
                statement(l->body());
                top_ = saved;
            }
            loops_.pop_back();
            // cont is dropped before the step so that lanes which took a continue still run it.
            popMask();
            if (l->step()) {
                const int saved = top_;
                topExpr(l->step());
                top_ = saved;
            }
            if (l->loopType() == ELoopDoWhile && l->condition()) {
                const int saved = top_;
                Val c = topExpr(l->condition());
                // A do loop tests after the body. The jump back leads to the OP_JNONE at the head,
                // which leaves once no lane is alive.
                emit(OP_AND, alive, alive, c.s[0]);
                top_ = saved;
            }
            backEdge = uni_;
            emit(OP_JMP, head);
            patch(exitJump, here());
            popMask();
        } else {
            const int head = here();
            int exitJump = -1;
            bool varyingCond = false;
            if (l->loopType() != ELoopDoWhile && l->condition()) {
                const int saved = top_;
                Val c = topExpr(l->condition());
                // A condition that differs between lanes makes this attempt useless, but it is
                // finished anyway and discarded below.
                varyingCond = !isUni(c.s[0]);
                exitJump = emit(OP_JNONE, 0, c.s[0]);
                top_ = saved;
            }
            loops_.push_back(ctx);
            {
                const int saved = top_;
                statement(l->body());
                top_ = saved;
            }
            // The body recorded its jumps in the copy on the stack, so that copy is read back.
            ctx = loops_.back();
            loops_.pop_back();
            // A continue lands on the step, and the values there must be uniform on both ways in.
            for (int j : ctx.contJumps)
                patch(j, here());
            if (ctx.contFlags.has)
                uni_ = andFlags(uni_, ctx.contFlags.flags);
            if (l->step()) {
                const int saved = top_;
                topExpr(l->step());
                top_ = saved;
            }
            int doExit = -1;
            if (l->loopType() == ELoopDoWhile && l->condition()) {
                const int saved = top_;
                Val c = topExpr(l->condition());
                varyingCond = varyingCond || !isUni(c.s[0]);
                doExit = emit(OP_JNONE, 0, c.s[0]);
                top_ = saved;
            }
            backEdge = uni_;
            emit(OP_JMP, head);
            if (exitJump >= 0)
                patch(exitJump, here());
            if (doExit >= 0)
                patch(doExit, here());
            for (int j : ctx.breakJumps)
                patch(j, here());
            // Lanes would leave at different times, which plain jumps cannot express, so the loop
            // is compiled again with masks.
            if (varyingCond || ctx.needMasked) {
                masked = true;
                continue;
            }
        }
        // values that change from uniform to lane-dependent around the loop
        bool changed = false;
        for (std::size_t i = 0; i < entry.size(); ++i)
            if (entry[i] && !(i < backEdge.size() && backEdge[i])) {
                // Suppose x is uniform before the loop but set from the pixel coordinate inside
                // it: the second pass would read it as uniform wrongly. Flags only go from 1 to 0,
                // so this settles.
                entry[i] = 0;
                changed = true;
            }
        if (changed && attempt < 6)
            continue;
        // After the loop a value is uniform only if it was so on entry, at the jump back and at
        // each plain break.
        uni_ = andFlags(entry, backEdge);
        if (ctx.breakFlags.has)
            uni_ = andFlags(uni_, ctx.breakFlags.flags);
        memo.topMark = topMark;
        memo.masked = masked;
        memo.entry = entry;
        break;
    }
    memos_ = outerMemos;
    nextMemo_ = outerNext;
    top_ = scopeTop;
}

void Lowering::branch(const TIntermBranch* b) {
    switch (b->branchType()) {
    case EBranchBreak:
    case EBranchContinue: {
        if (loops_.empty())
            fail(b, "'break' or 'continue' outside a loop");
        LoopCtx& loop = loops_.back();
        const bool isBreak = b->branchType() == EBranchBreak;
        if (loop.unmasked) {
            // The jump is valid only if all lanes take it. Otherwise nothing is emitted, since
            // needMasked causes this code to be thrown away.
            if (!full()) {
                loop.needMasked = true; // lanes leave at different times
                break;
            }
            (isBreak ? loop.breakJumps : loop.contJumps).push_back(emit(OP_JMP, 0));
            (isBreak ? loop.breakFlags : loop.contFlags).add(uni_);
            break;
        }
        killDownTo(isBreak ? loop.aliveDepth : loop.contDepth);
        break;
    }
    case EBranchReturn: {
        // the value may call functions, which grow fns_: look the context up after
        Val v;
        if (b->expression())
            v = topExpr(b->expression());
        FnCtx& fn = fns_.back();
        // A value of one register is spread over all components of the result.
        for (int k = 0; k < fn.resultSize && !v.s.empty(); ++k)
            write(fn.result + k, v.s[v.s.size() == 1 ? 0 : k]);
        if (full()) {
            // every lane returns here
            fn.returnJumps.push_back(emit(OP_JMP, 0));
            fn.returnFlags.add(uni_);
            break;
        }
        // Some lanes now leave from inside the enclosing loops, so those built on plain jumps must
        // be compiled again with masks.
        for (LoopCtx& loop : loops_)
            loop.needMasked = loop.needMasked || loop.unmasked;
        // The clearing starts at the function's own depth, so the returning lanes also drop out of
        // each loop and branch around the return, but not out of the caller.
        killDownTo(fn.aliveDepth);
        fn.killed = true;
        // the rest of the function runs only for lanes that did not return
        full_ = false;
        // Each level of the function is marked, not just the innermost, because the code after the
        // enclosing branches lacks the returned lanes too.
        for (std::size_t i = fn.aliveDepth; i < fullStack_.size(); ++i)
            fullStack_[i] = false;
        break;
    }
    }
}

} // namespace Lower
} // namespace VM
} // namespace Tansic
} // namespace QEL
