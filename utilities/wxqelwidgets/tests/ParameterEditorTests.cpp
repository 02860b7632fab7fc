// The parameter panel, its editors, the float slider and the number
// validator, driven through control events.
#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "GuiSupport.h"
#include "dravel/Node.h"
#include "dravel/parameters/Parameter.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nodeeditor/ClxProfileParameterEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/FloatSlider.h"
#include "utilities/wxqelwidgets/nodeeditor/MatrixBooleanParameterEditors.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"
#include "utilities/wxqelwidgets/wxNumberValidator.h"

using namespace guitest;
using QEL::Dravel::IntervalParameter;
using QEL::Dravel::Parameter;

namespace {

// A node holding whatever parameters a test gives it.
class ParameterNode : public QEL::Dravel::Node {
public:
    explicit ParameterNode(const std::string& name = "parameters")
        : Node(name) {}
    template <class P>
    P* add(boost::shared_ptr<P> p) {
        kept_.push_back(p);
        registerParameter(p.get());
        return p.get();
    }

private:
    std::vector<boost::shared_ptr<QEL::Dravel::ParameterBase>> kept_;
};

void moveSlider(wxSlider* slider, int position) {
    slider->SetValue(position);
    wxCommandEvent e(wxEVT_SLIDER, slider->GetId());
    e.SetInt(position);
    e.SetEventObject(slider);
    slider->GetEventHandler()->ProcessEvent(e);
}

// A key typed into a text control: the validator sees it first.
void typeKey(wxTextCtrl* text, int key) {
    wxKeyEvent e(wxEVT_CHAR);
    e.m_keyCode = key;
    e.m_uniChar = key;
    e.SetEventObject(text);
    text->GetEventHandler()->ProcessEvent(e);
}

void replaceText(wxTextCtrl* text, const char* value) {
    text->ChangeValue(value);
    text->SetInsertionPointEnd();
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override { editor = new NodeEditor(frame.frame); }
    std::vector<wxWindow*> shown() const {
        std::vector<wxWindow*> w;
        for (wxSizerItem* item : editor->Sizer()->GetChildren())
            w.push_back(item->GetWindow());
        return w;
    }
    TestFrame frame;
    NodeEditor* editor = nullptr;
    ParameterNode node;
};

TEST_F(PanelTest, SingleBooleansComeFirstThenParameterOrder) {
    node.add(Parameter<float>::create(0.5f, "gain"));
    node.add(Parameter<bool>::create(true, "invert"));
    node.add(Parameter<QEL::int2>::create(QEL::int2(1, 2), "offset"));
    node.add(Parameter<QEL::bool2>::create(QEL::bool2(true, false), "mask"));
    node.add(Parameter<bool>::create(false, "clip"));
    node.add(Parameter<std::string>::create("text", "unsupported"));
    editor->SetNode(&node);
    const std::vector<wxWindow*> w = shown();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(static_cast<BooleanParameterEditor*>(w[0])->CheckBox()->GetLabel(), "invert");
    EXPECT_EQ(static_cast<BooleanParameterEditor*>(w[1])->CheckBox()->GetLabel(), "clip");
    EXPECT_NE(dynamic_cast<FloatParameterEditor*>(w[2]), nullptr);
    EXPECT_NE(dynamic_cast<Integer2ParameterEditor*>(w[3]), nullptr);
    EXPECT_NE(dynamic_cast<Boolean2ParameterEditor*>(w[4]), nullptr);
    editor->SetNode(nullptr);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(editor->GetChildren().empty());
    EXPECT_EQ(editor->GetViewStart(), wxPoint(0, 0));
}

TEST_F(PanelTest, IntervalParametersGetThePlainEditorKind) {
    node.add(IntervalParameter<float>::create(0.5f, -1.0f, 3.0f, "ranged"));
    node.add(IntervalParameter<QEL::float3>::create(QEL::float3(1, 0.5f, 9), QEL::float3(0, 0, 0),
                                                    QEL::float3(10, 1, 255), "colour"));
    editor->SetNode(&node);
    ASSERT_EQ(shown().size(), 2u);
    auto* f = dynamic_cast<FloatParameterEditor*>(shown()[0]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Minimum(), -1.0f);
    EXPECT_EQ(f->Maximum(), 3.0f);
    auto* v = dynamic_cast<Float3ParameterEditor*>(shown()[1]);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Maximum().z, 255.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v->Slider(i)->GetId(), 200 + i);
}

// A factory whose second editor fails: the panel is left empty.
class FailingFactory : public ParameterEditorFactory {
public:
    ParameterEditorBase* CreateEditor(wxWindow* parent, QEL::Dravel::ParameterBase* p) override {
        if (++made == 2)
            throw QEL::InternalException(__FILE__, __LINE__, "Out of Memory");
        return ParameterEditorFactory::CreateEditor(parent, p);
    }
    int made = 0;
};

TEST_F(PanelTest, AnEditorThatFailsLeavesNoHalfBuiltPanel) {
    node.add(Parameter<float>::create(0.5f, "a"));
    node.add(Parameter<float>::create(0.5f, "b"));
    node.add(Parameter<float>::create(0.5f, "c"));
    editor->SetNode(&node);
    ASSERT_EQ(shown().size(), 3u);
    ParameterEditorFactory::Install(new FailingFactory());
    EXPECT_THROW(editor->SetNode(&node), QEL::InternalException);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(editor->GetChildren().empty());
    ParameterEditorFactory::Destroy();
}

class SingleEditorTest : public ::testing::Test {
protected:
    TestFrame frame;
};

