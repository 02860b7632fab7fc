#include "tansic/Preprocessor.h"

#include <cstdio>

namespace QEL {
namespace Tansic {

namespace {

bool isIdentStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isIdentChar(unsigned char c) {
    return isIdentStart(c) || isDigit(c);
}

struct PunctDef {
    const char* text;
    P p;
};

// Longest first within each leading character.
const PunctDef kPuncts[] = {
    {"::", P::ColonColon},
    {"<=", P::LessEq},
    {">=", P::GreaterEq},
    {"==", P::EqEq},
    {"!=", P::NotEq},
    {"&&", P::AndAnd},
    {"||", P::OrOr},
    {"+=", P::PlusAssign},
    {"-=", P::MinusAssign},
    {"*=", P::StarAssign},
    {"/=", P::SlashAssign},
    {"++", P::PlusPlus},
    {"--", P::MinusMinus},
    {"(", P::LParen},
    {")", P::RParen},
    {"[", P::LBracket},
    {"]", P::RBracket},
    {"{", P::LBrace},
    {"}", P::RBrace},
    {".", P::Dot},
    {",", P::Comma},
    {";", P::Semicolon},
    {":", P::Colon},
    {"?", P::Question},
    {"+", P::Plus},
    {"-", P::Minus},
    {"*", P::Star},
    {"/", P::Slash},
    {"%", P::Percent},
    {"!", P::Bang},
    {"<", P::Less},
    {">", P::Greater},
    {"=", P::Assign},
    {"#", P::Hash},
    {"&", P::Amp},
    {"|", P::Pipe},
    {"^", P::Caret},
    {"~", P::Tilde},
};

} // namespace

void lexText(std::string_view text, int firstLine, std::vector<Token>& out) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    int line = firstLine;
    bool bol = true;
    auto newline = [&](std::size_t& k) {
        // LF, CR LF and CR each end one line
        if (s[k] == '\r' && k + 1 < n && s[k + 1] == '\n')
            ++k;
        ++k;
        ++line;
        bol = true;
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || c == '\r') {
            newline(i);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        Token t;
        t.line = line;
        t.bol = bol;
        bol = false;
        std::size_t start = i;
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n' && s[i] != '\r')
                ++i;
            bol = t.bol;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            i += 2;
            bool closed = false;
            while (i < n) {
                if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
                    i += 2;
                    closed = true;
                    break;
                }
                if (s[i] == '\n' || s[i] == '\r') {
                    std::size_t k = i;
                    newline(k);
                    i = k;
                } else {
                    ++i;
                }
            }
            if (!closed) {
                t.kind = Tok::Error;
                t.text = std::string_view(s + start, 2);
                out.push_back(t);
            }
            // a comment is white space; one that ends on a later line leaves us at a line start
            bol = (t.line == line) ? t.bol : true;
            continue;
        }
        if (isIdentStart(c)) {
            while (i < n && isIdentChar(static_cast<unsigned char>(s[i])))
                ++i;
            // names this long are never meant; refusing them keeps messages short
            t.kind = i - start > 1024 ? Tok::Error : Tok::Ident;
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(static_cast<unsigned char>(s[i + 1])))) {
            bool isFloat = false;
            while (i < n && isDigit(static_cast<unsigned char>(s[i])))
                ++i;
            if (i < n && s[i] == '.') {
                isFloat = true;
                ++i;
                while (i < n && isDigit(static_cast<unsigned char>(s[i])))
                    ++i;
            }
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                std::size_t k = i + 1;
                if (k < n && (s[k] == '+' || s[k] == '-'))
                    ++k;
                if (k < n && isDigit(static_cast<unsigned char>(s[k]))) {
                    isFloat = true;
                    i = k;
                    while (i < n && isDigit(static_cast<unsigned char>(s[i])))
                        ++i;
                }
            }
            t.kind = isFloat ? Tok::FloatLit : Tok::IntLit;
            // letters glued to a number make it invalid ("1.0f", "0x10")
            if (i < n && (isIdentChar(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
                while (i < n && (isIdentChar(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                    ++i;
                t.kind = Tok::Error;
            }
        } else if (c == '"') {
            ++i;
            while (i < n && s[i] != '"' && s[i] != '\n' && s[i] != '\r')
                ++i;
            if (i < n && s[i] == '"') {
                ++i;
                t.kind = Tok::String;
            } else {
                t.kind = Tok::Error;
            }
        } else {
            t.kind = Tok::Error;
            for (const PunctDef& pd : kPuncts) {
                std::size_t len = pd.text[1] ? 2 : 1;
                if (i + len <= n && s[i] == pd.text[0] && (len == 1 || s[i + 1] == pd.text[1])) {
                    t.kind = Tok::Punct;
                    t.punct = pd.p;
                    i += len;
                    break;
                }
            }
            if (t.kind == Tok::Error)
                ++i;
        }
        t.text = std::string_view(s + start, i - start);
        out.push_back(t);
    }
}

std::string describeToken(const Token& t) {
    switch (t.kind) {
    case Tok::End:
        return "the end of the text";
    case Tok::String:
        return "string " + std::string(t.text.substr(0, 40));
    default:
        break;
    }
    std::string s(t.text.substr(0, 40));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127)
            c = '?';
    return "'" + s + "'";
}

Preprocessor::Preprocessor(Diagnostics& diag, const std::map<std::string, std::string>& definitions)
    : diag_(diag) {
    for (const auto& d : definitions) {
        ownedTexts_.push_back(d.first);
        std::string_view name = ownedTexts_.back();
        ownedTexts_.push_back(d.second);
        Macro m;
        m.line = 0;
        lexText(ownedTexts_.back(), 0, m.body);
        macros_[std::string(name)] = std::move(m);
    }
}

void Preprocessor::reportLexError(const Token& t) {
    // after an unterminated comment or string the rest cannot be read reliably: stop there
    if (t.text.size() >= 2 && t.text[0] == '/' && t.text[1] == '*') {
        diag_.fatal(t.line, "unterminated comment");
    } else if (!t.text.empty() && t.text[0] == '"') {
        diag_.fatal(t.line, "unterminated string");
    } else if (!t.text.empty() && isIdentStart(static_cast<unsigned char>(t.text[0]))) {
        diag_.error(t.line, "name " + describeToken(t) + "... is too long (more than 1024 characters)");
    } else if (!t.text.empty() && (isDigit(static_cast<unsigned char>(t.text[0])) || t.text[0] == '.')) {
        diag_.error(t.line, "invalid number " + describeToken(t));
    } else {
        unsigned char c = t.text.empty() ? 0 : static_cast<unsigned char>(t.text[0]);
        if (c >= 32 && c < 127) {
            diag_.error(t.line, std::string("unexpected character '") + static_cast<char>(c) + "'");
        } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "unexpected character (byte 0x%02X)", c);
            diag_.error(t.line, buf);
        }
    }
}

