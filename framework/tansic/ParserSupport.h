// Helpers shared by the parser's source files: type tests, reserved words,
// operator tables and entry-point names.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tansic/LanguageWords.h"
#include "tansic/Preprocessor.h"
#include "tansic/Program.h"

namespace QEL {
namespace Tansic {
namespace ParserSupport {

inline bool isConst(const TIntermTypedPtr& n) {
    return n && n->getQualifier() == EvqConst;
}

inline const TIntermConstantUnion* asConst(const TIntermTypedPtr& n) {
    return isConst(n) ? static_cast<const TIntermConstantUnion*>(n.get()) : 0;
}

inline std::string typeName(const TType& t) {
    return t.getCompleteString();
}

inline bool isScalar(const TType& t) {
    return t.getNominalSize() == 1 && !t.isMatrix() && !t.isArray() && !t.isSampler();
}

inline bool isOpaque(const TType& t) {
    return t.isSampler() || t.getBasicType() == EbtImageRef;
}

inline const char* kindName(SymbolKind k) {
    switch (k) {
    case SymbolKind::Local:
        return "variable";
    case SymbolKind::FunctionParameter:
        return "function parameter";
    case SymbolKind::Constant:
        return "constant";
    case SymbolKind::Parameter:
        return "parameter";
    case SymbolKind::Dependent:
        return "dependent";
    case SymbolKind::Input:
        return "input";
    case SymbolKind::Output:
        return "output";
    }
    return "name";
}

// Reserved words that can never be names: the type names and the other
// reserved words of LanguageWords.h (the tables an editor colours).
inline bool isReserved(std::string_view s) {
    static const std::unordered_set<std::string_view> words = [] {
        std::unordered_set<std::string_view> w(std::begin(kTypeNames), std::end(kTypeNames));
        w.insert(std::begin(kReservedWords), std::end(kReservedWords));
        return w;
    }();
    return words.count(s) != 0;
}

inline bool isTypeName(std::string_view s) {
    static const std::unordered_set<std::string_view> types(std::begin(kTypeNames), std::end(kTypeNames));
    return types.count(s) != 0;
}

inline int binaryPrecedence(P p) {
    switch (p) {
    case P::OrOr:
        return 1;
    case P::AndAnd:
        return 2;
    case P::EqEq:
    case P::NotEq:
        return 3;
    case P::Less:
    case P::Greater:
    case P::LessEq:
    case P::GreaterEq:
        return 4;
    case P::Plus:
    case P::Minus:
        return 5;
    case P::Star:
    case P::Slash:
        return 6;
    default:
        return 0;
    }
}

inline TOperator binaryOperator(P p) {
    switch (p) {
    case P::OrOr:
        return EOpLogicalOr;
    case P::AndAnd:
        return EOpLogicalAnd;
    case P::EqEq:
        return EOpEqual;
    case P::NotEq:
        return EOpNotEqual;
    case P::Less:
        return EOpLessThan;
    case P::Greater:
        return EOpGreaterThan;
    case P::LessEq:
        return EOpLessThanEqual;
    case P::GreaterEq:
        return EOpGreaterThanEqual;
    case P::Plus:
        return EOpAdd;
    case P::Minus:
        return EOpSub;
    case P::Star:
        return EOpMul;
    case P::Slash:
        return EOpDiv;
    default:
        return EOpNull;
    }
}

inline EntryPoint entryOf(std::string_view name) {
    if (name == "evaluatePixel") return EntryPoint::EvaluatePixel;
    if (name == "evaluateDependents") return EntryPoint::EvaluateDependents;
    if (name == "needed") return EntryPoint::Needed;
    if (name == "changed") return EntryPoint::Changed;
    if (name == "generated") return EntryPoint::Generated;
    return EntryPoint::None;
}

inline const char* entryName(EntryPoint e) {
    switch (e) {
    case EntryPoint::EvaluatePixel:
        return "evaluatePixel";
    case EntryPoint::EvaluateDependents:
        return "evaluateDependents";
    case EntryPoint::Needed:
        return "needed";
    case EntryPoint::Changed:
        return "changed";
    case EntryPoint::Generated:
        return "generated";
    default:
        return "";
    }
}

} // namespace ParserSupport
} // namespace Tansic
} // namespace QEL
