// Lexer and C-style preprocessor: turns a source text into the token stream
// the parser reads, with #define/#if handled and macros expanded. Every token
// keeps the line of the text as given.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tansic/Diagnostics.h"

namespace QEL {
namespace Tansic {

enum class Tok : std::uint8_t { End,
                                Ident,
                                IntLit,
                                FloatLit,
                                String,
                                Punct,
                                Error };

enum class P : std::uint8_t {
    None,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Dot,
    Comma,
    Semicolon,
    Colon,
    ColonColon,
    Question,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Bang,
    Less,
    Greater,
    LessEq,
    GreaterEq,
    EqEq,
    NotEq,
    AndAnd,
    OrOr,
    Assign,
    PlusAssign,
    MinusAssign,
    StarAssign,
    SlashAssign,
    PlusPlus,
    MinusMinus,
    Hash,
    Amp,
    Pipe,
    Caret,
    Tilde
};

struct Token {
    Tok kind = Tok::End;
    P punct = P::None;
    bool bol = false; // first token of its line
    int line = 0;
    std::string_view text;
};

// Splits text into tokens; comments are dropped. Malformed pieces become
// Tok::Error tokens that the preprocessor reports when they are not skipped.
void lexText(std::string_view text, int firstLine, std::vector<Token>& out);

class Preprocessor {
public:
    Preprocessor(Diagnostics& diag, const std::map<std::string, std::string>& definitions);
    // Tokens of `text` after preprocessing, ending with one Tok::End token.
    std::vector<Token> run(std::string_view text);

private:
    struct Macro {
        std::vector<Token> body;
        int line;
    };
    struct Cond {
        bool parentActive;
        bool active;
        bool taken;
        bool seenElse;
        int line;
    };

    void directive(const std::vector<Token>& toks, std::size_t begin, std::size_t end, std::vector<Cond>& conds);
    void expand(const Token& t, int line, std::vector<Token>& out, int depth);
    bool evalIf(const std::vector<Token>& toks, std::size_t begin, std::size_t end, int line);
    void reportLexError(const Token& t);

    Diagnostics& diag_;
    std::map<std::string, Macro, std::less<>> macros_;
    std::vector<std::string_view> active_;
    std::deque<std::string> ownedTexts_;
    std::size_t outputLimit_ = 0;
    std::size_t produced_ = 0;
    bool overflow_ = false;
};

std::string describeToken(const Token& t);

} // namespace Tansic
} // namespace QEL
