// The kernel type of a node parameter, and parameters made from kernel types
// and value texts: one table of edge cases per group of operations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <stdexcept>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Matrices.h"
#include "qel_core/Regions.h"
#include "utilities/tansic_utils/ParameterCreate.h"

using namespace QEL;
using namespace QEL::TansicUtils;
using Dravel::IntervalParameter;
using Dravel::Parameter;
// Serves two ways below: as the scope of the basic type codes (Type::INT) and as a value built
// from such a code, which the creators take.
typedef Tansic::Type Type;

namespace {

// "" when f throws QEL::InternalException "false", else what happened.
std::string falseThrown(const std::function<void()>& f) {
    // Only InternalException is caught here; an exception of another type passes through to the
    // calling test. The result is text rather than a bool so that comparing it with "" prints the
    // reason when a check fails.
    try {
        f();
    } catch (const InternalException& e) {
        // The message itself must match: an InternalException with other text comes back quoted,
        // as in threw "other", and so fails the comparison with "".
        return std::string(e.message()) == "false" ? "" : "threw \"" + std::string(e.message()) + "\"";
    }
    return "no exception";
}

const float kInf = std::numeric_limits<float>::infinity();
// NaN compares unequal even to itself, so expected lists that hold it need sameFloats instead of
// the vectors' own ==.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal values, a NaN matching a NaN of the same sign.
bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
    // Checked first, because the loop indexes b with positions taken from a.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool nan = std::isnan(a[i]);
        // The sign bit is compared for each element, so 0.0 and -0.0 count as different although
        // == calls them equal. Numbers are compared exactly, without a tolerance.
        if (nan != std::isnan(b[i]) || std::signbit(a[i]) != std::signbit(b[i]) || (!nan && a[i] != b[i]))
            return false;
    }
    return true;
}

template <class T>
boost::shared_ptr<Parameter<T>> as(const ParameterPtr& p) {
    // The cast gives an empty pointer both for an empty p and for a parameter of another value
    // type. The tests therefore assert the result before they dereference it.
    return boost::dynamic_pointer_cast<Parameter<T>>(p);
}

} // namespace

// Runs one parameter per class through parameterBasicType, parameterType and
// isParameterOfBasicType, so that the three must agree. The interval row shows that a subclass is
// classified by its value type: an interval of float3 has the same code as a plain float3.
TEST(ParameterType, ClassesMapToTheirCodesAndOthersThrow) {
    struct Case {
        const char* what;
        ParameterPtr parameter;
        int code; // -1: throws "false"
    };
    const Case cases[] = {
        {"bool", Parameter<bool>::create(true, "p"), Type::BOOL},
        {"int", Parameter<int>::create(1, "p"), Type::INT},
        {"float", Parameter<float>::create(1, "p"), Type::FLOAT},
        {"bool3", Parameter<bool3>::create(bool3(), "p"), Type::BOOL3},
        {"int4", Parameter<int4>::create(int4(), "p"), Type::INT4},
        {"float2", Parameter<float2>::create(float2(), "p"), Type::FLOAT2},
        {"float3", Parameter<float3>::create(float3(), "p"), Type::FLOAT3},
        {"interval float3", IntervalParameter<float3>::create(float3(), float3(), float3(1.0f), "p"), Type::FLOAT3},
        {"float2x2", Parameter<float2x2>::create(float2x2(), "p"), Type::FLOAT2X2},
        {"float4x4", Parameter<float4x4>::create(float4x4(), "p"), Type::FLOAT4X4},
        {"region", Parameter<BoundingRegion>::create(BoundingRegion(), "p"), Type::REGION},
        {"unsigned int", Parameter<unsigned>::create(1u, "p"), -1},
        {"text", Parameter<std::string>::create("x", "p"), -1},
        {"empty pointer", ParameterPtr(), -1},
    };
    for (const Case& c : cases) {
        if (c.code < 0) {
            EXPECT_EQ(falseThrown([&] { parameterBasicType(c.parameter); }), "") << c.what;
            EXPECT_EQ(falseThrown([&] { parameterType(c.parameter); }), "") << c.what;
            // Where the two type queries throw, the yes/no query must answer false for each code
            // from 0 to 19, including when the pointer is empty.
            for (int code = 0; code <= 19; ++code)
                EXPECT_FALSE(isParameterOfBasicType(code, c.parameter)) << c.what << " " << code;
            continue;
        }
        EXPECT_EQ(parameterBasicType(c.parameter), c.code) << c.what;
        EXPECT_EQ(parameterType(c.parameter).basicType(), c.code) << c.what;
        // only its own code, and nothing above 14 (code 15 is an image type)
        for (int code = -1; code <= 19; ++code)
            EXPECT_EQ(isParameterOfBasicType(code, c.parameter), code == c.code && code <= Type::FLOAT4X4)
                << c.what << " " << code;
    }
}

