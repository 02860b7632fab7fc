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

void Parser::errorHere(const std::string& msg) {
    diag_.error(cur().line, msg);
}

// Skips to just after `stop` at the current bracket level, or to a '}' that
// closes the current level (not consumed). Always moves forward or stops at the end.
void Parser::skipTo(P stop) {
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
void Parser::skipBalanced() {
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
