// The number style formatter against the documented cases, the mended
// faults (exponents kept, extra digits reported) and a round trip over a
// million random floats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "utilities/wxqelwidgets/NumberStyleFormatter.h"

namespace {

// Tables of literal cases and loops over random floats drive one formatter class through its text
// interface. Each table row becomes one parameterized test: the style is set first, then text is
// formatted or read back, and the result code, output and message are compared. A result of -1
// means success throughout, and a result of 0 or more means failure.
struct FormatCase {
    const char* style;
    const char* plain;
    const char* styled; // expected output; null: failure
    const char* message; // expected message on failure
};

// Lets gtest print a failing row as its style and input. The other two fields are left out because
// either may be null, and streaming a null C string is undefined.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
    return os << c.style << " / " << c.plain;
}

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, FormatsAsDocumented) {
    const FormatCase& c = GetParam();
    NumberStyleFormatter f;
    // An assertion rather than an expectation, since the format results below mean nothing if the
    // style was refused.
    ASSERT_EQ(f.SetStyle(c.style), -1) << f.GetMessage();
    std::string out;
    const int r = f.Format(c.plain, out);
    if (c.styled) {
        EXPECT_EQ(r, -1) << f.GetMessage();
        EXPECT_EQ(out, c.styled);
        EXPECT_EQ(f.GetMessage(), "");
    } else {
        // Only the sign of the result is checked, and the output is not looked at. A row whose
        // styled is null must therefore carry a message.
        EXPECT_GE(r, 0);
        EXPECT_EQ(f.GetMessage(), c.message);
    }
}

// "12.345e1" moves the point one place right and gives "123.45". With the E-### style the exponent
// stays in its own places, so the four digits of "1E1234" overflow the three available.
INSTANTIATE_TEST_SUITE_P(
    Styles, FormatTable,
    ::testing::Values(FormatCase{"-[#].'.'#", "1234.5", "1234.5", nullptr},
                      FormatCase{"-[#].'.'#", "-0.25", "-0.25", nullptr},
                      FormatCase{"-[#].'.'#", ".5", ".5", nullptr}, FormatCase{"-[#].'.'#", "12.", "12.", nullptr},
                      // the exponent is kept in the digits, not dropped (1E5 is not 1)
                      FormatCase{"-[#].'.'#", "1E5", "100000", nullptr},
                      FormatCase{"-[#].'.'#", "1e5", "100000", nullptr},
                      FormatCase{"-[#].'.'#", "-1.5E-3", "-0.0015", nullptr},
                      FormatCase{"-[#].'.'#", "12.345e1", "123.45", nullptr},
                      FormatCase{"-[#].'.'#", "1E999", nullptr, "Error: exponent out of range"},
                      FormatCase{"-[#].'.'#E-###", "2.5E-12", "2.5E-12", nullptr},
                      FormatCase{"-[#].'.'#E-###", "1E1234", nullptr, "Error: too many digits in exponential"},
                      FormatCase{"-[#].'.'#E-###", "1E+5", "1E+5", nullptr},
                      FormatCase{"-[#].'.'#E-###", "1E5", "1E5", nullptr}, FormatCase{"00", "5", "05", nullptr},
                      // more integer digits than places: reported, not cut to "23"
                      FormatCase{"00", "123", nullptr, "Error: too many digits"},
                      FormatCase{"[@,###]", "1234567", "1,234,567", nullptr},
                      FormatCase{"[@,###]", "123", "123", nullptr}, FormatCase{"-[#].'.'#", "  7 ", "7", nullptr},
                      FormatCase{"-[#].'.'#", "1-2", nullptr, "Error: not a number"},
                      FormatCase{"-[#].'.'#", "abc", nullptr, "Error: not a number"}));

struct StyleErrorCase {
    const char* style;
    const char* message;
};

class StyleErrors : public ::testing::TestWithParam<StyleErrorCase> {};

TEST_P(StyleErrors, AreReportedAndKeepThePreviousStyle) {
    // Starting from a working style gives each refused one something to leave intact.
    NumberStyleFormatter f("[#]");
    EXPECT_GE(f.SetStyle(GetParam().style), 0);
    EXPECT_EQ(f.GetMessage(), GetParam().message);
    EXPECT_EQ(f.GetStyle(), "[#]");
    std::string out;
    // Formatting shows that the parsed form of the old style survived too, not just its text.
    EXPECT_EQ(f.Format("42", out), -1);
    EXPECT_EQ(out, "42");
}

// Messages are compared whole, including the leading newline. "#;#;#;#" fails on its third
// separator, so a style holds at most three parts.
INSTANTIATE_TEST_SUITE_P(
    Styles, StyleErrors,
    ::testing::Values(StyleErrorCase{"#.5", "\nBad style: 'unexpected style's end'"},
                      StyleErrorCase{"#.", "\nBad style: unexpected '.' at end"},
                      StyleErrorCase{"[#", "\nBad style: 'unexpected style's end'"},
                      StyleErrorCase{"#[#]", "\nBad style: 'group'"}, StyleErrorCase{"--#", "\nBad style: 'sign'"},
                      StyleErrorCase{"#;#;#;#", "\nBad style: 'too many styles separators"},
                      StyleErrorCase{"#E", "\nBad style: 'unexpected style's end'"},
                      StyleErrorCase{"E#", "\nBad style: 'exponential'"},
                      StyleErrorCase{"", "\nNo style"}));

