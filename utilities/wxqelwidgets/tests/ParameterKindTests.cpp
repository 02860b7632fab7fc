// The editor factory picks the editor of a parameter's value type, and the
// range of a numeric editor comes from an interval parameter or the defaults.
#include <gtest/gtest.h>

#include <functional>

#include "GuiSupport.h"
#include "dravel/parameters/Parameter.h"
#include "utilities/wxqelwidgets/nodeeditor/ClxProfileParameterEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/MatrixBooleanParameterEditors.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"

using namespace guitest;
using QEL::Dravel::IntervalParameter;
using QEL::Dravel::Parameter;
using QEL::Dravel::ParameterBase;

namespace {

// Builds parameters of many value types and checks two things made from them: the editor that the
// factory returns and the bounds that a range object holds. The editor test passes the raw
// parameter pointer and a parent frame to the factory singleton, then tests the dynamic type of
// the result with this helper. A null editor makes the cast give null, so the helper answers false
// and the case fails without a crash. The range test needs no window, as it builds ranges straight
// from parameters and compares their minimum and maximum.
template <class Editor>
bool is(ParameterEditorBase* e) {
    return dynamic_cast<Editor*>(e) != nullptr;
}

TEST(EditorFactory, EveryValueTypeGetsItsEditor) {
    TestFrame frame;
    // The shared pointer keeps the parameter alive while its editor exists, since the factory is
    // given only a raw pointer. The int2 interval row expects the same editor as the plain int2
    // row, so the value type decides and not the parameter class.
    struct Case {
        boost::shared_ptr<ParameterBase> parameter;
        std::function<bool(ParameterEditorBase*)> expected;
    } cases[] = {
        {Parameter<bool>::create(true, "p"), is<BooleanParameterEditor>},
        {Parameter<QEL::bool2>::create(QEL::bool2(), "p"), is<Boolean2ParameterEditor>},
        {Parameter<QEL::bool3>::create(QEL::bool3(), "p"), is<Boolean3ParameterEditor>},
        {Parameter<QEL::bool4>::create(QEL::bool4(), "p"), is<Boolean4ParameterEditor>},
        {Parameter<int>::create(1, "p"), is<IntegerParameterEditor>},
        {Parameter<QEL::int2>::create(QEL::int2(), "p"), is<Integer2ParameterEditor>},
        {Parameter<QEL::int3>::create(QEL::int3(), "p"), is<Integer3ParameterEditor>},
        {Parameter<QEL::int4>::create(QEL::int4(), "p"), is<Integer4ParameterEditor>},
        {Parameter<float>::create(1, "p"), is<FloatParameterEditor>},
        {Parameter<QEL::float2>::create(QEL::float2(), "p"), is<Float2ParameterEditor>},
        {Parameter<QEL::float3>::create(QEL::float3(), "p"), is<Float3ParameterEditor>},
        {Parameter<QEL::float4>::create(QEL::float4(), "p"), is<Float4ParameterEditor>},
        {Parameter<QEL::float2x2>::create(QEL::float2x2(), "p"), is<Float2x2ParameterEditor>},
        {Parameter<QEL::float3x3>::create(QEL::float3x3(), "p"), is<Float3x3ParameterEditor>},
        {Parameter<QEL::float4x4>::create(QEL::float4x4(), "p"), is<Float4x4ParameterEditor>},
        {IntervalParameter<QEL::int2>::create(QEL::int2(), QEL::int2(), QEL::int2(1), "p"), is<Integer2ParameterEditor>},
        {Parameter<CLX_ProfileCode>::create(CLX_ProfileCode(1), "p"), is<ClxProfileParameterEditor>},
    };
    for (const Case& c : cases) {
        // All rows share one expectation, so the type name in the trace tells which row failed.
        SCOPED_TRACE(c.parameter->datatype().name());
        ParameterEditorBase* e = ParameterEditorFactory::Instance()->CreateEditor(frame.frame, c.parameter.get());
        EXPECT_TRUE(c.expected(e));
        // EXPECT_TRUE doesn't stop the loop, so a missing editor still gets here as null. Windows
        // are released with Destroy rather than delete.
        if (e)
            e->Destroy();
    }
    // value types without an editor, and no parameter at all
    const boost::shared_ptr<ParameterBase> none[] = {
        Parameter<unsigned short>::create(1, "p"),
        Parameter<std::string>::create("x", "p"),
        Parameter<std::vector<float>>::create(std::vector<float>(3), "p"),
        boost::shared_ptr<ParameterBase>(),
    };
    for (const auto& p : none)
        EXPECT_EQ(ParameterEditorFactory::Instance()->CreateEditor(frame.frame, p.get()), nullptr);
    // Drops the singleton only after the last Instance call of this test.
    ParameterEditorFactory::Destroy();
}

TEST(ParameterRange, IntervalBoundsOrTheDefaultsOfTheValueType) {
    auto plainInt = Parameter<int>::create(5, "n");
    IntRange ints(plainInt.get());
    EXPECT_EQ(ints.minimum, 0);
    EXPECT_EQ(ints.maximum, 100);
    auto plainFloat = Parameter<QEL::float3>::create(QEL::float3(), "c");
    Float3Range floats(plainFloat.get());
    EXPECT_EQ(floats.minimum, QEL::float3(0.0f));
    EXPECT_EQ(floats.maximum, QEL::float3(1.0f));
    // The temporary parameter is gone after this statement, so the range must hold its own bounds
    // for the next check to be valid.
    Integer4Range int4s(Parameter<QEL::int4>::create(QEL::int4(), "v").get());
    EXPECT_EQ(int4s.maximum, QEL::int4(100));
    // bounds are taken as they are, reversed ones too
    auto reversed = IntervalParameter<QEL::float2>::create(QEL::float2(), QEL::float2(3, 1), QEL::float2(-1, 2), "r");
    // Only the first component is reversed, 3 down to -1, while the second runs from 1 to 2;
    // neither is swapped.
    Float2Range given(reversed.get());
    EXPECT_EQ(given.minimum, QEL::float2(3, 1));
    EXPECT_EQ(given.maximum, QEL::float2(-1, 2));
    // an interval parameter of another value type keeps the defaults
    auto other = IntervalParameter<int>::create(0, -5, 5, "o");
    // The int bounds -5 and 5 are not converted to float, so the result is 0 to 1.
    ParameterRange<float> mismatch(other.get());
    EXPECT_EQ(mismatch.minimum, 0.0f);
    EXPECT_EQ(mismatch.maximum, 1.0f);
}

} // namespace
