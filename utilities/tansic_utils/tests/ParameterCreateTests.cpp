#include <gtest/gtest.h>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Matrices.h"
#include "qel_core/Regions.h"
#include "utilities/tansic_utils/ParameterCreate.h"

using namespace QEL;
using namespace QEL::TansicUtils;
using Dravel::IntervalParameter;
using Dravel::Parameter;
typedef Tansic::Type Type;

namespace {

template <class T>
boost::shared_ptr<Parameter<T>> as(const ParameterPtr& p) {
    return boost::dynamic_pointer_cast<Parameter<T>>(p);
}

void expectFalse(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const InternalException& e) {
        EXPECT_EQ(std::string(e.message()), "false");
    }
}

} // namespace

TEST(ParameterType, EveryParameterClassMapsToItsCode) {
    struct Case {
        ParameterPtr parameter;
        Type::BasicType code;
    };
    const Case cases[] = {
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
        {Parameter<BoundingRegion>::create(BoundingRegion(), "p"), Type::REGION},
        // an interval parameter maps like its plain class
        {IntervalParameter<float3>::create(float3(), float3(), float3(1.0f), "p"), Type::FLOAT3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parameterBasicType(c.parameter), c.code);
        EXPECT_EQ(parameterType(c.parameter).basicType(), c.code);
        EXPECT_EQ(isParameterOfBasicType(c.code, c.parameter), c.code <= Type::FLOAT4X4);
    }
}

TEST(ParameterType, OtherClassesAndEmptyPointersAreRefused) {
    expectFalse([] { parameterBasicType(Parameter<unsigned>::create(1u, "p")); });
    expectFalse([] { parameterBasicType(Parameter<std::string>::create("x", "p")); });
    expectFalse([] { parameterBasicType(ParameterPtr()); });
    // code 15 (an image type) is no parameter class
    EXPECT_FALSE(isParameterOfBasicType(15, Parameter<float>::create(1, "p")));
    EXPECT_FALSE(isParameterOfBasicType(Type::INT, Parameter<float>::create(1, "p")));
}

TEST(ValueText, TokensSplitAtSeparators) {
    EXPECT_EQ(splitValueTokens("(1.0, 2.5)\n"), (Tokens{"1.0", "2.5"}));
    EXPECT_TRUE(splitValueTokens("").empty());
    EXPECT_TRUE(splitValueTokens(" ,(\t)\n, ").empty());
    EXPECT_EQ(splitValueTokens("a(b)c"), (Tokens{"a", "b", "c"}));
    EXPECT_EQ(toBools({"true", "True", "1"}), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(textToInts("3, x, -2"), (std::vector<int>{3, 0, -2}));
    EXPECT_EQ(textToFloats("0.5 abc"), (std::vector<float>{0.5f, 0.0f}));
}

TEST(ValueText, CleanUpHelpers) {
    EXPECT_EQ(collapseWhitespace("a \t b  \n  c"), "a b\n c");
    EXPECT_EQ(trimTrailingSpace("  \n \n"), "  \n \n");
    EXPECT_EQ(trimTrailingSpace("ab \n \n"), "ab");
    EXPECT_EQ(removeLeadingBlankLines("   \n\nx\n"), "x\n");
    EXPECT_EQ(removeLeadingBlankLines("\t\nx"), "\t\nx");
}

TEST(CreateParameter, TokenCountDecidesTheWidth) {
    ParameterPtr p = createParameter({"7"}, "n", Type(Type::INT));
    ASSERT_TRUE(as<int>(p));
    EXPECT_EQ(as<int>(p)->value(), 7);
    EXPECT_EQ(as<int>(p)->defaultValue(), 7);
    EXPECT_EQ(p->name(), "n");

    auto f2 = as<float2>(createParameter({"1.5", "2"}, "v", Type(Type::FLOAT3)));
    ASSERT_TRUE(f2);
    EXPECT_EQ(f2->value(), float2(1.5f, 2.0f));

    auto m3 = as<float3x3>(createParameter(splitValueTokens("1 2 3 4 5 6 7 8 9"), "m", Type(Type::FLOAT4X4)));
    ASSERT_TRUE(m3);
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(m3->value().m[i], float(i + 1));
    EXPECT_FALSE(createParameter(splitValueTokens("1 2 3 4 5 6 7 8 9 10"), "m", Type(Type::FLOAT4X4)));

    auto b = as<bool3>(createParameter({"true", "True", "false"}, "b", Type(Type::BOOL)));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->value(), bool3(true, false, false));

    expectFalse([] { createParameter({"1", "2", "3", "4", "5"}, "n", Type(Type::INT)); });
    expectFalse([] { createParameter({"1", "2", "3", "4", "5"}, "f", Type(Type::FLOAT)); });
    expectFalse([] { createParameter({}, "b", Type(Type::BOOL2)); });
    expectFalse([] { createParameter({"1"}, "r", Type(Type::REGION)); });
    expectFalse([] { createParameter({"1"}, "i", Type(Type::IMAGE4)); });
    expectFalse([] { createFloatParameter({1.0f}, "i", Type(Type::INT)); });
    EXPECT_TRUE(as<float>(createFloatParameter({1.0f}, "f", Type(Type::FLOAT))));
    EXPECT_TRUE(as<float2x2>(createFloatParameter({1, 2, 3, 4}, "m", Type(Type::FLOAT2X2))));
}

TEST(CreateParameter, DefaultsAreZeroOfTheType) {
    auto f3 = as<float3>(createDefaultParameter("c", Type(Type::FLOAT3)));
    ASSERT_TRUE(f3);
    EXPECT_EQ(f3->value(), float3(0.0f));
    auto b2 = as<bool2>(createDefaultParameter("b", Type(Type::BOOL2)));
    ASSERT_TRUE(b2);
    EXPECT_EQ(b2->value(), bool2(false, false));
    EXPECT_TRUE(as<int4>(createDefaultParameter("i", Type(Type::INT4))));
    EXPECT_TRUE(as<float4x4>(createDefaultParameter("m", Type(Type::FLOAT4X4))));
    expectFalse([] { createDefaultParameter("r", Type(Type::REGION)); });
}
