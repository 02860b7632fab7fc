// The visitor over the kernel value types and the one reader of value texts.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "qel_core/Regions.h"
#include "tansic/ValueText.h"
#include "tansic/ValueTypes.h"

using namespace QEL;
using namespace QEL::Tansic;
using Dravel::IntervalParameter;
using Dravel::Parameter;

namespace {

// Walks the codes as consecutive integers from BOOL to REGION, so a value type added between them
// is covered without a change here. For each, the compile-time facts about the C++ type must agree
// with what the run-time Type says.
TEST(ValueTypes, EveryCodeVisitsTheTypeOfItsLayout) {
    for (int code = Type::BOOL; code <= Type::REGION; ++code) {
        const Type type(static_cast<Type::BasicType>(code));
        SCOPED_TRACE(type.name());
        int visits = 0;
        // The tag only carries a type. The generic lambda is instantiated for each type the
        // visitor can hand over, so its body has to compile for all of them.
        const bool visited = visitValueType(type.basicType(), [&](auto tag) {
            typedef typename decltype(tag)::type T;
            typedef typename ValueLayout<T>::Element E;
            ++visits;
            // The way back: from the C++ type to the code the visit started with.
            EXPECT_EQ(basicTypeOf<T>(), code);
            EXPECT_EQ(ValueLayout<T>::components, type.nElements());
            // the element is the one the kernel spelling starts with
            const std::string element = std::is_same_v<E, bool> ? "bool" : std::is_same_v<E, int> ? "int"
                                                                                                  : "float";
            // rfind with position 0 can match only at the start, so this asks whether the name
            // begins with the element's name.
            EXPECT_EQ(type.name().rfind(element, 0), 0u);
            // Among the visited names only matrices, such as "float2x2", contain an 'x'.
            EXPECT_EQ(ValueLayout<T>::matrix, type.name().find('x') != std::string::npos);
        });
        // Codes after FLOAT4X4 have no value class here, so the visitor must return false and
        // leave the lambda uncalled. The counter would also show a type visited twice.
        EXPECT_EQ(visited, code <= Type::FLOAT4X4);
        EXPECT_EQ(visits, visited ? 1 : 0);
    }
}

// The element count is that of one array entry: float[256] has 1 and int4[3] has 4. Images count
// 0, and a code without a type must give a name and a count rather than fail.
TEST(ValueTypes, TypesAreSpelledAndSizedAsTheKernelLanguageHasThem) {
    const struct {
        Type type;
        const char* name;
        int elements;
    } cases[] = {
        {Type(Type::BOOL), "bool", 1},
        {Type(Type::INT2), "int2", 2},
        {Type(Type::BOOL4), "bool4", 4},
        {Type(Type::FLOAT3), "float3", 3},
        {Type(Type::FLOAT2X2), "float2x2", 4},
        {Type(Type::FLOAT3X3), "float3x3", 9},
        {Type(Type::FLOAT4X4), "float4x4", 16},
        {Type(Type::FLOAT, 256), "float[256]", 1},
        {Type(Type::INT4, 3), "int4[3]", 4},
        {Type(Type::IMAGE1), "image1", 0},
        {Type(Type::IMAGE4), "image4", 0},
        {Type(Type::REGION), "region", 4},
        {Type(static_cast<Type::BasicType>(20)), "unknown type", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type.name(), c.name);
        EXPECT_EQ(c.type.nElements(), c.elements) << c.name;
    }
}

TEST(ValueTypes, ParametersAreKnownByTheirValueClass) {
    struct Case {
        boost::shared_ptr<Dravel::ParameterBase> parameter;
        Type::BasicType code;
    } cases[] = {
        {Parameter<bool>::create(true, "p"), Type::BOOL},
        {Parameter<int>::create(1, "p"), Type::INT},
        {Parameter<float>::create(1, "p"), Type::FLOAT},
        {Parameter<bool2>::create(bool2(), "p"), Type::BOOL2},
        {Parameter<bool3>::create(bool3(), "p"), Type::BOOL3},
        {Parameter<bool4>::create(bool4(), "p"), Type::BOOL4},
        {Parameter<int2>::create(int2(), "p"), Type::INT2},
        {Parameter<int3>::create(int3(), "p"), Type::INT3},
        {Parameter<int4>::create(int4(), "p"), Type::INT4},
        {Parameter<float2>::create(float2(), "p"), Type::FLOAT2},
        {Parameter<float3>::create(float3(), "p"), Type::FLOAT3},
        {Parameter<float4>::create(float4(), "p"), Type::FLOAT4},
        {Parameter<float2x2>::create(float2x2(), "p"), Type::FLOAT2X2},
        {Parameter<float3x3>::create(float3x3(), "p"), Type::FLOAT3X3},
        {Parameter<float4x4>::create(float4x4(), "p"), Type::FLOAT4X4},
        // an interval parameter is known like its plain class
        {IntervalParameter<float3>::create(float3(), float3(), float3(1.0f), "p"), Type::FLOAT3},
    };
    for (const Case& c : cases) {
        // No row expects REGION, so a call that returns true without setting the code is caught.
        Type::BasicType code = Type::REGION;
        EXPECT_TRUE(parameterValueType(c.parameter.get(), code));
        EXPECT_EQ(code, c.code);
    }
    // the visitor hands over the parameter itself, writable when it is
    auto p = Parameter<int2>::create(int2(1, 2), "p");
    // The lambda is compiled for every value class, and setValue(int2) would not compile for most
    // of them; "if constexpr" discards the call there. Reading the new value through p shows that
    // no copy was handed over.
    EXPECT_TRUE(visitParameterValue(p.get(), [](auto tag, auto& typed) {
        if constexpr (std::is_same_v<typename decltype(tag)::type, int2>)
            typed.setValue(int2(7, 8));
    }));
    EXPECT_EQ(p->value(), int2(7, 8));

    // A region is refused although Type has a REGION code, and a null pointer has to give false as
    // well.
    const boost::shared_ptr<Dravel::ParameterBase> others[] = {
        Parameter<unsigned>::create(1u, "p"),
        Parameter<std::string>::create("x", "p"),
        Parameter<std::vector<float>>::create(std::vector<float>(2), "p"),
        Parameter<BoundingRegion>::create(BoundingRegion(), "p"),
        boost::shared_ptr<Dravel::ParameterBase>(),
    };
    for (const auto& o : others) {
        Type::BasicType code = Type::REGION;
        EXPECT_FALSE(parameterValueType(o.get(), code));
    }
}

TEST(ValueTypes, ComponentsRunInKernelOrder) {
    // matrices column by column, though they store rows
    float3x3 m = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<float> order;
    // k is the running position in kernel order, not an index into the stored rows. The braces
    // fill m row by row, so its first column, and the start of the expected order, is 1, 4, 7.
    forEachComponent(m, [&](int k, float& c) {
        EXPECT_EQ(k, int(order.size()));
        order.push_back(c);
    });
    EXPECT_EQ(order, (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    bool3 b(false, true, false);
    std::vector<bool> bits;
    forEachComponent(b, [&](int, bool c) { bits.push_back(c); });
    EXPECT_EQ(bits, (std::vector<bool>{false, true, false}));
}

// What a graph document may write as a value, and what it reads as.
TEST(ValueText, OneFormForEveryType) {
    // Blanks, tabs and line breaks around a component are accepted, and so are a sign and an
    // exponent.
    float2 f2;
    EXPECT_TRUE(readValueText(" 1.5 ,\t-2.5e1\n", f2));
    EXPECT_EQ(f2, float2(1.5f, -25.0f));
    int3 i3;
    EXPECT_TRUE(readValueText("-2147483648, 0, +7", i3));
    // The smallest int is written as a difference because 2147483648 itself does not fit an int.
    EXPECT_EQ(i3, int3(-2147483647 - 1, 0, 7));
    bool2 b2;
    EXPECT_TRUE(readValueText("false, true", b2));
    EXPECT_EQ(b2, bool2(false, true));
    float2x2 m;
    EXPECT_TRUE(readValueText("1.0, 2.0, 3.0, 4.0", m));
    EXPECT_EQ(m, float2x2({1, 3, 2, 4})); // the text is column by column

    // Each row breaks one rule: a float needs more than bare digits and takes no suffix, the
    // number of values must match the type exactly, commas must separate them, and 2147483648 is
    // one more than the largest int.
    struct Refused {
        Type::BasicType type;
        const char* text;
    } refused[] = {
        {Type::FLOAT, ""},
        {Type::FLOAT, "1"},
        {Type::FLOAT, "1.0f"},
        {Type::FLOAT, "1e39"},
        {Type::FLOAT, "nan"},
        {Type::FLOAT, "inf"},
        {Type::FLOAT2, "1.0"},
        {Type::FLOAT2, "1.0 2.0"},
        {Type::FLOAT2, "(1.0, 2.0)"},
        {Type::FLOAT2, "1.0,"},
        {Type::FLOAT2, ",1.0, 2.0"},
        {Type::FLOAT2, "1.0,, 2.0"},
        {Type::INT, "1.0"},
        {Type::INT, "2147483648"},
        {Type::INT, "0x10"},
        {Type::BOOL, "True"},
        {Type::BOOL, "1"},
        {Type::BOOL2, "true, false, true"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        EXPECT_FALSE(valueTextFits(r.text, Type(r.type)));
    }
    // The same text fits a plain float, so it is the array size that makes the difference.
    EXPECT_FALSE(valueTextFits("1.0", Type(Type::FLOAT, 3))); // arrays have no text
    EXPECT_FALSE(valueTextFits("1.0", Type(Type::REGION)));
}

// Floats read as the kernel's literals: rounded once, straight to float.
// Through a double, a text just above a halfway point between two floats
// rounds onto it and then, to even, down; and the largest float, written as
// 3.4028235e38, lies beyond the double FLT_MAX.
TEST(ValueText, FloatsRoundOnceAsLiteralsDo) {
    // The first rows sit around 1 + 2^-24, halfway between 1 and the next float, 1 + 2^-23. The
    // trailing 001 adds about 1e-27, far below the spacing of doubles near 1 (about 2e-16), so
    // only a direct conversion sees it and rounds up.
    struct Row {
        const char* text;
        float value;
    } rows[] = {
        {"1.000000059604644775390625001", 1.00000012f},
        {"-1.000000059604644775390625001", -1.00000012f},
        {"+1.000000059604644775390625001", 1.00000012f},
        {"1.000000059604644775390625", 1.0f}, // the halfway point itself: to even
        {"3.4028235e38", FLT_MAX},
        {"-3.4028235e38", -FLT_MAX},
        {"3.40282356e38", FLT_MAX}, // under the largest float plus half a unit
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        float f = 0.0f;
        ASSERT_TRUE(readValueText(r.text, f));
        // Exact comparison on purpose: the wrong answer is the neighbouring float, which a
        // tolerance would let through.
        EXPECT_EQ(f, r.value);
        // The same number as part of a list must round the same way.
        float2 f2;
        ASSERT_TRUE(readValueText(std::string(r.text) + ", 0.5", f2));
        EXPECT_EQ(f2.x, r.value);
        EXPECT_TRUE(valueTextFits(r.text, Type(Type::FLOAT)));
    }
    // from the largest float plus half a unit in its last place on, infinity
    for (const char* text : {"3.40282357e38", "-3.40282357e38", "1e39"}) {
        SCOPED_TRACE(text);
        // Preset to a value that is neither zero nor infinity, so the last check shows that a
        // refused text leaves the target untouched.
        float f = 0.5f;
        EXPECT_FALSE(readValueText(text, f));
        EXPECT_EQ(f, 0.5f);
    }
}

// The count is the number of components, 9 for a float3x3. The samples are texts the reader
// accepts, which is why the float hint says 1.0: a bare "1" is refused for a float.
TEST(ValueText, HintsSayWhatFits) {
    EXPECT_EQ(valueTextHint(Type(Type::FLOAT)), "a float such as 1.0");
    EXPECT_EQ(valueTextHint(Type(Type::INT)), "an int such as 1");
    EXPECT_EQ(valueTextHint(Type(Type::BOOL)), "true or false");
    EXPECT_EQ(valueTextHint(Type(Type::FLOAT3)), "3 comma-separated float values such as 1.0");
    EXPECT_EQ(valueTextHint(Type(Type::INT2)), "2 comma-separated int values such as 1");
    EXPECT_EQ(valueTextHint(Type(Type::BOOL4)), "4 comma-separated true or false");
    EXPECT_EQ(valueTextHint(Type(Type::FLOAT3X3)), "9 comma-separated float values such as 1.0");
}

} // namespace