TEST_F(SingleEditorTest, IntegerEditorWritesAndAnnounces) {
    auto p = Parameter<int>::create(40, "count");
    auto* e = new IntegerParameterEditor(frame.frame, p.get());
    EXPECT_EQ(e->Slider()->GetMin(), 0);
    EXPECT_EQ(e->Slider()->GetMax(), 100);
    EXPECT_EQ(e->Slider()->GetValue(), 40);
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    moveSlider(e->Slider(), 41);
    EXPECT_EQ(p->value(), 41);
    ASSERT_EQ(changes.count, 1);
    EXPECT_EQ(changes.last->GetId(), e->GetId());
    moveSlider(e->Slider(), 41); // the same position again still announces
    EXPECT_EQ(changes.count, 2);
    auto ranged = IntervalParameter<int>::create(0, -10, 10, "r");
    auto* r = new IntegerParameterEditor(frame.frame, ranged.get());
    EXPECT_EQ(r->Slider()->GetMin(), -10);
    EXPECT_EQ(r->Slider()->GetMax(), 10);
}

TEST_F(SingleEditorTest, VectorEditorKeepsTheOtherComponents) {
    auto p = Parameter<QEL::int2>::create(QEL::int2(150, 20), "pair");
    auto* e = new Integer2ParameterEditor(frame.frame, p.get());
    EXPECT_EQ(e->Slider(0)->GetValue(), 100);
    moveSlider(e->Slider(1), 30);
    EXPECT_EQ(p->value().x, 150);
    EXPECT_EQ(p->value().y, 30);
}

// The six vector editors share one construction: each component gets its own
// control, id and limits, and moving one control writes only its component.
template <class Editor>
class VectorEditorTest : public ::testing::Test {
protected:
    TestFrame frame;
};
using VectorEditors = ::testing::Types<Integer2ParameterEditor, Integer3ParameterEditor, Integer4ParameterEditor,
                                       Float2ParameterEditor, Float3ParameterEditor, Float4ParameterEditor>;
TYPED_TEST_SUITE(VectorEditorTest, VectorEditors);

void moveToMaximum(wxSlider* slider) {
    moveSlider(slider, slider->GetMax());
}
void moveToMaximum(FloatSlider* slider) {
    moveSlider(slider->Slider(), slider->Slider()->GetMax());
}

TYPED_TEST(VectorEditorTest, EachControlEditsItsOwnComponent) {
    using V = std::decay_t<decltype(std::declval<TypeParam>().Minimum())>;
    constexpr int n = V::size();
    V lo, hi, start;
    for (int i = 0; i < n; ++i) {
        lo[i] = -10 * (i + 1);
        hi[i] = 10 * (i + 1);
        start[i] = i + 1;
    }
    auto p = IntervalParameter<V>::create(start, lo, hi, "v");
    auto* e = new TypeParam(this->frame.frame, p.get());
    auto* box = dynamic_cast<wxStaticBoxSizer*>(e->GetSizer());
    ASSERT_NE(box, nullptr);
    const std::string kind = std::is_same_v<typename V::value_type, int> ? "int" : "float";
    EXPECT_EQ(box->GetStaticBox()->GetLabel(), "v (" + kind + std::to_string(n) + ")");
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(e->Slider(i)->GetId(), 200 + i);
        EXPECT_EQ(e->Minimum()[i], lo[i]);
        EXPECT_EQ(e->Maximum()[i], hi[i]);
        EXPECT_EQ(e->Slider(i)->GetValue(), start[i]);
    }
    EventCounter<ParameterChangeEvent> changes(this->frame.frame, wxEVT_PARAMETER_CHANGE);
    for (int i = 0; i < n; ++i) {
        moveToMaximum(e->Slider(i));
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(p->value()[j], j <= i ? hi[j] : start[j], 1e-4) << "after moving " << i;
        EXPECT_EQ(changes.count, i + 1);
        ASSERT_NE(changes.last, nullptr);
        EXPECT_EQ(changes.last->GetId(), e->GetId());
    }
    EXPECT_THROW(TypeParam(this->frame.frame, nullptr), QEL::InternalException);
}

// Bounds from a kernel that are equal or reversed neither divide by zero nor
// trip the toolkit's checks (the test main turns those into failures).
TEST_F(SingleEditorTest, EqualAndReversedBoundsAreShownSafely) {
    auto same = IntervalParameter<int>::create(5, 5, 5, "same");
    auto* s = new IntegerParameterEditor(frame.frame, same.get());
    EXPECT_FALSE(s->Slider()->IsEnabled());
    EXPECT_EQ(s->Slider()->GetValue(), 5);
    auto reversed = IntervalParameter<int>::create(3, 10, -10, "reversed");
    auto* r = new IntegerParameterEditor(frame.frame, reversed.get());
    EXPECT_EQ(r->Slider()->GetMin(), -10);
    EXPECT_EQ(r->Slider()->GetValue(), 3);
    auto fsame = IntervalParameter<float>::create(0.5f, 0.5f, 0.5f, "fsame");
    auto* fs = new FloatParameterEditor(frame.frame, fsame.get());
    EXPECT_EQ(fs->Slider()->Slider()->GetValue(), 100);
    auto freversed = IntervalParameter<float>::create(0.25f, 1.0f, 0.0f, "freversed");
    auto* fr = new FloatParameterEditor(frame.frame, freversed.get());
    EXPECT_EQ(fr->Slider()->Slider()->GetValue(), 25);
}

TEST_F(SingleEditorTest, FloatEditorTitleAndSlider) {
    auto p = Parameter<float>::create(0.25f, "gain");
    auto* e = new FloatParameterEditor(frame.frame, p.get());
    wxStaticBoxSizer* box = dynamic_cast<wxStaticBoxSizer*>(e->GetSizer());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetStaticBox()->GetLabel(), "gain (float)");
    EXPECT_EQ(e->Slider()->GetId(), 300);
    EXPECT_EQ(e->Slider()->Slider()->GetValue(), 25);
    EXPECT_EQ(e->Slider()->Text()->GetValue(), "0.25");
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    moveSlider(e->Slider()->Slider(), 37);
    EXPECT_EQ(e->Slider()->Text()->GetValue(), "0.37");
    EXPECT_FLOAT_EQ(p->value(), 0.37f);
    EXPECT_EQ(changes.count, 1);
}

