/*
 * Checks typed parameters, their ranged variant and the set that holds them. Most cases create a
 * parameter, apply an operation and then look at the value, the default and two change marks,
 * which are raised together by a real change but lowered separately. Cloning and copying between
 * parameters are checked for what they carry over and what they drop. The last cases cover the
 * text form, a proxy connector that moves an output's data into a parameter, and lookup by name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "dravel/parameters/Parameter.h"
#include "dravel/parameters/ParameterSet.h"
#include "qel_core/Vectors.h"
#include "TestNodes.h"

using namespace QEL::Dravel;

namespace {

// Lowers both marks, since lowering one leaves the other raised. Cases call this before the step
// under test so that a mark from an earlier step cannot satisfy the check.
template <class P>
void clearMarks(P& p) {
    p.setClean();
    p.setCleanNimbra();
}

std::string written(const ParameterBase& p) {
    std::ostringstream os;
    p.write(os);
    return os.str();
}

} // namespace

TEST(Parameter, FreshParameterHoldsValueAsDefaultWithoutMarks) {
    auto p = Parameter<float>::create(2.5f, "Radius", "blur radius");
    EXPECT_EQ(p->value(), 2.5f);
    EXPECT_EQ(p->defaultValue(), 2.5f);
    EXPECT_EQ(p->name(), "Radius");
    EXPECT_EQ(p->description(), "blur radius");
    EXPECT_FALSE(p->isDirty());
    EXPECT_FALSE(p->isDirtyNimbra());
}

TEST(Parameter, SetValueRaisesBothMarksOnlyOnRealChange) {
    struct Case {
        float from, to;
        bool changes;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected marks follow floating-point equality, not bit patterns: 0.0f equals -0.0f, so
    // that write is no change, while NaN differs even from itself, so writing NaN over NaN raises
    // both marks.
    const Case cases[] = {
        {1.0f, 1.0f, false},
        {1.0f, 2.0f, true},
        {0.0f, -0.0f, false},
        {nan, nan, true},
        {1.0f, nan, true},
    };
    for (const Case& c : cases) {
        auto p = Parameter<float>::create(c.from, "x");
        clearMarks(*p);
        p->setValue(c.to);
        EXPECT_EQ(p->isDirty(), c.changes) << c.from << " -> " << c.to;
        EXPECT_EQ(p->isDirtyNimbra(), c.changes) << c.from << " -> " << c.to;
    }
}

TEST(Parameter, MarksAreIndependent) {
    auto p = Parameter<int>::create(1, "n");
    p->setValue(2);
    p->setCleanNimbra();
    EXPECT_TRUE(p->isDirty());
    EXPECT_FALSE(p->isDirtyNimbra());
    // The value is already 2, so this write is no change and the lowered mark stays down.
    p->setValue(2);
    EXPECT_FALSE(p->isDirtyNimbra());
}

TEST(Parameter, VectorValuesCompareByContent) {
    auto p = Parameter<QEL::float2>::create(QEL::float2(1.0f, 2.0f), "size");
    p->setValue(QEL::float2(1.0f, 2.0f));
    EXPECT_FALSE(p->isDirty());
    p->setValue(QEL::float2(1.0f, 3.0f));
    EXPECT_TRUE(p->isDirty());

    auto list = Parameter<std::vector<int>>::create({1, 2}, "list");
    list->setValue({1, 2});
    EXPECT_FALSE(list->isDirty());
    list->setValue({1, 2, 3});
    EXPECT_TRUE(list->isDirty());
    // The default keeps its two elements although the current value now has three, so the two are
    // stored apart.
    EXPECT_EQ(list->defaultValue().size(), 2u);
}

TEST(Parameter, ResetToDefault) {
    auto p = Parameter<int>::create(3, "n");
    // The value still equals the default here, so the reset counts as no change.
    p->resetToDefaultValue();
    EXPECT_FALSE(p->isDirty());
    p->setValue(7);
    // Without this the marks left by setValue(7) would make the last check pass even if the reset
    // raised none.
    clearMarks(*p);
    p->resetToDefaultValue();
    EXPECT_EQ(p->value(), 3);
    EXPECT_TRUE(p->isDirty());
}

TEST(Parameter, CloneKeepsValueAndDefaultAndMarksOnlyWhenDifferent) {
    auto p = Parameter<int>::create(3, "n", "d");
    auto same = p->cloneParameter();
    EXPECT_FALSE(same->isDirty());
    p->setValue(9);
    // The cast checks that the clone has the full parameter type; the assertion after it ends the
    // test before a null pointer could be used.
    auto c = boost::dynamic_pointer_cast<Parameter<int>>(p->clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value(), 9);
    EXPECT_EQ(c->defaultValue(), 3);
    EXPECT_EQ(c->description(), "d");
    // A clone's mark comes from its value and default differing: 9 against 3 raises it, while the
    // earlier copy with 3 and 3 stays unmarked.
    EXPECT_TRUE(c->isDirty());
}

// Code that reads a ranged parameter cannot rely on the value lying inside the range, or on the
// minimum being below the maximum: 5 is kept in a range of 0 to 1, and a range of 2 to 1 is
// accepted.
TEST(IntervalParameter, RangeIsStoredNotEnforced) {
    auto p = IntervalParameter<float>::create(0.5f, 0.0f, 1.0f, "mix");
    p->setValue(5.0f);
    EXPECT_EQ(p->value(), 5.0f);
    auto inverted = IntervalParameter<float>::create(0.5f, 2.0f, 1.0f, "inv");
    EXPECT_EQ(inverted->minimum(), 2.0f);
    EXPECT_EQ(inverted->maximum(), 1.0f);
}

TEST(IntervalParameter, CloneKeepsRangeButCloneParameterDropsIt) {
    auto p = IntervalParameter<float>::create(0.5f, 0.0f, 1.0f, "mix");
    p->setValue(0.25f);
    auto c = boost::dynamic_pointer_cast<IntervalParameter<float>>(p->clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->minimum(), 0.0f);
    EXPECT_EQ(c->maximum(), 1.0f);
    EXPECT_EQ(c->value(), 0.25f);
    EXPECT_EQ(c->defaultValue(), 0.5f);

    auto plain = p->cloneParameter();
    // The cast gives null because cloneParameter returns a parameter without a range; the value
    // and default still come across.
    EXPECT_FALSE(boost::dynamic_pointer_cast<IntervalParameter<float>>(plain));
    EXPECT_EQ(plain->value(), 0.25f);
    EXPECT_EQ(plain->defaultValue(), 0.5f);
}

TEST(Parameter, SetValueFromParameter) {
    auto target = IntervalParameter<float>::create(0.0f, 0.0f, 1.0f, "t");
    auto plain = Parameter<float>::create(0.0f, "p");
    plain->setValue(0.7f);
    // The source has no range to copy, so the target takes 0.7 and keeps its own 0 to 1.
    target->setValueFromParameter(plain);
    EXPECT_EQ(target->value(), 0.7f); // current value, not the default
    EXPECT_EQ(target->maximum(), 1.0f);

    auto ranged = IntervalParameter<float>::create(0.2f, -5.0f, 5.0f, "r");
    clearMarks(*target);
    // A source with a range hands over both value and range, so the target's limits become -5 and
    // 5.
    target->setValueFromParameter(ranged);
    EXPECT_EQ(target->value(), 0.2f);
    EXPECT_EQ(target->minimum(), -5.0f);
    EXPECT_EQ(target->maximum(), 5.0f);

    // Copying only the range raises no mark.
    auto sameValue = IntervalParameter<float>::create(0.2f, -9.0f, 9.0f, "s");
    clearMarks(*target);
    target->setValueFromParameter(sameValue);
    EXPECT_FALSE(target->isDirty());
    EXPECT_EQ(target->minimum(), -9.0f);

    auto wrongType = Parameter<int>::create(1, "i");
    try {
        target->setValueFromParameter(wrongType);
        // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
        FAIL();
    } catch (const QEL::InternalException& e) {
        EXPECT_STREQ(e.message(), "p1");
    }
    // These are the values left by the last successful copy, which shows that a rejected source
    // changes neither value nor range.
    EXPECT_EQ(target->value(), 0.2f);
    EXPECT_EQ(target->minimum(), -9.0f);
    EXPECT_THROW(target->setValueFromParameter(boost::shared_ptr<const ParameterBase>()), QEL::InternalException);
}

enum TestEnum { ZERO,
                ONE,
                TWO };

// The form is name, space, description, space, value. An empty description therefore leaves two
// spaces in a row, as in "Radius  2.5". List elements are each followed by a space, so {ONE, TWO}
// ends in "1 2 " and an empty list ends right after the separator. Bools and enums are written as
// numbers.
TEST(Parameter, WriteForms) {
    EXPECT_EQ(written(*Parameter<float>::create(2.5f, "Radius")), "Radius  2.5");
    EXPECT_EQ(written(*Parameter<bool>::create(true, "On", "flag")), "On flag 1");
    EXPECT_EQ(written(*Parameter<bool>::create(false, "On")), "On  0");
    EXPECT_EQ(written(*Parameter<TestEnum>::create(TWO, "E")), "E  2");
    EXPECT_EQ(written(*Parameter<std::string>::create("abc", "S")), "S  abc");
    EXPECT_EQ(written(*Parameter<std::vector<TestEnum>>::create({ONE, TWO}, "L")), "L  1 2 ");
    EXPECT_EQ(written(*Parameter<std::vector<TestEnum>>::create({}, "L")), "L  ");
}

namespace {
// Counts how often it is told that one of its outputs was emptied.
struct RemovalCountingNode : Node {
    RemovalCountingNode()
        : Node("producer") {}
    // Counts first and then forwards to the base class, so the node still reacts as an ordinary
    // one would.
    void updateDataRemoved(OutputConnector* output) override {
        ++removals;
        Node::updateDataRemoved(output);
    }
    void internalProcess() override {}
    int removals = 0;
};
} // namespace

TEST(Parameter, ProxyConnectorDrivesParameter) {
    dravel_test::SourceNode unused("n");
    auto p = Parameter<int>::create(0, "Count");
    // The returned raw pointer belongs to the caller, so it goes straight into a unique_ptr.
    std::unique_ptr<InputConnector> proxy(p->createProxyConnector(&unused));
    EXPECT_EQ(proxy->name(), "Count");
    EXPECT_EQ(proxy->datatype(), p->datatype());
    EXPECT_EQ(proxy->node(), &unused);

    RemovalCountingNode producer;
    ConstOutput<int> out("o", &producer);
    ASSERT_TRUE(proxy->connect(&out));
    out.setData(boost::shared_ptr<int>(new int(42)));
    // The fetch moves data in one step: the parameter becomes 42, its mark is raised, the output
    // is left empty and the producer is told once.
    proxy->fetchData();
    EXPECT_EQ(p->value(), 42);
    EXPECT_TRUE(p->isDirty());
    EXPECT_EQ(producer.removals, 1);

    // Fetching from an empty output fails, leaves the parameter alone and
    // tells the producer nothing: no data was taken.
    try {
        proxy->fetchData();
        FAIL();
    } catch (const QEL::InternalException& e) {
        EXPECT_STREQ(e.message(), "Enforce ptr != NULL");
    }
    EXPECT_EQ(p->value(), 42);
    EXPECT_EQ(producer.removals, 1);
}

TEST(ParameterSet, InsertLookupClear) {
    ParameterSet set;
    set.insert(Parameter<int>::create(1, "a"));
    set.insert(Parameter<float>::create(2.0f, "b"));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.getParameter("b")->name(), "b");
    // An unknown name gives an empty pointer, not an exception, so callers have to test the
    // result.
    EXPECT_FALSE(set.getParameter("c"));
    set.clear();
    EXPECT_TRUE(set.empty());
}
