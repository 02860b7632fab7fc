// Parser and type checker: reads the preprocessed tokens of one text and
// builds the typed tree in the Program. Declarations are read first (function
// bodies are skipped), then every body is parsed and typed, so functions may
// be defined after their use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tansic/Diagnostics.h"
#include "tansic/Preprocessor.h"
#include "tansic/Program.h"

namespace QEL {
namespace Tansic {

class Parser {
public:
    // Finds a library by name for `import`; null when there is none.
    typedef std::function<const Program*(const std::string&)> LibraryLookup;
    // Why a library the lookup does not give cannot be imported; empty when
    // no text defines it.
    typedef std::function<std::string(const std::string&)> ImportFailure;

    Parser(Diagnostics& diag, std::vector<Token> tokens, Program& program, LibraryLookup lookup,
           ImportFailure whyNot = ImportFailure());

    // Header, kernel or library declarations and function signatures.
    void parseDeclarations();
    // Resolves the imports (after every library's declarations are known).
    void resolveImports();
    // Function bodies.
    void parseBodies();
    // Libraries this text imports, resolved.
    const std::vector<const Program*>& importedPrograms() const { return imported_; }
    // How each input is sampled: SampleType bits by input.
    const std::unordered_map<const Symbol*, int>& inputSampling() const { return inputSampling_; }

    // Nesting of statements, parentheses, calls and unary operators; each
    // level costs a few parser frames, so this bounds the stack a compile
    // needs (under 384 KB at the limit; about three times that with ASan).
    static const int kMaxNesting = 128;
    // Depth of expression trees (a + b + c ... is as deep as it is long);
    // bounds the recursion of every tree walk.
    static const int kMaxTreeDepth = 1024;

private:
    struct Expr {
        TIntermTypedPtr node; // null after an error
        Symbol* root = 0; // variable at the root of an access path (a.x[1])
        bool lvalue = false;
        bool repeats = false; // a swizzle in the path repeats a component
        bool intLiteral = false;
        int depth = 1;
    };

    // token access
    const Token& peek(int k = 0) const;
    const Token& cur() const { return toks_[pos_]; }
    void advance() {
        if (pos_ + 1 < toks_.size())
            ++pos_;
    }
    bool isPunct(P p, int k = 0) const;
    bool isIdent(std::string_view s, int k = 0) const;
    bool accept(P p);
    bool expect(P p, const char* what);
    void errorHere(const std::string& msg);
    void errorAt(int line, const std::string& msg);
    // The line of the token read last: where a statement that lacks its ';' ends.
    int previousLine() const { return pos_ > 0 ? toks_[pos_ - 1].line : cur().line; }
    // A ';' that must follow what was read last.
    bool expectSemicolon(const std::string& after);
    void skipTo(P stop);
    void skipBalanced();

    // error recovery: one error per statement or declaration
    void beginStatement();
    void endStatement(const std::string& what);
    void skipStatement();
    bool atLineStart() const;
    bool startsStatement() const;
    bool startsFunction() const;
    void skipParenthesised();
    void skipFunction();
    // Each unknown name once per function: its other uses repeat the error.
    void undeclared(int line, const std::string& message);
    bool enter();
    void leave() { --nesting_; }

    // declarations
    void parseHeader();
    void parseMetadata(std::vector<MetadataValue>& out, const char* what);
    bool parseMetadataValue(MetadataValue& m);
    void parseKernelDeclaration();
    bool looksLikeStatement() const;
    void parseInput();
    void parseOutput();
    void parseParameterOrDependent(bool isParameter);
    void parseGlobalConst();
    void parseImport();
    void parseFunctionSignature();
    bool parseType(TType& t, bool allowVoid);
    bool isTypeStart(int k = 0) const;
    int parseArraySize();
    std::string parseName(const char* what);
    void declareGlobal(Symbol* s);
    Symbol* findGlobal(std::string_view name) const;

