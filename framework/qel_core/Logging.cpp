/*
 * Turns each log character into its indented or replaced form on the target buffer; the line-start
 * flag persists between calls, so indentation works however the text is split into writes.
 */
#include "qel_core/Logging.h"

namespace QEL::Logging {

LoggingInserter::LoggingInserter()
    : atLineStart_(true), indent_(0) {}

int LoggingInserter::operator()(std::streambuf& target, int c) {
    typedef std::char_traits<char> traits;
    const char ch = traits::to_char_type(c);
    if (atLineStart_ && ch != '\n') {
        for (int i = 0; i < indent_; ++i)
            if (traits::eq_int_type(target.sputc(' '), traits::eof())) return traits::eof();
    }
    // Follows the incoming character, not its replacement: a replaced '\n' still starts a new
    // line.
    atLineStart_ = (ch == '\n');
    auto it = replacements_.find(ch);
    if (it != replacements_.end()) {
        const std::string& text = it->second;
        if (target.sputn(text.data(), std::streamsize(text.size())) != std::streamsize(text.size()))
            return traits::eof();
        return c;
    }
    if (traits::eq_int_type(target.sputc(ch), traits::eof())) return traits::eof();
    return c;
}

} // namespace QEL::Logging
