/*
 * Walks, prints and queries the kernel syntax tree. A node's traverse casts the traverser to a
 * TIntermWalker, calls the visit method for its own kind and hands the answer to descend, which
 * counts the node, keeps the walker's parent and depth, and runs the children. The state of a walk
 * sits in the walker, not in the nodes. The dump methods go down the same tree on their own,
 * appending indented text to one string without a walker. collectWrites puts the walk to use, with
 * isAssignment and lvalueVariable deciding what counts as a written variable.
 */
#include "tansic/IntermNode.h"

#include <cstdio>

#include "qel_core/DecimalText.h"
#include "tansic/Builtins.h"
#include "tansic/Program.h"

namespace QEL {
namespace Tansic {

namespace {

// Null for a traverser that is no TIntermWalker; traverse then returns at once, with neither the
// node nor its children visited or counted.
TIntermWalker* walker(TIntermTraverser* t) {
    return dynamic_cast<TIntermWalker*>(t);
}

// Runs the children of `node` when the visit asked for them.
template <class F>
void descend(TIntermWalker* w, TIntermNode* node, bool visitChildren, F children) {
    // The visit has already run here, since the callers evaluate it as an argument: it saw
    // nodeCount_ without this node, and the parent and depth of the level above. Nodes whose visit
    // refused the children are counted too.
    ++w->nodeCount_;
    if (visitChildren) {
        // The parent is kept in a local, so that each level of the recursion puts back its own and
        // siblings see the same one.
        TIntermNode* parent = w->pParent_;
        w->pParent_ = node;
        // A leaf raises the depth as well when its visit returns true: for -x walked from depth 0,
        // visitUnary sees 0, visitSymbol sees 1, and maxDepth_ ends at 2.
        if (++w->depth_ > w->maxDepth_)
            w->maxDepth_ = w->depth_;
        children();
        --w->depth_;
        w->pParent_ = parent;
    }
    // Runs even when the visit returned false. Parent and depth are back to what the visit saw, so
    // the two calls can be paired.
    if (w->postVisit_)
        w->leaveNode(node);
}

// Two spaces a level: indent 3 gives six.
void indentTo(std::string& out, int indent) {
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

// Writes a line for a missing child too, so that the children of a node can be told apart by their
// position.
void dumpChild(std::string& out, const TIntermNode* n, int indent) {
    if (n)
        n->dump(out, indent);
    else {
        indentTo(out, indent);
        out += "(none)\n";
    }
}

} // namespace

// Text for dumps, not source to compile. Negation and subtraction both give "-"; the words "unary"
// and "binary" that the dumps put in front tell them apart.
const char* operatorString(TOperator op) {
    switch (op) {
    case EOpNull:
        return "null";
    case EOpNegative:
        return "-";
    case EOpPositive:
        return "+";
    case EOpLogicalNot:
        return "!";
    case EOpPostIncrement:
        return "post++";
    case EOpPostDecrement:
        return "post--";
    case EOpPreIncrement:
        return "++";
    case EOpPreDecrement:
        return "--";
    case EOpAdd:
        return "+";
    case EOpSub:
        return "-";
    case EOpMul:
        return "*";
    case EOpDiv:
        return "/";
    case EOpMatrixTimesMatrix:
        return "matrix*matrix";
    case EOpMatrixTimesVector:
        return "matrix*vector";
    case EOpVectorTimesMatrix:
        return "vector*matrix";
    case EOpEqual:
        return "==";
    case EOpNotEqual:
        return "!=";
    case EOpLessThan:
        return "<";
    case EOpGreaterThan:
        return ">";
    case EOpLessThanEqual:
        return "<=";
    case EOpGreaterThanEqual:
        return ">=";
    case EOpLogicalAnd:
        return "&&";
    case EOpLogicalOr:
        return "||";
    case EOpIndexDirect:
        return "index";
    case EOpIndexIndirect:
        return "index(dynamic)";
    case EOpAssign:
        return "=";
    case EOpAddAssign:
        return "+=";
    case EOpSubAssign:
        return "-=";
    case EOpMulAssign:
        return "*=";
    case EOpDivAssign:
        return "/=";
    case EOpMatrixTimesMatrixAssign:
        return "matrix*=matrix";
    case EOpVectorTimesMatrixAssign:
        return "vector*=matrix";
    case EOpComma:
        return ",";
    case EOpFunctionCall:
        return "call";
    case EOpBuiltinCall:
        return "builtin";
    case EOpConstructFloat:
        return "construct float";
    case EOpConstructInt:
        return "construct int";
    case EOpConstructBool:
        return "construct bool";
    case EOpConstructVec:
        return "construct vec";
    case EOpConstructIVec:
        return "construct ivec";
    case EOpConstructBVec:
        return "construct bvec";
    case EOpConstructMat:
        return "construct matrix";
    case EOpConstructRegion:
        return "construct region";
    }
    // Reached only by a value that has no case above.
    return "unknown";
}

// The types must match before the values are read, so int 1 and float 1.0 differ, and only the
// union member both sides hold is compared. Floats follow ==: 0.0 equals -0.0, and a NaN differs
// from itself.
bool constUnion::operator==(const constUnion& o) const {
    if (type_ != o.type_)
        return false;
    switch (type_) {
    case EbtFloat:
        return f_ == o.f_;
    case EbtInt:
        return i_ == o.i_;
    case EbtBool:
        return b_ == o.b_;
    default:
        // Other types, such as the void of a default-constructed value, have no value to compare.
        return true;
    }
}

TSourceLoc TIntermNode::sourceLoc() const {
    return loc_;
}
void TIntermNode::setSourceLoc(const TSourceLoc& loc) {
    loc_ = loc;
}
TIntermNode::~TIntermNode() {}

std::string TIntermNode::asDebugString() const {
    return "node at line " + std::to_string(loc_.line);
}

// Writes one line and no children. Symbols and constants use it as it is, through their own
// asDebugString; the node kinds with children override it.
void TIntermNode::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += asDebugString();
    out += '\n';
}

std::string TIntermTyped::asDebugString() const {
    return type_.getCompleteString() + " at line " + std::to_string(loc_.line);
}

// The const qualifier goes on a copy, so the caller's type keeps its own. The values are shared
// with the caller's array, not copied. The line stays 0 until it is set on the new node.
boost::shared_ptr<TIntermConstantUnion> TIntermConstantUnion::create(const boost::shared_array<constUnion>& values,
                                                                     const TType& t) {
    TType c(t);
    c.changeQualifier(EvqConst);
    return boost::shared_ptr<TIntermConstantUnion>(new TIntermConstantUnion(values, c));
}

void TIntermConstantUnion::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitConstant(this), [] {});
}