// Typing into the slider's box is not clamped key by key: in 10..100 the
// user can type 50; an out-of-range number is clamped when committed.
TEST_F(SingleEditorTest, FloatSliderClampsOnCommitNotWhileTyping) {
    auto p = IntervalParameter<float>::create(20.0f, 10.0f, 100.0f, "level");
    auto* e = new FloatParameterEditor(frame.frame, p.get());
    wxTextCtrl* box = e->Slider()->Text();
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    replaceText(box, "");
    typeKey(box, '5');
    EXPECT_EQ(box->GetValue(), "5");
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(p->value(), 20.0f);
    typeKey(box, '0');
    EXPECT_EQ(box->GetValue(), "50");
    EXPECT_EQ(p->value(), 50.0f);
    EXPECT_EQ(changes.count, 1);
    typeKey(box, '0');
    EXPECT_EQ(box->GetValue(), "500");
    EXPECT_EQ(p->value(), 50.0f);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, box->GetId());
    enter.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(box->GetValue(), "100");
    EXPECT_EQ(p->value(), 100.0f);
    EXPECT_EQ(e->Slider()->Slider()->GetValue(), 100);
    EXPECT_EQ(changes.count, 2);
}

TEST_F(SingleEditorTest, NonNumericTextKeepsThePreviousValue) {
    auto p = Parameter<float>::create(0.5f, "gain");
    auto* e = new FloatParameterEditor(frame.frame, p.get());
    wxTextCtrl* box = e->Slider()->Text();
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    replaceText(box, "");
    typeKey(box, '-');
    EXPECT_EQ(box->GetValue(), "-");
    EXPECT_EQ(p->value(), 0.5f);
    EXPECT_EQ(e->Slider()->GetValue(), 0.5f);
    EXPECT_EQ(changes.count, 0);
    replaceText(box, "");
    typeKey(box, '0');
    typeKey(box, '.');
    typeKey(box, '5');
    EXPECT_EQ(box->GetValue(), "0.5");
    EXPECT_EQ(changes.count, 3);
}

TEST_F(SingleEditorTest, MatrixFieldsShowAndEditOneElement) {
    QEL::float2x2 m;
    m(0, 0) = 1;
    m(1, 0) = 0.5f;
    m(1, 1) = 2;
    auto p = Parameter<QEL::float2x2>::create(m, "M");
    auto* e = new Float2x2ParameterEditor(frame.frame, p.get());
    EXPECT_EQ(e->Field(0, 0)->GetValue(), "1");
    EXPECT_EQ(e->Field(0, 1)->GetValue(), "0");
    EXPECT_EQ(e->Field(1, 0)->GetValue(), "0.5");
    EXPECT_EQ(e->Field(1, 1)->GetValue(), "2");
    EXPECT_EQ(e->Field(1, 1)->GetId(), 203);

    auto q = Parameter<QEL::float3x3>::create(QEL::float3x3::identity(), "Q");
    auto* f = new Float3x3ParameterEditor(frame.frame, q.get());
    wxTextCtrl* field = f->Field(1, 2);
    EXPECT_EQ(field->GetId(), 205);
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    replaceText(field, "");
    typeKey(field, '2');
    typeKey(field, '.');
    typeKey(field, '5');
    EXPECT_EQ(q->value()(1, 2), 2.5f);
    EXPECT_EQ(q->value()(1, 1), 1.0f);
    EXPECT_EQ(changes.count, 3);
    replaceText(field, "");
    typeKey(field, '-'); // not a number yet: the element keeps its value
    EXPECT_EQ(q->value()(1, 2), 2.5f);
}

TEST_F(SingleEditorTest, BooleanEditors) {
    auto p = Parameter<QEL::bool3>::create(QEL::bool3(true, false, true), "flags");
    auto* e = new Boolean3ParameterEditor(frame.frame, p.get());
    EXPECT_TRUE(e->CheckBox(0)->GetValue());
    EXPECT_FALSE(e->CheckBox(1)->GetValue());
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    e->CheckBox(1)->SetValue(true);
    wxCommandEvent click(wxEVT_CHECKBOX, 501);
    click.SetInt(1);
    click.SetEventObject(e->CheckBox(1));
    e->CheckBox(1)->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(p->value().y);
    EXPECT_TRUE(p->value().x && p->value().z);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(e->ValueType(), typeid(QEL::bool3));
    EXPECT_THROW(Boolean2ParameterEditor(frame.frame, nullptr), QEL::InternalException);
}