TEST(ValueTextHelpers, CleanUp) {
    struct Case {
        // The helpers share this signature, so a plain function pointer lets one table drive all
        // of them.
        std::string (*operation)(const std::string&);
        const char* what;
        std::string text, result;
    };
    // In the first row the blanks before the line break vanish and the two after it shrink to one,
    // so "b  \n  c" becomes "b\n c". Trimming leaves a text made only of blanks as it is. A first
    // line of spaces is removed as blank, but one holding a tab is kept.
    const Case cases[] = {
        {collapseWhitespace, "collapse", "a \t b  \n  c", "a b\n c"},
        {collapseWhitespace, "collapse, run at the end", "a\t\r", "a"},
        {trimTrailingSpace, "trim", "ab \n \n", "ab"},
        {trimTrailingSpace, "trim, only blanks", "  \n \n", "  \n \n"},
        {removeLeadingBlankLines, "leading blank lines", "   \n\nx\n", "x\n"},
        {removeLeadingBlankLines, "a first line with a tab", "\t\nx", "\t\nx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.operation(c.text), c.result) << c.what;
}

// Tokens and their numbers, read the same in a locale with a decimal comma.
TEST(ValueTextHelpers, TokensAndConversions) {
    // The three number lists run parallel to tokens: each token yields one entry in each list, and
    // a token that can't be read yields 0 or false instead of being dropped.
    struct Case {
        std::string text;
        Tokens tokens;
        std::vector<float> floats;
        std::vector<int> ints;
        std::vector<bool> bools;
    };
    // Commas, parentheses, spaces, tabs and line breaks separate tokens, and a run of them makes
    // no empty token. The same token can differ by target: "3e2" is 300 as a float but 3 as an
    // int, since integer reading stops at the e, and "9999999999" is held at 2147483647. Only the
    // exact text "true" is true; "True" and "1" are false.
    const Case cases[] = {
        {"(1.0, 2.5)\n", {"1.0", "2.5"}, {1.0f, 2.5f}, {1, 2}, {false, false}},
        {"", {}, {}, {}, {}},
        {" ,(\t)\n, ", {}, {}, {}, {}},
        {"a(b)c", {"a", "b", "c"}, {0, 0, 0}, {0, 0, 0}, {false, false, false}},
        {"true True 1", {"true", "True", "1"}, {0, 0, 1}, {0, 0, 1}, {true, false, false}},
        {"-0.25 3e2 .5x 9999999999", {"-0.25", "3e2", ".5x", "9999999999"}, {-0.25f, 300.0f, 0.5f, 1e10f},
         {0, 3, 0, 2147483647}, {false, false, false, false}},
        // What atof reads beyond decimals; atoi stops at the first non-digit.
        {"0x10 -0X1p-2 0x.8 0x 12abc", {"0x10", "-0X1p-2", "0x.8", "0x", "12abc"}, {16.0f, -0.25f, 0.5f, 0, 12.0f},
         {0, 0, 0, 0, 12}, {false, false, false, false, false}},
        {"inf -Infinity INFINITE nan -NaN 1e999",
         {"inf", "-Infinity", "INFINITE", "nan", "-NaN", "1e999"},
         {kInf, -kInf, kInf, kNaN, -kNaN, kInf},
         {0, 0, 0, 0, 0, 1},
         {false, false, false, false, false, false}},
        // Blanks that are no separators are skipped before the number, as atof does.
        {"\v7.5 \f\r-2", {"\v7.5", "\f\r-2"}, {7.5f, -2.0f}, {7, -2}, {false, false}},
    };
    // Each conversion is checked from the raw text and again from the expected tokens, so a fault
    // in the splitting can be told from one in the conversion. The locale name in the output shows
    // which pass failed.
    auto check = [&](const char* locale) {
        for (const Case& c : cases) {
            EXPECT_EQ(splitValueTokens(c.text), c.tokens) << locale << " " << c.text;
            EXPECT_TRUE(sameFloats(textToFloats(c.text), c.floats)) << locale << " " << c.text;
            EXPECT_TRUE(sameFloats(toFloats(c.tokens), c.floats)) << locale << " " << c.text;
            EXPECT_EQ(textToInts(c.text), c.ints) << locale << " " << c.text;
            EXPECT_EQ(toInts(c.tokens), c.ints) << locale << " " << c.text;
            EXPECT_EQ(textToBools(c.text), c.bools) << locale << " " << c.text;
            EXPECT_EQ(toBools(c.tokens), c.bools) << locale << " " << c.text;
        }
    };
    check("C");
    try {
        // Installing a named global locale also sets the C library's locale, so from here on
        // functions such as strtod expect a decimal comma. The constructor throws runtime_error
        // when the system lacks the locale; the global one is then still unchanged when FAIL
        // leaves the test.
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        FAIL() << "the comma locale de_DE.UTF-8 is missing (built under LOCPATH from the package locales)";
    }
    check("de_DE");
    // The global locale belongs to the whole process, so without this line later tests would run
    // with the decimal comma. The checks above are non-fatal EXPECTs, so a failure in them still
    // gets here.
    std::locale::global(std::locale::classic());
}

// The requested type chooses the family (bool, int, float or matrix) and the number of tokens
// chooses the member of it, so FLOAT3 with two tokens makes a float2. A count that doesn't fit is
// reported in two ways: five ints or floats, or no bools, throw, while ten matrix values give an
// empty pointer.
TEST(CreateParameter, TheTokenCountDecidesTheWidth) {
    struct Case {
        const char* what;
        Type::BasicType type;
        const char* text;
        int made; // the code of the parameter made; -1 empty pointer; -2 throws "false"
    };
    const Case cases[] = {
        {"int, one token", Type::INT, "7", Type::INT},
        {"int, five tokens", Type::INT, "1 2 3 4 5", -2},
        {"float3 given two", Type::FLOAT3, "(1.5, 2)", Type::FLOAT2},
        {"float, five tokens", Type::FLOAT, "1 2 3 4 5", -2},
        {"float4x4 given nine", Type::FLOAT4X4, "1 2 3 4 5 6 7 8 9", Type::FLOAT3X3},
        {"float4x4 given ten", Type::FLOAT4X4, "1 2 3 4 5 6 7 8 9 10", -1},
        {"bool given three", Type::BOOL, "true True false", Type::BOOL3},
        {"bool2 given none", Type::BOOL2, "", -2},
        {"region", Type::REGION, "1", -2},
        {"image", Type::IMAGE4, "1", -2},
    };
    for (const Case& c : cases) {
        const Tokens tokens = splitValueTokens(c.text);
        if (c.made == -2) {
            EXPECT_EQ(falseThrown([&] { createParameter(tokens, "p", Type(c.type)); }), "") << c.what;
            continue;
        }
        const ParameterPtr p = createParameter(tokens, "p", Type(c.type));
        if (c.made == -1) {
            EXPECT_FALSE(p) << c.what;
            continue;
        }
        // A fatal assert, because the next lines dereference p; it ends the whole test, not just
        // this row.
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->name(), "p") << c.what;
        EXPECT_TRUE(isParameterOfBasicType(c.made, p)) << c.what;
    }
    // values and defaults alike; matrices filled in element storage order
    auto seven = as<int>(createParameter({"7"}, "n", Type(Type::INT)));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->value(), 7);
    EXPECT_EQ(seven->defaultValue(), 7);
    auto pair = as<float2>(createParameter({"1.5", "2"}, "v", Type(Type::FLOAT3)));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->value(), float2(1.5f, 2.0f));
    auto m = as<float3x3>(createParameter(splitValueTokens("1 2 3 4 5 6 7 8 9"), "m", Type(Type::FLOAT4X4)));
    ASSERT_TRUE(m);
    // Nine different values make a transposed or shifted fill visible: token "4" has to land in
    // m[3].
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(m->value().m[i], float(i + 1));
    // One token of the three is the exact word "true", so only the first component is set, as in
    // the token table above.
    auto b = as<bool3>(createParameter({"true", "True", "1"}, "b", Type(Type::BOOL)));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->value(), bool3(true, false, false));

    // the per-family creators and the float front
    EXPECT_EQ(falseThrown([] { createIntParameter({}, "n"); }), "");
    EXPECT_EQ(falseThrown([] { createFloatVectorParameter({1, 2, 3, 4, 5}, "f"); }), "");
    EXPECT_EQ(falseThrown([] { createBoolParameter({true, true, true, true, true}, "b"); }), "");
    // Three values fill no square matrix, and the matrix creator answers with an empty pointer
    // where the int, float and bool creators throw.
    EXPECT_FALSE(createMatrixParameter({1, 2, 3}, "m"));
    EXPECT_TRUE(as<int4>(createIntParameter({1, 2, 3, 4}, "n")));
    EXPECT_TRUE(as<float>(createFloatParameter({1.0f}, "f", Type(Type::FLOAT))));
    EXPECT_TRUE(as<float2x2>(createFloatParameter({1, 2, 3, 4}, "m", Type(Type::FLOAT2X2))));
    // The float front takes float and matrix types; an INT request throws even though one value
    // would be a valid count.
    EXPECT_EQ(falseThrown([] { createFloatParameter({1.0f}, "i", Type(Type::INT)); }), "");
}