TEST(NumberStyleFormatter, WithoutAStyleDoesNothing) {
    NumberStyleFormatter f;
    std::string out;
    EXPECT_EQ(f.Format("12", out), 2);
    EXPECT_EQ(f.GetMessage(), "No style. No format done");
    EXPECT_EQ(f.UnFormat("12", out, 1), 2);
    EXPECT_EQ(f.GetMessage(), "No style. No unformat done");
}

// The message is compared for every row, but plain only when result is negative.
struct UnformatCase {
    const char* style;
    const char* text;
    int mode;
    int result;
    const char* plain;
    const char* message;
};

class UnformatTable : public ::testing::TestWithParam<UnformatCase> {};

TEST_P(UnformatTable, ReadsStyledText) {
    const UnformatCase& c = GetParam();
    NumberStyleFormatter f(c.style);
    std::string plain;
    EXPECT_EQ(f.UnFormat(c.text, plain, c.mode), c.result);
    if (c.result < 0) {
        EXPECT_EQ(plain, c.plain);
    }
    EXPECT_EQ(f.GetMessage(), c.message);
}

// Mode decides what happens to a character without a place: "1a2" fails in mode 1 with result 1,
// the zero-based position of the 'a', while mode 2 drops it and reads "12".
INSTANTIATE_TEST_SUITE_P(
    Styles, UnformatTable,
    ::testing::Values(UnformatCase{"00", "5", 1, 0, "", "Error in input string"},
                      UnformatCase{"00", "", 1, -1, "", ""}, UnformatCase{"00", "05", 1, -1, "05", ""},
                      UnformatCase{"-[#].'.'#", "-12.5", 1, -1, "-12.5", ""},
                      UnformatCase{"-[#].'.'#", "1a2", 2, -1, "12", ""},
                      UnformatCase{"-[#].'.'#", "1a2", 1, 1, "", "Error in input string"},
                      UnformatCase{"-[#].'.'#", "-", 2, -1, "-", ""},
                      UnformatCase{"[@,###]", "1,234,567", 1, -1, "1234567", ""},
                      UnformatCase{"-[#].'.'#E-###", "2.5E-12", 1, -1, "2.5E-12", ""},
                      UnformatCase{"[#].'.'#", "1-", 2, -1, "1", ""}, UnformatCase{"[#].'.'#", "1.", 2, -1, "1.", ""}));

// Flag 4 strips leading zeros and 8 trailing ones. One zero stays before the point ("000.5" gives
// "0.5"), "100" keeps its zeros because it has no point, and "-0.000" loses its sign as well.
TEST(NumberStyleFormatter, StripZeros) {
    const struct {
        const char* in;
        int flags;
        const char* out;
    } cases[] = {{"-007.500", 4 | 8, "-7.5"}, {"000.5", 4, "0.5"}, {"1.2300E5", 8, "1.23E5"}, {"-0.000", 12, "0"}, {"100", 8, "100"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        NumberStyleFormatter::StripZeros(s, c.flags);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// Format then parse gives the same float, for every kind of float bit pattern.
TEST(NumberStyleFormatter, RoundTripOfAMillionRandomFloats) {
    // Three exponent places are enough, as a finite float never needs more than two.
    NumberStyleFormatter f("-[#].'.'#E-###");
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::uint32_t> bits;
    int failures = 0;
    // Stops after ten failures to keep a broken formatter from flooding the log.
    for (int i = 0; i < 1000000 && failures < 10; ++i) {
        std::uint32_t b = bits(random);
        float value;
        std::memcpy(&value, &b, 4);
        // Infinities and NaNs have no digits to format. They are 1 in 256 of the bit patterns, so
        // about 996,000 values are really tested.
        if (!std::isfinite(value))
            continue;
        char plain[32];
        // Nine significant digits are enough to tell any two floats apart; with fewer, the round
        // trip could fail through no fault of the formatter.
        std::snprintf(plain, sizeof plain, "%.9g", value);
        std::string styled, back;
        const int fr = f.Format(plain, styled);
        const int ur = f.UnFormat(styled, back, 1);
        const float again = std::strtof(back.c_str(), nullptr);
        std::uint32_t ab;
        std::memcpy(&ab, &again, 4);
        // Bits are compared instead of values because -0.0 == 0.0 would hide a lost sign.
        if (fr != -1 || ur != -1 || ab != b) {
            ++failures;
            ADD_FAILURE() << plain << " -> " << styled << " -> " << back;
        }
    }
    EXPECT_EQ(failures, 0);
}

// The same through a style without an exponent: the digits carry the exponent.
TEST(NumberStyleFormatter, RoundTripWithoutExponentInTheStyle) {
    // Small values become long here: 1.40129846e-45 needs 53 decimals, so the styled text can far
    // outgrow the plain buffer.
    NumberStyleFormatter f("-[#].'.'#");
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 100000; ++i) {
        std::uint32_t b = bits(random);
        float value;
        std::memcpy(&value, &b, 4);
        if (!std::isfinite(value))
            continue;
        char plain[32];
        std::snprintf(plain, sizeof plain, "%.9g", value);
        std::string styled, back;
        // Unlike the loop above, the first mismatch ends this test.
        ASSERT_EQ(f.Format(plain, styled), -1) << plain;
        ASSERT_EQ(f.UnFormat(styled, back, 1), -1) << styled;
        const float again = std::strtof(back.c_str(), nullptr);
        std::uint32_t ab;
        std::memcpy(&ab, &again, 4);
        ASSERT_EQ(ab, b) << plain << " -> " << styled;
    }
}

} // namespace