// The profile list: 36 unique codes and names in a read-only combo box, the
// description of the parameter's profile beneath; a selection stores the
// code in the node's parameter, shows its description and announces.
TEST_F(PanelTest, ProfileEditorListsTheProfilesAndTheSelectionReachesTheNode) {
    const auto table = ClxProfileParameterEditor::ProfileTable();
    ASSERT_EQ(table.size(), 36u);
    std::set<CLX_ProfileCode> codes;
    std::set<std::string> names;
    for (const ClxProfileEntry& e : table) {
        codes.insert(e.code);
        names.insert(e.name);
        EXPECT_FALSE(e.description.empty()) << e.name;
    }
    EXPECT_EQ(codes.size(), 36u);
    EXPECT_EQ(names.size(), 36u);
    EXPECT_EQ(table[1].code, 0x73524742u); // 'sRGB', the second row
    EXPECT_EQ(table[3].code, 0x41533938u); // 'AS98'
    EXPECT_EQ(table[35].name, "- System Proofer");

    auto* profile = node.add(Parameter<CLX_ProfileCode>::create(0x73524742u, "dstProfile"));
    node.add(Parameter<CLX_ProfileCode>::create(0x7a7a7a7au, "srcProfile")); // a code not in the list
    editor->SetNode(&node);
    ASSERT_EQ(shown().size(), 2u);
    auto* e = dynamic_cast<ClxProfileParameterEditor*>(shown()[0]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ValueType(), typeid(CLX_ProfileCode));
    auto* box = dynamic_cast<wxStaticBoxSizer*>(e->GetSizer());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetStaticBox()->GetLabel(), "dstProfile"); // no type suffix
    EXPECT_EQ(e->ComboBox()->GetId(), 203);
    EXPECT_EQ(e->DescriptionBox()->GetId(), 204);
    EXPECT_EQ(e->ComboBox()->GetCount(), 36u);
    EXPECT_EQ(e->ComboBox()->GetString(3), wxString::FromUTF8(table[3].name.c_str()));
    EXPECT_EQ(e->ComboBox()->GetValue(), "sRGB");
    EXPECT_EQ(e->DescriptionBox()->GetValue(), wxString::FromUTF8(table[1].description.c_str()));
    EXPECT_FALSE(e->DescriptionBox()->IsEditable());
    auto* unknown = dynamic_cast<ClxProfileParameterEditor*>(shown()[1]);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->ComboBox()->GetValue(), "");
    EXPECT_EQ(unknown->DescriptionBox()->GetValue(), "");

    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    auto select = [&](int index) {
        e->ComboBox()->SetSelection(index);
        wxCommandEvent pick(wxEVT_COMMAND_COMBOBOX_SELECTED, 203);
        pick.SetInt(index);
        pick.SetEventObject(e->ComboBox());
        e->ComboBox()->GetEventHandler()->ProcessEvent(pick);
    };
    select(3);
    EXPECT_EQ(profile->value(), 0x41533938u);
    EXPECT_EQ(e->DescriptionBox()->GetValue(), wxString::FromUTF8(table[3].description.c_str()));
    ASSERT_EQ(changes.count, 1);
    EXPECT_EQ(changes.last->GetId(), e->GetId());
    select(18); // "- Lab D50"
    EXPECT_EQ(profile->value(), table[18].code);
    EXPECT_EQ(changes.count, 2);
    EXPECT_THROW(ClxProfileParameterEditor(frame.frame, nullptr), QEL::InternalException);
}

