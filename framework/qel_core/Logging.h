#pragma once
// The framework's logging stream: an ostream that hands every character to
// an inserter, which writes it to the destination's stream buffer. The
// standard inserter indents every line by a settable number of spaces.
//
//   QEL::Logging::FilteringOStream<> log(std::cout);
//   log.inserter().setIndent(2);
//   log << "node\n";            // "  node\n" on std::cout
#include <map>
#include <ostream>
#include <streambuf>
#include <string>

namespace QEL::Logging {

// Per-stream state of the filtering log stream: at-line-start flag,
// character replacements (character -> text written instead) and indent.
class LoggingInserter {
public:
    LoggingInserter();
    LoggingInserter(const LoggingInserter& o)
        : atLineStart_(o.atLineStart_), replacements_(o.replacements_), indent_(o.indent_) {}
    LoggingInserter& operator=(const LoggingInserter& o) {
        atLineStart_ = o.atLineStart_;
        replacements_ = o.replacements_;
        indent_ = o.indent_;
        return *this;
    }
    ~LoggingInserter() { replacements_.clear(); }

    // Writes c to target, with the indentation before the first character of
    // every line; returns c, or EOF when the target refused it.
    int operator()(std::streambuf& target, int c);

    void setIndent(int spaces) { indent_ = spaces < 0 ? 0 : spaces; }
    int indent() const { return indent_; }
    // Text written in place of character c (an empty text drops it).
    void setReplacement(char c, const std::string& text) { replacements_[c] = text; }
    void clearReplacements() { replacements_.clear(); }

private:
    bool atLineStart_;
    std::map<char, std::string> replacements_;
    int indent_;
};

// Output-only stream buffer without a put area: every character reaches
// overflow, which hands it to the inserter with the target buffer.
template <class Inserter>
class FilteringOutputStreambuf : public std::streambuf {
public:
    explicit FilteringOutputStreambuf(std::streambuf* target)
        : target_(target), inserter_() {}
    ~FilteringOutputStreambuf() override { inserter_ = Inserter(); }

    Inserter& inserter() { return inserter_; }
    const Inserter& inserter() const { return inserter_; }
    std::streambuf* target() const { return target_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync();
        if (!target_) return traits_type::eof();
        return inserter_(*target_, c);
    }
    int_type underflow() override { return traits_type::eof(); }
    int sync() override { return 0; }

private:
    std::streambuf* target_;
    Inserter inserter_;
};

// An ostream that is its own stream buffer; it writes to the buffer the
// destination stream had when this stream was made.
template <class Inserter = LoggingInserter>
class FilteringOStream : public FilteringOutputStreambuf<Inserter>, public std::ostream {
public:
    explicit FilteringOStream(std::ostream& destination)
        : FilteringOutputStreambuf<Inserter>(destination.rdbuf()), std::ostream(this) {}
    ~FilteringOStream() override = default;

    using FilteringOutputStreambuf<Inserter>::inserter;
};

} // namespace QEL::Logging
