// Collects the diagnostics of one source text. User errors never throw; after
// too many errors the front end stops so that garbage input stays cheap.
#pragma once

#include <string>

#include "tansic/Info.h"

namespace QEL {
namespace Tansic {

class Diagnostics {
public:
    static const int kMaxErrors = 100;

    Diagnostics(ErrorWarningInfoList& list, int sourceId)
        : list_(list), sourceId_(sourceId) {}

    void error(int line, const std::string& text) {
        if (stopped_)
            return;
        if (nErrors_ >= kMaxErrors) {
            list_.push_back(ErrorWarningInfo(sourceId_, line, "too many errors; compilation stopped", INFO_ERROR));
            stopped_ = true;
            return;
        }
        ++nErrors_;
        list_.push_back(ErrorWarningInfo(sourceId_, line, text, INFO_ERROR));
    }
    void warning(int line, const std::string& text) {
        if (!stopped_)
            list_.push_back(ErrorWarningInfo(sourceId_, line, text, INFO_WARNING));
    }
    // A fatal error ends the compilation of the text (nesting too deep, ...).
    void fatal(int line, const std::string& text) {
        error(line, text);
        stopped_ = true;
    }

    int nErrors() const { return nErrors_; }
    bool stopped() const { return stopped_; }
    int sourceId() const { return sourceId_; }

private:
    ErrorWarningInfoList& list_;
    int sourceId_;
    int nErrors_ = 0;
    bool stopped_ = false;
};

} // namespace Tansic
} // namespace QEL