// While the panel's host keeps the changes (its node is in use), each kind
// of editor gives the change itself, by the parameter's name and what it does
// to the value: the control shows it, the node is not written, nothing is
// announced. Applied later to a node of that name built anew, each change
// reaches the new node's parameter, its new editor shows it and announces it
// (two components of one vector both, each keeping the other); a node of
// another name, or none, takes none of them.
TEST_F(PanelTest, KeptChangesOfEveryEditorKindGoToTheNodeBuiltAnew) {
    const auto build = [](ParameterNode& n) {
        n.add(IntervalParameter<int>::create(1, 1, 10, "count"));
        n.add(Parameter<float>::create(0.25f, "gain"));
        n.add(IntervalParameter<QEL::int2>::create(QEL::int2(1, 2), QEL::int2(0, 0), QEL::int2(10, 10), "offset"));
        n.add(Parameter<QEL::float3>::create(QEL::float3(0, 0, 0), "colour"));
        n.add(Parameter<QEL::float2x2>::create(QEL::float2x2(), "m"));
        n.add(Parameter<bool>::create(false, "invert"));
        n.add(Parameter<QEL::bool3>::create(QEL::bool3(false, false, false), "flags"));
        n.add(Parameter<CLX_ProfileCode>::create(0x73524742u, "profile")); // sRGB
    };
    // the editor of a parameter of the node shown: the panel's children come
    // in the order of its parameters, every one of which has an editor here
    // (none found fails the test rather than crash it)
    const auto find = [this](const std::string& name) -> ParameterEditorBase* {
        const auto& parameters = editor->GetNode()->parameters();
        const wxWindowList& children = editor->GetChildren();
        for (std::size_t i = 0; i < parameters.size() && i < children.size(); ++i)
            if (parameters[i]->name() == name)
                if (auto* e = dynamic_cast<ParameterEditorBase*>(children[i]))
                    return e;
        throw std::runtime_error("the panel shows no editor of " + name);
    };
    build(node);
    editor->SetNode(&node);
    std::vector<ParameterChange> kept;
    editor->SetChangeKeeper([&](const ParameterChange& c) {
        kept.push_back(c);
        return true;
    });
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    moveSlider(static_cast<IntegerParameterEditor*>(find("count"))->Slider(), 2);
    moveSlider(static_cast<FloatParameterEditor*>(find("gain"))->Slider()->Slider(), 37);
    auto* offset = static_cast<Integer2ParameterEditor*>(find("offset"));
    moveSlider(offset->Slider(0), 7);
    moveSlider(offset->Slider(1), 9);
    moveSlider(static_cast<Float3ParameterEditor*>(find("colour"))->Slider(2)->Slider(), 50);
    wxTextCtrl* field = static_cast<Float2x2ParameterEditor*>(find("m"))->Field(1, 0);
    replaceText(field, "");
    typeKey(field, '3');
    const auto click = [](wxCheckBox* box) {
        box->SetValue(true);
        wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
        e.SetInt(1);
        e.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(e);
    };
    click(static_cast<BooleanParameterEditor*>(find("invert"))->CheckBox());
    click(static_cast<Boolean3ParameterEditor*>(find("flags"))->CheckBox(2));
    wxComboBox* combo = static_cast<ClxProfileParameterEditor*>(find("profile"))->ComboBox();
    combo->SetSelection(3);
    wxCommandEvent pick(wxEVT_COMMAND_COMBOBOX_SELECTED, combo->GetId());
    pick.SetEventObject(combo);
    combo->GetEventHandler()->ProcessEvent(pick);

    ASSERT_EQ(kept.size(), 9u);
    EXPECT_EQ(changes.count, 0);
    for (const ParameterChange& c : kept)
        EXPECT_EQ(c.node, "parameters") << c.parameter;
    // the node as it was
    EXPECT_EQ(static_cast<Parameter<int>*>(node.parameter("count"))->value(), 1);
    EXPECT_EQ(static_cast<Parameter<QEL::int2>*>(node.parameter("offset"))->value(), QEL::int2(1, 2));
    EXPECT_FALSE(static_cast<Parameter<bool>*>(node.parameter("invert"))->value());
    EXPECT_EQ(static_cast<Parameter<CLX_ProfileCode>*>(node.parameter("profile"))->value(), 0x73524742u);

    // the node built anew: its editors show what it holds, then the changes,
    // the node no longer in use (a change an editor gave now would be written
    // and announced)
    ParameterNode again;
    build(again);
    editor->SetNode(&again);
    editor->SetChangeKeeper(nullptr);
    EXPECT_EQ(static_cast<IntegerParameterEditor*>(find("count"))->Slider()->GetValue(), 1);
    for (const ParameterChange& c : kept)
        EXPECT_TRUE(editor->Apply(c)) << c.parameter;
    EXPECT_EQ(changes.count, 9);
    EXPECT_EQ(static_cast<Parameter<int>*>(again.parameter("count"))->value(), 2);
    EXPECT_EQ(static_cast<IntegerParameterEditor*>(find("count"))->Slider()->GetValue(), 2);
    EXPECT_FLOAT_EQ(static_cast<Parameter<float>*>(again.parameter("gain"))->value(), 0.37f);
    FloatSlider* gain = static_cast<FloatParameterEditor*>(find("gain"))->Slider();
    EXPECT_EQ(gain->Slider()->GetValue(), 37);
    EXPECT_EQ(gain->Text()->GetValue(), "0.37");
    EXPECT_EQ(static_cast<Parameter<QEL::int2>*>(again.parameter("offset"))->value(), QEL::int2(7, 9));
    offset = static_cast<Integer2ParameterEditor*>(find("offset"));
    EXPECT_EQ(offset->Slider(0)->GetValue(), 7);
    EXPECT_EQ(offset->Slider(1)->GetValue(), 9);
    EXPECT_FLOAT_EQ(static_cast<Parameter<QEL::float3>*>(again.parameter("colour"))->value().z, 0.5f);
    EXPECT_EQ(static_cast<Float3ParameterEditor*>(find("colour"))->Slider(2)->Text()->GetValue(), "0.5");
    EXPECT_EQ(static_cast<Parameter<QEL::float2x2>*>(again.parameter("m"))->value()(1, 0), 3.0f);
    EXPECT_EQ(static_cast<Float2x2ParameterEditor*>(find("m"))->Field(1, 0)->GetValue(), "3");
    EXPECT_TRUE(static_cast<Parameter<bool>*>(again.parameter("invert"))->value());
    EXPECT_TRUE(static_cast<BooleanParameterEditor*>(find("invert"))->CheckBox()->GetValue());
    EXPECT_EQ(static_cast<Parameter<QEL::bool3>*>(again.parameter("flags"))->value(), QEL::bool3(false, false, true));
    EXPECT_TRUE(static_cast<Boolean3ParameterEditor*>(find("flags"))->CheckBox(2)->GetValue());
    const auto table = ClxProfileParameterEditor::ProfileTable();
    EXPECT_EQ(static_cast<Parameter<CLX_ProfileCode>*>(again.parameter("profile"))->value(), table[3].code);
    auto* profile = static_cast<ClxProfileParameterEditor*>(find("profile"));
    EXPECT_EQ(profile->ComboBox()->GetValue(), wxString::FromUTF8(table[3].name.c_str()));
    EXPECT_EQ(profile->DescriptionBox()->GetValue(), wxString::FromUTF8(table[3].description.c_str()));
    EXPECT_EQ(changes.count, 9) << "showing a value gave a change";

    // a change applied while the editor that gave it stands: that editor
    // shows it already and stays (the user's control keeps its focus)
    editor->SetChangeKeeper([&](const ParameterChange& c) {
        kept.assign(1, c);
        return true;
    });
    auto* count = dynamic_cast<IntegerParameterEditor*>(find("count"));
    ASSERT_NE(count, nullptr);
    moveSlider(count->Slider(), 3);
    editor->SetChangeKeeper(nullptr);
    EXPECT_EQ(static_cast<Parameter<int>*>(again.parameter("count"))->value(), 2);
    EXPECT_TRUE(editor->Apply(kept[0]));
    EXPECT_EQ(static_cast<Parameter<int>*>(again.parameter("count"))->value(), 3);
    // built again, the editor would be gone: nothing of it is read then
    ASSERT_EQ(find("count"), count) << "the editor that gave the change was built again";
    EXPECT_EQ(count->Slider()->GetValue(), 3);
    EXPECT_EQ(changes.count, 10);

    // another node, or none: the changes find nothing to go to
    ParameterNode other("other");
    build(other);
    editor->SetNode(&other);
    EXPECT_FALSE(editor->Apply(kept[0]));
    EXPECT_EQ(static_cast<Parameter<int>*>(other.parameter("count"))->value(), 1);
    editor->SetNode(nullptr);
    EXPECT_FALSE(editor->Apply(kept[0]));
    EXPECT_EQ(changes.count, 10);
}

