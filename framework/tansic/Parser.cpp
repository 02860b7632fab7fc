#include "tansic/Parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include <boost/make_shared.hpp>
#include <unordered_set>

#include "tansic/Builtins.h"
#include "tansic/Fold.h"

namespace QEL {
namespace Tansic {

namespace {

const TType kVoid(EbtVoid);

bool isConst(const TIntermTypedPtr& n)
{
    return n && n->getQualifier() == EvqConst;
}

const TIntermConstantUnion* asConst(const TIntermTypedPtr& n)
{
    return isConst(n) ? static_cast<const TIntermConstantUnion*>(n.get()) : 0;
}

std::string typeName(const TType& t)
{
    return t.getCompleteString();
}

bool isScalar(const TType& t)
{
    return t.getNominalSize() == 1 && !t.isMatrix() && !t.isArray() && !t.isSampler();
}

bool isOpaque(const TType& t)
{
    return t.isSampler() || t.getBasicType() == EbtImageRef;
}

const char* kindName(SymbolKind k)
{
    switch (k) {
    case SymbolKind::Local: return "variable";
    case SymbolKind::FunctionParameter: return "function parameter";
    case SymbolKind::Constant: return "constant";
    case SymbolKind::Parameter: return "parameter";
    case SymbolKind::Dependent: return "dependent";
    case SymbolKind::Input: return "input";
    case SymbolKind::Output: return "output";
    }
    return "name";
}

// Reserved words that can never be names.
bool isReserved(std::string_view s)
{
    static const std::unordered_set<std::string_view> words = {
        "if", "else", "for", "while", "do", "break", "continue", "return", "const", "in", "out", "inout",
        "true", "false", "void", "bool", "int", "float", "bool2", "bool3", "bool4", "int2", "int3", "int4",
        "float2", "float3", "float4", "pixel1", "pixel2", "pixel3", "pixel4", "float2x2", "float3x3",
        "float4x4", "region", "image1", "image2", "image3", "image4", "imageRef", "imageIndex", "kernel",
        "library", "import", "languageVersion", "struct"};
    return words.count(s) != 0;
}

bool isTypeName(std::string_view s)
{
    static const std::unordered_set<std::string_view> types = {
        "void", "bool", "int", "float", "bool2", "bool3", "bool4", "int2", "int3", "int4", "float2", "float3",
        "float4", "pixel1", "pixel2", "pixel3", "pixel4", "float2x2", "float3x3", "float4x4", "region", "image1",
        "image2", "image3", "image4", "imageRef", "imageIndex"};
    return types.count(s) != 0;
}

int binaryPrecedence(P p)
{
    switch (p) {
    case P::OrOr: return 1;
    case P::AndAnd: return 2;
    case P::EqEq: case P::NotEq: return 3;
    case P::Less: case P::Greater: case P::LessEq: case P::GreaterEq: return 4;
    case P::Plus: case P::Minus: return 5;
    case P::Star: case P::Slash: return 6;
    default: return 0;
    }
}

TOperator binaryOperator(P p)
{
    switch (p) {
    case P::OrOr: return EOpLogicalOr;
    case P::AndAnd: return EOpLogicalAnd;
    case P::EqEq: return EOpEqual;
    case P::NotEq: return EOpNotEqual;
    case P::Less: return EOpLessThan;
    case P::Greater: return EOpGreaterThan;
    case P::LessEq: return EOpLessThanEqual;
    case P::GreaterEq: return EOpGreaterThanEqual;
    case P::Plus: return EOpAdd;
    case P::Minus: return EOpSub;
    case P::Star: return EOpMul;
    case P::Slash: return EOpDiv;
    default: return EOpNull;
    }
}

EntryPoint entryOf(std::string_view name)
{
    if (name == "evaluatePixel") return EntryPoint::EvaluatePixel;
    if (name == "evaluateDependents") return EntryPoint::EvaluateDependents;
    if (name == "needed") return EntryPoint::Needed;
    if (name == "changed") return EntryPoint::Changed;
    if (name == "generated") return EntryPoint::Generated;
    return EntryPoint::None;
}

const char* entryName(EntryPoint e)
{
    switch (e) {
    case EntryPoint::EvaluatePixel: return "evaluatePixel";
    case EntryPoint::EvaluateDependents: return "evaluateDependents";
    case EntryPoint::Needed: return "needed";
    case EntryPoint::Changed: return "changed";
    case EntryPoint::Generated: return "generated";
    default: return "";
    }
}

} // namespace

Parser::Parser(Diagnostics& diag, std::vector<Token> tokens, Program& program, LibraryLookup lookup)
    : diag_(diag), toks_(std::move(tokens)), prog_(program), lookupLibrary_(std::move(lookup))
{
    if (toks_.empty() || toks_.back().kind != Tok::End) {
        Token e;
        e.kind = Tok::End;
        e.line = toks_.empty() ? 1 : toks_.back().line;
        toks_.push_back(e);
    }
}

// ---------------------------------------------------------------- tokens

const Token& Parser::peek(int k) const
{
    std::size_t i = pos_ + static_cast<std::size_t>(k);
    return i < toks_.size() ? toks_[i] : toks_.back();
}

bool Parser::isPunct(P p, int k) const
{
    const Token& t = peek(k);
    return t.kind == Tok::Punct && t.punct == p;
}

bool Parser::isIdent(std::string_view s, int k) const
{
    const Token& t = peek(k);
    return t.kind == Tok::Ident && t.text == s;
}

bool Parser::accept(P p)
{
    if (isPunct(p)) {
        advance();
        return true;
    }
    return false;
}

bool Parser::expect(P p, const char* what)
{
    if (accept(p))
        return true;
    errorHere(std::string("expected ") + what + ", found " + describeToken(cur()));
    return false;
}

void Parser::errorHere(const std::string& msg)
{
    diag_.error(cur().line, msg);
}

// Skips to just after `stop` at the current bracket level, or to a '}' that
// closes the current level (not consumed). Always moves forward or stops at the end.
void Parser::skipTo(P stop)
{
    int depth = 0;
    while (cur().kind != Tok::End) {
        if (cur().kind == Tok::Punct) {
            P p = cur().punct;
            if (depth == 0 && p == stop) {
                advance();
                return;
            }
            if (p == P::LBrace || p == P::LParen || p == P::LBracket)
                ++depth;
            else if (p == P::RBrace || p == P::RParen || p == P::RBracket) {
                if (depth == 0)
                    return;
                --depth;
            }
        }
        advance();
    }
}

// At '{': moves past the matching '}'.
void Parser::skipBalanced()
{
    int depth = 0;
    while (cur().kind != Tok::End) {
        if (isPunct(P::LBrace))
            ++depth;
        else if (isPunct(P::RBrace)) {
            --depth;
            if (depth == 0) {
                advance();
                return;
            }
        }
        advance();
    }
}

bool Parser::enter()
{
    if (++nesting_ > kMaxNesting) {
        if (!tooDeep_)
            diag_.fatal(cur().line, "nesting is too deep (more than " + std::to_string(kMaxNesting) + " levels)");
        tooDeep_ = true;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- declarations

// header -> '<' 'languageVersion' ':' number ';' '>'
void Parser::parseHeader()
{
    const int line = cur().line;
    if (!(isPunct(P::Less) && isIdent("languageVersion", 1))) {
        diag_.error(line, "expected '<languageVersion : 1.0;>' at the start of the text, found " + describeToken(cur()));
        // go on if the text starts with the kernel or library keyword
        while (cur().kind != Tok::End && !isIdent("kernel") && !isIdent("library"))
            advance();
        return;
    }
    advance();
    advance();
    expect(P::Colon, "':' after 'languageVersion'");
    if (cur().kind == Tok::FloatLit || cur().kind == Tok::IntLit) {
        if (cur().text != "1.0")
            errorHere("unsupported language version " + std::string(cur().text.substr(0, 20)) + "; expected 1.0");
        advance();
    } else {
        errorHere("expected the language version 1.0, found " + describeToken(cur()));
    }
    expect(P::Semicolon, "';' after the language version");
    if (!expect(P::Greater, "'>' to close the language version"))
        skipTo(P::Greater);
}

// metadata -> '<' (name ':' value ';')* '>'
void Parser::parseMetadata(std::vector<MetadataValue>& out, const char* what)
{
    if (!accept(P::Less))
        return;
    while (!isPunct(P::Greater) && cur().kind != Tok::End && !diag_.stopped()) {
        const std::size_t before = pos_;
        if (cur().kind != Tok::Ident) {
            errorHere(std::string("expected a key in the ") + what + ", found " + describeToken(cur()));
            skipTo(P::Semicolon);
            if (isPunct(P::RBrace) || isPunct(P::LBrace))
                return;
            if (pos_ == before)
                advance();
            continue;
        }
        MetadataValue m;
        m.key = std::string(cur().text);
        m.line = cur().line;
        advance();
        if (!expect(P::Colon, "':' after the key")) {
            skipTo(P::Semicolon);
            continue;
        }
        if (parseMetadataValue(m))
            out.push_back(m);
        if (!accept(P::Semicolon)) {
            errorHere("expected ';' after the value of '" + m.key + "', found " + describeToken(cur()));
            skipTo(P::Semicolon);
        }
    }
    expect(P::Greater, (std::string("'>' to close the ") + what).c_str());
}

bool Parser::parseMetadataValue(MetadataValue& m)
{
    if (cur().kind == Tok::String) {
        m.isString = true;
        m.text = std::string(cur().text.substr(1, cur().text.size() - 2));
        advance();
        return true;
    }
    // relational operators would swallow the closing '>'
    TIntermTypedPtr v = parseConstantExpression(("value of '" + m.key + "'").c_str(), 5);
    if (!v)
        return false;
    m.constant = boost::static_pointer_cast<TIntermConstantUnion>(v);
    return true;
}

void Parser::parseDeclarations()
{
    parseHeader();
    prog_.line = cur().line;
    if (isIdent("kernel") || isIdent("library")) {
        prog_.isLibrary = isIdent("library");
        unitParsed_ = true;
        advance();
    } else {
        errorHere("expected 'kernel' or 'library', found " + describeToken(cur()));
        return;
    }
    const char* unit = prog_.isLibrary ? "library" : "kernel";
    if (cur().kind == Tok::Ident && !isReserved(cur().text)) {
        prog_.name = std::string(cur().text);
        advance();
    } else {
        errorHere(std::string("expected the ") + unit + "'s name, found " + describeToken(cur()));
    }
    parseMetadata(prog_.metadata, prog_.isLibrary ? "library metadata" : "kernel metadata");
    if (!expect(P::LBrace, (std::string("'{' to open the ") + unit).c_str()))
        return;
    while (!isPunct(P::RBrace) && cur().kind != Tok::End && !diag_.stopped())
        parseKernelDeclaration();
    if (!accept(P::RBrace)) {
        diag_.error(cur().line, std::string("missing '}' at the end of the ") + unit);
        return;
    }
    unitClosed_ = true;
    if (cur().kind != Tok::End)
        errorHere("unexpected " + describeToken(cur()) + " after the end of the " + unit);
}

void Parser::parseKernelDeclaration()
{
    const std::size_t before = pos_;
    const int line = cur().line;
    auto notInLibrary = [&](const char* what) {
        if (prog_.isLibrary) {
            diag_.error(line, std::string("a library cannot declare ") + what);
            return false;
        }
        return true;
    };
    if (isPunct(P::Semicolon)) {
        advance();
        return;
    }
    // input/output/parameter/dependent are keywords only here, before a type
    if (isIdent("input") && isTypeStart(1)) {
        advance();
        if (notInLibrary("inputs"))
            parseInput();
        else
            skipTo(P::Semicolon);
    } else if (isIdent("output") && isTypeStart(1)) {
        advance();
        if (notInLibrary("outputs"))
            parseOutput();
        else
            skipTo(P::Semicolon);
    } else if (isIdent("parameter") && isTypeStart(1)) {
        advance();
        if (notInLibrary("parameters"))
            parseParameterOrDependent(true);
        else
            skipTo(P::Semicolon);
    } else if (isIdent("dependent") && isTypeStart(1)) {
        advance();
        if (notInLibrary("dependents"))
            parseParameterOrDependent(false);
        else
            skipTo(P::Semicolon);
    } else if (isIdent("const")) {
        advance();
        parseGlobalConst();
    } else if (isIdent("import")) {
        advance();
        parseImport();
    } else if (isTypeStart()) {
        parseFunctionSignature();
    } else if ((isIdent("input") || isIdent("output") || isIdent("parameter") || isIdent("dependent")) &&
               peek(1).kind == Tok::Ident) {
        diag_.error(line, "unknown type '" + std::string(peek(1).text.substr(0, 40)) + "' in the declaration of " +
                              std::string(cur().text) + " '" + std::string(peek(2).text.substr(0, 40)) + "'");
        skipTo(P::Semicolon);
    } else {
        errorHere("expected a declaration, found " + describeToken(cur()));
        skipTo(P::Semicolon);
    }
    if (pos_ == before)
        advance();
}

bool Parser::isTypeStart(int k) const
{
    const Token& t = peek(k);
    return t.kind == Tok::Ident && isTypeName(t.text);
}

bool Parser::parseType(TType& t, bool allowVoid)
{
    if (!isTypeStart()) {
        errorHere("expected a type, found " + describeToken(cur()));
        return false;
    }
    std::string_view s = cur().text;
    const int line = cur().line;
    advance();
    if (s == "void") {
        if (!allowVoid) {
            diag_.error(line, "'void' is allowed only as a return type");
            return false;
        }
        t = makeType(EbtVoid);
        return true;
    }
    if (s == "region") {
        t = makeType(EbtRegion);
        return true;
    }
    if (s == "imageRef" || s == "imageIndex") {
        t = makeType(EbtImageRef);
        return true;
    }
    if (s.substr(0, 5) == "image") {
        t = makeImageType(s[5] - '0');
        return true;
    }
    if (s.substr(0, 5) == "pixel") {
        t = makeType(EbtFloat, s[5] - '0');
        return true;
    }
    TBasicType b = EbtFloat;
    std::string_view rest;
    if (s.substr(0, 5) == "float") {
        rest = s.substr(5);
    } else if (s.substr(0, 4) == "bool") {
        b = EbtBool;
        rest = s.substr(4);
    } else {
        b = EbtInt;
        rest = s.substr(3);
    }
    if (rest.empty())
        t = makeType(b);
    else if (rest.size() == 1)
        t = makeType(b, rest[0] - '0');
    else
        t = makeType(b, rest[0] - '0', true);
    return true;
}

// arraySize -> '[' constant-int ']'   (at '[')
int Parser::parseArraySize()
{
    const int line = cur().line;
    advance();
    TIntermTypedPtr n = parseConstantExpression("array size");
    expect(P::RBracket, "']' after the array size");
    const TIntermConstantUnion* c = asConst(n);
    if (!c)
        return 0;
    if (c->getBasicType() != EbtInt || !isScalar(c->type())) {
        diag_.error(line, "array size must be a constant int, not " + typeName(c->type()));
        return 0;
    }
    int v = c->value(0).getIConst();
    if (v <= 0) {
        diag_.error(line, "array size must be positive, not " + std::to_string(v));
        return 0;
    }
    if (v > 65536) {
        diag_.error(line, "array size " + std::to_string(v) + " is too large (at most 65536)");
        return 0;
    }
    return v;
}

std::string Parser::parseName(const char* what)
{
    if (cur().kind == Tok::Ident && !isReserved(cur().text)) {
        std::string n(cur().text);
        advance();
        return n;
    }
    if (cur().kind == Tok::Ident)
        errorHere("'" + std::string(cur().text) + "' is a reserved word and cannot be used as " + what);
    else
        errorHere(std::string("expected ") + what + ", found " + describeToken(cur()));
    return std::string();
}

Symbol* Parser::findGlobal(std::string_view name) const
{
    auto it = globals_.find(name);
    return it == globals_.end() ? 0 : it->second;
}

void Parser::declareGlobal(Symbol* s)
{
    if (Symbol* old = findGlobal(s->name())) {
        diag_.error(s->line(), "'" + s->name() + "' is already declared as a " + kindName(old->kind()) + " at line " +
                                   std::to_string(old->line()));
        return;
    }
    auto f = functions_.find(s->name());
    if (f != functions_.end() && !f->second.empty()) {
        diag_.error(s->line(), "'" + s->name() + "' is already declared as a function at line " +
                                   std::to_string(f->second.front()->line));
        return;
    }
    globals_[s->name()] = s;
}

// input -> 'input' imageN name ';'
void Parser::parseInput()
{
    TType t(EbtVoid);
    const int line = cur().line;
    if (!parseType(t, false)) {
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName("an input name");
    if (!t.isSampler()) {
        diag_.error(line, "input '" + name + "' must be an image1, image2, image3 or image4, not " + typeName(t));
    } else if (!name.empty()) {
        t.changeQualifier(EvqInput);
        Symbol* s = prog_.newSymbol(name, t, SymbolKind::Input, line);
        declareGlobal(s);
        prog_.inputs.push_back(s);
        prog_.images.push_back(s);
    }
    if (isPunct(P::LBracket)) {
        errorHere("input '" + name + "' cannot be an array");
        skipTo(P::Semicolon);
        return;
    }
    if (!expect(P::Semicolon, "';' after the input"))
        skipTo(P::Semicolon);
}

// output -> 'output' (pixelN | floatN) name ';'
void Parser::parseOutput()
{
    TType t(EbtVoid);
    const int line = cur().line;
    if (!parseType(t, false)) {
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName("an output name");
    sawOutput_ = true;
    if (t.getBasicType() != EbtFloat || t.isMatrix() || t.isSampler()) {
        diag_.error(line, "output '" + name + "' must be a pixel1..4 or float..float4, not " + typeName(t));
    } else if (!name.empty()) {
        t.changeQualifier(EvqOutput);
        Symbol* s = prog_.newSymbol(name, t, SymbolKind::Output, line);
        declareGlobal(s);
        if (!prog_.outputs.empty())
            diag_.error(line, "a kernel has exactly one output; '" + name + "' is a second one");
        prog_.outputs.push_back(s);
        prog_.images.push_back(s);
    }
    if (!expect(P::Semicolon, "';' after the output"))
        skipTo(P::Semicolon);
}

// parameter -> 'parameter' T name ('[' N ']')? annotations? ';'
// dependent -> 'dependent' T name ('[' N ']')? ';'
void Parser::parseParameterOrDependent(bool isParameter)
{
    const char* what = isParameter ? "parameter" : "dependent";
    TType t(EbtVoid);
    const int line = cur().line;
    if (!parseType(t, false)) {
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName(isParameter ? "a parameter name" : "a dependent name");
    bool ok = !name.empty();
    if (t.isSampler() || t.getBasicType() == EbtRegion || t.getBasicType() == EbtImageRef) {
        diag_.error(line, std::string(what) + " '" + name + "' cannot have type " + typeName(t));
        ok = false;
    }
    if (isPunct(P::LBracket)) {
        int n = parseArraySize();
        if (n > 0)
            t.setArraySize(n);
        else
            ok = false;
    }
    std::vector<MetadataValue> annotations;
    if (isPunct(P::Less)) {
        if (!isParameter)
            errorHere("a dependent has no annotations");
        parseMetadata(annotations, "annotations");
    }
    if (ok) {
        t.changeQualifier(isParameter ? EvqParameter : EvqDependent);
        Symbol* s = prog_.newSymbol(name, t, isParameter ? SymbolKind::Parameter : SymbolKind::Dependent, line);
        declareGlobal(s);
        if (isParameter) {
            TType element(t);
            element.clearArrayness();
            for (const MetadataValue& m : annotations) {
                if ((m.key == "minValue" || m.key == "maxValue" || m.key == "defaultValue")) {
                    if (m.isString || !sameType(m.constant->type(), makeType(element.getBasicType(),
                                                                            element.getNominalSize(),
                                                                            element.isMatrix()))) {
                        diag_.error(m.line, m.key + " of parameter '" + name + "' must be a " + typeName(element) +
                                                ", not " + (m.isString ? std::string("string") : typeName(m.constant->type())));
                    }
                }
            }
            prog_.parameters.push_back(s);
            prog_.annotations.push_back(annotations);
        } else {
            prog_.dependents.push_back(s);
        }
    }
    if (!expect(P::Semicolon, (std::string("';' after the ") + what).c_str()))
        skipTo(P::Semicolon);
}

// const -> 'const' T name '=' constant-expression ';'
void Parser::parseGlobalConst()
{
    TType t(EbtVoid);
    const int line = cur().line;
    if (!parseType(t, false)) {
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName("a constant name");
    if (isPunct(P::LBracket)) {
        errorHere("constant '" + name + "' cannot be an array");
        skipTo(P::Semicolon);
        return;
    }
    if (!expect(P::Assign, ("'=' and a value for constant '" + name + "'").c_str())) {
        skipTo(P::Semicolon);
        return;
    }
    TIntermTypedPtr v = parseConstantExpression(("initializer of constant '" + name + "'").c_str());
    if (v && !name.empty()) {
        if (isOpaque(t) || t.getBasicType() == EbtRegion) {
            diag_.error(line, "constant '" + name + "' cannot have type " + typeName(t));
        } else if (!sameType(v->type(), t)) {
            Expr e;
            e.node = v;
            diag_.error(line, convertMessage(v->type(), t, e));
        } else {
            t.changeQualifier(EvqConst);
            Symbol* s = prog_.newSymbol(name, t, SymbolKind::Constant, line);
            s->setConstValue(static_cast<TIntermConstantUnion*>(v.get())->getUnionArrayPointer());
            declareGlobal(s);
            prog_.constants.push_back(s);
        }
    }
    if (!expect(P::Semicolon, "';' after the constant"))
        skipTo(P::Semicolon);
}

// import -> 'import' name ';'
void Parser::parseImport()
{
    const int line = cur().line;
    std::string name = parseName("a library name");
    if (!name.empty()) {
        bool twice = false;
        for (const auto& i : prog_.imports)
            twice = twice || i.first == name;
        if (twice)
            diag_.error(line, "library '" + name + "' is imported twice");
        else if (prog_.isLibrary && name == prog_.name)
            diag_.error(line, "library '" + name + "' cannot import itself");
        else
            prog_.imports.emplace_back(name, line);
    }
    if (!expect(P::Semicolon, "';' after the import"))
        skipTo(P::Semicolon);
}

void Parser::resolveImports()
{
    for (const auto& imp : prog_.imports) {
        const Program* p = lookupLibrary_ ? lookupLibrary_(imp.first) : 0;
        if (!p) {
            diag_.error(imp.second, "unknown library '" + imp.first + "'");
            continue;
        }
        imported_.push_back(p);
        importedByName_.emplace_back(imp.first, p);
    }
}

// function -> T name '(' (param (',' param)*)? ')' block
// param -> ('in' | 'out' | 'inout')? T name ('[' N ']')?
void Parser::parseFunctionSignature()
{
    TType ret(EbtVoid);
    const int line = cur().line;
    if (!parseType(ret, true)) {
        skipTo(P::Semicolon);
        return;
    }
    if (isPunct(P::LBracket)) {
        errorHere("a function cannot return an array");
        skipTo(P::Semicolon);
        return;
    }
    if (cur().kind == Tok::Ident && !isReserved(cur().text) && isPunct(P::Assign, 1)) {
        errorHere("a kernel-level variable must be declared 'const', 'parameter' or 'dependent'");
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName("a function name");
    if (name.empty()) {
        skipTo(P::Semicolon);
        return;
    }
    if (isPunct(P::Semicolon) || isPunct(P::LBracket)) {
        diag_.error(line, "a kernel-level variable must be declared 'const', 'parameter' or 'dependent'");
        skipTo(P::Semicolon);
        return;
    }
    if (!expect(P::LParen, ("'(' after function name '" + name + "'").c_str())) {
        skipTo(P::Semicolon);
        return;
    }
    FunctionDecl* f = prog_.newFunction();
    f->name = name;
    f->library = prog_.isLibrary ? prog_.name : std::string();
    f->returnType = ret;
    f->line = line;
    bool ok = true;
    if (isIdent("void") && isPunct(P::RParen, 1))
        advance();
    while (!isPunct(P::RParen) && cur().kind != Tok::End) {
        TQualifier q = EvqIn;
        if (isIdent("in"))
            advance();
        else if (isIdent("out")) {
            q = EvqOut;
            advance();
        } else if (isIdent("inout")) {
            q = EvqInOut;
            advance();
        }
        TType pt(EbtVoid);
        const int pline = cur().line;
        if (!parseType(pt, false)) {
            ok = false;
            break;
        }
        std::string pname = parseName("a parameter name");
        if (isPunct(P::LBracket)) {
            int n = parseArraySize();
            if (n > 0)
                pt.setArraySize(n);
            else
                ok = false;
        }
        if (pt.isSampler() && q != EvqIn) {
            diag_.error(pline, "image parameter '" + pname + "' must be 'in'");
            ok = false;
        }
        pt.changeQualifier(q);
        if (pname.empty())
            ok = false;
        for (Symbol* other : f->params)
            if (other->name() == pname) {
                diag_.error(pline, "parameter '" + pname + "' of '" + name + "' is declared twice");
                ok = false;
            }
        f->params.push_back(prog_.newSymbol(pname, pt, SymbolKind::FunctionParameter, pline));
        if (!accept(P::Comma))
            break;
    }
    if (!expect(P::RParen, "')' after the function parameters")) {
        skipTo(P::RParen);
        ok = false;
    }
    if (isPunct(P::Semicolon)) {
        diag_.error(line, "function '" + name + "' is declared without a body; define it instead");
        advance();
        return;
    }
    if (!isPunct(P::LBrace)) {
        errorHere("expected '{' to open the body of '" + name + "', found " + describeToken(cur()));
        skipTo(P::Semicolon);
        return;
    }
    const std::size_t bodyStart = pos_;
    skipBalanced();
    if (!ok)
        return;

    // entry functions of a kernel have fixed signatures
    EntryPoint e = entryOf(name);
    sawEvaluatePixel_ = sawEvaluatePixel_ || e == EntryPoint::EvaluatePixel;
    if (e != EntryPoint::None) {
        if (prog_.isLibrary) {
            diag_.error(line, "a library cannot define '" + name + "'");
            return;
        }
        std::string expected;
        bool match;
        const auto& ps = f->params;
        if (e == EntryPoint::EvaluatePixel || e == EntryPoint::EvaluateDependents) {
            match = ret.getBasicType() == EbtVoid && ps.empty();
            expected = "void " + name + "()";
        } else if (e == EntryPoint::Generated) {
            match = ret.getBasicType() == EbtRegion && ps.empty();
            expected = "region generated()";
        } else {
            match = ret.getBasicType() == EbtRegion && ps.size() == 2 &&
                    sameType(ps[0]->type(), makeType(EbtRegion)) && ps[0]->type().getQualifier() == EvqIn &&
                    sameType(ps[1]->type(), makeType(EbtImageRef)) && ps[1]->type().getQualifier() == EvqIn;
            expected = "region " + name + "(region, imageRef)";
        }
        if (!match) {
            diag_.error(line, "'" + name + "' must be declared as " + expected);
            return;
        }
        if (prog_.findEntry(e)) {
            diag_.error(line, "'" + name + "' is defined twice");
            return;
        }
        f->entry = e;
    }
    if (Symbol* g = findGlobal(name)) {
        diag_.error(line, "'" + name + "' is already declared as a " + std::string(kindName(g->kind())) + " at line " +
                              std::to_string(g->line()));
        return;
    }
    std::vector<FunctionDecl*>& overloads = functions_[std::string_view(f->name)];
    for (FunctionDecl* o : overloads) {
        bool same = o->params.size() == f->params.size();
        for (std::size_t i = 0; same && i < f->params.size(); ++i)
            same = sameType(o->params[i]->type(), f->params[i]->type());
        if (same) {
            diag_.error(line, "function '" + f->signature() + "' is already defined at line " + std::to_string(o->line));
            return;
        }
    }
    if (const auto* bs = findBuiltins(name)) {
        for (const BuiltinFunction* b : *bs) {
            bool same = b->params.size() == f->params.size();
            for (std::size_t i = 0; same && i < f->params.size(); ++i)
                same = sameType(b->params[i], f->params[i]->type());
            if (same) {
                diag_.error(line, "function '" + f->signature() + "' redefines a built-in function");
                return;
            }
        }
    }
    overloads.push_back(f);
    prog_.functions.push_back(f);
    bodies_.emplace_back(f, bodyStart);
}

// ---------------------------------------------------------------- bodies

void Parser::parseBodies()
{
    for (const auto& b : bodies_) {
        if (diag_.stopped())
            return;
        FunctionDecl* f = b.first;
        function_ = f;
        pos_ = b.second;
        loopDepth_ = 0;
        nesting_ = 0;
        locals_.clear();
        scopeNames_.clear();
        pushScope();
        for (Symbol* p : f->params)
            if (!p->name().empty())
                declareLocal(p, p->line());
        bool terminates = false;
        boost::shared_ptr<TIntermBlock> body = parseBlock(terminates, false);
        const int endLine = pos_ > 0 ? toks_[pos_ - 1].line : f->line;
        if (!terminates && f->returnType.getBasicType() != EbtVoid && !diag_.stopped())
            diag_.error(endLine, "function '" + f->name + "' can reach its end without returning a " +
                                     typeName(f->returnType));
        f->definition = boost::make_shared<TIntermFunction>(f, body, f->line);
        locals_.clear();
        scopeNames_.clear();
        function_ = 0;
    }
    if (!prog_.isLibrary && unitClosed_ && !diag_.stopped())
        checkKernel();
    if (!diag_.stopped())
        checkCalls();
}

Symbol* Parser::lookup(std::string_view name) const
{
    auto it = locals_.find(name);
    if (it != locals_.end() && !it->second.empty())
        return it->second.back().second;
    return findGlobal(name);
}

void Parser::popScope()
{
    for (std::string_view n : scopeNames_.back()) {
        auto it = locals_.find(n);
        it->second.pop_back();
        if (it->second.empty())
            locals_.erase(it);
    }
    scopeNames_.pop_back();
}

void Parser::declareLocal(Symbol* s, int line)
{
    std::vector<std::pair<std::size_t, Symbol*>>& v = locals_[std::string_view(s->name())];
    if (!v.empty() && v.back().first == scopeNames_.size()) {
        diag_.error(line, "'" + s->name() + "' is already declared in this scope at line " +
                              std::to_string(v.back().second->line()));
        return;
    }
    v.emplace_back(scopeNames_.size(), s);
    scopeNames_.back().push_back(std::string_view(s->name()));
}

// block -> '{' statement* '}'
boost::shared_ptr<TIntermBlock> Parser::parseBlock(bool& terminates, bool newScope)
{
    boost::shared_ptr<TIntermBlock> block = boost::make_shared<TIntermBlock>(cur().line);
    terminates = false;
    if (!expect(P::LBrace, "'{'"))
        return block;
    if (newScope)
        pushScope();
    while (!isPunct(P::RBrace) && cur().kind != Tok::End && !diag_.stopped()) {
        const std::size_t before = pos_;
        bool t = false;
        TIntermNodePtr s = parseStatement(t);
        if (s)
            block->statements().push_back(s);
        terminates = terminates || t;
        if (pos_ == before)
            advance();
    }
    if (newScope)
        popScope();
    if (!accept(P::RBrace) && !diag_.stopped())
        errorHere("missing '}' to close the block opened at line " + std::to_string(block->getLine()));
    return block;
}

TIntermNodePtr Parser::parseStatement(bool& terminates)
{
    terminates = false;
    if (!enter()) {
        leave();
        return TIntermNodePtr();
    }
    TIntermNodePtr result;
    const int line = cur().line;
    if (isPunct(P::LBrace)) {
        result = parseBlock(terminates, true);
    } else if (isPunct(P::Semicolon)) {
        advance();
    } else if (isIdent("if")) {
        result = parseIf(terminates);
    } else if (isIdent("for")) {
        result = parseFor();
    } else if (isIdent("while")) {
        result = parseWhile();
    } else if (isIdent("do")) {
        result = parseDoWhile(terminates);
    } else if (isIdent("return")) {
        result = parseReturn();
        terminates = true;
    } else if (isIdent("break") || isIdent("continue")) {
        const bool isBreak = isIdent("break");
        advance();
        if (loopDepth_ == 0)
            diag_.error(line, std::string("'") + (isBreak ? "break" : "continue") + "' outside a loop");
        result = boost::make_shared<TIntermBranch>(isBreak ? EBranchBreak : EBranchContinue, TIntermTypedPtr(), line);
        if (!expect(P::Semicolon, isBreak ? "';' after 'break'" : "';' after 'continue'"))
            skipTo(P::Semicolon);
    } else if (isIdent("const")) {
        advance();
        result = parseDeclarationStatement(true);
    } else if (isTypeStart() && peek(1).kind == Tok::Ident) {
        result = parseDeclarationStatement(false);
    } else if (isIdent("else")) {
        errorHere("'else' without a matching 'if'");
        advance();
    } else {
        Expr e = parseExpression();
        result = e.node;
        if (!accept(P::Semicolon)) {
            if (!diag_.stopped())
                errorHere("expected ';' after the expression, found " + describeToken(cur()));
            skipTo(P::Semicolon);
        }
    }
    leave();
    return result;
}

// declaration -> 'const'? T name ('[' N ']')? ('=' expression)? (',' name ...)* ';'
TIntermNodePtr Parser::parseDeclarationStatement(bool isConstDecl)
{
    TType base(EbtVoid);
    const int line = cur().line;
    if (!parseType(base, false)) {
        skipTo(P::Semicolon);
        return TIntermNodePtr();
    }
    if (base.isSampler()) {
        diag_.error(line, "a variable cannot have type " + typeName(base));
        skipTo(P::Semicolon);
        return TIntermNodePtr();
    }
    boost::shared_ptr<TIntermBlock> group;
    TIntermNodePtr single;
    do {
        const int nline = cur().line;
        std::string name = parseName("a variable name");
        if (name.empty()) {
            skipTo(P::Semicolon);
            return single;
        }
        TType t(base);
        if (isPunct(P::LBracket)) {
            if (isConstDecl) {
                errorHere("constant '" + name + "' cannot be an array");
                skipTo(P::Semicolon);
                return single;
            }
            int n = parseArraySize();
            if (n > 0)
                t.setArraySize(n);
        }
        TIntermTypedPtr init;
        if (accept(P::Assign)) {
            if (t.isArray()) {
                diag_.error(nline, "array '" + name + "' cannot have an initializer");
                skipTo(P::Semicolon);
                return single;
            }
            Expr e = parseAssignment();
            useAsValue(e, nline);
            if (e.node && !sameType(e.node->type(), t)) {
                diag_.error(nline, convertMessage(e.node->type(), t, e));
                e.node.reset();
            }
            init = e.node;
            if (isConstDecl && init && !isConst(init)) {
                diag_.error(nline, "initializer of constant '" + name + "' is not a constant expression");
                init.reset();
            }
        } else if (isConstDecl) {
            diag_.error(nline, "constant '" + name + "' needs a value");
        }
        Symbol* s;
        if (isConstDecl) {
            t.changeQualifier(EvqConst);
            s = prog_.newSymbol(name, t, SymbolKind::Constant, nline);
            if (init)
                s->setConstValue(static_cast<TIntermConstantUnion*>(init.get())->getUnionArrayPointer());
            else {
                // keep going with a zero value so that later uses do not cascade
                boost::shared_array<constUnion> zero = Fold::alloc(t.getObjectSize());
                for (int i = 0; i < t.getObjectSize(); ++i) {
                    if (t.getBasicType() == EbtFloat)
                        zero[i].setFConst(0.0f);
                    else if (t.getBasicType() == EbtInt)
                        zero[i].setIConst(0);
                    else
                        zero[i].setBConst(false);
                }
                s->setConstValue(zero);
            }
        } else {
            t.changeQualifier(EvqTemporary);
            s = prog_.newSymbol(name, t, SymbolKind::Local, nline);
        }
        declareLocal(s, nline);
        TIntermNodePtr decl(new TIntermDeclaration(s, init, nline));
        if (!single) {
            single = decl;
        } else {
            if (!group) {
                group = boost::make_shared<TIntermBlock>(line);
                group->statements().push_back(single);
            }
            group->statements().push_back(decl);
        }
    } while (accept(P::Comma));
    if (!expect(P::Semicolon, "';' after the declaration"))
        skipTo(P::Semicolon);
    // several declarators share the enclosing scope, so the group is not a new block:
    // it is flattened by the caller's block when printed; keep it as one node
    return group ? TIntermNodePtr(group) : single;
}

TIntermTypedPtr Parser::parseCondition(const char* what)
{
    const int line = cur().line;
    Expr e = parseExpression();
    useAsValue(e, line);
    if (e.node && (e.node->getBasicType() != EbtBool || !isScalar(e.node->type()))) {
        diag_.error(line, std::string(what) + " must be a bool, not " + typeName(e.node->type()));
        return TIntermTypedPtr();
    }
    return e.node;
}

// if -> 'if' '(' expression ')' statement ('else' statement)?
TIntermNodePtr Parser::parseIf(bool& terminates)
{
    const int line = cur().line;
    advance();
    expect(P::LParen, "'(' after 'if'");
    TIntermTypedPtr cond = parseCondition("the condition of 'if'");
    if (!expect(P::RParen, "')' after the condition of 'if'"))
        skipTo(P::RParen);
    bool t1 = false, t2 = false;
    pushScope();
    TIntermNodePtr thenPart = parseStatement(t1);
    popScope();
    TIntermNodePtr elsePart;
    if (isIdent("else")) {
        advance();
        pushScope();
        elsePart = parseStatement(t2);
        popScope();
    }
    terminates = t1 && t2;
    if (!cond)
        return TIntermNodePtr();
    return boost::make_shared<TIntermSelection>(kVoid, cond, thenPart, elsePart, line);
}

// for -> 'for' '(' (declaration | expression? ';') expression? ';' (expression (',' expression)*)? ')' statement
TIntermNodePtr Parser::parseFor()
{
    const int line = cur().line;
    advance();
    expect(P::LParen, "'(' after 'for'");
    pushScope();
    TIntermNodePtr init;
    if (isIdent("const")) {
        advance();
        init = parseDeclarationStatement(true);
    } else if (isTypeStart() && peek(1).kind == Tok::Ident) {
        init = parseDeclarationStatement(false);
    } else if (!accept(P::Semicolon)) {
        init = parseExpression().node;
        if (!expect(P::Semicolon, "';' after the loop initialization"))
            skipTo(P::Semicolon);
    }
    TIntermTypedPtr cond;
    if (!isPunct(P::Semicolon))
        cond = parseCondition("the condition of 'for'");
    if (!expect(P::Semicolon, "';' after the loop condition"))
        skipTo(P::Semicolon);
    Expr step;
    if (!isPunct(P::RParen)) {
        step = parseAssignment();
        while (isPunct(P::Comma) && step.node) {
            const int cline = cur().line;
            advance();
            Expr next = parseAssignment();
            if (!next.node) {
                step.node.reset();
                break;
            }
            step.node = boost::make_shared<TIntermBinary>(EOpComma, next.node->type(), step.node, next.node, cline);
            step.depth = std::max(step.depth, next.depth) + 1;
            step = requireDepth(step, cline);
        }
    }
    if (!expect(P::RParen, "')' to close the loop header"))
        skipTo(P::RParen);
    ++loopDepth_;
    bool t = false;
    TIntermNodePtr body = parseStatement(t);
    --loopDepth_;
    popScope();
    return boost::make_shared<TIntermLoop>(ELoopFor, init, cond, step.node, body, line);
}

// while -> 'while' '(' expression ')' statement
TIntermNodePtr Parser::parseWhile()
{
    const int line = cur().line;
    advance();
    expect(P::LParen, "'(' after 'while'");
    TIntermTypedPtr cond = parseCondition("the condition of 'while'");
    if (!expect(P::RParen, "')' after the condition of 'while'"))
        skipTo(P::RParen);
    ++loopDepth_;
    bool t = false;
    pushScope();
    TIntermNodePtr body = parseStatement(t);
    popScope();
    --loopDepth_;
    return boost::make_shared<TIntermLoop>(ELoopWhile, TIntermNodePtr(), cond, TIntermTypedPtr(), body, line);
}

// doWhile -> 'do' statement 'while' '(' expression ')' ';'
TIntermNodePtr Parser::parseDoWhile(bool& terminates)
{
    const int line = cur().line;
    advance();
    ++loopDepth_;
    pushScope();
    TIntermNodePtr body = parseStatement(terminates);
    popScope();
    --loopDepth_;
    if (!isIdent("while")) {
        errorHere("expected 'while' after the body of 'do', found " + describeToken(cur()));
        skipTo(P::Semicolon);
        return TIntermNodePtr();
    }
    advance();
    expect(P::LParen, "'(' after 'while'");
    TIntermTypedPtr cond = parseCondition("the condition of 'do-while'");
    if (!expect(P::RParen, "')' after the condition"))
        skipTo(P::RParen);
    if (!expect(P::Semicolon, "';' after 'do-while'"))
        skipTo(P::Semicolon);
    return boost::make_shared<TIntermLoop>(ELoopDoWhile, TIntermNodePtr(), cond, TIntermTypedPtr(), body, line);
}

// return -> 'return' expression? ';'
TIntermNodePtr Parser::parseReturn()
{
    const int line = cur().line;
    advance();
    TIntermTypedPtr value;
    const TType& rt = function_->returnType;
    if (!isPunct(P::Semicolon)) {
        Expr e = parseExpression();
        useAsValue(e, line);
        if (e.node) {
            if (rt.getBasicType() == EbtVoid)
                diag_.error(line, "void function '" + function_->name + "' cannot return a value");
            else if (!sameType(e.node->type(), rt))
                diag_.error(line, "function '" + function_->name + "' returns " + typeName(rt) + "; " +
                                      convertMessage(e.node->type(), rt, e));
            else
                value = e.node;
        }
    } else if (rt.getBasicType() != EbtVoid) {
        diag_.error(line, "function '" + function_->name + "' must return a " + typeName(rt));
    }
    if (!expect(P::Semicolon, "';' after 'return'"))
        skipTo(P::Semicolon);
    return boost::make_shared<TIntermBranch>(EBranchReturn, value, line);
}

// ---------------------------------------------------------------- expressions

Parser::Expr Parser::requireDepth(Expr e, int line)
{
    if (e.depth > kMaxTreeDepth) {
        if (!tooDeep_)
            diag_.fatal(line, "expression is nested too deeply (more than " + std::to_string(kMaxTreeDepth) + " levels)");
        tooDeep_ = true;
        e.node.reset();
    }
    return e;
}

std::string Parser::convertMessage(const TType& from, const TType& to, const Expr& e) const
{
    std::string m = "cannot convert " + typeName(from) + " to " + typeName(to);
    if (e.intLiteral && to.getBasicType() == EbtFloat && isScalar(to) && isConst(e.node)) {
        m += "; write " + std::to_string(static_cast<const TIntermConstantUnion*>(e.node.get())->value(0).getIConst()) + ".0";
    } else if (from.getBasicType() != to.getBasicType() && from.getNominalSize() == to.getNominalSize() &&
               from.isMatrix() == to.isMatrix() && !isOpaque(from) && !isOpaque(to) && !from.isArray()) {
        m += "; use " + typeName(makeType(to.getBasicType(), to.getNominalSize(), to.isMatrix())) + "(...)";
    }
    return m;
}

void Parser::useAsValue(const Expr& e, int line)
{
    if (e.root && e.root->kind() == SymbolKind::Output && e.node)
        diag_.error(line, "'" + e.root->name() + "' is an output and cannot be read");
}

void Parser::noteWrite(Symbol* s, int line)
{
    if (function_ && (s->kind() == SymbolKind::Output || s->kind() == SymbolKind::Dependent))
        function_->writes.push_back(GlobalWrite{s, line});
}

bool Parser::checkWritable(const Expr& e, int line, const char* what)
{
    if (!e.node)
        return false;
    if (!e.lvalue || !e.root) {
        diag_.error(line, std::string("cannot assign to this expression: ") + what + " needs a variable");
        return false;
    }
    Symbol* s = e.root;
    switch (s->kind()) {
    case SymbolKind::Parameter:
        diag_.error(line, "cannot assign to parameter '" + s->name() + "'");
        return false;
    case SymbolKind::Input:
        diag_.error(line, "cannot assign to input '" + s->name() + "'");
        return false;
    case SymbolKind::Constant:
        diag_.error(line, "cannot assign to constant '" + s->name() + "'");
        return false;
    case SymbolKind::FunctionParameter:
        if (s->type().isSampler()) {
            diag_.error(line, "cannot assign to image '" + s->name() + "'");
            return false;
        }
        break;
    default:
        break;
    }
    if (e.repeats) {
        diag_.error(line, "a swizzle that repeats a component cannot be assigned to");
        return false;
    }
    if (e.node->isArray()) {
        diag_.error(line, "cannot assign to array '" + s->name() + "' as a whole");
        return false;
    }
    noteWrite(s, line);
    return true;
}

Parser::Expr Parser::parseExpression()
{
    const int line = cur().line;
    Expr e = parseAssignment();
    if (isPunct(P::Comma) && e.node) {
        errorHere("the ',' operator is allowed only in the step of a 'for' loop");
        (void)line;
    }
    return e;
}

// assignment -> ternary (('=' | '+=' | '-=' | '*=' | '/=') assignment)?
Parser::Expr Parser::parseAssignment()
{
    if (!enter()) {
        leave();
        return Expr();
    }
    Expr lhs = parseTernary();
    if (cur().kind == Tok::Punct) {
        TOperator op = EOpNull;
        const char* text = "";
        switch (cur().punct) {
        case P::Assign: op = EOpAssign; text = "="; break;
        case P::PlusAssign: op = EOpAddAssign; text = "+="; break;
        case P::MinusAssign: op = EOpSubAssign; text = "-="; break;
        case P::StarAssign: op = EOpMulAssign; text = "*="; break;
        case P::SlashAssign: op = EOpDivAssign; text = "/="; break;
        default: break;
        }
        if (op != EOpNull) {
            const int line = cur().line;
            advance();
            Expr rhs = parseAssignment();
            lhs = makeAssign(op, lhs, rhs, line, text);
        }
    }
    leave();
    return lhs;
}

Parser::Expr Parser::makeAssign(TOperator op, Expr l, Expr r, int line, const char* opText)
{
    useAsValue(r, line);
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
        if (!sameType(lt, rt)) {
            diag_.error(line, convertMessage(rt, lt, r));
            return out;
        }
    } else {
        TOperator bop = op == EOpAddAssign ? EOpAdd : op == EOpSubAssign ? EOpSub : op == EOpMulAssign ? EOpMul : EOpDiv;
        TType result(EbtVoid);
        if (!Fold::binaryResultType(bop, lt, rt, result) || !sameType(result, makeType(lt.getBasicType(), lt.getNominalSize(), lt.isMatrix()))) {
            diag_.error(line, std::string("operator '") + opText + "' cannot combine " + typeName(lt) + " and " + typeName(rt));
            return out;
        }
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
Parser::Expr Parser::parseTernary()
{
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
    if (!sameType(a.node->type(), b.node->type()) || a.node->isArray() || isOpaque(a.node->type())) {
        diag_.error(line, "the two results of '?:' must have the same type; found " + typeName(a.node->type()) +
                              " and " + typeName(b.node->type()));
        return out;
    }
    out.depth = std::max(c.depth, std::max(a.depth, b.depth)) + 1;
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
Parser::Expr Parser::parseBinary(int minPrec)
{
    Expr lhs = parseUnary();
    while (cur().kind == Tok::Punct && !diag_.stopped()) {
        const P p = cur().punct;
        const int prec = binaryPrecedence(p);
        if (prec == 0 || prec < minPrec) {
            if (p == P::Percent || p == P::Amp || p == P::Pipe || p == P::Caret) {
                errorHere(p == P::Percent ? "operator '%' is not supported; use mod(x, y)"
                                          : "bitwise operators are not supported");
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
        Expr rhs = parseBinary(prec + 1);
        lhs = makeBinary(binaryOperator(p), lhs, rhs, line, std::string(text).c_str());
    }
    return lhs;
}

Parser::Expr Parser::makeBinary(TOperator op, Expr l, Expr r, int line, const char* opText)
{
    useAsValue(l, line);
    useAsValue(r, line);
    Expr out;
    out.depth = std::max(l.depth, r.depth) + 1;
    if (!l.node || !r.node)
        return out;
    TType result(EbtVoid);
    const TType& lt = l.node->type();
    const TType& rt = r.node->type();
    if (!Fold::binaryResultType(op, lt, rt, result)) {
        std::string m = std::string("operator '") + opText + "' cannot combine " + typeName(lt) + " and " + typeName(rt);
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
        out.depth = 1;
        return out;
    }
    out.node = boost::make_shared<TIntermBinary>(op, result, l.node, r.node, line);
    return requireDepth(out, line);
}

Parser::Expr Parser::makeIncDec(TOperator op, Expr e, int line)
{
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
Parser::Expr Parser::parseUnary()
{
    if (cur().kind == Tok::Punct) {
        const P p = cur().punct;
        TOperator op = p == P::Minus ? EOpNegative : p == P::Plus ? EOpPositive : p == P::Bang ? EOpLogicalNot
                     : p == P::PlusPlus ? EOpPreIncrement : p == P::MinusMinus ? EOpPreDecrement : EOpNull;
        if (p == P::Tilde) {
            errorHere("bitwise operators are not supported");
            advance();
            parseUnary();
            return Expr();
        }
        if (op != EOpNull) {
            const int line = cur().line;
            advance();
            if (!enter()) {
                leave();
                return Expr();
            }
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
                diag_.error(line, std::string("operator '") + (op == EOpLogicalNot ? "!" : op == EOpNegative ? "-" : "+") +
                                      "' cannot be applied to " + typeName(e.node->type()));
                return out;
            }
            if (const TIntermConstantUnion* c = asConst(e.node)) {
                out.node = Fold::unary(op, *c, result, line);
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
Parser::Expr Parser::parsePostfix()
{
    Expr e = parsePrimary();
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
        e = requireDepth(e, line);
    }
    return e;
}

Parser::Expr Parser::parseIndex(Expr base, int line)
{
    advance();
    Expr idx = parseExpression();
    if (!expect(P::RBracket, "']' after the index"))
        skipTo(P::RBracket);
    useAsValue(idx, line);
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
    if (bt.isArray()) {
        elem = makeType(bt.getBasicType(), bt.getNominalSize(), bt.isMatrix());
        count = bt.getArraySize();
    } else if (bt.isMatrix()) {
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
    out.node = boost::make_shared<TIntermBinary>(ci ? EOpIndexDirect : EOpIndexIndirect, elem, base.node, idx.node, line);
    return out;
}

Parser::Expr Parser::parseField(Expr base, const Token& field)
{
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
        if (found < 0 || (set >= 0 && foundSet != set)) {
            ok = false;
            break;
        }
        set = foundSet;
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
    for (std::size_t i = 0; i < offsets.size(); ++i)
        for (std::size_t j = i + 1; j < offsets.size(); ++j)
            repeats = repeats || offsets[i] == offsets[j];
    out.repeats = base.repeats || repeats;
    if (const TIntermConstantUnion* c = asConst(base.node)) {
        out.node = Fold::swizzle(*c, offsets, t, line);
        out.depth = 1;
        return out;
    }
    out.node = boost::make_shared<TIntermSwizzle>(t, base.node, offsets, line);
    return out;
}

Parser::Expr Parser::identifier(const Token& t)
{
    Expr e;
    Symbol* s = lookup(t.text);
    if (!s) {
        if (findBuiltins(t.text) || functions_.count(t.text))
            diag_.error(t.line, "function '" + std::string(t.text) + "' is used without a call");
        else
            diag_.error(t.line, "undeclared identifier '" + std::string(t.text.substr(0, 60)) + "'");
        return e;
    }
    if (s->kind() == SymbolKind::Constant) {
        // the value is folded in; the root is kept so that writes name the constant
        e.node = Fold::makeConstant(s->type(), s->constValue(), t.line);
        e.root = s;
        e.lvalue = true;
        return e;
    }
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
Parser::Expr Parser::parsePrimary()
{
    const Token& t = cur();
    const int line = t.line;
    Expr e;
    switch (t.kind) {
    case Tok::IntLit: {
        errno = 0;
        unsigned long long v = 0;
        bool tooLarge = t.text.size() > 10;
        if (!tooLarge) {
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
        std::string s(t.text);
        errno = 0;
        double d = std::strtod(s.c_str(), 0);
        advance();
        if (errno == ERANGE && std::fabs(d) > 1.0) {
            diag_.error(line, "floating-point literal " + describeToken(t) + " is out of range");
            return e;
        }
        if (std::fabs(d) > 3.4028234663852886e38) {
            diag_.error(line, "floating-point literal " + describeToken(t) + " is out of range for float");
            return e;
        }
        e.node = Fold::scalar(static_cast<float>(d), line);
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
        if (isReserved(name.text)) {
            diag_.error(line, "unexpected '" + std::string(name.text) + "' in an expression");
            return e;
        }
        return identifier(name);
    }
    default:
        break;
    }
    errorHere("expected an expression, found " + describeToken(t));
    return e;
}

Parser::Expr Parser::parseConstructor(const TType& t, int line)
{
    Expr out;
    advance();  // '('
    std::vector<Expr> args;
    bool bad = false;
    if (!isPunct(P::RParen)) {
        do {
            Expr a = parseAssignment();
            useAsValue(a, line);
            if (!a.node)
                bad = true;
            out.depth = std::max(out.depth, a.depth + 1);
            args.push_back(a);
        } while (accept(P::Comma));
    }
    if (!expect(P::RParen, "')' after the constructor arguments")) {
        skipTo(P::RParen);
        return out;
    }
    if (bad)
        return out;
    const std::string tn = typeName(t);
    if (t.getBasicType() == EbtVoid || t.isSampler() || t.getBasicType() == EbtImageRef) {
        diag_.error(line, "cannot construct a value of type " + tn);
        return out;
    }
    TOperator op;
    if (t.getBasicType() == EbtRegion) {
        if (args.size() != 1 || !sameType(args[0].node->type(), makeType(EbtFloat, 4))) {
            diag_.error(line, "region(...) needs one float4 (x0, y0, x1, y1)");
            return out;
        }
        op = EOpConstructRegion;
    } else {
        int total = 0;
        for (const Expr& a : args) {
            const TType& at = a.node->type();
            if (at.isArray() || isOpaque(at) || at.getBasicType() == EbtRegion || at.getBasicType() == EbtVoid ||
                (at.isMatrix() && !t.isMatrix())) {
                diag_.error(line, "cannot use a " + typeName(at) + " to construct a " + tn);
                return out;
            }
            if (t.isMatrix() && (at.getBasicType() != EbtFloat || at.isMatrix())) {
                diag_.error(line, "a " + tn + " is built from floats or float vectors, not " + typeName(at));
                return out;
            }
            total += at.getInstanceSize();
        }
        const int need = t.getInstanceSize();
        if (args.empty()) {
            diag_.error(line, "constructor " + tn + "() needs arguments");
            return out;
        }
        if (!t.isMatrix() && !t.isVector()) {
            if (args.size() != 1 || total != 1) {
                diag_.error(line, "constructor " + tn + "(...) takes one scalar");
                return out;
            }
        } else if (t.isMatrix()) {
            const int N = t.getNominalSize();
            bool okColumns = static_cast<int>(args.size()) == N;
            for (const Expr& a : args)
                okColumns = okColumns && a.node->getNominalSize() == N && a.node->isVector();
            if (!(total == 1 || (total == need && (okColumns || static_cast<int>(args.size()) == need)))) {
                diag_.error(line, "constructor " + tn + " needs one float, " + std::to_string(need) + " floats or " +
                                      std::to_string(N) + " float" + std::to_string(N) + " columns");
                return out;
            }
        } else if (total != need && !(args.size() == 1 && total == 1)) {
            diag_.error(line, std::string(total > need ? "too many" : "too few") + " components for " + tn + ": got " +
                                  std::to_string(total) + ", expected " + std::to_string(need));
            return out;
        }
        const TBasicType b = t.getBasicType();
        if (t.isMatrix())
            op = EOpConstructMat;
        else if (t.isVector())
            op = b == EbtFloat ? EOpConstructVec : b == EbtInt ? EOpConstructIVec : EOpConstructBVec;
        else
            op = b == EbtFloat ? EOpConstructFloat : b == EbtInt ? EOpConstructInt : EOpConstructBool;
    }
    TType rt = makeType(t.getBasicType(), t.getNominalSize(), t.isMatrix());
    std::vector<const TIntermConstantUnion*> consts;
    for (const Expr& a : args)
        if (const TIntermConstantUnion* c = asConst(a.node))
            consts.push_back(c);
    if (consts.size() == args.size() && op != EOpConstructRegion) {
        out.node = Fold::construct(rt, consts, line);
        out.depth = 1;
        return out;
    }
    boost::shared_ptr<TIntermAggregate> agg = boost::make_shared<TIntermAggregate>(op, rt, line);
    for (const Expr& a : args)
        agg->arguments().push_back(a.node);
    out.node = agg;
    return requireDepth(out, line);
}

Parser::Expr Parser::parseCall(const std::string& library, const std::string& name, int line)
{
    Expr out;
    advance();  // '('
    std::vector<Expr> args;
    bool bad = false;
    if (!isPunct(P::RParen)) {
        do {
            Expr a = parseAssignment();
            if (!a.node)
                bad = true;
            out.depth = std::max(out.depth, a.depth + 1);
            args.push_back(a);
        } while (accept(P::Comma));
    }
    if (!expect(P::RParen, ("')' after the arguments of '" + name + "'").c_str())) {
        skipTo(P::RParen);
        return out;
    }
    if (bad)
        return out;
    if (library.empty()) {
        if (Symbol* s = lookup(name)) {
            diag_.error(line, "'" + name + "' is a " + kindName(s->kind()) + ", not a function");
            return out;
        }
    }
    auto matches = [&](const std::vector<TType>& params) {
        if (params.size() != args.size())
            return false;
        for (std::size_t i = 0; i < params.size(); ++i)
            if (!sameType(params[i], args[i].node->type()))
                return false;
        return true;
    };
    auto paramTypes = [](const FunctionDecl* f) {
        std::vector<TType> ps;
        for (const Symbol* p : f->params)
            ps.push_back(p->type());
        return ps;
    };
    FunctionDecl* callee = 0;
    const BuiltinFunction* builtin = 0;
    bool known = false;
    if (library.empty()) {
        auto it = functions_.find(name);
        if (it != functions_.end()) {
            known = true;
            for (FunctionDecl* f : it->second)
                if (matches(paramTypes(f)))
                    callee = f;
        }
        if (!callee) {
            if (const auto* bs = findBuiltins(name)) {
                known = true;
                for (const BuiltinFunction* b : *bs)
                    if (matches(b->params))
                        builtin = b;
            }
        }
        if (!callee && !builtin) {
            std::vector<FunctionDecl*> found;
            for (const Program* lib : imported_)
                for (FunctionDecl* f : lib->functions)
                    if (f->name == name) {
                        known = true;
                        if (matches(paramTypes(f)))
                            found.push_back(f);
                    }
            if (found.size() > 1) {
                std::string which;
                for (FunctionDecl* f : found)
                    which += (which.empty() ? "'" : ", '") + f->qualifiedName() + "'";
                diag_.error(line, "call to '" + name + "' is ambiguous between " + which + "; qualify it with the library name");
                return out;
            }
            if (found.size() == 1)
                callee = found[0];
        }
    } else {
        const Program* lib = 0;
        for (const auto& imp : importedByName_)
            if (imp.first == library)
                lib = imp.second;
        if (!lib) {
            diag_.error(line, "library '" + library + "' is not imported");
            return out;
        }
        for (FunctionDecl* f : lib->functions)
            if (f->name == name) {
                known = true;
                if (matches(paramTypes(f)))
                    callee = f;
            }
    }
    const std::string shown = library.empty() ? name : library + "::" + name;
    if (!callee && !builtin) {
        if (!known) {
            diag_.error(line, "undeclared function '" + shown + "'");
            return out;
        }
        std::string sig = shown + "(";
        for (std::size_t i = 0; i < args.size(); ++i)
            sig += (i ? ", " : "") + typeName(args[i].node->type());
        diag_.error(line, "no matching function for call to '" + sig + ")'");
        return out;
    }
    if (inConstInit_ && callee) {
        diag_.error(line, "call to '" + shown + "' is not a constant expression");
        return out;
    }
    // argument directions
    for (std::size_t i = 0; i < args.size(); ++i) {
        TQualifier q = callee ? callee->params[i]->type().getQualifier() : EvqIn;
        if (q != EvqOut)
            useAsValue(args[i], line);
        if (q == EvqOut || q == EvqInOut) {
            if (!args[i].lvalue || !args[i].root) {
                diag_.error(line, "argument " + std::to_string(i + 1) + " of '" + shown + "' is an '" +
                                      (q == EvqOut ? "out" : "inout") + "' parameter and needs a variable");
                return out;
            }
            if (!checkWritable(args[i], line, "an out argument"))
                return out;
        }
    }
    TType rt = callee ? callee->returnType : builtin->returnType;
    rt = makeType(rt.getBasicType(), rt.getNominalSize(), rt.isMatrix());
    if (builtin) {
        std::vector<const TIntermConstantUnion*> consts;
        for (const Expr& a : args)
            if (const TIntermConstantUnion* c = asConst(a.node))
                consts.push_back(c);
        if (consts.size() == args.size() && builtin->cls == BuiltinClass::Math) {
            if (TIntermConstantUnionPtr folded = Fold::builtin(*builtin, consts, line)) {
                out.node = folded;
                out.depth = 1;
                return out;
            }
        }
        if (inConstInit_) {
            diag_.error(line, "call to '" + shown + "' is not a constant expression");
            return out;
        }
        // remember how inputs are sampled
        if ((builtin->name == "sampleNearest" || builtin->name == "sampleLinear" || builtin->name == "sample") &&
            args[0].root && args[0].root->kind() == SymbolKind::Input)
            inputSampling_[args[0].root] |= builtin->name == "sampleNearest" ? SAMPLE_NEAREST : SAMPLE_LINEAR;
    }
    if (function_)
        function_->calls.push_back(CallSite{callee, builtin, line});
    boost::shared_ptr<TIntermAggregate> agg = boost::make_shared<TIntermAggregate>(callee ? EOpFunctionCall : EOpBuiltinCall, rt, line);
    agg->setFunction(callee);
    agg->setBuiltin(builtin);
    for (const Expr& a : args)
        agg->arguments().push_back(a.node);
    out.node = agg;
    return requireDepth(out, line);
}

TIntermTypedPtr Parser::parseConstantExpression(const char* what, int minPrec)
{
    const int line = cur().line;
    const bool saved = inConstInit_;
    inConstInit_ = true;
    Expr e = minPrec > 1 ? parseBinary(minPrec) : parseTernary();
    inConstInit_ = saved;
    if (!e.node)
        return TIntermTypedPtr();
    if (!isConst(e.node)) {
        diag_.error(line, std::string(what) + " must be a constant expression");
        return TIntermTypedPtr();
    }
    return e.node;
}

// ---------------------------------------------------------------- whole-program checks

void Parser::checkKernel()
{
    if (prog_.outputs.empty() && !sawOutput_)
        diag_.error(prog_.line, "kernel '" + prog_.name + "' has no output; declare exactly one 'output pixelN name;'");
    if (!prog_.findEntry(EntryPoint::EvaluatePixel) && !sawEvaluatePixel_)
        diag_.error(prog_.line, "kernel '" + prog_.name + "' has no evaluatePixel function");
}

void Parser::checkCalls()
{
    // recursion: depth-first search over the text's own functions
    enum { White, Grey, Black };
    std::unordered_map<const FunctionDecl*, int> colour;
    std::vector<std::pair<FunctionDecl*, std::size_t>> stack;
    for (FunctionDecl* root : prog_.functions) {
        if (colour[root] != White)
            continue;
        stack.emplace_back(root, 0);
        colour[root] = Grey;
        while (!stack.empty()) {
            FunctionDecl* f = stack.back().first;
            std::size_t& i = stack.back().second;
            if (i >= f->calls.size()) {
                colour[f] = Black;
                stack.pop_back();
                continue;
            }
            const CallSite& c = f->calls[i++];
            if (!c.callee || c.callee->library != f->library)
                continue;
            int& cc = colour[c.callee];
            if (cc == Grey) {
                diag_.error(c.line, "recursive call of '" + c.callee->name + "' from '" + f->name +
                                        "': functions cannot call themselves");
            } else if (cc == White) {
                cc = Grey;
                stack.emplace_back(c.callee, 0);
            }
        }
    }

    // what each function of this text reaches (library functions carry their own flags)
    for (int round = 0; round < 64; ++round) {
        bool changed = false;
        for (FunctionDecl* f : prog_.functions) {
            bool img = f->reachesImageAccess, reg = f->reachesRegion;
            for (const CallSite& c : f->calls) {
                if (c.builtin) {
                    img = img || c.builtin->cls == BuiltinClass::ImageAccess || c.builtin->cls == BuiltinClass::PixelCoord;
                    reg = reg || c.builtin->cls == BuiltinClass::Region;
                } else if (c.callee) {
                    img = img || c.callee->reachesImageAccess;
                    reg = reg || c.callee->reachesRegion;
                }
            }
            if (img != f->reachesImageAccess || reg != f->reachesRegion) {
                f->reachesImageAccess = img;
                f->reachesRegion = reg;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    if (prog_.isLibrary)
        return;

    // per entry point: what its callees may use and write
    std::set<std::pair<int, std::string>> reported;
    bool outputWritten = false;
    for (FunctionDecl* entry : prog_.functions) {
        if (entry->entry == EntryPoint::None)
            continue;
        const EntryPoint e = entry->entry;
        const bool imageOk = e == EntryPoint::EvaluatePixel || e == EntryPoint::EvaluateDependents;
        const bool regionOk = e != EntryPoint::EvaluatePixel;
        std::vector<FunctionDecl*> work{entry};
        std::set<FunctionDecl*> seen{entry};
        while (!work.empty()) {
            FunctionDecl* f = work.back();
            work.pop_back();
            const std::string through = f == entry ? std::string() : " (reached through '" + f->name + "')";
            for (const CallSite& c : f->calls) {
                std::string msg;
                if (c.builtin) {
                    const BuiltinClass k = c.builtin->cls;
                    if ((k == BuiltinClass::ImageAccess || k == BuiltinClass::PixelCoord) && !imageOk)
                        msg = "'" + c.builtin->name + "' cannot be used in '" + entryName(e) + "'" + through;
                    else if (k == BuiltinClass::Region && !regionOk)
                        msg = "region function '" + c.builtin->name + "' cannot be used in '" + entryName(e) + "'" + through;
                } else if (c.callee && !c.callee->library.empty()) {
                    if (c.callee->reachesImageAccess && !imageOk)
                        msg = "'" + c.callee->qualifiedName() + "' samples images and cannot be called in '" + entryName(e) + "'" + through;
                    else if (c.callee->reachesRegion && !regionOk)
                        msg = "'" + c.callee->qualifiedName() + "' uses region functions and cannot be called in '" + entryName(e) + "'" + through;
                } else if (c.callee && seen.insert(c.callee).second) {
                    work.push_back(c.callee);
                }
                if (!msg.empty() && reported.insert({c.line, msg}).second)
                    diag_.error(c.line, msg);
            }
            for (const GlobalWrite& w : f->writes) {
                std::string msg;
                if (w.symbol->kind() == SymbolKind::Output) {
                    if (e != EntryPoint::EvaluatePixel)
                        msg = "output '" + w.symbol->name() + "' can be written only in evaluatePixel, not in '" + entryName(e) + "'" + through;
                    else
                        outputWritten = true;
                } else if (w.symbol->kind() == SymbolKind::Dependent && e != EntryPoint::EvaluateDependents) {
                    msg = "cannot assign to dependent '" + w.symbol->name() + "' outside evaluateDependents (in '" + entryName(e) + "'" + through + ")";
                }
                if (!msg.empty() && reported.insert({w.line, msg}).second)
                    diag_.error(w.line, msg);
            }
        }
    }
    FunctionDecl* ep = prog_.findEntry(EntryPoint::EvaluatePixel);
    if (ep && !outputWritten && !prog_.outputs.empty() && diag_.nErrors() == 0)
        diag_.warning(ep->line, "evaluatePixel never assigns the output '" + prog_.outputs[0]->name() + "'");
}

} // namespace Tansic
} // namespace QEL
