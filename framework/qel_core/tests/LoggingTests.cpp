/*
 * Drives a FilteringOStream and its LoggingInserter through string streams and compares the exact
 * text that comes out, covering indentation, character replacement, a missing target and copied
 * state.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "qel_core/Logging.h"

using namespace QEL::Logging;

namespace {

TEST(FilteringOStream, IndentsEveryLine) {
    std::ostringstream out;
    {
        FilteringOStream<> log(out);
        log.inserter().setIndent(2);
        log << "ROI: " << 5 << "\n"
            << "DOD\n\n"
            << "end";
        log.flush();
    }
    // The indent goes in front of a line's first character, so the empty line after DOD gets no
    // spaces.
    EXPECT_EQ(out.str(), "  ROI: 5\n  DOD\n\n  end");
}

TEST(FilteringOStream, WritesToTheBufferTheDestinationHadAtConstruction) {
    std::ostringstream first, second;
    std::ostream dest(first.rdbuf());
    FilteringOStream<> log(dest);
    dest.rdbuf(second.rdbuf());
    log << "x";
    EXPECT_EQ(first.str(), "x");
    EXPECT_EQ(second.str(), "");
}

TEST(FilteringOStream, ReplacementsAndNoTarget) {
    std::ostringstream out;
    FilteringOStream<> log(out);
    log.inserter().setReplacement('\t', "    ");
    log << "a\tb";
    EXPECT_EQ(out.str(), "a    b");

    std::ostream nowhere(nullptr);
    FilteringOStream<> lost(nowhere);
    lost << "dropped";
    EXPECT_TRUE(lost.bad()); // no target: the character is refused
}

TEST(LoggingInserter, CopiesCarryTheState) {
    LoggingInserter a;
    a.setIndent(4);
    a.setReplacement('x', "y");
    LoggingInserter b(a);
    LoggingInserter c;
    c = a;
    std::ostringstream out;
    // x opens the line, so four spaces come before its replacement y, while the newline adds none.
    for (char ch : std::string("x\n")) b(*out.rdbuf(), ch);
    EXPECT_EQ(out.str(), "    y\n");
    EXPECT_EQ(c.indent(), 4);
    a.setIndent(-3);
    // A negative indent is stored as zero.
    EXPECT_EQ(a.indent(), 0);
}

} // namespace