// The host keeps changes while it renders a frame, and it renders the frame
// a change asks for inside that change's announcement, answering the user
// meanwhile: the user's next edit of the same control comes from inside the
// announcement of the last. It is kept for after the frame like any other,
// never turned away, and goes to the node once applied (float text, float
// slider, matrix field).
TEST_F(PanelTest, AChangeGivenInsideTheAnnouncementOfTheLastIsKept) {
    node.add(IntervalParameter<float>::create(0.25f, 0.0f, 1.0f, "gain"));
    auto* m = node.add(Parameter<QEL::float2x2>::create(QEL::float2x2(), "m"));
    editor->SetNode(&node);
    const auto shownEditor = [this](std::size_t i) -> ParameterEditorBase* {
        const std::vector<wxWindow*> w = shown();
        if (i >= w.size()) throw std::runtime_error("the panel shows too few editors");
        return dynamic_cast<ParameterEditorBase*>(w[i]);
    };
    auto* gainEditor = dynamic_cast<FloatParameterEditor*>(shownEditor(0));
    auto* matrixEditor = dynamic_cast<Float2x2ParameterEditor*>(shownEditor(1));
    ASSERT_NE(gainEditor, nullptr);
    ASSERT_NE(matrixEditor, nullptr);
    FloatSlider* gain = gainEditor->Slider();
    wxTextCtrl* field = matrixEditor->Field(0, 1);
    const auto gainValue = [this] { return static_cast<Parameter<float>*>(node.parameter("gain"))->value(); };
    const auto fieldValue = [m] { return m->value()(0, 1); };

    struct Row {
        const char* name;
        std::function<void()> first, next; // what the user does, then does next
        std::function<float()> value; // the parameter as the node holds it
        float afterFirst, afterNext;
    };
    const Row rows[] = {
        {"float text", [&] { replaceText(gain->Text(), "0.4"); typeKey(gain->Text(), '5'); },
         [&] { typeKey(gain->Text(), '1'); }, gainValue, 0.45f, 0.451f},
        {"float slider", [&] { moveSlider(gain->Slider(), 30); }, [&] { moveSlider(gain->Slider(), 60); }, gainValue,
         0.3f, 0.6f},
        {"matrix field", [&] { replaceText(field, ""); typeKey(field, '2'); }, [&] { typeKey(field, '5'); },
         fieldValue, 2.0f, 25.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool rendering = false;
        int announced = 0;
        std::vector<ParameterChange> kept;
        editor->SetChangeKeeper([&](const ParameterChange& c) {
            if (!rendering) return false;
            kept.push_back(c);
            return true;
        });
        // the host: the first announcement renders a frame, in which the
        // user edits the control again
        struct Host {
            std::function<void()> renders;
            void on(ParameterChangeEvent& e) {
                e.Skip();
                renders();
            }
        } host{[&] {
            if (++announced > 1) return;
            rendering = true;
            row.next();
            rendering = false;
        }};
        frame.frame->Bind(wxEVT_PARAMETER_CHANGE, &Host::on, &host);
        row.first();
        frame.frame->Unbind(wxEVT_PARAMETER_CHANGE, &Host::on, &host);
        EXPECT_EQ(announced, 1);
        EXPECT_FLOAT_EQ(row.value(), row.afterFirst) << "the first change was not written";
        EXPECT_EQ(kept.size(), 1u) << "the edit given inside the announcement was not kept";
        editor->SetChangeKeeper(nullptr);
        if (kept.empty()) continue;
        EXPECT_TRUE(editor->Apply(kept[0]));
        EXPECT_FLOAT_EQ(row.value(), row.afterNext);
    }
}

// A kept change that lands on a node built anew whose parameter has narrower
// limits is clamped as that parameter's control clamps it (the limits in
// order, the defaults for a parameter without any): node and control agree.
// Only the component the change wrote is clamped.
TEST_F(PanelTest, AKeptChangePastTheNewLimitsIsClampedAsItsControlWouldBe) {
    using QEL::float3;
    using QEL::int2;
    node.add(IntervalParameter<int>::create(0, 0, 20, "n"));
    node.add(IntervalParameter<float>::create(0.0f, 0.0f, 10.0f, "gain"));
    node.add(IntervalParameter<int2>::create(int2(0, 0), int2(0, 0), int2(20, 20), "offset"));
    node.add(IntervalParameter<float3>::create(float3(0, 0, 0), float3(0, 0, 0), float3(10, 10, 10), "colour"));
    node.add(IntervalParameter<int>::create(0, 0, 20, "within"));
    editor->SetNode(&node);
    std::vector<ParameterChange> kept;
    editor->SetChangeKeeper([&](const ParameterChange& c) {
        kept.push_back(c);
        return true;
    });
    const std::vector<wxWindow*> w = shown();
    ASSERT_EQ(w.size(), 5u);
    moveSlider(static_cast<IntegerParameterEditor*>(w[0])->Slider(), 11);
    moveSlider(static_cast<FloatParameterEditor*>(w[1])->Slider()->Slider(), 75); // 7.5
    moveSlider(static_cast<Integer2ParameterEditor*>(w[2])->Slider(1), 15);
    moveSlider(static_cast<Float3ParameterEditor*>(w[3])->Slider(2)->Slider(), 50); // 5
    moveSlider(static_cast<IntegerParameterEditor*>(w[4])->Slider(), 3);
    ASSERT_EQ(kept.size(), 5u);

    // the kernel run again with narrower limits: one reversed, one gone, and
    // a first component of `offset` outside its limits that no change touched
    ParameterNode again;
    auto* n = again.add(IntervalParameter<int>::create(0, 0, 5, "n"));
    auto* gain = again.add(Parameter<float>::create(0.0f, "gain"));
    auto* offset = again.add(IntervalParameter<int2>::create(int2(9, 0), int2(0, 0), int2(5, 5), "offset"));
    auto* colour =
        again.add(IntervalParameter<float3>::create(float3(0, 0, 0), float3(4, 4, 4), float3(2, 2, 2), "colour"));
    auto* within = again.add(IntervalParameter<int>::create(0, 0, 5, "within"));
    editor->SetNode(&again);
    editor->SetChangeKeeper(nullptr);
    for (const ParameterChange& c : kept)
        EXPECT_TRUE(editor->Apply(c)) << c.parameter;
    EXPECT_EQ(n->value(), 5);
    EXPECT_EQ(gain->value(), 1.0f);
    EXPECT_EQ(offset->value(), int2(9, 5));
    EXPECT_EQ(colour->value(), float3(0, 0, 4));
    EXPECT_EQ(within->value(), 3);
    // the controls built for the node show what it holds
    const std::vector<wxWindow*> now = shown();
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(static_cast<IntegerParameterEditor*>(now[0])->Slider()->GetValue(), 5);
    EXPECT_EQ(static_cast<FloatParameterEditor*>(now[1])->Slider()->Text()->GetValue(), "1");
    EXPECT_EQ(static_cast<Integer2ParameterEditor*>(now[2])->Slider(1)->GetValue(), 5);
    EXPECT_EQ(static_cast<Float3ParameterEditor*>(now[3])->Slider(2)->Text()->GetValue(), "4");
    EXPECT_EQ(static_cast<IntegerParameterEditor*>(now[4])->Slider()->GetValue(), 3);
}

// A kept change that finds no parameter to go to says why: its filter is
// gone (no node, or a node of another name, is shown), the node has no
// parameter of that name, the parameter was renamed (a name the node did not
// have, of the change's type, where it stood), or the parameter of that name
// holds another type. Nothing is written or announced then.
TEST_F(PanelTest, AKeptChangeThatFindsNoParameterSaysWhy) {
    using Reason = ParameterChangeDrop::Reason;
    node.add(Parameter<int>::create(0, "a"));
    node.add(Parameter<int>::create(0, "count"));
    node.add(Parameter<int>::create(0, "b"));
    editor->SetNode(&node);
    std::vector<ParameterChange> kept;
    editor->SetChangeKeeper([&](const ParameterChange& c) {
        kept.push_back(c);
        return true;
    });
    moveSlider(static_cast<IntegerParameterEditor*>(shown().at(1))->Slider(), 7);
    ASSERT_EQ(kept.size(), 1u);
    editor->SetChangeKeeper(nullptr);

    struct Row {
        const char* name;
        std::function<void(ParameterNode&)> build; // the node shown then ("" no node)
        const char* nodeName;
        Reason reason;
        const char* newName;
    };
    const auto ints = [](std::vector<const char*> names) {
        return [names](ParameterNode& n) {
            for (const char* name : names) n.add(Parameter<int>::create(0, name));
        };
    };
    const Row rows[] = {
        {"no node", nullptr, "", Reason::FilterGone, ""},
        {"another node", ints({"a", "count", "b"}), "other", Reason::FilterGone, ""},
        {"renamed", ints({"a", "amount", "b"}), "parameters", Reason::Renamed, "amount"},
        // where it stood stands a parameter the node had: it is gone, not renamed
        {"removed, another added", ints({"a", "b", "c"}), "parameters", Reason::ParameterGone, ""},
        {"removed with all after it", ints({"a"}), "parameters", Reason::ParameterGone, ""},
        {"renamed to another type",
         [](ParameterNode& n) {
             n.add(Parameter<int>::create(0, "a"));
             n.add(Parameter<float>::create(0, "amount"));
         },
         "parameters", Reason::ParameterGone, ""},
        {"retyped",
         [](ParameterNode& n) {
             n.add(Parameter<int>::create(0, "a"));
             n.add(Parameter<float>::create(0, "count"));
         },
         "parameters", Reason::OtherType, ""},
    };
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParameterNode shownNode(row.nodeName);
        if (row.build) row.build(shownNode);
        editor->SetNode(row.build ? &shownNode : nullptr);
        ParameterChangeDrop drop;
        drop.reason = row.reason == Reason::FilterGone ? Reason::OtherType : Reason::FilterGone;
        EXPECT_FALSE(editor->Apply(kept[0], &drop));
        EXPECT_EQ(int(drop.reason), int(row.reason));
        EXPECT_EQ(drop.newName, row.newName);
        for (const QEL::Dravel::ParameterBase* p : shownNode.parameters())
            if (auto* i = dynamic_cast<const Parameter<int>*>(p)) {
                EXPECT_EQ(i->value(), 0) << p->name();
            }
        editor->SetNode(nullptr);
    }
    EXPECT_EQ(changes.count, 0);
}