std::string TIntermConstantUnion::asDebugString() const {
    std::string s = "constant " + type_.getCompleteString() + " (";
    const int n = type_.getObjectSize();
    // At most 16 values are written, enough for a whole float4x4; of 20 values the first 16
    // appear, followed by ", ...".
    for (int i = 0; i < n && i < 16; ++i) {
        if (i)
            s += ", ";
        const constUnion& c = unionArrayPointer_[i];
        char buf[32];
        switch (c.getType()) {
        case EbtFloat:
            // "%g" of the C locale, whatever locale the host set
            std::snprintf(buf, sizeof buf, "%s", writeDecimal(c.getFConst(), 6).c_str());
            break;
        case EbtInt:
            std::snprintf(buf, sizeof buf, "%d", c.getIConst());
            break;
        case EbtBool:
            std::snprintf(buf, sizeof buf, "%s", c.getBConst() ? "true" : "false");
            break;
        default:
            std::snprintf(buf, sizeof buf, "?");
            break;
        }
        s += buf;
    }
    if (n > 16)
        s += ", ...";
    return s + ")";
}

void TIntermSymbol::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitSymbol(this), [] {});
}

// The name comes from the symbol but the type from this node, which holds its own copy.
std::string TIntermSymbol::asDebugString() const {
    return "symbol '" + symbol_->name() + "' " + type_.getCompleteString();
}

// The operand must be set before a walk, which calls it unchecked; dump accepts a null one.
void TIntermUnary::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitUnary(this), [&] { operand_->traverse(it); });
}

void TIntermUnary::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += std::string("unary ") + operatorString(op_) + " " + type_.getCompleteString() + "\n";
    dumpChild(out, operand_.get(), indent + 1);
}

void TIntermBinary::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitBinary(this), [&] {
            // Left goes first for every operator, so a walker meets the target of an assignment
            // before its value.
            left_->traverse(it);
            right_->traverse(it);
        });
}

void TIntermBinary::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += std::string("binary ") + operatorString(op_) + " " + type_.getCompleteString() + "\n";
    dumpChild(out, left_.get(), indent + 1);
    dumpChild(out, right_.get(), indent + 1);
}