// With no tokens to count, the width comes from the requested type alone: FLOAT3 really makes a
// float3 here. Types without a default, such as regions and images, throw.
TEST(CreateParameter, DefaultsAreZerosOfTheType) {
    struct Case {
        Type::BasicType type;
        int made; // -2 throws "false"
    };
    const Case cases[] = {
        {Type::FLOAT3, Type::FLOAT3}, {Type::BOOL2, Type::BOOL2}, {Type::INT4, Type::INT4},
        {Type::FLOAT4X4, Type::FLOAT4X4}, {Type::REGION, -2}, {Type::IMAGE1, -2},
    };
    for (const Case& c : cases) {
        if (c.made == -2) {
            EXPECT_EQ(falseThrown([&] { createDefaultParameter("d", Type(c.type)); }), "") << c.type;
            continue;
        }
        const ParameterPtr p = createDefaultParameter("d", Type(c.type));
        ASSERT_TRUE(p) << c.type;
        EXPECT_TRUE(isParameterOfBasicType(c.made, p)) << c.type;
    }
    // The loop compares only types, so the zero values are checked on one float and one bool
    // vector.
    auto f3 = as<float3>(createDefaultParameter("c", Type(Type::FLOAT3)));
    ASSERT_TRUE(f3);
    EXPECT_EQ(f3->value(), float3(0.0f));
    auto b2 = as<bool2>(createDefaultParameter("b", Type(Type::BOOL2)));
    ASSERT_TRUE(b2);
    EXPECT_EQ(b2->value(), bool2(false, false));
}
