// One typo each in a small kernel. What the compiler must say is written in
// the text, on the line it belongs to: "// expect error: <message>", or
// "// expect error line N: <message>" when it belongs to another line. The
// compiler must say exactly that: no follow-on errors, nothing twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

#include "TestUtil.h"
#include "tansic/Diagnostics.h"

using namespace QEL::Tansic;
using TansicTest::compile;
using TansicTest::diagnostics;

namespace {

const char kBase[] = R"(<languageVersion : 1.0;>
kernel Typo
<   namespace : "Tests"; vendor : "Tests"; version : 1; description : "one typo each"; >
{
    input image4 src;
    output pixel4 dst;
    parameter float amount < minValue : 0.0; maxValue : 1.0; defaultValue : 0.5; >;

    void evaluatePixel()
    {
        float4 c = sampleNearest(src, outCoord());
        float grey = (c.r + c.g + c.b) / 3.0;
        if (amount > 0.5) {
            grey = 1.0 - grey;
        }
        for (int i = 0; i < 2; ++i) {
            grey = grey * grey;
        }
        dst = float4(mix(c.rgb, float3(grey), amount), c.a);
    }

    region needed(region outputRegion, imageRef input)
    {
        return outputRegion;
    }
}
)";

// The diagnostics the expectations of a text ask for, in line order.
std::string expectedDiagnostics(const std::string& text) {
    // Group 1 is the kind, group 2 the optional line number, group 3 the message up to the end of
    // the line. Since the message takes the whole rest, a text line can carry only one
    // expectation.
    static const std::regex expect(R"(// expect (error|warning)(?: line (\d+))?: (.*)$)");
    std::vector<std::tuple<int, std::string, std::string>> wanted;
    std::istringstream in(text);
    std::string line;
    // Lines count from 1, as the diagnostics do.
    for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (std::regex_search(line, m, expect))
            wanted.emplace_back(m[2].matched ? std::stoi(m[2].str()) : n, m[1].str(), m[3].str());
    }
    // Sorted by line alone and stably, so two expectations for one line stay in the order they
    // were written. The compiler's own list is not sorted before the comparison, so it has to
    // report in this order.
    std::stable_sort(wanted.begin(), wanted.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    // Must match the format of diagnostics() character for character, as the two strings are
    // compared whole.
    std::ostringstream out;
    for (const auto& [n, kind, message] : wanted)
        out << "line " << n << ": " << kind << ": " << message << "\n";
    return out.str();
}

// The expectations are ordinary comments of the kernel language, so they are compiled along with
// the typo and need no stripping.
struct Typo {
    const char* label;
    const char* correct; // found once in the base text
    const char* typed; // what replaces it, with the expectations
};

