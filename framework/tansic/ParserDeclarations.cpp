// Declarations: the header, kernel and library declarations, metadata,
// imports and function signatures (bodies are skipped here).
#include "tansic/Parser.h"

#include "tansic/Builtins.h"
#include "tansic/ParserSupport.h"

namespace QEL {
namespace Tansic {

using namespace ParserSupport;

// ---------------------------------------------------------------- declarations

// header -> '<' 'languageVersion' ':' number ';' '>'
void Parser::parseHeader() {
    const int line = cur().line;
    // Both tokens are tested before either is consumed, which is why two plain advances follow.
    if (!(isPunct(P::Less) && isIdent("languageVersion", 1))) {
        diag_.error(line, "expected '<languageVersion : 1.0;>' at the start of the text, found " + describeToken(cur()));
        // go on if the text starts with the kernel or library keyword
        while (cur().kind != Tok::End && !isIdent("kernel") && !isIdent("library"))
            advance();
        // The keyword is left unconsumed, so parseDeclarations can carry on from it as if the
        // header had been read.
        return;
    }
    advance();
    advance();
    expect(P::Colon, "':' after 'languageVersion'");
    if (cur().kind == Tok::FloatLit || cur().kind == Tok::IntLit) {
        // The spelling is compared, not the number, so "1" and "1.00" are refused as well. The
        // quoted text is cut to 20 characters to keep the message short.
        if (cur().text != "1.0")
            errorHere("unsupported language version " + std::string(cur().text.substr(0, 20)) + "; expected 1.0");
        advance();
    } else {
        errorHere("expected the language version 1.0, found " + describeToken(cur()));
    }
    expectSemicolon("the language version");
    if (!expect(P::Greater, "'>' to close the language version"))
        skipTo(P::Greater);
}

// metadata -> '<' (name ':' value ';')* '>'
void Parser::parseMetadata(std::vector<MetadataValue>& out, const char* what) {
    // The block is optional: without a '<' nothing is consumed and out stays as it was.
    if (!accept(P::Less))
        return;
    while (!isPunct(P::Greater) && cur().kind != Tok::End && !diag_.stopped()) {
        // Remembered so that a recovery that consumes nothing can be noticed; one token is then
        // dropped, or the loop would never end.
        const std::size_t before = pos_;
        if (cur().kind != Tok::Ident) {
            errorHere(std::string("expected a key in the ") + what + ", found " + describeToken(cur()));
            skipTo(P::Semicolon);
            // A brace means the closing '>' was lost. It is left in place so the caller can still
            // open the body with it.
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
            // A '>' or a token on a new line probably belongs to what comes next, so nothing is
            // skipped and the following key is not lost.
            if (!isPunct(P::Greater) && !atLineStart())
                skipTo(P::Semicolon);
            continue;
        }
        // An entry is stored only if its value could be read. Each stored entry therefore has
        // either a string or a constant, which parseParameterOrDependent relies on when it reads
        // m.constant.
        if (parseMetadataValue(m))
            out.push_back(m);
        if (!expectSemicolon("the value of '" + m.key + "'")) {
            // forgotten before the closing '>' or at the end of the line
            if (!isPunct(P::Greater) && !atLineStart())
                skipTo(P::Semicolon);
        }
    }
    expect(P::Greater, (std::string("'>' to close the ") + what).c_str());
}

bool Parser::parseMetadataValue(MetadataValue& m) {
    if (cur().kind == Tok::String) {
        m.isString = true;
        // Takes off the quotes around the token: "abc" has five characters, so three are kept from
        // index 1.
        m.text = std::string(cur().text.substr(1, cur().text.size() - 2));
        advance();
        return true;
    }
    // relational operators would swallow the closing '>'
    TIntermTypedPtr v = parseConstantExpression(("value of '" + m.key + "'").c_str(), 5);
    if (!v)
        return false;
    // The cast checks nothing, so it depends on parseConstantExpression giving either null or a
    // constant node.
    m.constant = boost::static_pointer_cast<TIntermConstantUnion>(v);
    return true;
}

// Collects all declarations before any body is parsed. Function bodies are only skipped and their
// positions kept in bodies_, so the order of definitions does not limit what a body can call.
void Parser::parseDeclarations() {
    parseHeader();
    // Taken after the header, so it is the line of the unit's keyword; checkKernel puts its errors
    // there.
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
    // A missing name is reported but does not end parsing, so the declarations in the unit are
    // still read.
    if (cur().kind == Tok::Ident && !isReserved(cur().text)) {
        prog_.name = std::string(cur().text);
        advance();
    } else {
        errorHere(std::string("expected the ") + unit + "'s name, found " + describeToken(cur()));
    }
    parseMetadata(prog_.metadata, prog_.isLibrary ? "library metadata" : "kernel metadata");
    if (!expect(P::LBrace, (std::string("'{' to open the ") + unit).c_str()))
        return;
    // This loop ends because parseKernelDeclaration consumes at least one token each time.
    while (!isPunct(P::RBrace) && cur().kind != Tok::End && !diag_.stopped())
        parseKernelDeclaration();
    diag_.release();
    if (!accept(P::RBrace)) {
        // said after the bodies, where a block left open says it first
        unitUnclosed_ = true;
        return;
    }
    unitClosed_ = true;
    if (cur().kind == Tok::End)
        return;
    errorHere("unexpected " + describeToken(cur()) + " after the end of the " + unit);
    // declarations up to a last '}': a stray '}' closed the unit early
    if ((isPunct(P::Semicolon) || startsStatement() || startsFunction()) && toks_[toks_.size() - 2].kind == Tok::Punct &&
        toks_[toks_.size() - 2].punct == P::RBrace) {
        // The token list ends with the end token, so the entry at size() - 2 tested above is the
        // last real one. Reading on registers these declarations, and bodies that use them do not
        // get further errors about unknown names.
        while (!isPunct(P::RBrace) && cur().kind != Tok::End && !diag_.stopped())
            parseKernelDeclaration();
        accept(P::RBrace);
    }
}

void Parser::parseKernelDeclaration() {
    beginStatement();
    const std::size_t before = pos_;
    const int line = cur().line;
    if (accept(P::Semicolon))
        return;
    // Read and cleared together, so only what directly follows a body is tested as its remainder.
    // A lone ';' returns above without clearing it, so a statement after "};" is still tied to
    // that function.
    FunctionDecl* after = bodyJustEnded_;
    bodyJustEnded_ = 0;
    if (after && looksLikeStatement()) {
        // the rest of the body is dropped; a body parsed later says so at its '}'
        if (!bodies_.empty() && bodies_.back().first == after)
            endedEarly_.insert(after);
        else
            errorHere(describeToken(cur()) + " is outside any function: a '}' before it ends '" + after->name +
                      "' early");
        skipTo(P::RBrace);
        return;
    }
    // Returns true when the declaration may go on. In a library it reports the error and returns
    // false, and the caller then skips the declaration up to its ';'.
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
        // Anything that starts with a type is read as a function; variables without a keyword also
        // arrive here and are refused there.
        parseFunctionSignature();
    } else if ((isIdent("input") || isIdent("output") || isIdent("parameter") || isIdent("dependent")) &&
               peek(1).kind == Tok::Ident) {
        // Here the current token is the keyword, the next one the type and the one after it the
        // name: "input foo bar;" gives "unknown type 'foo' in the declaration of input 'bar'".
        diag_.error(line, "unknown type '" + std::string(peek(1).text.substr(0, 40)) + "' in the declaration of " +
                              std::string(cur().text) + " '" + std::string(peek(2).text.substr(0, 40)) + "'");
        skipTo(P::Semicolon);
    } else {
        errorHere("expected a declaration, found " + describeToken(cur()));
        skipStatement();
    }
    // Guarantees progress when a branch consumed nothing, since the loops in parseDeclarations
    // have no guard of their own.
    if (pos_ == before)
        advance();
}

// Looks k tokens ahead without consuming anything, so keywords such as 'input' can be recognised
// by the type behind them.
bool Parser::isTypeStart(int k) const {
    const Token& t = peek(k);
    return t.kind == Tok::Ident && isTypeName(t.text);
}

// On failure t is left unchanged. A token that is not a type stays in place, but a refused 'void'
// has been consumed. The spelling is trusted after isTypeStart, so a new type name needs a branch
// here too.
bool Parser::parseType(TType& t, bool allowVoid) {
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
    // Must come before the test for "image": the prefix matches these names as well, and their
    // sixth character is a letter, not a digit. Both names give the same type.
    if (s == "imageRef" || s == "imageIndex") {
        t = makeType(EbtImageRef);
        return true;
    }
    if (s.substr(0, 5) == "image") {
        // The digit after the prefix is the channel count, so "image3" gives 3.
        t = makeImageType(s[5] - '0');
        return true;
    }
    if (s.substr(0, 5) == "pixel") {
        // A pixel type becomes a plain float type of the same size, so pixel4 and float4 cannot be
        // told apart afterwards, for instance when overloads are compared.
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
        // Reached by elimination: any type name not handled above is taken as an int with a
        // three-letter prefix.
        b = EbtInt;
        rest = s.substr(3);
    }
    // What is left of the name decides the shape: nothing for a scalar, "3" for a vector of 3, and
    // anything longer, such as "3x3", for a matrix sized by its first digit alone.
    if (rest.empty())
        t = makeType(b);
    else if (rest.size() == 1)
        t = makeType(b, rest[0] - '0');
    else
        t = makeType(b, rest[0] - '0', true);
    return true;
}

// arraySize -> '[' constant-int ']'   (at '[')
int Parser::parseArraySize() {
    // Every failure returns 0, which no valid size can be, so callers only test for n > 0. The
    // line is taken at the '[' for the messages below.
    const int line = cur().line;
    advance();
    TIntermTypedPtr n = parseConstantExpression("array size");
    expect(P::RBracket, "']' after the array size");
    const TIntermConstantUnion* c = asConst(n);
    if (!c)
        return 0;
    // The type is checked before the value is read, because getIConst is meaningful only for an
    // int; a size of 4.0 is refused here.
    if (c->getBasicType() != EbtInt || !isScalar(c->type())) {
        diag_.error(line, "array size must be a constant int, not " + typeName(c->type()));
        return 0;
    }
    int v = c->value(0).getIConst();
    if (v <= 0) {
        diag_.error(line, "array size must be positive, not " + std::to_string(v));
        return 0;
    }
    // 65536 itself is accepted, 65537 is not.
    if (v > 65536) {
        diag_.error(line, "array size " + std::to_string(v) + " is too large (at most 65536)");
        return 0;
    }
    return v;
}

// Returns an empty string after reporting an error and leaves the offending token in place, so
// callers must test for empty before they declare anything.
std::string Parser::parseName(const char* what) {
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

Symbol* Parser::findGlobal(std::string_view name) const {
    auto it = globals_.find(name);
    return it == globals_.end() ? 0 : it->second;
}

// The first declaration keeps the name; a later one is reported and left out of globals_. Callers
// are not told, and they still add their symbol to the program's lists.
void Parser::declareGlobal(Symbol* s) {
    if (Symbol* old = findGlobal(s->name())) {
        diag_.error(s->line(), "'" + s->name() + "' is already declared as a " + kindName(old->kind()) + " at line " +
                                   std::to_string(old->line()));
        return;
    }
    // Globals and functions share one set of names; parseFunctionSignature makes the opposite
    // check. The list can exist and be empty, because a function refused after its lookup there
    // leaves it so, hence the second test.
    auto f = functions_.find(s->name());
    if (f != functions_.end() && !f->second.empty()) {
        diag_.error(s->line(), "'" + s->name() + "' is already declared as a function at line " +
                                   std::to_string(f->second.front()->line));
        return;
    }
    globals_[s->name()] = s;
}

// input -> 'input' imageN name ';'
void Parser::parseInput() {
    TType t(EbtVoid);
    const int line = cur().line;
    if (!parseType(t, false)) {
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName("an input name");
    // A wrong type is only reported, and parsing goes on to the ';' so that the next declaration
    // starts cleanly.
    if (!t.isSampler()) {
        diag_.error(line, "input '" + name + "' must be an image1, image2, image3 or image4, not " + typeName(t));
    } else if (!name.empty()) {
        t.changeQualifier(EvqInput);
        Symbol* s = prog_.newSymbol(name, t, SymbolKind::Input, line);
        declareGlobal(s);
        prog_.inputs.push_back(s);
        // Holds the inputs and the outputs together, in the order of their declaration.
        prog_.images.push_back(s);
    }
    if (isPunct(P::LBracket)) {
        errorHere("input '" + name + "' cannot be an array");
        skipTo(P::Semicolon);
        return;
    }
    endStatement("the input");
}

// output -> 'output' (pixelN | floatN) name ';'
void Parser::parseOutput() {
    TType t(EbtVoid);
    const int line = cur().line;
    if (!parseType(t, false)) {
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName("an output name");
    // Set before the type and name are judged, so checkKernel does not add a missing output to an
    // error given here.
    sawOutput_ = true;
    // pixelN passes this test because parseType has already turned it into a float of that size.
    if (t.getBasicType() != EbtFloat || t.isMatrix() || t.isSampler()) {
        diag_.error(line, "output '" + name + "' must be a pixel1..4 or float..float4, not " + typeName(t));
    } else if (!name.empty()) {
        t.changeQualifier(EvqOutput);
        Symbol* s = prog_.newSymbol(name, t, SymbolKind::Output, line);
        declareGlobal(s);
        // A second output is reported but still stored; the first stays at index 0, the one
        // checkCalls names in its warning.
        if (!prog_.outputs.empty())
            diag_.error(line, "a kernel has exactly one output; '" + name + "' is a second one");
        prog_.outputs.push_back(s);
        prog_.images.push_back(s);
    }
    endStatement("the output");
}

// parameter -> 'parameter' T name ('[' N ']')? annotations? ';'
// dependent -> 'dependent' T name ('[' N ']')? ';'
void Parser::parseParameterOrDependent(bool isParameter) {
    const char* what = isParameter ? "parameter" : "dependent";
    TType t(EbtVoid);
    const int line = cur().line;
    if (!parseType(t, false)) {
        skipTo(P::Semicolon);
        return;
    }
    std::string name = parseName(isParameter ? "a parameter name" : "a dependent name");
    // Gathers the faults so the whole declaration is read before it is dropped. The symbol is
    // created only if this is still true at the end.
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
        // The block is read even for a dependent, which gets its tokens out of the way before the
        // ';' is expected.
        if (!isParameter)
            errorHere("a dependent has no annotations");
        parseMetadata(annotations, "annotations");
    }
    if (ok) {
        t.changeQualifier(isParameter ? EvqParameter : EvqDependent);
        Symbol* s = prog_.newSymbol(name, t, isParameter ? SymbolKind::Parameter : SymbolKind::Dependent, line);
        declareGlobal(s);
        if (isParameter) {
            // The limits and the default describe one element: a float3 parameter with an array
            // size of 4 needs a float3 as its minValue, not an array.
            TType element(t);
            element.clearArrayness();
            for (const MetadataValue& m : annotations) {
                if ((m.key == "minValue" || m.key == "maxValue" || m.key == "defaultValue")) {
                    // The string test must come first, since a string entry has no constant to
                    // take a type from. Other keys are kept without any check of their type.
                    if (m.isString || !sameType(m.constant->type(), makeType(element.getBasicType(),
                                                                             element.getNominalSize(),
                                                                             element.isMatrix()))) {
                        diag_.error(m.line, m.key + " of parameter '" + name + "' must be a " + typeName(element) +
                                                ", not " + (m.isString ? std::string("string") : typeName(m.constant->type())));
                    }
                }
            }
            prog_.parameters.push_back(s);
            // Pushed together with the symbol, even when empty, so that the same index finds a
            // parameter and its annotations.
            prog_.annotations.push_back(annotations);
        } else {
            prog_.dependents.push_back(s);
        }
    }
    endStatement(std::string("the ") + what);
}

// const -> 'const' T name '=' constant-expression ';'
void Parser::parseGlobalConst() {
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
    // Without a value or a name nothing is declared, but the ';' is still read below.
    if (v && !name.empty()) {
        if (isOpaque(t) || t.getBasicType() == EbtRegion) {
            diag_.error(line, "constant '" + name + "' cannot have type " + typeName(t));
        } else if (!sameType(v->type(), t)) {
            // convertMessage takes an expression, so the value's node is wrapped in one. Constants
            // are not converted: an int value for a float constant is an error.
            Expr e;
            e.node = v;
            diag_.error(line, convertMessage(v->type(), t, e));
        } else {
            t.changeQualifier(EvqConst);
            Symbol* s = prog_.newSymbol(name, t, SymbolKind::Constant, line);
            // The symbol takes its value from the constant node; the cast relies on
            // parseConstantExpression giving no other kind of node.
            s->setConstValue(static_cast<TIntermConstantUnion*>(v.get())->getUnionArrayPointer());
            declareGlobal(s);
            prog_.constants.push_back(s);
        }
    }
    endStatement("the constant");
}

// import -> 'import' name ';'
void Parser::parseImport() {
    const int line = cur().line;
    std::string name = parseName("a library name");
    if (!name.empty()) {
        // Names already refused are not in the list, so resolveImports looks up each accepted
        // library once.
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
    endStatement("the import");
}

void Parser::resolveImports() {
    for (const auto& imp : prog_.imports) {
        // The lookup is an optional callback; without it every import counts as unknown.
        const Program* p = lookupLibrary_ ? lookupLibrary_(imp.first) : 0;
        if (!p) {
            // A reason from whyNot_ replaces the general message; an empty reason, or no callback,
            // falls back to it. The remaining imports are still tried.
            const std::string why = whyNot_ ? whyNot_(imp.first) : std::string();
            diag_.error(imp.second, why.empty() ? "unknown library '" + imp.first + "'" : why);
            continue;
        }
        // Both lists grow together and keep the order of the imports; a library that was not found
        // is in neither.
        imported_.push_back(p);
        importedByName_.emplace_back(imp.first, p);
    }
}

// function -> T name '(' (param (',' param)*)? ')' block
// param -> ('in' | 'out' | 'inout')? T name ('[' N ']')?
void Parser::parseFunctionSignature() {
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
    // Catches "float x = 1;" before the name is consumed, so the error is about the missing
    // keyword rather than a missing '('.
    if (cur().kind == Tok::Ident && !isReserved(cur().text) && isPunct(P::Assign, 1)) {
        errorHere("a kernel-level variable must be declared 'const', 'parameter' or 'dependent'");
        skipTo(P::Semicolon);
        return;
    }
    // a stray type name before the next declaration
    if (startsStatement()) {
        errorHere("expected a function name, found " + describeToken(cur()));
        return;
    }
    std::string name = parseName("a function name");
    if (name.empty()) {
        skipTo(P::Semicolon);
        return;
    }
    // The forms "float x;" and "float x[3];" are variables too and get the same message.
    if (isPunct(P::Semicolon) || isPunct(P::LBracket)) {
        diag_.error(line, "a kernel-level variable must be declared 'const', 'parameter' or 'dependent'");
        skipTo(P::Semicolon);
        return;
    }
    // a broken signature still defines the entry point: no second error for it
    sawEvaluatePixel_ = sawEvaluatePixel_ || entryOf(name) == EntryPoint::EvaluatePixel;
    // a forgotten '(' is taken as there when the parameters or the body follow
    if (!expect(P::LParen, ("'(' after function name '" + name + "'").c_str()) && !isPunct(P::RParen) &&
        !isPunct(P::LBrace) && !isTypeStart()) {
        skipFunction();
        return;
    }
    // prog_ creates the declaration here, but it joins prog_.functions only at the very end. A
    // return before that keeps the function out of overload lookup and out of the checks of the
    // whole text.
    FunctionDecl* f = prog_.newFunction();
    f->name = name;
    // An empty library name marks a function of the kernel itself; checkCalls relies on this to
    // tell functions it must walk from those it judges by flags.
    f->library = prog_.isLibrary ? prog_.name : std::string();
    f->returnType = ret;
    f->line = line;
    bool ok = true;
    // In "f(void)" only the word is consumed, which leaves the ')' for the loop to stop at.
    if (isIdent("void") && isPunct(P::RParen, 1))
        advance();
    while (!isPunct(P::RParen) && !isPunct(P::LBrace) && cur().kind != Tok::End) {
        // A parameter without a keyword is 'in'.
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
        // After a bad type the rest of the list cannot be read reliably, so the loop ends and the
        // function will not be registered.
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
        // Images cannot be assigned to, as checkWritable enforces, so they cannot be handed back
        // either.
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
    // a ')' forgotten before the body is only that
    if (!expect(P::RParen, "')' after the function parameters") && !isPunct(P::LBrace)) {
        skipTo(P::RParen);
        ok = false;
    }
    // No forward declarations are needed, since all signatures are collected before any body is
    // parsed.
    if (isPunct(P::Semicolon)) {
        diag_.error(line, "function '" + name + "' is declared without a body; define it instead");
        advance();
        return;
    }
    if (!isPunct(P::LBrace)) {
        errorHere("expected '{' to open the body of '" + name + "', found " + describeToken(cur()));
        // stray tokens before a body on their line
        const int strayLine = cur().line;
        while (cur().kind != Tok::End && cur().line == strayLine && !isPunct(P::LBrace) && !isPunct(P::Semicolon) &&
               !isPunct(P::RBrace))
            advance();
        if (!isPunct(P::LBrace)) {
            // statements where the body should open: the body lost its '{'
            // and ends at the '}' it leaves unmatched
            const bool nextDeclaration = isPunct(P::RBrace) || startsFunction() || (startsStatement() && !isTypeStart());
            // What looks like the next declaration, or the unit's own '}', is left unconsumed for
            // the caller; otherwise the headless body is skipped.
            if (!nextDeclaration)
                skipTo(P::RBrace);
            return;
        }
    }
    // The position of the '{' is kept so the body can be parsed later; skipBalanced moves past it
    // for now.
    const std::size_t bodyStart = pos_;
    skipBalanced();
    // Set before the refusals below, so statements left behind by an early '}' are recognised even
    // after a function that is not accepted.
    bodyJustEnded_ = f;
    // The faults in the parameters have been reported already, so the function is dropped without
    // another message.
    if (!ok)
        return;

    // entry functions of a kernel have fixed signatures
    EntryPoint e = entryOf(name);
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
            // The size test must come first because it guards the two index accesses. Both
            // parameters also have to be 'in'.
            match = ret.getBasicType() == EbtRegion && ps.size() == 2 &&
                    sameType(ps[0]->type(), makeType(EbtRegion)) && ps[0]->type().getQualifier() == EvqIn &&
                    sameType(ps[1]->type(), makeType(EbtImageRef)) && ps[1]->type().getQualifier() == EvqIn;
            expected = "region " + name + "(region, imageRef)";
        }
        if (!match) {
            diag_.error(line, "'" + name + "' must be declared as " + expected);
            return;
        }
        // Entry points cannot be overloaded: a second definition is refused here, before the
        // general comparison of overloads.
        if (prog_.findEntry(e)) {
            diag_.error(line, "'" + name + "' is defined twice");
            return;
        }
        // Set only after the signature matched, so no function with a wrong shape is treated as an
        // entry point.
        f->entry = e;
    }
    if (Symbol* g = findGlobal(name)) {
        diag_.error(line, "'" + name + "' is already declared as a " + std::string(kindName(g->kind())) + " at line " +
                              std::to_string(g->line()));
        return;
    }
    // The key is a view into f->name, which lives as long as the declaration. A view of the local
    // name would dangle once this method returns.
    std::vector<FunctionDecl*>& overloads = functions_[std::string_view(f->name)];
    for (FunctionDecl* o : overloads) {
        // Only the parameter types are compared, so a different return type does not make an
        // overload. As pixel3 and float3 are the same type, f(pixel3) and f(float3) collide.
        bool same = o->params.size() == f->params.size();
        for (std::size_t i = 0; same && i < f->params.size(); ++i)
            same = sameType(o->params[i]->type(), f->params[i]->type());
        if (same) {
            diag_.error(line, "function '" + f->signature() + "' is already defined at line " + std::to_string(o->line));
            return;
        }
    }
    // A built-in's name may be used again with other parameter types; only an identical list is
    // refused.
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
    // The three lists are filled together at the one point where nothing can be refused any more,
    // so each registered function has a body waiting in bodies_.
    overloads.push_back(f);
    prog_.functions.push_back(f);
    bodies_.emplace_back(f, bodyStart);
}

} // namespace Tansic
} // namespace QEL