    // statements
    TIntermNodePtr parseStatement(bool& terminates);
    boost::shared_ptr<TIntermBlock> parseBlock(bool& terminates, bool newScope);
    TIntermNodePtr parseDeclarationStatement(bool isConst);
    TIntermNodePtr parseIf(bool& terminates);
    TIntermNodePtr parseFor();
    TIntermNodePtr parseWhile();
    TIntermNodePtr parseDoWhile(bool& terminates);
    TIntermNodePtr parseReturn();
    TIntermTypedPtr parseCondition(const char* what);

    // expressions
    Expr parseExpression();
    Expr parseAssignment();
    Expr parseTernary();
    Expr parseBinary(int minPrec);
    Expr parseUnary();
    Expr parsePostfix();
    Expr parsePrimary();
    Expr parseCall(const std::string& library, const std::string& name, int line);
    Expr parseConstructor(const TType& t, int line);
    Expr parseField(Expr base, const Token& field);
    Expr parseIndex(Expr base, int line);
    Expr makeBinary(TOperator op, Expr l, Expr r, int line, const char* opText);
    Expr makeAssign(TOperator op, Expr l, Expr r, int line, const char* opText);
    Expr makeIncDec(TOperator op, Expr e, int line);
    Expr identifier(const Token& t);
    TIntermTypedPtr parseConstantExpression(const char* what, int minPrec = 0);

    // checks
    void useAsValue(const Expr& e, int line);
    bool checkWritable(const Expr& e, int line, const char* what);
    void noteWrite(Symbol* s, int line);
    std::string convertMessage(const TType& from, const TType& to, const Expr& e) const;
    Expr requireDepth(Expr e, int line);

    // symbols
    void pushScope() { scopeNames_.emplace_back(); }
    void popScope();
    Symbol* lookup(std::string_view name) const;
    void declareLocal(Symbol* s, int line);

    // whole-program checks of a kernel
    void checkKernel();
    void checkCalls();

    Diagnostics& diag_;
    std::vector<Token> toks_;
    std::size_t pos_ = 0;
    Program& prog_;
    LibraryLookup lookupLibrary_;
    ImportFailure whyNot_;
    std::vector<const Program*> imported_;
    std::vector<std::pair<std::string, const Program*>> importedByName_;

    std::unordered_map<std::string_view, Symbol*> globals_;
    std::unordered_map<std::string_view, std::vector<FunctionDecl*>> functions_;
    std::vector<std::pair<FunctionDecl*, std::size_t>> bodies_; // function, token index of '{'
    // Locals by name, innermost last, each with the depth of its scope; and the
    // names each open scope declared, to undo them when it closes.
    std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, Symbol*>>> locals_;
    std::vector<std::vector<std::string_view>> scopeNames_;
    FunctionDecl* function_ = 0;
    int loopDepth_ = 0;
    int nesting_ = 0;
    bool tooDeep_ = false;
    // The error count when the current statement or declaration began: a
    // syntax error after any error of the same statement is a follow-on.
    int statementErrors_ = 0;
    bool syntaxErrorInBody_ = false; // statements may be lost: no "can reach its end"
    bool inLoopHeader_ = false; // a ')' there closes the header, it is not stray
    std::unordered_set<std::string> undeclaredInFunction_;
    FunctionDecl* bodyJustEnded_ = 0; // the function whose body the last declaration was
    std::unordered_set<const FunctionDecl*> endedEarly_; // by a '}' too many
    bool inConstInit_ = false;
    bool unitParsed_ = false; // the kernel or library keyword was read
    bool unitClosed_ = false; // and its closing '}'
    bool unitUnclosed_ = false; // the text ended before that '}'
    // an output or evaluatePixel was declared, even if wrongly: no second error for it
    bool sawOutput_ = false;
    bool sawEvaluatePixel_ = false;
    std::unordered_map<const Symbol*, int> inputSampling_;
};

} // namespace Tansic
} // namespace QEL