// An editor built on the base by a host of its own, inside a panel of its
// own, gives its changes up the same way: the parameter panel keeps them
// while its host renders, as it keeps those of its direct children.
namespace {

class NestingEditor : public ParameterEditorBase {
public:
    NestingEditor(wxWindow* parent, Parameter<float>* p)
        : ParameterEditorBase(parent) {
        auto* inner = new wxPanel(this);
        nested = new FloatParameterEditor(inner, p);
    }
    FloatParameterEditor* nested;
};

class NestingFactory : public ParameterEditorFactory {
public:
    ParameterEditorBase* CreateEditor(wxWindow* parent, QEL::Dravel::ParameterBase* p) override {
        if (auto* f = dynamic_cast<Parameter<float>*>(p))
            return new NestingEditor(parent, f);
        return ParameterEditorFactory::CreateEditor(parent, p);
    }
};

} // namespace

TEST_F(PanelTest, AnEditorNestedDeeperInThePanelIsKeptLikeTheOthers) {
    auto* gain = node.add(Parameter<float>::create(0.25f, "gain"));
    ParameterEditorFactory::Install(new NestingFactory());
    editor->SetNode(&node);
    ASSERT_EQ(shown().size(), 1u);
    auto* outer = dynamic_cast<NestingEditor*>(shown()[0]);
    ASSERT_NE(outer, nullptr);
    std::vector<ParameterChange> kept;
    editor->SetChangeKeeper([&](const ParameterChange& c) {
        kept.push_back(c);
        return true;
    });
    EventCounter<ParameterChangeEvent> changes(frame.frame, wxEVT_PARAMETER_CHANGE);
    moveSlider(outer->nested->Slider()->Slider(), 40);
    EXPECT_EQ(gain->value(), 0.25f) << "written while the host keeps the changes";
    EXPECT_EQ(changes.count, 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].node, "parameters");
    editor->SetChangeKeeper(nullptr);
    EXPECT_TRUE(editor->Apply(kept[0]));
    EXPECT_FLOAT_EQ(gain->value(), 0.4f);
    EXPECT_EQ(changes.count, 1);
    ParameterEditorFactory::Destroy();
}

// The panel builds each editor once and lays the editors out once, however
// many there are: every layout places every editor again, so a panel laid
// out at each step of its build costs the window that many rounds.
namespace {

class PlacedEditor : public ParameterEditorBase {
public:
    explicit PlacedEditor(wxWindow* parent)
        : ParameterEditorBase(parent) {
        SetMinSize(wxSize(120, 24));
    }
    int placed = 0; // since it was built

protected:
    void DoSetSize(int x, int y, int width, int height, int flags) override {
        ++placed;
        ParameterEditorBase::DoSetSize(x, y, width, height, flags);
    }
};

class PlacedFactory : public ParameterEditorFactory {
public:
    ParameterEditorBase* CreateEditor(wxWindow* parent, QEL::Dravel::ParameterBase*) override {
        made.push_back(new PlacedEditor(parent));
        return made.back();
    }
    std::vector<PlacedEditor*> made;
};

} // namespace