std::vector<Token> Preprocessor::run(std::string_view text) {
    // editors may start UTF-8 files with a byte-order mark; it is not part of the text
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<Token> toks;
    toks.reserve(text.size() / 4 + 16);
    lexText(text, 1, toks);
    // Macro expansion may grow the text; beyond this it is an error, not a hang.
    outputLimit_ = toks.size() * 16 + (1u << 20);
    std::vector<Token> out;
    out.reserve(toks.size() + 1);
    std::vector<Cond> conds;
    std::size_t i = 0;
    while (i < toks.size() && !diag_.stopped() && !overflow_) {
        const Token& t = toks[i];
        if (t.kind == Tok::Punct && t.punct == P::Hash && t.bol) {
            std::size_t end = i + 1;
            while (end < toks.size() && !toks[end].bol)
                ++end;
            directive(toks, i, end, conds);
            i = end;
            continue;
        }
        bool active = conds.empty() || conds.back().active;
        if (active) {
            if (t.kind == Tok::Error)
                reportLexError(t);
            else
                expand(t, t.line, out, 0);
        }
        ++i;
    }
    if (!conds.empty() && !diag_.stopped())
        diag_.error(conds.back().line, "unterminated #if: missing #endif");
    Token end;
    end.kind = Tok::End;
    end.line = toks.empty() ? 1 : toks.back().line;
    out.push_back(end);
    return out;
}

void Preprocessor::expand(const Token& t, int line, std::vector<Token>& out, int depth) {
    if (overflow_)
        return;
    if (++produced_ > outputLimit_) {
        overflow_ = true;
        diag_.fatal(line, "macro expansion produces too much text");
        return;
    }
    if (t.kind == Tok::Ident) {
        auto it = macros_.find(t.text);
        if (it != macros_.end()) {
            bool recursive = false;
            for (std::string_view a : active_)
                if (a == t.text)
                    recursive = true;
            if (!recursive) {
                if (depth > 64) {
                    overflow_ = true;
                    diag_.fatal(line, "macro '" + std::string(t.text) + "' expands too deeply");
                    return;
                }
                active_.push_back(t.text);
                // the body may be replaced while expanding (it never is: no directives inside)
                const std::vector<Token>& body = it->second.body;
                for (const Token& b : body) {
                    if (b.kind == Tok::Error) {
                        Token e = b;
                        e.line = line;
                        reportLexError(e);
                        continue;
                    }
                    expand(b, line, out, depth + 1);
                }
                active_.pop_back();
                return;
            }
        }
    }
    Token c = t;
    c.line = line;
    c.bol = false;
    out.push_back(c);
}