// Compares each pair of offsets: .xyx is 0, 1, 0, and the first and third match. Fewer than two
// offsets give false.
bool TIntermSwizzle::hasRepeats() const {
    for (std::size_t i = 0; i < offsets_.size(); ++i)
        for (std::size_t j = i + 1; j < offsets_.size(); ++j)
            if (offsets_[i] == offsets_[j])
                return true;
    return false;
}

void TIntermSwizzle::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitSwizzle(this), [&] { operand_->traverse(it); });
}

void TIntermSwizzle::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += "swizzle .";
    for (int o : offsets_)
        out += "xyzw"[o & 3];
    out += " " + type_.getCompleteString() + "\n";
    dumpChild(out, operand_.get(), indent + 1);
}

// Only the arguments are walked, in order. The called function's body is not entered, so a
// walker's counts measure the text as written, not the tree with its calls inlined.
void TIntermAggregate::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitAggregate(this), [&] {
            for (const TIntermTypedPtr& a : args_)
                a->traverse(it);
        });
}

void TIntermAggregate::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += operatorString(op_);
    // With neither pointer set, as the constructor leaves them, the line holds only the operator
    // and the type.
    if (function_)
        out += " " + function_->qualifiedName();
    if (builtin_)
        out += " " + builtin_->name;
    out += " " + type_.getCompleteString() + "\n";
    for (const TIntermTypedPtr& a : args_)
        dumpChild(out, a.get(), indent + 1);
}

// Both branches are walked, whatever the condition. The condition must be set; either block may be
// missing.
void TIntermSelection::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitSelection(this), [&] {
            condition_->traverse(it);
            if (trueBlock_)
                trueBlock_->traverse(it);
            if (falseBlock_)
                falseBlock_->traverse(it);
        });
}

void TIntermSelection::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += isTernary() ? "?: " + type_.getCompleteString() + "\n" : std::string("if\n");
    dumpChild(out, condition_.get(), indent + 1);
    // A missing true block is written as "(none)", while a missing false block gets no line, so
    // the second child is always the true block.
    dumpChild(out, trueBlock_.get(), indent + 1);
    if (falseBlock_)
        dumpChild(out, falseBlock_.get(), indent + 1);
}

// The step is walked before the body, and a do-while's condition before its body too, so this is
// not the order of execution. Each part is walked once. A walker that depends on execution order
// has to handle the loop in visitLoop and return false.
void TIntermLoop::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitLoop(this), [&] {
            if (init_)
                init_->traverse(it);
            if (condition_)
                condition_->traverse(it);
            if (step_)
                step_->traverse(it);
            if (body_)
                body_->traverse(it);
        });
}

void TIntermLoop::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += type_ == ELoopFor ? "for\n" : type_ == ELoopWhile ? "while\n"
                                                             : "do-while\n";
    // All four parts get a line, in the order of the walk, with "(none)" for each one that is
    // missing.
    dumpChild(out, init_.get(), indent + 1);
    dumpChild(out, condition_.get(), indent + 1);
    dumpChild(out, step_.get(), indent + 1);
    dumpChild(out, body_.get(), indent + 1);
}

void TIntermBranch::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitBranch(this), [&] {
            if (expression_)
                expression_->traverse(it);
        });
}

void TIntermBranch::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += type_ == EBranchBreak ? "break\n" : type_ == EBranchContinue ? "continue\n"
                                                                        : "return\n";
    if (expression_)
        dumpChild(out, expression_.get(), indent + 1);
}

void TIntermBlock::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitBlock(this), [&] {
            // The loop iterates over the block's own vector, so a walker must not add or remove
            // statements while they are being walked. visitBlock can, as it runs before the loop
            // starts.
            for (const TIntermNodePtr& s : statements_)
                s->traverse(it);
        });
}

void TIntermBlock::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += "block\n";
    for (const TIntermNodePtr& s : statements_)
        dumpChild(out, s.get(), indent + 1);
}

// The declared variable is no child node: visitSymbol is not called for it, and only
// visitDeclaration sees it.
void TIntermDeclaration::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it))
        descend(w, this, w->visitDeclaration(this), [&] {
            if (init_)
                init_->traverse(it);
        });
}

void TIntermDeclaration::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += "declare " + symbol_->type().getCompleteString() + " " + symbol_->name() + "\n";
    if (init_)
        dumpChild(out, init_.get(), indent + 1);
}

void TIntermFunction::traverse(TIntermTraverser* it) {
    if (TIntermWalker* w = walker(it)) {
        // Set before the visit, so that visitFunction, the body and leaveNode all see this
        // function. The previous one is put back afterwards, which lets a visit start the walk of
        // another function and then carry on with its own.
        const FunctionDecl* previous = w->pFunction_;
        w->pFunction_ = function_;
        descend(w, this, w->visitFunction(this), [&] {
            if (body_)
                body_->traverse(it);
        });
        w->pFunction_ = previous;
    }
}

