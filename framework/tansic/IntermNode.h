// The kernel syntax tree: typed nodes built by the front end and walked by the
// analysers and back ends. TIntermNode, TIntermTyped, TIntermConstantUnion,
// TIntermTraverser are the shared header types; the other node kinds sit
// beside them.
#pragma once

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tansic/Info.h"
#include "tansic/Types.h"

namespace QEL {
namespace Tansic {

class TIntermTraverser;
class TIntermWalker;
class Symbol;
class FunctionDecl;
struct BuiltinFunction;

struct TSourceLoc {
    int line;
    int sourceId;
};

enum TOperator {
    EOpNull,
    // unary
    EOpNegative,
    EOpPositive,
    EOpLogicalNot,
    EOpPostIncrement,
    EOpPostDecrement,
    EOpPreIncrement,
    EOpPreDecrement,
    // binary arithmetic, component-wise (with scalar broadcast)
    EOpAdd,
    EOpSub,
    EOpMul,
    EOpDiv,
    // linear algebra products
    EOpMatrixTimesMatrix,
    EOpMatrixTimesVector,
    EOpVectorTimesMatrix,
    // comparison and logic
    EOpEqual,
    EOpNotEqual,
    EOpLessThan,
    EOpGreaterThan,
    EOpLessThanEqual,
    EOpGreaterThanEqual,
    EOpLogicalAnd,
    EOpLogicalOr,
    // indexing: constant index or int expression
    EOpIndexDirect,
    EOpIndexIndirect,
    // assignment
    EOpAssign,
    EOpAddAssign,
    EOpSubAssign,
    EOpMulAssign,
    EOpDivAssign,
    EOpMatrixTimesMatrixAssign,
    EOpVectorTimesMatrixAssign,
    // sequence of expressions (for-loop step only)
    EOpComma,
    // calls and constructors
    EOpFunctionCall,
    EOpBuiltinCall,
    EOpConstructFloat,
    EOpConstructInt,
    EOpConstructBool,
    EOpConstructVec,
    EOpConstructIVec,
    EOpConstructBVec,
    EOpConstructMat,
    EOpConstructRegion
};

const char* operatorString(TOperator op);

// One scalar of a constant value.
class constUnion {
public:
    constUnion()
        : type_(EbtVoid) { i_ = 0; }
    void setFConst(float f) {
        f_ = f;
        type_ = EbtFloat;
    }
    void setIConst(int i) {
        i_ = i;
        type_ = EbtInt;
    }
    void setBConst(bool b) {
        i_ = 0;
        b_ = b;
        type_ = EbtBool;
    }
    float getFConst() const { return f_; }
    int getIConst() const { return i_; }
    bool getBConst() const { return b_; }
    TBasicType getType() const { return type_; }
    bool operator==(const constUnion& o) const;

private:
    union {
        float f_;
        int i_;
        bool b_;
    };
    TBasicType type_;
};

class TIntermNode {
public:
    virtual TSourceLoc sourceLoc() const;
    virtual void setSourceLoc(const TSourceLoc& loc);
    virtual void traverse(TIntermTraverser* it) = 0;
    virtual ~TIntermNode();
    virtual std::string asDebugString() const;

    int getLine() const { return loc_.line; }
    void setLine(int line) { loc_.line = line; }
    // Debug dump with children, indented.
    virtual void dump(std::string& out, int indent) const;

protected:
    TIntermNode()
        : loc_(), weak_() {
        loc_.line = 0;
        loc_.sourceId = 0;
    }
    TIntermNode(const TIntermNode& o)
        : loc_(o.loc_), weak_(o.weak_) {}
    TIntermNode& operator=(const TIntermNode& o) {
        loc_ = o.loc_;
        weak_ = o.weak_;
        return *this;
    }

    TSourceLoc loc_;
    boost::weak_ptr<TIntermNode> weak_;
};

typedef boost::shared_ptr<TIntermNode> TIntermNodePtr;

class TIntermTyped : public TIntermNode {
public:
    virtual std::string asDebugString() const;
    virtual void setType(const TType& t) { type_ = t; }
    virtual TType getType() const { return type_; }
    virtual TType* getTypePointer() { return &type_; }
    virtual TBasicType getBasicType() const { return type_.getBasicType(); }
    virtual TQualifier getQualifier() const { return type_.getQualifier(); }
    virtual int getNominalSize() const { return type_.getNominalSize(); }
    virtual int getSize() const { return type_.getInstanceSize(); }
    virtual bool isMatrix() const { return type_.isMatrix(); }
    virtual bool isArray() const { return type_.isArray(); }
    virtual bool isVector() const { return type_.isVector(); }
    virtual bool isSampler() const { return type_.isSampler(); }
    const char* getBasicString() const { return type_.getBasicString(); }
    const char* getQualifierString() const { return type_.getQualifierString(); }