void Preprocessor::directive(const std::vector<Token>& toks, std::size_t begin, std::size_t end, std::vector<Cond>& conds) {
    const int line = toks[begin].line;
    const bool active = conds.empty() || conds.back().active;
    if (begin + 1 >= end) {
        return; // "#" alone: the null directive
    }
    const Token& d = toks[begin + 1];
    std::string_view name = d.text;
    auto needName = [&](const char* what) -> const Token* {
        if (begin + 2 >= end || toks[begin + 2].kind != Tok::Ident) {
            diag_.error(line, std::string(what) + " needs a macro name");
            return 0;
        }
        return &toks[begin + 2];
    };
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        Cond c;
        c.parentActive = active;
        c.line = line;
        c.seenElse = false;
        bool value = false;
        if (active) {
            if (name == "if") {
                value = evalIf(toks, begin + 2, end, line);
            } else if (const Token* n = needName(name == "ifdef" ? "#ifdef" : "#ifndef")) {
                value = macros_.count(n->text) != 0;
                if (name == "ifndef")
                    value = !value;
            }
        }
        c.active = active && value;
        c.taken = c.active;
        conds.push_back(c);
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (conds.empty()) {
            diag_.error(line, "#" + std::string(name) + " without #if");
            return;
        }
        Cond& c = conds.back();
        if (name == "endif") {
            conds.pop_back();
            return;
        }
        if (c.seenElse) {
            diag_.error(line, "#" + std::string(name) + " after #else");
            return;
        }
        if (name == "else") {
            c.seenElse = true;
            c.active = c.parentActive && !c.taken;
            c.taken = c.taken || c.active;
            return;
        }
        bool value = false;
        if (c.parentActive && !c.taken)
            value = evalIf(toks, begin + 2, end, line);
        c.active = c.parentActive && !c.taken && value;
        c.taken = c.taken || c.active;
        return;
    }
    if (!active)
        return;
    if (name == "define") {
        const Token* n = needName("#define");
        if (!n)
            return;
        std::size_t b = begin + 3;
        if (b < end && toks[b].kind == Tok::Punct && toks[b].punct == P::LParen &&
            toks[b].text.data() == n->text.data() + n->text.size()) {
            diag_.error(line, "function-like macro '" + std::string(n->text) + "' is not supported");
            return;
        }
        Macro m;
        m.line = line;
        m.body.assign(toks.begin() + b, toks.begin() + end);
        macros_[std::string(n->text)] = std::move(m);
        return;
    }
    if (name == "undef") {
        const Token* n = needName("#undef");
        if (n) {
            auto it = macros_.find(n->text);
            if (it != macros_.end())
                macros_.erase(it);
        }
        return;
    }
    diag_.error(line, "unknown preprocessor directive '#" + std::string(name.substr(0, 40)) + "'");
}

namespace {

// Integer expression of #if lines, over tokens already macro-expanded.
class IfExpr {
public:
    IfExpr(const std::vector<Token>& t, Diagnostics& d, int line)
        : t_(t), diag_(d), line_(line) {}

    bool evaluate(long long& result) {
        result = expr(0);
        if (!failed_ && pos_ < t_.size())
            fail("unexpected " + describeToken(t_[pos_]) + " in #if expression");
        return !failed_;
    }

private:
    void fail(const std::string& m) {
        if (!failed_)
            diag_.error(line_, m);
        failed_ = true;
    }
    bool isPunct(P p) const { return pos_ < t_.size() && t_[pos_].kind == Tok::Punct && t_[pos_].punct == p; }

    static int precedence(P p) {
        switch (p) {
        case P::OrOr:
            return 1;
        case P::AndAnd:
            return 2;
        case P::EqEq:
        case P::NotEq:
            return 3;
        case P::Less:
        case P::LessEq:
        case P::Greater:
        case P::GreaterEq:
            return 4;
        case P::Plus:
        case P::Minus:
            return 5;
        case P::Star:
        case P::Slash:
        case P::Percent:
            return 6;
        default:
            return 0;
        }
    }

    long long expr(int minPrec) {
        long long lhs = unary();
        while (!failed_ && pos_ < t_.size() && t_[pos_].kind == Tok::Punct) {
            P op = t_[pos_].punct;
            int prec = precedence(op);
            if (prec == 0 || prec <= minPrec)
                break;
            ++pos_;
            long long rhs = expr(prec);
            lhs = apply(op, lhs, rhs);
        }
        return lhs;
    }