void TIntermFunction::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += "function " + function_->returnType.getCompleteString() + " " + function_->signature() + "\n";
    dumpChild(out, body_.get(), indent + 1);
}

// Holds the parameters' types without their names, and no return type. Only out and inout are put
// in front of a type; other qualifiers add nothing here.
std::string FunctionDecl::signature() const {
    std::string s = qualifiedName() + "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i)
            s += ", ";
        TQualifier q = params[i]->type().getQualifier();
        if (q == EvqOut)
            s += "out ";
        else if (q == EvqInOut)
            s += "inout ";
        s += params[i]->type().getCompleteString();
    }
    return s + ")";
}

std::string Program::dump() const {
    std::string out = (isLibrary ? "library " : "kernel ") + name + "\n";
    // Functions without a definition are left out; the others come in list order, one level below
    // the title line.
    for (const FunctionDecl* f : functions)
        if (f->definition)
            f->definition->dump(out, 1);
    return out;
}

// Increments and decrements are not included, though they write their operand; WriteCollector
// tests for them itself. A new assigning operator must be added here, or collectWrites will miss
// its target.
bool isAssignment(TOperator op) {
    switch (op) {
    case EOpAssign:
    case EOpAddAssign:
    case EOpSubAssign:
    case EOpMulAssign:
    case EOpDivAssign:
    case EOpMatrixTimesMatrixAssign:
    case EOpVectorTimesMatrixAssign:
        return true;
    default:
        return false;
    }
}

// Peels one layer a turn until a symbol is left: a[i].xy goes from the swizzle to the index to a.
// Only the left side of an index is followed, since i is merely read. Any other node, such as a
// sum or a call, ends in null, as does a null argument.
const Symbol* lvalueVariable(const TIntermTyped* n) {
    while (n) {
        if (auto* s = dynamic_cast<const TIntermSymbol*>(n))
            return s->symbol();
        if (auto* w = dynamic_cast<const TIntermSwizzle*>(n))
            n = w->operand().get();
        else if (auto* b = dynamic_cast<const TIntermBinary*>(n))
            n = (b->getOp() == EOpIndexDirect || b->getOp() == EOpIndexIndirect) ? b->left().get() : nullptr;
        else
            n = nullptr;
    }
    return nullptr;
}

namespace {

// Each visit returns true, so writes nested in other expressions are found too: a = (b = c) gives
// both a and b. Writing one component or element counts as writing the whole variable.
struct WriteCollector : TIntermWalker {
    std::set<const Symbol*>& out;
    explicit WriteCollector(std::set<const Symbol*>& o) : out(o) {}
    bool visitBinary(TIntermBinary* b) override {
        if (isAssignment(b->getOp()))
            out.insert(lvalueVariable(b->left().get()));
        return true;
    }
    bool visitUnary(TIntermUnary* u) override {
        const TOperator op = u->getOp();
        if (op == EOpPostIncrement || op == EOpPostDecrement || op == EOpPreIncrement || op == EOpPreDecrement)
            out.insert(lvalueVariable(u->operand().get()));
        return true;
    }
    bool visitAggregate(TIntermAggregate* a) override {
        // The callee's body is not walked: the qualifiers of its parameters tell which arguments
        // it writes. For f(in, out) called as f(a, b.xy), only b is added.
        if (a->getOp() == EOpFunctionCall && a->function()) {
            const std::vector<Symbol*>& params = a->function()->params;
            // Bounded by both lists, so that a call with fewer arguments than parameters is not
            // read past its end.
            for (std::size_t i = 0; i < params.size() && i < a->arguments().size(); ++i) {
                const TQualifier q = params[i]->type().getQualifier();
                if (q == EvqOut || q == EvqInOut)
                    out.insert(lvalueVariable(a->arguments()[i].get()));
            }
        }
        return true;
    }
};

} // namespace

// Adds to the set without clearing it, so the writes of several subtrees can be gathered in one
// set. A null node adds nothing.
void collectWrites(const TIntermNode* n, std::set<const Symbol*>& out) {
    if (!n)
        return;
    WriteCollector w(out);
    // The walk only reads; the walkers' interface takes the nodes as they are.
    const_cast<TIntermNode*>(n)->traverse(&w);
}

} // namespace Tansic
} // namespace QEL
