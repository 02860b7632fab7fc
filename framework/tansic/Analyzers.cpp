#include "tansic/Analyzers.h"

namespace QEL {
namespace Tansic {

KernelAnalyzer::KernelAnalyzer()
    : kernel_(0) {}
KernelAnalyzer::~KernelAnalyzer() {}

void KernelAnalyzer::error(int line, const std::string& text) {
    found_.push_back(ErrorWarningInfo(0, line, text, INFO_ERROR));
}

void KernelAnalyzer::warning(int line, const std::string& text) {
    found_.push_back(ErrorWarningInfo(0, line, text, INFO_WARNING));
}

void KernelAnalyzer::analyze(boost::shared_ptr<Kernel> kernel) {
    if (!kernel)
        return;
    kernel_ = kernel.get();
    found_.clear();
    pKernel_ = kernel_;
    begin(*kernel_);
    for (FunctionDecl* f : kernel_->program().functions)
        if (f->definition)
            f->definition->traverse(this);
    end(*kernel_);
    kernel_->addErrorsAndWarnings(found_);
    kernel_ = 0;
    pKernel_ = 0;
}

// ---------------------------------------------------------------- QBCKernelAnalyzer

QBCKernelAnalyzer::QBCKernelAnalyzer() {}

void QBCKernelAnalyzer::begin(Kernel& k) {
    loopLines_.clear();
    const Program& p = k.program();
    if (p.inputs.size() > 4)
        error(p.inputs[4]->line(), "the Zephra player supports at most 4 inputs; this kernel has " +
                                       std::to_string(p.inputs.size()));
    for (const auto& imp : p.imports)
        error(imp.second, "library imports are not supported by the Zephra player ('" + imp.first + "')");
    for (Symbol* d : p.dependents)
        error(d->line(), "dependents are not supported by the Zephra player ('" + d->name() + "')");
    for (Symbol* s : p.parameters) {
        const TType& t = s->type();
        if (t.isArray())
            error(s->line(), "arrays are not supported by the Zephra player (parameter '" + s->name() + "')");
        else if (t.getBasicType() != EbtFloat && !(t.getNominalSize() == 1 && (t.getBasicType() == EbtInt || t.getBasicType() == EbtBool)))
            error(s->line(), "parameter '" + s->name() + "' of type " + t.getCompleteString() +
                                 " is not supported by the Zephra player; use float, floatN, int or bool");
    }
    for (FunctionDecl* f : p.functions) {
        if (f->entry == EntryPoint::EvaluateDependents)
            error(f->line, "evaluateDependents is not supported by the Zephra player");
        else if (f->entry == EntryPoint::Needed || f->entry == EntryPoint::Changed || f->entry == EntryPoint::Generated)
            warning(f->line, "region functions are ignored by the Zephra player");
    }
}

bool QBCKernelAnalyzer::visitLoop(TIntermLoop* node) {
    if (loopLines_.insert(node->getLine()).second)
        error(node->getLine(), "loops are not supported by the Zephra player");
    return true;
}

bool QBCKernelAnalyzer::visitDeclaration(TIntermDeclaration* node) {
    if (node->symbol()->type().isArray())
        error(node->getLine(), "arrays are not supported by the Zephra player (variable '" + node->symbol()->name() + "')");
    return true;
}

// ---------------------------------------------------------------- SwizzleSimplifier

SwizzleSimplifier::SwizzleSimplifier()
    : nRewritten_(0) {}

void SwizzleSimplifier::analyze(boost::shared_ptr<Kernel> kernel) {
    if (!kernel)
        return;
    for (FunctionDecl* f : kernel->program().functions)
        if (f->definition && f->definition->body())
            rewriteNode(f->definition->body());
}

void SwizzleSimplifier::rewriteNode(const TIntermNodePtr& node) {
    if (!node)
        return;
    if (TIntermBlock* b = dynamic_cast<TIntermBlock*>(node.get())) {
        for (TIntermNodePtr& s : b->statements()) {
            if (boost::dynamic_pointer_cast<TIntermTyped>(s))
                s = rewrite(boost::static_pointer_cast<TIntermTyped>(s));
            else
                rewriteNode(s);
        }
    } else if (TIntermDeclaration* d = dynamic_cast<TIntermDeclaration*>(node.get())) {
        if (d->initializer())
            d->setInitializer(rewrite(d->initializer()));
    } else if (TIntermLoop* l = dynamic_cast<TIntermLoop*>(node.get())) {
        if (boost::dynamic_pointer_cast<TIntermTyped>(l->init()))
            l->setInit(rewrite(boost::static_pointer_cast<TIntermTyped>(l->init())));
        else
            rewriteNode(l->init());
        if (l->condition())
            l->setCondition(rewrite(l->condition()));
        if (l->step())
            l->setStep(rewrite(l->step()));
        if (boost::dynamic_pointer_cast<TIntermTyped>(l->body()))
            l->setBody(rewrite(boost::static_pointer_cast<TIntermTyped>(l->body())));
        else
            rewriteNode(l->body());
    } else if (TIntermBranch* br = dynamic_cast<TIntermBranch*>(node.get())) {
        if (br->expression())
            br->setExpression(rewrite(br->expression()));
    } else if (boost::dynamic_pointer_cast<TIntermTyped>(node)) {
        rewrite(boost::static_pointer_cast<TIntermTyped>(node));
    }
}

TIntermTypedPtr SwizzleSimplifier::rewrite(const TIntermTypedPtr& node) {
    if (!node)
        return node;
    TIntermNode* n = node.get();
    if (TIntermSwizzle* s = dynamic_cast<TIntermSwizzle*>(n)) {
        s->setOperand(rewrite(s->operand()));
        // a swizzle of a swizzle selects from the inner operand directly
        if (TIntermSwizzle* inner = dynamic_cast<TIntermSwizzle*>(s->operand().get())) {
            std::vector<int> composed;
            for (int o : s->offsets())
                composed.push_back(inner->offsets()[o]);
            s->setOffsets(composed);
            s->setOperand(inner->operand());
            ++nRewritten_;
        }
        const TIntermTypedPtr& op = s->operand();
        bool identity = static_cast<int>(s->offsets().size()) == op->getNominalSize() && op->isVector();
        for (std::size_t i = 0; identity && i < s->offsets().size(); ++i)
            identity = s->offsets()[i] == static_cast<int>(i);
        if (identity) {
            ++nRewritten_;
            return op;
        }
        return node;
    }
    if (TIntermUnary* u = dynamic_cast<TIntermUnary*>(n)) {
        u->setOperand(rewrite(u->operand()));
    } else if (TIntermBinary* b = dynamic_cast<TIntermBinary*>(n)) {
        b->setLeft(rewrite(b->left()));
        b->setRight(rewrite(b->right()));
    } else if (TIntermAggregate* a = dynamic_cast<TIntermAggregate*>(n)) {
        for (TIntermTypedPtr& arg : a->arguments())
            arg = rewrite(arg);
    } else if (TIntermSelection* sel = dynamic_cast<TIntermSelection*>(n)) {
        sel->setCondition(rewrite(sel->condition()));
        for (int k = 0; k < 2; ++k) {
            const TIntermNodePtr& part = k == 0 ? sel->trueBlock() : sel->falseBlock();
            TIntermNodePtr replaced = part;
            if (boost::dynamic_pointer_cast<TIntermTyped>(part))
                replaced = rewrite(boost::static_pointer_cast<TIntermTyped>(part));
            else
                rewriteNode(part);
            if (k == 0)
                sel->setTrueBlock(replaced);
            else
                sel->setFalseBlock(replaced);
        }
    }
    return node;
}

} // namespace Tansic
} // namespace QEL