    // Fast access for the compiler's own passes.
    const TType& type() const { return type_; }

protected:
    explicit TIntermTyped(const TType& t)
        : type_(t) {}
    TType type_;
};

typedef boost::shared_ptr<TIntermTyped> TIntermTypedPtr;

class TIntermConstantUnion : public TIntermTyped {
public:
    // Constants are made by the compiler library only.
    static boost::shared_ptr<TIntermConstantUnion> create(const boost::shared_array<constUnion>& values,
                                                          const TType& t);

    boost::shared_array<constUnion> getUnionArrayPointer() const { return unionArrayPointer_; }
    void setUnionArrayPointer(const boost::shared_array<constUnion>& c) { unionArrayPointer_ = c; }
    TIntermConstantUnion(const TIntermConstantUnion& o)
        : TIntermTyped(o), unionArrayPointer_(o.unionArrayPointer_) {}
    TIntermConstantUnion& operator=(const TIntermConstantUnion& o) {
        TIntermTyped::operator=(o);
        unionArrayPointer_ = o.unionArrayPointer_;
        return *this;
    }

    virtual void traverse(TIntermTraverser* it);
    virtual std::string asDebugString() const;
    // Folds `op` applied to this constant (and, for binary operators, the
    // constant `right`). `self` is this node's owning pointer. Returns the
    // folded constant, or an empty pointer when the operation cannot be folded.
    virtual boost::shared_ptr<TIntermTyped> fold(TOperator op, boost::shared_ptr<TIntermTyped> right,
                                                 ErrorWarningInfoList& infoSink,
                                                 boost::shared_ptr<TIntermConstantUnion> self);

    const constUnion& value(int i) const { return unionArrayPointer_[i]; }

private:
    TIntermConstantUnion(const boost::shared_array<constUnion>& values, const TType& t)
        : TIntermTyped(t), unionArrayPointer_(values) {}

