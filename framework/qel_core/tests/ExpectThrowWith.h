// The one check every library's tests use for an expected exception: its
// type and a piece of its message.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qeltest {

// Runs `f`, expects an exception of type E whose text contains `text`.
template <typename E, typename F>
void expectThrowWith(F&& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected one containing \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << "message: " << e.what();
    }
}

} // namespace qeltest
