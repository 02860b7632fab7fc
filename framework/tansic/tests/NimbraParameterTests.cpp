// Node parameters made from compiled kernel parameters, and metadata entries
// as typed data-flow parameters.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "dravel/parameters/Parameter.h"
#include "tansic/NimbraParameter.h"

using namespace QEL;
using namespace QEL::Tansic;
using TansicTest::compile;
using TansicTest::describeValue;

namespace {

// Wraps one parameter declaration in a minimal kernel, compiles it and turns the resulting
// parameter record into a node parameter, so the tests cover the path from source text to typed
// value. The kernel body never uses the parameter, which must still be listed in the interface.
boost::shared_ptr<Dravel::ParameterBase> fromKernel(const char* decl, const char* name) {
    std::string text = std::string("<languageVersion : 1.0;>\nkernel K { output pixel1 dst; ") + decl +
                       "\nvoid evaluatePixel() { dst = 0.0; } }";
    boost::shared_ptr<Kernel> k = compile(text);
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    EXPECT_TRUE(k->isValid()) << TansicTest::diagnostics(k->errorsAndWarnings());
    const ParameterInfo& p = k->kernelInterface().parameterMap().at(name);
    // Runs on every call of this helper, so initialize has to tolerate being repeated.
    NimbraParameter::initialize();
    // Without annotations the empty text asks for a zero value. With annotations the interval
    // constructor is called, but it may still return a plain parameter when the bounds are
    // incomplete or the type has no ranges.
    return p.metadata().empty() ? NimbraParameter::constructParameter(name, p.type(), "")
                                : NimbraParameter::constructIntervalParameter(name, p.type(), p.metadata());
}

// Follows declarations through fromKernel and checks which class of parameter results. For float,
// float3 and int, having both bounds gives an interval parameter; the table further down holds the
// cases that stay plain.
TEST(NimbraParameter, FromKernelParameters) {
    // float with range: an interval parameter with default, range and description
    auto p = fromKernel("parameter float radius < minValue : 0.5; maxValue : 10.0; defaultValue : 2.0; description : \"r\"; >;", "radius");
    auto ranged = boost::dynamic_pointer_cast<Dravel::IntervalParameter<float>>(p);
    // The cast yields an empty pointer for any other parameter class, so the test must stop here
    // before the values are read.
    ASSERT_TRUE(ranged);
    EXPECT_EQ("radius", ranged->name());
    EXPECT_EQ("r", ranged->description());
    EXPECT_EQ(2.0f, ranged->value());
    EXPECT_EQ(2.0f, ranged->defaultValue());
    EXPECT_EQ(0.5f, ranged->minimum());
    EXPECT_EQ(10.0f, ranged->maximum());

    // float3 with range, int with range
    EXPECT_TRUE(boost::dynamic_pointer_cast<Dravel::IntervalParameter<float3>>(
        fromKernel("parameter float3 c < minValue : float3(0.0); maxValue : float3(1.0); >;", "c")));
    auto count = boost::dynamic_pointer_cast<Dravel::IntervalParameter<int>>(
        fromKernel("parameter int n < minValue : -5; maxValue : 5; >;", "n"));
    ASSERT_TRUE(count);
    EXPECT_EQ(0, count->value()); // no default: zero
    EXPECT_EQ(-5, count->minimum());

    // only a default, or a type without ranges: a plain parameter of the type
    struct Case {
        const char* decl;
        const char* name;
        // The text describeValue gives for the parameter, which covers type and value in one
        // comparison: "int2(3, 4)" would not match a float2 holding the same numbers.
        const char* value;
    } cases[] = {
        {"parameter float g < defaultValue : 0.25; >;", "g", "0.25"},
        {"parameter float g < minValue : 0.0; >;", "g", "0.0"},
        {"parameter bool on < defaultValue : true; >;", "on", "true"},
        {"parameter bool off;", "off", "false"},
        {"parameter int2 size < defaultValue : int2(3, 4); minValue : int2(0); maxValue : int2(9); >;", "size", "int2(3, 4)"},
        {"parameter bool3 mask;", "mask", "bool3(false, false, false)"},
        {"parameter float4 tint < defaultValue : float4(1.0, 0.5, 0.25, 1.0); >;", "tint", "float4(1.0, 0.5, 0.25, 1.0)"},
        {"parameter float2x2 m < defaultValue : float2x2(1.0, 2.0, 3.0, 4.0); >;", "m", "float2x2(1.0, 2.0, 3.0, 4.0)"},
        {"parameter float3x3 id;", "id", "float3x3(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decl);
        auto q = fromKernel(c.decl, c.name);
        ASSERT_TRUE(q);
        EXPECT_EQ(c.name, q->name());
        EXPECT_EQ(c.value, describeValue(q));
        // This matters for the two float rows named g: a default alone, or a minimum without a
        // maximum, is not enough to make an interval. The lone minimum does not supply a value
        // either, so that row reads 0.0.
        EXPECT_FALSE(boost::dynamic_pointer_cast<Dravel::IntervalParameter<float>>(q));
    }

    // arrays: one list parameter, every element the default
    auto curve = boost::dynamic_pointer_cast<Dravel::Parameter<std::vector<float>>>(
        fromKernel("parameter float curve[3] < defaultValue : 0.5; >;", "curve"));
    ASSERT_TRUE(curve);
    // The single default 0.5 is repeated for the declared length, giving 0.5, 0.5, 0.5 in one
    // parameter rather than three.
    EXPECT_EQ(std::vector<float>(3, 0.5f), curve->value());
}

// Calls the constructors directly, without a kernel, to pin down which default texts are accepted.
// A refusal is an empty handle, not an exception, so callers have to test the result.
TEST(NimbraParameter, FromDefaultText) {
    // Spaces, tabs and newlines around the numbers are skipped; the comma is what separates them.
    auto p = NimbraParameter::constructParameter("c", Type(Type::FLOAT2), " 1.0,\t2.5\n");
    EXPECT_EQ("float2(1.0, 2.5)", describeValue(p));
    EXPECT_EQ("7", describeValue(NimbraParameter::constructParameter("n", Type(Type::INT), "7")));
    EXPECT_EQ("bool2(true, false)", describeValue(NimbraParameter::constructParameter("b", Type(Type::BOOL2), "true, false")));
    EXPECT_EQ("0.0", describeValue(NimbraParameter::constructParameter("z", Type(Type::FLOAT), "")));
    // Text of nothing but white space counts as empty and gives zeros instead of being refused.
    EXPECT_EQ("int2(0, 0)", describeValue(NimbraParameter::constructParameter("z", Type(Type::INT2), " \n")));
    // the one form of value texts, as graph documents write them: numbers
    // read whole and in range, comma-separated; anything else is refused
    struct Text {
        Type::BasicType type;
        const char* text;
        // The accepted text and the description can differ: "-2.5e3" is read as a number and
        // described as "-2500.0".
        const char* value; // "<null>": refused
    } texts[] = {
        {Type::FLOAT2X2, "1.0, 2.0, 3.0, 4.0", "float2x2(1.0, 2.0, 3.0, 4.0)"},
        {Type::FLOAT2, "(1.0, 2.5)", "<null>"},
        {Type::FLOAT2, "1.0 2.5", "<null>"},
        {Type::FLOAT2, "1.0,, 2.5", "<null>"},
        {Type::FLOAT, "1", "<null>"},
        {Type::BOOL2, "true True", "<null>"},
        {Type::BOOL2, "true, True", "<null>"},
        {Type::FLOAT, "-2.5e3", "-2500.0"},
        {Type::INT, "-2147483648", "-2147483648"},
        {Type::FLOAT2, "1.5x 2", "<null>"},
        {Type::FLOAT, "abc", "<null>"},
        {Type::FLOAT, "1e39", "<null>"},
        {Type::FLOAT, "nan", "<null>"},
        {Type::INT, "2147483648", "<null>"},
        {Type::INT, "1.5", "<null>"},
        {Type::INT3, "1 2 three", "<null>"},
        {Type::FLOAT2X2, "1 0 0 x", "<null>"},
    };
    // The limits are tight: -2147483648 is the smallest 32-bit int and passes, while 2147483648 is
    // one above the largest and is refused, as is 1e39, beyond a float's maximum of about 3.4e38.
    // Number forms are not converted either: "1" is no float and "1.5" no int.
    for (const Text& t : texts)
        EXPECT_EQ(t.value, describeValue(NimbraParameter::constructParameter("p", Type(t.type), t.text))) << t.text;
    // a count that does not fit, and types without node parameters, give an empty handle
    EXPECT_FALSE(NimbraParameter::constructParameter("c", Type(Type::FLOAT3), "1.0 2.0"));
    // Empty text means zeros for numeric and bool types, so the empty handle here comes from the
    // type, not from the text.
    EXPECT_FALSE(NimbraParameter::constructParameter("r", Type(Type::REGION), ""));
    EXPECT_FALSE(NimbraParameter::constructParameter("i", Type(Type::IMAGE4), ""));
    // an annotation of another type than the parameter is refused
    ParserMetadataList wrong{ParserMetadataEntry(Dravel::Parameter<int>::create(1, "defaultValue"))};
    // The int 1 is not converted to 1.0; the type of an annotation has to match that of the
    // parameter exactly.
    EXPECT_FALSE(NimbraParameter::constructIntervalParameter("f", Type(Type::FLOAT), wrong));
    // the typedefs name the value types the compound filters look for
    EXPECT_TRUE(boost::dynamic_pointer_cast<Dravel::Parameter<NimbraParameter::TypeINT>>(
        NimbraParameter::constructParameter("d", Type(Type::INT), "1")));
    // The cast succeeds only if the typedef is the very type the parameter was created with, so
    // changing either side alone breaks code that looks parameters up by these names.
    EXPECT_TRUE(boost::dynamic_pointer_cast<Dravel::Parameter<NimbraParameter::TypeFLOAT4>>(
        NimbraParameter::constructParameter("d", Type(Type::FLOAT4), "")));
}

// Compiles a kernel with annotations of different kinds and checks that each literal decides the
// type of its parameter: 8 becomes an int, -0.5 a float and the quoted text a string.
TEST(NimbraParameter, MetadataEntriesAreTypedParametersNamedAfterTheKey) {
    boost::shared_ptr<Kernel> k = compile(R"(<languageVersion : 1.0;>
kernel M < namespace : "Ternio"; version : 8; clientID : "tn.x"; ratio : -0.5; on : true; at : float2(1.0, 2.0); >
{ output pixel4 dst; void evaluatePixel() { dst = float4(0.0); } })");
    const ParserMetadataList& md = k->kernelInterface().kernelMetadata();
    // The entries keep the order of the source, which the indexes below depend on: md[1] is
    // version, md[3] ratio, md[4] on and md[5] at.
    ASSERT_EQ(6u, md.size());
    EXPECT_EQ("namespace", md[0].parameter()->name());
    EXPECT_TRUE(boost::dynamic_pointer_cast<Dravel::Parameter<std::string>>(md[0].parameter()));
    EXPECT_EQ(8, boost::dynamic_pointer_cast<Dravel::Parameter<int>>(md[1].parameter())->value());
    EXPECT_EQ(-0.5f, boost::dynamic_pointer_cast<Dravel::Parameter<float>>(md[3].parameter())->value());
    EXPECT_TRUE(boost::dynamic_pointer_cast<Dravel::Parameter<bool>>(md[4].parameter())->value());
    EXPECT_EQ("float2(1.0, 2.0)", describeValue(md[5].parameter()));
    // copies share the parameter
    ParserMetadataEntry copy = md[2];
    EXPECT_EQ(copy.parameter().get(), md[2].parameter().get());
}

} // namespace