    boost::shared_array<constUnion> unionArrayPointer_;
};

typedef boost::shared_ptr<TIntermConstantUnion> TIntermConstantUnionPtr;

// A reference to a named symbol (variable, parameter, input, output, ...).
class TIntermSymbol : public TIntermTyped {
public:
    TIntermSymbol(Symbol* s, const TType& t, int line)
        : TIntermTyped(t), symbol_(s) { setLine(line); }
    Symbol* symbol() const { return symbol_; }
    virtual void traverse(TIntermTraverser* it);
    virtual std::string asDebugString() const;

private:
    Symbol* symbol_;
};

class TIntermOperator : public TIntermTyped {
public:
    TOperator getOp() const { return op_; }
    void setOp(TOperator op) { op_ = op; }

protected:
    TIntermOperator(TOperator op, const TType& t)
        : TIntermTyped(t), op_(op) {}
    TOperator op_;
};

class TIntermUnary : public TIntermOperator {
public:
    TIntermUnary(TOperator op, const TType& t, const TIntermTypedPtr& operand, int line)
        : TIntermOperator(op, t), operand_(operand) { setLine(line); }
    const TIntermTypedPtr& operand() const { return operand_; }
    void setOperand(const TIntermTypedPtr& o) { operand_ = o; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    TIntermTypedPtr operand_;
};

class TIntermBinary : public TIntermOperator {
public:
    TIntermBinary(TOperator op, const TType& t, const TIntermTypedPtr& l, const TIntermTypedPtr& r, int line)
        : TIntermOperator(op, t), left_(l), right_(r) { setLine(line); }
    const TIntermTypedPtr& left() const { return left_; }
    const TIntermTypedPtr& right() const { return right_; }
    void setLeft(const TIntermTypedPtr& n) { left_ = n; }
    void setRight(const TIntermTypedPtr& n) { right_ = n; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    TIntermTypedPtr left_;
    TIntermTypedPtr right_;
};

// Vector component selection: v.xzy. Offsets index the operand's components.
class TIntermSwizzle : public TIntermTyped {
public:
    TIntermSwizzle(const TType& t, const TIntermTypedPtr& operand, const std::vector<int>& offsets, int line)
        : TIntermTyped(t), operand_(operand), offsets_(offsets) { setLine(line); }
    const TIntermTypedPtr& operand() const { return operand_; }
    void setOperand(const TIntermTypedPtr& o) { operand_ = o; }
    const std::vector<int>& offsets() const { return offsets_; }
    void setOffsets(const std::vector<int>& o) { offsets_ = o; }
    bool hasRepeats() const;
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    TIntermTypedPtr operand_;
    std::vector<int> offsets_;
};

// Calls of user, library and built-in functions, and constructors.
class TIntermAggregate : public TIntermOperator {
public:
    TIntermAggregate(TOperator op, const TType& t, int line)
        : TIntermOperator(op, t), function_(0), builtin_(0) {
        setLine(line);
    }
    std::vector<TIntermTypedPtr>& arguments() { return args_; }
    const std::vector<TIntermTypedPtr>& arguments() const { return args_; }
    // EOpFunctionCall: the called function. EOpBuiltinCall: the built-in.
    FunctionDecl* function() const { return function_; }
    void setFunction(FunctionDecl* f) { function_ = f; }
    const BuiltinFunction* builtin() const { return builtin_; }
    void setBuiltin(const BuiltinFunction* b) { builtin_ = b; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    std::vector<TIntermTypedPtr> args_;
    FunctionDecl* function_;
    const BuiltinFunction* builtin_;
};

// if/else (type void) and the ?: operator (typed).
class TIntermSelection : public TIntermTyped {
public:
    TIntermSelection(const TType& t, const TIntermTypedPtr& cond, const TIntermNodePtr& trueBlock,
                     const TIntermNodePtr& falseBlock, int line)
        : TIntermTyped(t), condition_(cond), trueBlock_(trueBlock), falseBlock_(falseBlock) { setLine(line); }
    const TIntermTypedPtr& condition() const { return condition_; }
    const TIntermNodePtr& trueBlock() const { return trueBlock_; }
    const TIntermNodePtr& falseBlock() const { return falseBlock_; }
    void setCondition(const TIntermTypedPtr& c) { condition_ = c; }
    void setTrueBlock(const TIntermNodePtr& n) { trueBlock_ = n; }
    void setFalseBlock(const TIntermNodePtr& n) { falseBlock_ = n; }
    bool isTernary() const { return type_.getBasicType() != EbtVoid; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    TIntermTypedPtr condition_;
    TIntermNodePtr trueBlock_;
    TIntermNodePtr falseBlock_;
};

enum TLoopType { ELoopFor,
                 ELoopWhile,
                 ELoopDoWhile };

class TIntermLoop : public TIntermNode {
public:
    TIntermLoop(TLoopType t, const TIntermNodePtr& init, const TIntermTypedPtr& cond,
                const TIntermTypedPtr& step, const TIntermNodePtr& body, int line)
        : type_(t), init_(init), condition_(cond), step_(step), body_(body) { setLine(line); }
    TLoopType loopType() const { return type_; }
    const TIntermNodePtr& init() const { return init_; }
    const TIntermTypedPtr& condition() const { return condition_; }
    const TIntermTypedPtr& step() const { return step_; }
    const TIntermNodePtr& body() const { return body_; }
    void setInit(const TIntermNodePtr& n) { init_ = n; }
    void setCondition(const TIntermTypedPtr& n) { condition_ = n; }
    void setStep(const TIntermTypedPtr& n) { step_ = n; }
    void setBody(const TIntermNodePtr& n) { body_ = n; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    TLoopType type_;
    TIntermNodePtr init_;
    TIntermTypedPtr condition_;
    TIntermTypedPtr step_;
    TIntermNodePtr body_;
};

enum TBranchType { EBranchBreak,
                   EBranchContinue,
                   EBranchReturn };

class TIntermBranch : public TIntermNode {
public:
    TIntermBranch(TBranchType t, const TIntermTypedPtr& expr, int line)
        : type_(t), expression_(expr) { setLine(line); }
    TBranchType branchType() const { return type_; }
    const TIntermTypedPtr& expression() const { return expression_; }
    void setExpression(const TIntermTypedPtr& e) { expression_ = e; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    TBranchType type_;
    TIntermTypedPtr expression_;
};

class TIntermBlock : public TIntermNode {
public:
    explicit TIntermBlock(int line) { setLine(line); }
    std::vector<TIntermNodePtr>& statements() { return statements_; }
    const std::vector<TIntermNodePtr>& statements() const { return statements_; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    std::vector<TIntermNodePtr> statements_;
};

// A local variable declaration with its optional initialiser.
class TIntermDeclaration : public TIntermNode {
public:
    TIntermDeclaration(Symbol* s, const TIntermTypedPtr& init, int line)
        : symbol_(s), init_(init) { setLine(line); }
    Symbol* symbol() const { return symbol_; }
    const TIntermTypedPtr& initializer() const { return init_; }
    void setInitializer(const TIntermTypedPtr& i) { init_ = i; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    Symbol* symbol_;
    TIntermTypedPtr init_;
};

// A function definition; the function's declaration holds its signature.
class TIntermFunction : public TIntermNode {
public:
    TIntermFunction(FunctionDecl* f, const boost::shared_ptr<TIntermBlock>& body, int line)
        : function_(f), body_(body) { setLine(line); }
    FunctionDecl* function() const { return function_; }
    const boost::shared_ptr<TIntermBlock>& body() const { return body_; }
    virtual void traverse(TIntermTraverser* it);
    virtual void dump(std::string& out, int indent) const;

private:
    FunctionDecl* function_;
    boost::shared_ptr<TIntermBlock> body_;
};

// Base of the syntax-tree walkers.
class TIntermTraverser {
public:
    TIntermTraverser()
        : depth_(0), maxDepth_(0), nodeCount_(0), pKernel_(0), pFunction_(0), pParent_(0), pUser_(0),
          reserved0_(0), reserved1_(0), preVisit_(true), inVisit_(false), postVisit_(false) {}
    TIntermTraverser(const TIntermTraverser& o) = default;
    TIntermTraverser& operator=(const TIntermTraverser& o) = default;
    virtual ~TIntermTraverser() {}