TEST_F(PanelTest, EachEditorIsBuiltOnceAndLaidOutOnce) {
    const int n = 60;
    for (int i = 0; i < n; ++i)
        node.add(Parameter<float>::create(0.5f, "p" + std::to_string(i)));
    auto* factory = new PlacedFactory();
    ParameterEditorFactory::Install(factory);
    frame.frame->Show();
    Pump(5);
    for (const char* round : {"first node", "the node again"}) {
        SCOPED_TRACE(round);
        factory->made.clear();
        editor->SetNode(&node);
        ASSERT_EQ(factory->made.size(), std::size_t(n)) << "editors built";
        int placedOnce = 0;
        for (const PlacedEditor* e : factory->made)
            placedOnce += e->placed == 1;
        EXPECT_EQ(placedOnce, n) << "the first editor was placed " << factory->made[0]->placed << " times";
        EXPECT_EQ(shown().size(), std::size_t(n));
        EXPECT_EQ(editor->GetViewStart(), wxPoint(0, 0));
        EXPECT_TRUE(editor->GetAutoLayout());
        EXPECT_TRUE(editor->IsShown());
    }
    // the last editor lies below the first, within the panel's virtual size
    EXPECT_GT(factory->made.back()->GetPosition().y, factory->made.front()->GetPosition().y);
    EXPECT_GE(editor->GetVirtualSize().y, factory->made.back()->GetRect().GetBottom());
    ParameterEditorFactory::Destroy();
}

class ValidatorTest : public ::testing::Test {
protected:
    wxTextCtrl* field(const char* style, long flags, const char* value, wxString* target = nullptr) {
        auto* t = new wxTextCtrl(frame.frame, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, 0,
                                 wxNumberValidator(style, flags, target));
        t->SetInsertionPointEnd();
        return t;
    }
    TestFrame frame;
};

TEST_F(ValidatorTest, TolerantTypingDropsWhatTheStyleHasNoPlaceFor) {
    ModalCatcher modal;
    wxTextCtrl* t = field("[#].'.'#", 50, "1");
    typeKey(t, '-');
    EXPECT_EQ(t->GetValue(), "1");
    typeKey(t, 'x');
    EXPECT_EQ(t->GetValue(), "1");
    typeKey(t, '.');
    EXPECT_EQ(t->GetValue(), "1.");
    EXPECT_TRUE(modal.messages.empty());
    // the selection is not replaced: typing inserts at the caret
    t->ChangeValue("12");
    t->SetSelection(0, 2);
    const long at = t->GetInsertionPoint();
    typeKey(t, '5');
    EXPECT_EQ(t->GetValue(), wxString("12").insert(at, "5"));
}

TEST_F(ValidatorTest, StrictTypingRefusesWithAMessageBox) {
    ModalCatcher modal;
    wxTextCtrl* t = field("00", 16 | 32, "5");
    typeKey(t, 'x');
    EXPECT_EQ(t->GetValue(), "5");
    ASSERT_EQ(modal.captions.size(), 1u);
    EXPECT_EQ(modal.captions[0], "Validation conflict");
    EXPECT_EQ(modal.messages[0], "Error in input string");
}

TEST_F(ValidatorTest, ValidateChecksTheRange) {
    ModalCatcher modal;
    wxTextCtrl* t = field("-[#].'.'#", 1, "");
    auto* v = static_cast<wxNumberValidator*>(t->GetValidator());
    EXPECT_TRUE(v->Validate(frame.frame)); // empty text, no bounds
    v->SetMin("1");
    v->SetMax("10");
    t->ChangeValue("12");
    EXPECT_FALSE(v->Validate(frame.frame));
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0], "Value is greater than: 10");
    t->ChangeValue("10");
    EXPECT_TRUE(v->Validate(frame.frame));
}

// The style writes a point, so the bounds read the same when the host's
// locale has a decimal comma.
TEST_F(ValidatorTest, RangeIsCheckedTheSameUnderADecimalComma) {
    ModalCatcher modal;
    wxTextCtrl* t = field("-[#].'.'#", 1, "");
    auto* v = static_cast<wxNumberValidator*>(t->GetValidator());
    v->SetMin("0.5");
    v->SetMax("1.5");
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        FAIL() << "the comma locale de_DE.UTF-8 is missing (built under LOCPATH from the package locales)";
    }
    bool valid[3];
    const char* values[3] = {"1.25", "1.75", "0.25"};
    for (int i = 0; i < 3; ++i) {
        t->ChangeValue(values[i]);
        valid[i] = v->Validate(frame.frame);
    }
    std::locale::global(std::locale::classic());
    EXPECT_TRUE(valid[0]);
    EXPECT_FALSE(valid[1]);
    EXPECT_FALSE(valid[2]);
    EXPECT_EQ(modal.messages, (std::vector<std::string>{"Value is greater than: 1.5", "Value is less than: 0.5"}));
}

// A text that does not read in the style is a failed transfer.
TEST_F(ValidatorTest, TransferFromWindowReportsAFailedParse) {
    wxString target = "7";
    wxTextCtrl* t = field("-[#].'.'#", 128 | 4 | 8, "0012.50", &target);
    auto* v = static_cast<wxNumberValidator*>(t->GetValidator());
    EXPECT_TRUE(v->TransferFromWindow());
    EXPECT_EQ(target, "12.5");
    t->ChangeValue("1x2");
    EXPECT_FALSE(v->TransferFromWindow());
    EXPECT_EQ(target, "12.5");
    target = "-3.25";
    EXPECT_TRUE(v->TransferToWindow());
    EXPECT_EQ(t->GetValue(), "-3.25");
}

} // namespace
