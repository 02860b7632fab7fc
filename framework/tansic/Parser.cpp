// The parser's token access, error recovery, nesting bound and scopes.
#include "tansic/Parser.h"

#include "tansic/ParserSupport.h"

namespace QEL {
namespace Tansic {

using namespace ParserSupport;

Parser::Parser(Diagnostics& diag, std::vector<Token> tokens, Program& program, LibraryLookup lookup,
               ImportFailure whyNot)
    : diag_(diag), toks_(std::move(tokens)), prog_(program), lookupLibrary_(std::move(lookup)),
      whyNot_(std::move(whyNot)) {
    if (toks_.empty() || toks_.back().kind != Tok::End) {
        Token e;
        e.kind = Tok::End;
        e.line = toks_.empty() ? 1 : toks_.back().line;
        toks_.push_back(e);
    }
}

// ---------------------------------------------------------------- tokens

const Token& Parser::peek(int k) const {
    std::size_t i = pos_ + static_cast<std::size_t>(k);
    return i < toks_.size() ? toks_[i] : toks_.back();
}

bool Parser::isPunct(P p, int k) const {
    const Token& t = peek(k);
    return t.kind == Tok::Punct && t.punct == p;
}

bool Parser::isIdent(std::string_view s, int k) const {
    const Token& t = peek(k);
    return t.kind == Tok::Ident && t.text == s;
}

bool Parser::accept(P p) {
    if (isPunct(p)) {
        advance();
        return true;
    }
    return false;
}

bool Parser::expect(P p, const char* what) {
    if (accept(p))
        return true;
    errorHere(std::string("expected ") + what + ", found " + describeToken(cur()));
    return false;
}

// A syntax error: reported unless the statement already has an error, and
// nothing more is until the next statement or declaration begins.
void Parser::errorHere(const std::string& msg) {
    errorAt(cur().line, msg);
}

void Parser::errorAt(int line, const std::string& msg) {
    if (diag_.nErrors() == statementErrors_)
        diag_.error(line, msg);
    diag_.hold();
    syntaxErrorInBody_ = true;
}

// A missing ';' is reported where its statement ends, not on the line of
// whatever follows (the next statement, a '}' or a comment lines below), so
// that going to the message's line finds the statement to mend.
bool Parser::expectSemicolon(const std::string& after) {
    if (accept(P::Semicolon))
        return true;
    errorAt(previousLine(), "expected ';' after " + after + ", found " + describeToken(cur()));
    return false;
}

void Parser::beginStatement() {
    diag_.release();
    statementErrors_ = diag_.nErrors();
}

// Skips to just after `stop` at the current bracket level, or to a '}' that
// closes the current level (not consumed). A ')' or ']' is looked for only
// up to the end of its statement (a ';', '{' or '}' at this level, or the
// end of the line): missing there, it is taken as forgotten and nothing is
// skipped. Always moves forward or stops at the end.
void Parser::skipTo(P stop) {
    if (stop == P::RParen || stop == P::RBracket) {
        int depth = 0;
        for (std::size_t i = pos_; i < toks_.size() && toks_[i].kind != Tok::End; ++i) {
            if (i > pos_ && toks_[i].line != toks_[i - 1].line)
                return;
            if (toks_[i].kind != Tok::Punct)
                continue;
            const P p = toks_[i].punct;
            if (depth == 0 && p == stop) {
                pos_ = i;
                advance();
                return;
            }
            if (depth == 0 && (p == P::Semicolon || p == P::LBrace || p == P::RBrace))
                return;
            if (p == P::LParen || p == P::LBracket)
                ++depth;
            else if (p == P::RParen || p == P::RBracket) {
                if (depth == 0)
                    return;
                --depth;
            }
        }
        return;
    }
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

// statementEnd -> ';'
// A ';' missing before a new line is taken as forgotten at the end of the
// line; otherwise the rest of the statement is skipped.
void Parser::endStatement(const std::string& what) {
    if (expectSemicolon(what))
        return;
    if (!atLineStart())
        skipStatement();
}

// Skips the rest of a broken statement or declaration: to just after its ';',
// to a '}' that closes the current level, or to what plainly starts the next
// statement or declaration. A stray ')' or ']' is skipped too, except in a
// loop header, where a ')' closes the header.
void Parser::skipStatement() {
    int depth = 0;
    while (cur().kind != Tok::End) {
        if (depth == 0 && startsStatement())
            return;
        if (cur().kind == Tok::Punct) {
            const P p = cur().punct;
            if (depth == 0 && p == P::Semicolon) {
                advance();
                return;
            }
            if (p == P::LBrace || p == P::LParen || p == P::LBracket) {
                ++depth;
            } else if (p == P::RBrace || p == P::RParen || p == P::RBracket) {
                if (depth == 0 && (p == P::RBrace || inLoopHeader_))
                    return;
                if (depth > 0)
                    --depth;
            }
        }
        advance();
    }
}

// A function definition: it cannot start a statement, so in a body it shows
// that a '}' is missing before it.
bool Parser::startsFunction() const {
    if (!atLineStart() || !isTypeStart() || peek(1).kind != Tok::Ident || isReserved(peek(1).text) ||
        !isPunct(P::LParen, 2))
        return false;
    // its parameters, not the operand of a call
    return isPunct(P::RParen, 3) || isTypeStart(3) || isIdent("in", 3) || isIdent("out", 3) || isIdent("inout", 3);
}

// Skips to just after the ')' that closes the current parentheses on this
// line, ';' and all: a loop header behind a misspelt keyword.
void Parser::skipParenthesised() {
    const int line = cur().line;
    int depth = 0;
    while (cur().kind != Tok::End && cur().line == line && !isPunct(P::LBrace) && !isPunct(P::RBrace)) {
        if (isPunct(P::LParen) || isPunct(P::LBracket))
            ++depth;
        else if ((isPunct(P::RParen) || isPunct(P::RBracket)) && depth-- == 0) {
            advance();
            return;
        }
        advance();
    }
}

// Skips a function whose signature is broken: through its body, or to the
// ';' that ends what it was, or to what starts the next declaration.
void Parser::skipFunction() {
    while (cur().kind != Tok::End && !isPunct(P::RBrace) && !startsFunction()) {
        if (isPunct(P::LBrace)) {
            skipBalanced();
            return;
        }
        if (accept(P::Semicolon))
            return;
        advance();
    }
}

// Statements right after a function body, and two unmatched '}' ahead (the
// function's and the unit's): a '}' too many closed the body early.
bool Parser::looksLikeStatement() const {
    bool statement = isPunct(P::LBrace);
    if (cur().kind == Tok::Ident) {
        static const char* const keywords[] = {"if", "for", "while", "do", "return", "break", "continue", "else"};
        for (const char* k : keywords)
            statement = statement || cur().text == k;
        if (isTypeStart())
            statement = peek(1).kind == Tok::Ident && !isPunct(P::LParen, 2);
        else if (!statement)
            statement = !isReserved(cur().text) && !isPunct(P::LParen, 1) && !isTypeStart(1);
    }
    if (!statement)
        return false;
    int depth = 0, unmatched = 0;
    for (std::size_t i = pos_; i < toks_.size() && unmatched < 2; ++i) {
        if (toks_[i].kind != Tok::Punct)
            continue;
        if (toks_[i].punct == P::LBrace)
            ++depth;
        else if (toks_[i].punct == P::RBrace && depth == 0)
            ++unmatched;
        else if (toks_[i].punct == P::RBrace)
            --depth;
    }
    return unmatched >= 2;
}

void Parser::undeclared(int line, const std::string& message) {
    if (undeclaredInFunction_.insert(message).second)
        diag_.error(line, message);
}

bool Parser::atLineStart() const {
    return pos_ > 0 && cur().line > toks_[pos_ - 1].line;
}

// What can only begin a statement in a body, or a declaration in a kernel.
bool Parser::startsStatement() const {
    if (cur().kind != Tok::Ident)
        return false;
    if (isTypeStart() && peek(1).kind == Tok::Ident)
        return true;
    if (function_) {
        static const char* const keywords[] = {"if", "for", "while", "do", "return", "break", "continue", "const"};
        for (const char* k : keywords)
            if (cur().text == k)
                return true;
        return false;
    }
    if (isIdent("const") || isIdent("import"))
        return true;
    return (isIdent("input") || isIdent("output") || isIdent("parameter") || isIdent("dependent")) && isTypeStart(1);
}

// At '{': moves past the matching '}', or to the next function definition
// when a '}' is missing before it.
void Parser::skipBalanced() {
    int depth = 0;
    while (cur().kind != Tok::End) {
        if (depth > 0 && startsFunction())
            return;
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

bool Parser::enter() {
    if (++nesting_ > kMaxNesting) {
        if (!tooDeep_)
            diag_.fatal(cur().line, "nesting is too deep (more than " + std::to_string(kMaxNesting) + " levels)");
        tooDeep_ = true;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- scopes

Symbol* Parser::lookup(std::string_view name) const {
    auto it = locals_.find(name);
    if (it != locals_.end() && !it->second.empty())
        return it->second.back().second;
    return findGlobal(name);
}

void Parser::popScope() {
    for (std::string_view n : scopeNames_.back()) {
        auto it = locals_.find(n);
        it->second.pop_back();
        if (it->second.empty())
            locals_.erase(it);
    }
    scopeNames_.pop_back();
}

void Parser::declareLocal(Symbol* s, int line) {
    std::vector<std::pair<std::size_t, Symbol*>>& v = locals_[std::string_view(s->name())];
    if (!v.empty() && v.back().first == scopeNames_.size()) {
        diag_.error(line, "'" + s->name() + "' is already declared in this scope at line " +
                              std::to_string(v.back().second->line()));
        return;
    }
    v.emplace_back(scopeNames_.size(), s);
    scopeNames_.back().push_back(std::string_view(s->name()));
}

} // namespace Tansic
} // namespace QEL