    long long apply(P op, long long a, long long b) {
        // wrap like the language's ints, never trap
        auto wrap = [](unsigned long long v) { return static_cast<long long>(v); };
        switch (op) {
        case P::OrOr:
            return (a || b) ? 1 : 0;
        case P::AndAnd:
            return (a && b) ? 1 : 0;
        case P::EqEq:
            return a == b;
        case P::NotEq:
            return a != b;
        case P::Less:
            return a < b;
        case P::LessEq:
            return a <= b;
        case P::Greater:
            return a > b;
        case P::GreaterEq:
            return a >= b;
        case P::Plus:
            return wrap(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
        case P::Minus:
            return wrap(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b));
        case P::Star:
            return wrap(static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b));
        case P::Slash:
        case P::Percent:
            if (b == 0) {
                fail("division by zero in #if expression");
                return 0;
            }
            if (b == -1)
                return op == P::Slash ? wrap(0ull - static_cast<unsigned long long>(a)) : 0;
            return op == P::Slash ? a / b : a % b;
        default:
            return 0;
        }
    }

    long long unary() {
        if (++depth_ > 200) {
            fail("#if expression is nested too deeply");
            return 0;
        }
        long long v = 0;
        if (pos_ >= t_.size()) {
            fail("#if expression ends too early");
        } else if (isPunct(P::Bang)) {
            ++pos_;
            v = unary() ? 0 : 1;
        } else if (isPunct(P::Minus)) {
            ++pos_;
            v = static_cast<long long>(0ull - static_cast<unsigned long long>(unary()));
        } else if (isPunct(P::Plus)) {
            ++pos_;
            v = unary();
        } else if (isPunct(P::LParen)) {
            ++pos_;
            v = expr(0);
            if (isPunct(P::RParen))
                ++pos_;
            else
                fail("missing ')' in #if expression");
        } else if (t_[pos_].kind == Tok::IntLit) {
            unsigned long long acc = 0;
            for (char c : t_[pos_].text)
                acc = acc * 10 + static_cast<unsigned>(c - '0');
            v = static_cast<long long>(acc);
            ++pos_;
        } else if (t_[pos_].kind == Tok::Ident) {
            v = 0; // an identifier that is not a macro
            ++pos_;
        } else {
            fail("#if expression must be an integer expression; found " + describeToken(t_[pos_]));
        }
        --depth_;
        return v;
    }

    const std::vector<Token>& t_;
    Diagnostics& diag_;
    int line_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool failed_ = false;
};

} // namespace

bool Preprocessor::evalIf(const std::vector<Token>& toks, std::size_t begin, std::size_t end, int line) {
    if (begin >= end) {
        diag_.error(line, "#if needs an expression");
        return false;
    }
    // defined(NAME) / defined NAME are decided before macro expansion
    std::vector<Token> pre;
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = toks[i];
        if (t.kind == Tok::Ident && t.text == "defined") {
            std::size_t k = i + 1;
            bool paren = k < end && toks[k].kind == Tok::Punct && toks[k].punct == P::LParen;
            if (paren)
                ++k;
            if (k >= end || toks[k].kind != Tok::Ident) {
                diag_.error(line, "'defined' needs a macro name");
                return false;
            }
            bool def = macros_.count(toks[k].text) != 0;
            if (paren) {
                ++k;
                if (k >= end || toks[k].kind != Tok::Punct || toks[k].punct != P::RParen) {
                    diag_.error(line, "missing ')' after 'defined'");
                    return false;
                }
            }
            Token v;
            v.kind = Tok::IntLit;
            v.line = line;
            v.text = def ? "1" : "0";
            pre.push_back(v);
            i = k;
            continue;
        }
        if (t.kind == Tok::Error) {
            reportLexError(t);
            return false;
        }
        pre.push_back(t);
    }
    std::vector<Token> expanded;
    for (const Token& t : pre)
        expand(t, line, expanded, 0);
    if (overflow_)
        return false;
    for (const Token& t : expanded) {
        if (t.kind == Tok::FloatLit || t.kind == Tok::String) {
            diag_.error(line, "#if expression must be an integer expression; found " + describeToken(t));
            return false;
        }
        if (t.kind == Tok::IntLit && t.text.size() > 18) {
            diag_.error(line, "integer " + describeToken(t) + " in #if expression is too large");
            return false;
        }
    }
    IfExpr e(expanded, diag_, line);
    long long v = 0;
    if (!e.evaluate(v))
        return false;
    return v != 0;
}

} // namespace Tansic
} // namespace QEL