    // current and deepest nesting of the walk, number of nodes visited
    std::intptr_t depth_;
    std::intptr_t maxDepth_;
    std::intptr_t nodeCount_;
    // what is walked: the kernel, the function being walked, the parent node
    const void* pKernel_;
    const FunctionDecl* pFunction_;
    TIntermNode* pParent_;
    void* pUser_;
    std::intptr_t reserved0_;
    std::intptr_t reserved1_;
    // which visits a walker wants: before, between and after the children
    bool preVisit_;
    bool inVisit_;
    bool postVisit_;
};

// The walk: nodes' traverse calls these. A visit returning false skips the
// node's children; leave* run after the children when postVisit_ is set.
class TIntermWalker : public TIntermTraverser {
public:
    virtual bool visitSymbol(TIntermSymbol*) { return true; }
    virtual bool visitConstant(TIntermConstantUnion*) { return true; }
    virtual bool visitUnary(TIntermUnary*) { return true; }
    virtual bool visitBinary(TIntermBinary*) { return true; }
    virtual bool visitSwizzle(TIntermSwizzle*) { return true; }
    virtual bool visitAggregate(TIntermAggregate*) { return true; }
    virtual bool visitSelection(TIntermSelection*) { return true; }
    virtual bool visitLoop(TIntermLoop*) { return true; }
    virtual bool visitBranch(TIntermBranch*) { return true; }
    virtual bool visitBlock(TIntermBlock*) { return true; }
    virtual bool visitDeclaration(TIntermDeclaration*) { return true; }
    virtual bool visitFunction(TIntermFunction*) { return true; }
    virtual void leaveNode(TIntermNode*) {}
};

// Whether `op` assigns to its left operand (=, +=, ... and the matrix forms).
bool isAssignment(TOperator op);

// The variable an l-value names, through its swizzles and indices; null for
// anything else.
const Symbol* lvalueVariable(const TIntermTyped* n);

// Adds to `out` every variable the code below `n` writes: by assignment,
// increment or decrement, or as a call's out or inout argument (a
// declaration's initialiser is no write).
void collectWrites(const TIntermNode* n, std::set<const Symbol*>& out);

} // namespace Tansic
} // namespace QEL
