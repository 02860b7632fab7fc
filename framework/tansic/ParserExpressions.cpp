// Expressions: precedence climbing, operators, indexing, swizzles, names
// and literals, folded where every operand is constant.
#include "tansic/Parser.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <boost/make_shared.hpp>

#include "qel_core/DecimalText.h"
#include "tansic/Builtins.h"
#include "tansic/Fold.h"
#include "tansic/ParserSupport.h"
#include "tansic/ValueText.h"

namespace QEL {
namespace Tansic {

using namespace ParserSupport;

// ---------------------------------------------------------------- expressions

Parser::Expr Parser::requireDepth(Expr e, int line) {
    // An Expr without a node stands for an expression that has already failed. A depth equal to
    // the limit still passes; one beyond it loses its node, and tooDeep_ keeps the fatal message
    // from being repeated for later oversized trees.
    if (e.depth > kMaxTreeDepth) {
        if (!tooDeep_)
            diag_.fatal(line, "expression is nested too deeply (more than " + std::to_string(kMaxTreeDepth) + " levels)");
        tooDeep_ = true;
        e.node.reset();
    }
    return e;
}

// Parses one full expression as an assignment and then checks for a stray comma. The comma is
// reported but not consumed, so the caller still finds it as the current token. When the
// expression itself has failed, the comma is passed over in silence to avoid a second message for
// the same place.
Parser::Expr Parser::parseExpression() {
    const int line = cur().line;
    Expr e = parseAssignment();
    if (isPunct(P::Comma) && e.node) {
        errorHere("the ',' operator is allowed only in the step of a 'for' loop");
        (void)line;
    }
    return e;
}

// assignment -> ternary (('=' | '+=' | '-=' | '*=' | '/=') assignment)?
Parser::Expr Parser::parseAssignment() {
    // a statement (a keyword, a declaration) never starts an expression: what
    // should come before it is missing
    if (startsStatement()) {
        errorHere("expected an expression, found " + describeToken(cur()));
        return Expr();
    }
    // leave() runs on the failing path too, so calls to enter() and leave() stay paired on each
    // return from here on. An early return added below without leave() would upset that balance
    // for the rest of the parse.
    if (!enter()) {
        leave();
        return Expr();
    }
    Expr lhs = parseTernary();
    if (cur().kind == Tok::Punct) {
        TOperator op = EOpNull;
        const char* text = "";
        switch (cur().punct) {
        case P::Assign:
            op = EOpAssign;
            text = "=";
            break;
        case P::PlusAssign:
            op = EOpAddAssign;
            text = "+=";
            break;
        case P::MinusAssign:
            op = EOpSubAssign;
            text = "-=";
            break;
        case P::StarAssign:
            op = EOpMulAssign;
            text = "*=";
            break;
        case P::SlashAssign:
            op = EOpDivAssign;
            text = "/=";
            break;
        default:
            break;
        }
        if (op != EOpNull) {
            // The line is taken before advance(), so errors point at the operator and not at the
            // right-hand side, which may start on a later line.
            const int line = cur().line;
            advance();
            // Recursing here, instead of looping, makes assignment group to the right: a = b = c
            // becomes a = (b = c), and the inner assignment is the value stored in a.
            Expr rhs = parseAssignment();
            lhs = makeAssign(op, lhs, rhs, line, text);
        }
    }
    leave();
    return lhs;
}

// Checks and builds one assignment node, plain or compound. Both operands must have nodes and the
// left one must be writable before types are compared. Each failure returns an Expr with no node,
// which enclosing expressions pass on without reporting again.
Parser::Expr Parser::makeAssign(TOperator op, Expr l, Expr r, int line, const char* opText) {
    useAsValue(r, line);
    // A compound assignment reads its target before writing it, so the left side must also pass as
    // a value. A plain '=' just overwrites the target and skips this.
    if (op != EOpAssign)
        useAsValue(l, line);
    Expr out;
    if (!l.node || !r.node)
        return out;
    if (!checkWritable(l, line, (std::string("'") + opText + "'").c_str()))
        return out;
    const TType& lt = l.node->type();
    const TType& rt = r.node->type();
    if (op == EOpAssign) {
        // Plain assignment needs identical types on both sides; nothing is converted here. The
        // right-hand Expr goes to convertMessage along with the two types, so the message can
        // depend on how the value was written.
        if (!sameType(lt, rt)) {
            diag_.error(line, convertMessage(rt, lt, r));
            return out;
        }
    } else {
        // The compound operator is checked as the arithmetic it contains, so '+=' follows the same
        // typing rules as '+'.
        TOperator bop = op == EOpAddAssign ? EOpAdd : op == EOpSubAssign ? EOpSub
                                                  : op == EOpMulAssign   ? EOpMul
                                                                         : EOpDiv;
        TType result(EbtVoid);
        // Being able to combine the operands is not enough: the result must also have the type of
        // the target. If a float target and a vec3 combine to a vec3, the assignment is refused
        // because the result no longer fits in the float.
        if (!Fold::binaryResultType(bop, lt, rt, result) || !sameType(result, makeType(lt.getBasicType(), lt.getNominalSize(), lt.isMatrix()))) {
            diag_.error(line, std::string("operator '") + opText + "' cannot combine " + typeName(lt) + " and " + typeName(rt));
            return out;
        }
        // binaryResultType may replace bop with a more specific matrix operator. The two
        // replacements tested here need their own assigning form; with other results, op keeps the
        // value it came in with.
        if (bop == EOpMatrixTimesMatrix)
            op = EOpMatrixTimesMatrixAssign;
        else if (bop == EOpVectorTimesMatrix)
            op = EOpVectorTimesMatrixAssign;
    }
    TType t = makeType(lt.getBasicType(), lt.getNominalSize(), lt.isMatrix());
    out.node = boost::make_shared<TIntermBinary>(op, t, l.node, r.node, line);
    out.depth = std::max(l.depth, r.depth) + 1;
    return requireDepth(out, line);
}

// ternary -> binary ('?' assignment ':' assignment)?
Parser::Expr Parser::parseTernary() {
    // The condition is parsed at binary level, so an assignment cannot be part of it without
    // parentheses. Both results go through parseAssignment, which makes chains group to the right:
    // a ? b : c ? d : e is a ? b : (c ? d : e).
    Expr c = parseBinary(1);
    if (!isPunct(P::Question))
        return c;
    const int line = cur().line;
    advance();
    Expr a = parseAssignment();
    if (!expect(P::Colon, "':' in the '?:' operator"))
        return Expr();
    Expr b = parseAssignment();
    useAsValue(c, line);
    useAsValue(a, line);
    useAsValue(b, line);
    Expr out;
    if (!c.node || !a.node || !b.node)
        return out;
    if (c.node->getBasicType() != EbtBool || !isScalar(c.node->type())) {
        diag_.error(line, "the condition of '?:' must be a bool, not " + typeName(c.node->type()));
        return out;
    }
    // Once sameType holds, testing the first result for array and opaque types covers the second
    // as well.
    if (!sameType(a.node->type(), b.node->type()) || a.node->isArray() || isOpaque(a.node->type())) {
        diag_.error(line, "the two results of '?:' must have the same type; found " + typeName(a.node->type()) +
                              " and " + typeName(b.node->type()));
        return out;
    }
    out.depth = std::max(c.depth, std::max(a.depth, b.depth)) + 1;
    // Folding needs both results constant as well as the condition. With true ? 2 : 3 the node for
    // 2 is taken directly, while true ? 2 : x still builds a selection node.
    if (const TIntermConstantUnion* cc = asConst(c.node)) {
        if (isConst(a.node) && isConst(b.node)) {
            out.node = cc->value(0).getBConst() ? a.node : b.node;
            return out;
        }
    }
    TType t = makeType(a.node->getBasicType(), a.node->getNominalSize(), a.node->isMatrix());
    out.node = boost::make_shared<TIntermSelection>(t, c.node, a.node, b.node, line);
    return requireDepth(out, line);
}

// binary -> unary (binop unary)*, by precedence climbing
Parser::Expr Parser::parseBinary(int minPrec) {
    Expr lhs = parseUnary();
    while (cur().kind == Tok::Punct && !diag_.stopped()) {
        const P p = cur().punct;
        const int prec = binaryPrecedence(p);
        // Precedence 0 marks a token that is not a supported binary operator. A real operator
        // below minPrec ends this call and is left for an outer call, which accepts lower
        // precedences.
        if (prec == 0 || prec < minPrec) {
            if (p == P::Percent || p == P::Amp || p == P::Pipe || p == P::Caret) {
                errorHere(p == P::Percent ? "operator '%' is not supported; use mod(x, y)"
                                          : "bitwise operators are not supported");
                // The unsupported operator and its right operand are consumed and the result
                // dropped, so parsing resumes after them with one message instead of failing again
                // on the same token.
                advance();
                parseUnary();
                lhs.node.reset();
                continue;
            }
            break;
        }
        const int line = cur().line;
        const std::string_view text = cur().text;
        advance();
        // Asking for prec + 1 makes operators of equal precedence group to the left. In a - b - c
        // the inner call stops at the second '-', and this loop then builds (a - b) - c.
        Expr rhs = parseBinary(prec + 1);
        // The token text is a string_view, which need not end in a null character, so it is copied
        // to a string first. The temporary lives until makeBinary returns.
        lhs = makeBinary(binaryOperator(p), lhs, rhs, line, std::string(text).c_str());
    }
    return lhs;
}

// Types one binary operation, then folds it or builds a node. parseBinary calls it after both
// operands are complete, so trees grow from the leaves upward and the depth of each operand is
// already known.
Parser::Expr Parser::makeBinary(TOperator op, Expr l, Expr r, int line, const char* opText) {
    useAsValue(l, line);
    useAsValue(r, line);
    Expr out;
    out.depth = std::max(l.depth, r.depth) + 1;
    if (!l.node || !r.node)
        return out;
    TType result(EbtVoid);
    const TType& lt = l.node->type();
    const TType& rt = r.node->type();
    // This has to run before folding and node building: it fills in result and can change op to a
    // matrix form, and both are used below.
    if (!Fold::binaryResultType(op, lt, rt, result)) {
        std::string m = std::string("operator '") + opText + "' cannot combine " + typeName(lt) + " and " + typeName(rt);
        // The extra hint is added when one side is int and the other float, whatever their sizes,
        // as in 1 + 0.5.
        if (lt.getBasicType() != rt.getBasicType() &&
            (lt.getBasicType() == EbtFloat || lt.getBasicType() == EbtInt) &&
            (rt.getBasicType() == EbtFloat || rt.getBasicType() == EbtInt))
            m += " (no implicit conversion between int and float)";
        diag_.error(line, m);
        return out;
    }
    const TIntermConstantUnion* a = asConst(l.node);
    const TIntermConstantUnion* b = asConst(r.node);
    if (a && b) {
        out.node = Fold::binary(op, *a, *b, result, line);
        // A folded result is a single leaf again, so a long sum of constants such as 1 + 2 + 3
        // does not build up depth towards the limit.
        out.depth = 1;
        return out;
    }
    out.node = boost::make_shared<TIntermBinary>(op, result, l.node, r.node, line);
    return requireDepth(out, line);
}

// Shared by the prefix and postfix forms, which differ in op alone. The result is not folded even
// for a constant operand, because the operation writes to its operand; checkWritable decides
// whether that is allowed.
Parser::Expr Parser::makeIncDec(TOperator op, Expr e, int line) {
    useAsValue(e, line);
    Expr out;
    out.depth = e.depth + 1;
    if (!e.node)
        return out;
    TType result(EbtVoid);
    const char* text = (op == EOpPreIncrement || op == EOpPostIncrement) ? "++" : "--";
    if (!Fold::unaryResultType(op, e.node->type(), result)) {
        diag_.error(line, std::string("operator '") + text + "' needs an int or float scalar, not " +
                              typeName(e.node->type()));
        return out;
    }
    if (!checkWritable(e, line, (std::string("'") + text + "'").c_str()))
        return out;
    out.node = boost::make_shared<TIntermUnary>(op, result, e.node, line);
    return requireDepth(out, line);
}

// unary -> ('+' | '-' | '!' | '++' | '--') unary | postfix
Parser::Expr Parser::parseUnary() {
    if (cur().kind == Tok::Punct) {
        const P p = cur().punct;
        TOperator op = p == P::Minus ? EOpNegative : p == P::Plus     ? EOpPositive
                                                 : p == P::Bang       ? EOpLogicalNot
                                                 : p == P::PlusPlus   ? EOpPreIncrement
                                                 : p == P::MinusMinus ? EOpPreDecrement
                                                                      : EOpNull;
        if (p == P::Tilde) {
            errorHere("bitwise operators are not supported");
            advance();
            parseUnary();
            return Expr();
        }
        if (op != EOpNull) {
            const int line = cur().line;
            advance();
            // A run of prefix operators recurses once per operator without passing through
            // parseAssignment, so it needs its own nesting guard.
            if (!enter()) {
                leave();
                return Expr();
            }
            // The operand is parsed as another unary expression, which ends in parsePostfix.
            // Suffixes therefore bind tighter than the sign: -v.x negates the component x, and !!b
            // nests two nodes.
            Expr e = parseUnary();
            leave();
            if (op == EOpPreIncrement || op == EOpPreDecrement)
                return makeIncDec(op, e, line);
            useAsValue(e, line);
            Expr out;
            out.depth = e.depth + 1;
            if (!e.node)
                return out;
            TType result(EbtVoid);
            if (!Fold::unaryResultType(op, e.node->type(), result)) {
                diag_.error(line, std::string("operator '") + (op == EOpLogicalNot ? "!" : op == EOpNegative ? "-"
                                                                                                             : "+") +
                                      "' cannot be applied to " + typeName(e.node->type()));
                return out;
            }
            if (const TIntermConstantUnion* c = asConst(e.node)) {
                out.node = Fold::unary(op, *c, result, line);
                // A folded sign keeps the literal mark, so -3 still counts as an integer literal.
                // Folding through makeBinary does not carry the mark over.
                out.intLiteral = e.intLiteral;
                out.depth = 1;
                return out;
            }
            out.node = boost::make_shared<TIntermUnary>(op, result, e.node, line);
            return requireDepth(out, line);
        }
    }
    return parsePostfix();
}

// postfix -> primary ('[' expression ']' | '.' name | '++' | '--')*
Parser::Expr Parser::parsePostfix() {
    Expr e = parsePrimary();
    // Suffixes apply from left to right, each taking the result so far as its base: m[1].x indexes
    // first and then selects. The loop goes on after a base has lost its node, so the remaining
    // suffixes are still consumed.
    while (cur().kind == Tok::Punct && !diag_.stopped()) {
        const int line = cur().line;
        if (isPunct(P::LBracket)) {
            e = parseIndex(e, line);
        } else if (isPunct(P::Dot)) {
            advance();
            if (cur().kind != Tok::Ident) {
                errorHere("expected a component name after '.', found " + describeToken(cur()));
                return Expr();
            }
            // The token is copied because advance() moves the current position on before
            // parseField uses it.
            const Token field = cur();
            advance();
            e = parseField(e, field);
        } else if (isPunct(P::PlusPlus) || isPunct(P::MinusMinus)) {
            TOperator op = isPunct(P::PlusPlus) ? EOpPostIncrement : EOpPostDecrement;
            advance();
            e = makeIncDec(op, e, line);
        } else {
            break;
        }
        // parseIndex and parseField add to the depth without checking it, so the limit is applied
        // here after each suffix.
        e = requireDepth(e, line);
    }
    return e;
}

// Handles one '[index]' suffix, entered with '[' as the current token. It works out the element
// type and the number of elements, checks a constant index against them, then folds or builds a
// node.
Parser::Expr Parser::parseIndex(Expr base, int line) {
    advance();
    Expr idx = parseExpression();
    if (!expect(P::RBracket, "']' after the index"))
        skipTo(P::RBracket);
    useAsValue(idx, line);
    // Starting from a copy of the base keeps its root and lvalue marks, so an element of a
    // writable variable can itself be the target of an assignment.
    Expr out = base;
    out.depth = std::max(base.depth, idx.depth) + 1;
    out.intLiteral = false;
    if (!base.node || !idx.node) {
        out.node.reset();
        return out;
    }
    const TType& bt = base.node->type();
    if (idx.node->getBasicType() != EbtInt || !isScalar(idx.node->type())) {
        diag_.error(line, "an index must be an int, not " + typeName(idx.node->type()));
        out.node.reset();
        return out;
    }
    TType elem(EbtVoid);
    int count = 0;
    // Arrays are tested first because an array of vectors or matrices must give up its array
    // dimension before its columns or components can be reached.
    if (bt.isArray()) {
        elem = makeType(bt.getBasicType(), bt.getNominalSize(), bt.isMatrix());
        count = bt.getArraySize();
    } else if (bt.isMatrix()) {
        // Indexing a matrix gives a vector, and the nominal size serves as both the length of that
        // vector and the number of them: a size of 4 gives vec4 elements with indices 0 to 3.
        elem = makeType(bt.getBasicType(), bt.getNominalSize());
        count = bt.getNominalSize();
    } else if (bt.isVector() && !bt.isSampler()) {
        elem = makeType(bt.getBasicType());
        count = bt.getNominalSize();
    } else {
        diag_.error(line, "'[]' needs an array, vector or matrix, not " + typeName(bt));
        out.node.reset();
        return out;
    }
    const TIntermConstantUnion* ci = asConst(idx.node);
    if (ci) {
        // Only a constant index can be checked here. With a count of 3, the indices 0, 1 and 2
        // pass while -1 and 3 are errors; an index known at run time goes into the node unchecked.
        int i = ci->value(0).getIConst();
        if (i < 0 || i >= count) {
            diag_.error(line, "index " + std::to_string(i) + " is out of range for " + typeName(bt));
            out.node.reset();
            return out;
        }
        if (const TIntermConstantUnion* cb = asConst(base.node)) {
            out.node = Fold::index(*cb, i, elem, line);
            out.depth = 1;
            return out;
        }
    }
    // A constant index into a base that is not constant gets the direct form. The indirect form is
    // used for computed indices, including those into a constant base.
    out.node = boost::make_shared<TIntermBinary>(ci ? EOpIndexDirect : EOpIndexIndirect, elem, base.node, idx.node, line);
    return out;
}

// Turns the letters after '.' into component offsets: zyx becomes 2, 1, 0. As in parseIndex, the
// result starts as a copy of the base and keeps its root and lvalue marks.
Parser::Expr Parser::parseField(Expr base, const Token& field) {
    const int line = field.line;
    Expr out = base;
    out.depth = base.depth + 1;
    out.intLiteral = false;
    if (!base.node)
        return out;
    const TType& bt = base.node->type();
    if (!bt.isVector() || bt.isSampler() || bt.isArray()) {
        diag_.error(line, typeName(bt) + " has no component '" + std::string(field.text.substr(0, 40)) +
                              "'; swizzles need a vector");
        out.node.reset();
        return out;
    }
    static const char* const sets[] = {"xyzw", "rgba", "stpq"};
    std::vector<int> offsets;
    int set = -1;
    bool ok = field.text.size() <= 4;
    for (char ch : field.text) {
        if (!ok)
            break;
        int found = -1, foundSet = -1;
        for (int s = 0; s < 3 && found < 0; ++s)
            for (int k = 0; k < 4; ++k)
                if (sets[s][k] == ch) {
                    found = k;
                    foundSet = s;
                    break;
                }
        // No letter occurs in two sets, so each letter settles its set by itself. The first one
        // fixes the set for the rest: xg is rejected because x is from the first set and g from
        // the second.
        if (found < 0 || (set >= 0 && foundSet != set)) {
            ok = false;
            break;
        }
        set = foundSet;
        // The offset must lie inside the vector: on a vec3, the letter a of rgba has offset 3 and
        // is refused. Letters are checked in order, so this is reported before a mistake in a
        // later letter.
        if (found >= bt.getNominalSize()) {
            diag_.error(line, "component '" + std::string(1, ch) + "' is out of range for " + typeName(bt));
            out.node.reset();
            return out;
        }
        offsets.push_back(found);
    }
    if (!ok || offsets.empty()) {
        diag_.error(line, "invalid swizzle '" + std::string(field.text.substr(0, 40)) +
                              "'; use 1 to 4 of xyzw, rgba or stpq from one set");
        out.node.reset();
        return out;
    }
    TType t = makeType(bt.getBasicType(), static_cast<int>(offsets.size()));
    bool repeats = false;
    // Compares each pair of offsets, at most six for four letters. xxy gives 0, 0, 1 and counts as
    // repeating.
    for (std::size_t i = 0; i < offsets.size(); ++i)
        for (std::size_t j = i + 1; j < offsets.size(); ++j)
            repeats = repeats || offsets[i] == offsets[j];
    // The mark is inherited, since a later swizzle can hide a repeat: in v.xx.x the last step has
    // one offset, but the chain as a whole still went through a duplicate.
    out.repeats = base.repeats || repeats;
    if (const TIntermConstantUnion* c = asConst(base.node)) {
        out.node = Fold::swizzle(*c, offsets, t, line);
        out.depth = 1;
        return out;
    }
    out.node = boost::make_shared<TIntermSwizzle>(t, base.node, offsets, line);
    return out;
}

// Resolves a plain name that is not followed by a call. Names of builtins and declared functions
// get their own message, because they exist but cannot stand as values.
Parser::Expr Parser::identifier(const Token& t) {
    Expr e;
    Symbol* s = lookup(t.text);
    if (!s) {
        if (findBuiltins(t.text) || functions_.count(t.text))
            diag_.error(t.line, "function '" + std::string(t.text) + "' is used without a call");
        else
            undeclared(t.line, "undeclared identifier '" + std::string(t.text.substr(0, 60)) + "'");
        return e;
    }
    if (s->kind() == SymbolKind::Constant) {
        // the value is folded in; the root is kept so that writes name the constant
        e.node = Fold::makeConstant(s->type(), s->constValue(), t.line);
        e.root = s;
        e.lvalue = true;
        return e;
    }
    // Constants have already returned above, so whatever symbol reaches this point has no value
    // the parser can fold, and a constant initializer must refuse it.
    if (inConstInit_) {
        diag_.error(t.line, std::string(kindName(s->kind())) + " '" + s->name() + "' is not a constant");
        return e;
    }
    e.node = boost::make_shared<TIntermSymbol>(s, s->type(), t.line);
    e.root = s;
    e.lvalue = true;
    return e;
}

// primary -> literal | name | call | constructor | '(' expression ')'
Parser::Expr Parser::parsePrimary() {
    const Token& t = cur();
    const int line = t.line;
    Expr e;
    switch (t.kind) {
    case Tok::IntLit: {
        errno = 0;
        unsigned long long v = 0;
        // The length is checked before the digits are added up. Ten digits reach 9999999999 at
        // most, which fits easily in 64 bits, so the sum cannot overflow before it is compared
        // with the int limit.
        bool tooLarge = t.text.size() > 10;
        if (!tooLarge) {
            // Builds the value digit by digit, assuming the token holds decimal digits alone: 42
            // goes from 0 to 4 and then to 4 * 10 + 2.
            for (char c : t.text)
                v = v * 10 + static_cast<unsigned>(c - '0');
            tooLarge = v > 2147483648ull;
        }
        // 2147483648 is only valid under a unary minus; we accept it and it wraps
        if (tooLarge) {
            diag_.error(line, "integer literal " + describeToken(t) + " is too large");
            advance();
            return e;
        }
        advance();
        e.node = Fold::scalar(static_cast<int>(static_cast<long long>(v)), line);
        e.intLiteral = true;
        return e;
    }
    case Tok::FloatLit: {
        // Read the same in every locale (strtod would stop at the point
        // where LC_NUMERIC wants a comma and make 0.5 a 0), and rounded
        // once, straight to float: only what rounds to infinity (from the
        // largest float plus half a unit in its last place on) is out of
        // range. Through the double, a literal just under that point could
        // round onto it and then to infinity.
        float f = 0.0f;
        const FloatLiteral read = readFloatLiteral(t.text, f);
        advance();
        if (read == FloatLiteral::OutOfRangeForFloat) {
            diag_.error(line, "floating-point literal " + describeToken(t) + " is out of range for float");
            return e;
        }
        if (read != FloatLiteral::Read) {
            diag_.error(line, "floating-point literal " + describeToken(t) + " is out of range");
            return e;
        }
        e.node = Fold::scalar(f, line);
        return e;
    }
    case Tok::String:
        diag_.error(line, "strings are allowed only in metadata and annotations");
        advance();
        return e;
    case Tok::Punct:
        if (t.punct == P::LParen) {
            advance();
            e = parseExpression();
            if (!expect(P::RParen, "')'"))
                skipTo(P::RParen);
            // Parentheses remove the literal mark, so (3) is an ordinary int constant. The other
            // marks stay, which leaves a parenthesized variable as writable as it was.
            e.intLiteral = false;
            return e;
        }
        break;
    case Tok::Ident: {
        if (t.text == "true" || t.text == "false") {
            advance();
            e.node = Fold::scalar(t.text == "true", line);
            return e;
        }
        // Type names are tested before other names, so a type followed by '(' is parsed as a
        // constructor and not as a function call.
        if (isTypeStart()) {
            TType ty(EbtVoid);
            const std::string_view name = t.text;
            parseType(ty, true);
            if (!isPunct(P::LParen)) {
                errorHere("expected '(' after type " + std::string(name) + " to construct a value, found " +
                          describeToken(cur()));
                return e;
            }
            return parseConstructor(ty, line);
        }
        // A copy is needed because the name is still used after advance() has moved past it.
        const Token name = t;
        advance();
        if (isPunct(P::ColonColon)) {
            advance();
            if (cur().kind != Tok::Ident) {
                errorHere("expected a function name after '" + std::string(name.text) + "::'");
                return e;
            }
            const Token fn = cur();
            advance();
            if (!isPunct(P::LParen)) {
                errorHere("expected '(' after '" + std::string(name.text) + "::" + std::string(fn.text) + "'");
                return e;
            }
            return parseCall(std::string(name.text), std::string(fn.text), fn.line);
        }
        if (isPunct(P::LParen))
            return parseCall(std::string(), std::string(name.text), line);
        // This test comes after the call test, so a reserved word directly followed by '(' goes to
        // parseCall and is not reported here.
        if (isReserved(name.text)) {
            diag_.error(line, "unexpected '" + std::string(name.text) + "' in an expression");
            return e;
        }
        return identifier(name);
    }
    default:
        break;
    }
    // Reached by punctuation other than '(' and by token kinds without a case above. The token is
    // not consumed, so the caller has to step past it.
    errorHere("expected an expression, found " + describeToken(t));
    return e;
}

} // namespace Tansic
} // namespace QEL