const Typo kTypos[] = {
    // stray words
    {"a word after a statement", "grey = grey * grey;", "grey = grey * grey; oops // expect error: undeclared identifier 'oops'"},
    {"a word before the ';'", "/ 3.0;", "/ 3.0 oops; // expect error: expected ';' after the declaration, found 'oops'"},
    {"a word on a line of its own", "        dst = float4",
     "        oops // expect error: undeclared identifier 'oops'\n        dst = float4"},
    {"a word between declarations", "output pixel4 dst;", "output pixel4 dst; oops // expect error: expected a declaration, found 'oops'"},
    {"a word in the annotations", "minValue : 0.0; maxValue : 1.0; defaultValue : 0.5; >;",
     "minValue : 0.0 oops; maxValue : 1.0; defaultValue : 0.5; >; // expect error: expected ';' after the value of "
     "'minValue', found 'oops'"},
    {"a type before a declaration", "float grey =",
     "float float grey = // expect error: 'float' is a reserved word and cannot be used as a variable name\n"},
    // A missing ';' is reported on the line of the statement it ends (going
    // to the message's line finds the statement), and nothing after it is lost.
    {"';' after a declaration", "outCoord());\n        float grey = (c.r + c.g + c.b) / 3.0;",
     "outCoord()) // expect error: expected ';' after the declaration, found 'float'\n        float grey = (c.r + c.g + c.b) / 3.0;"},
    {"';' before a blank line and a comment", "float grey = (c.r + c.g + c.b) / 3.0;\n",
     "float grey = (c.r + c.g + c.b) / 3.0 // expect error: expected ';' after the declaration, found 'if'\n\n"
     "        /* the grey\n           inverted */\n        // when asked\n"},
    {"';' after an expression", "grey = 1.0 - grey;\n        }",
     "grey = 1.0 - grey // expect error: expected ';' after the expression, found '}'\n        }"},
    {"';' after the last statement of a block, before a comment", "grey = grey * grey;\n",
     "grey = grey * grey // expect error: expected ';' after the expression, found '}'\n\n            // squared\n"},
    {"';' after 'return'", "return outputRegion;\n    }",
     "return outputRegion // expect error: expected ';' after 'return', found '}'\n    }"},
    {"';' after the output", "output pixel4 dst;\n    parameter float amount < minValue : 0.0; maxValue : 1.0; defaultValue : 0.5; >;",
     "output pixel4 dst // expect error: expected ';' after the output, found 'parameter'\n"
     "    parameter float amount < minValue : 0.0; maxValue : 1.0; defaultValue : 0.5; >;"},
    {"';' in the kernel metadata", "vendor : \"Tests\"; version : 1; description : \"one typo each\"; >",
     "vendor : \"Tests\" version : 1; description : \"one typo each\"; > "
     "// expect error: expected ';' after the value of 'vendor', found 'version'"},
    {"';' at the end of a metadata line", "vendor : \"Tests\"; version : 1;",
     "vendor : \"Tests\" // expect error: expected ';' after the value of 'vendor', found 'version'\n    version : 1;"},
    {"';' after the language version", "<languageVersion : 1.0;>",
     "<languageVersion : 1.0 // expect error: expected ';' after the language version, found '>'\n>"},
    {"';' after the initialization of a loop header over lines", "for (int i = 0; i < 2; ++i) {",
     "for (int i = 0 // expect error: expected ';' after the declaration, found 'i'\n             i < 2; ++i) {"},
    {"';' after the condition of a loop header over lines", "for (int i = 0; i < 2; ++i) {",
     "for (int i = 0; i < 2 // expect error: expected ';' after the loop condition, found 'i'\n             i += 1) {"},
    // brackets
    {"')' of a call", "outCoord());", "outCoord(); // expect error: expected ')' after the arguments of 'sampleNearest', found ';'"},
    {"')' of an 'if'", "if (amount > 0.5) {", "if (amount > 0.5 { // expect error: expected ')' after the condition of 'if', found '{'"},
    {"')' of a loop header", "++i) {", "++i { // expect error: expected ')' to close the loop header, found '{'"},
    {"')' of a signature", "void evaluatePixel()\n    {",
     "void evaluatePixel(\n    { // expect error: expected ')' after the function parameters, found '{'"},
    {"a ')' too many", "grey = 1.0 - grey;", "grey = 1.0 - grey); // expect error: expected ';' after the expression, found ')'"},
    {"'(' of a call", "sampleNearest(src, outCoord());",
     "sampleNearest src, outCoord()); // expect error: function 'sampleNearest' is used without a call"},
    {"'}' of a block", "            grey = 1.0 - grey;\n        }\n",
     "            grey = 1.0 - grey; // expect error line 22: missing '}' to close the block opened at line 10\n\n"},
    {"'{' of a body", "    void evaluatePixel()\n    {\n",
     "    void evaluatePixel()\n // expect error line 11: expected '{' to open the body of 'evaluatePixel', found 'float4'\n"},
    {"a '}' too many", "/ 3.0;",
     "/ 3.0; } // expect error: '}' ends function 'evaluatePixel' early: what follows it is outside any function"},
    // misspellings
    {"a name used twice", "grey = grey * grey;", "grey = gray * gray; // expect error: undeclared identifier 'gray'"},
    {"a keyword", "for (int i = 0; i < 2; ++i) {",
     "fro (int i = 0; i < 2; ++i) { // expect error: expected an expression, found 'int'"},
    {"'=' left out", "float grey = (c.r + c.g + c.b) / 3.0;",
     "float grey (c.r + c.g + c.b) / 3.0; // expect error: expected ';' after the declaration, found '('"},
};

// Each row is applied to a fresh copy of the base text, so typos never add up. A broken row (text
// not found, found twice, or no expectation) stops the test through ASSERT, while a wrong
// diagnostic is only recorded and the next row still runs.
TEST(Typos, OneTypoGivesItsOwnDiagnosticsOnly) {
    // the base text is clean, so everything below comes from its typo
    ASSERT_EQ("", diagnostics(compile(kBase)->errorsAndWarnings()));
    for (const Typo& t : kTypos) {
        SCOPED_TRACE(t.label);
        std::string text = kBase;
        const std::size_t at = text.find(t.correct);
        ASSERT_NE(at, std::string::npos);
        // Searching again from one character further on finds overlapping repeats as well. With
        // two matches it would be unclear which place the typo is meant for.
        ASSERT_EQ(text.find(t.correct, at + 1), std::string::npos) << "found twice";
        text.replace(at, std::string(t.correct).size(), t.typed);
        // Read from the edited text, not from the row, because only there do the expectations have
        // their final line numbers.
        const std::string expected = expectedDiagnostics(text);
        // A misspelt expectation comment would not match the pattern and give "", which a compile
        // without any diagnostics would then satisfy.
        ASSERT_NE("", expected);
        // Comparing the full strings checks number, order, line, kind and wording at once. The
        // edited kernel is printed on failure, since the line numbers refer to it.
        EXPECT_EQ(expected, diagnostics(compile(text)->errorsAndWarnings())) << text;
    }
}

// The list itself keeps a diagnostic once per line and text.
TEST(Typos, ADiagnosticIsKeptOncePerLineAndText) {
    // The diagnostics object writes into this list, which is read back directly at the end.
    ErrorWarningInfoList list;
    Diagnostics d(list, 0);
    d.error(3, "undeclared identifier 'a'");
    d.error(3, "undeclared identifier 'a'");
    // Same text on another line, so it is kept; the next call has the same line but another text
    // and is kept too.
    d.error(4, "undeclared identifier 'a'");
    d.error(3, "undeclared identifier 'b'");
    // The kind counts as well: a warning is not dropped because an error with the same line and
    // text exists. Its own repeat is.
    d.warning(3, "undeclared identifier 'a'");
    d.warning(3, "undeclared identifier 'a'");
    EXPECT_EQ("line 3: error: undeclared identifier 'a'\nline 4: error: undeclared identifier 'a'\n"
              "line 3: error: undeclared identifier 'b'\nline 3: warning: undeclared identifier 'a'\n",
              diagnostics(list));
    // Four errors were reported and one was a repeat, which is not counted; neither are warnings.
    EXPECT_EQ(3, d.nErrors());
}

} // namespace
