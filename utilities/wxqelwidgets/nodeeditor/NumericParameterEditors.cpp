/*
 * Builds titled slider panels for int and float parameters and turns slider moves into parameter
 * changes. Each constructor refuses a null parameter, reads the limits and the current value,
 * creates the controls inside the static box and binds their change event last. A move runs the
 * handler, which reads the control and hands a small edit function to Give; the change is then
 * either kept by a host or written at once. Int limits pass through SliderLimits first, while
 * float limits reach the float slider as they are.
 */
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "qel_core/Exceptions.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nodeeditor/FloatSlider.h"

namespace {

// The name is read as UTF-8; bytes that are not valid UTF-8 make FromUTF8 return an empty title,
// suffix included.
wxString title(const QEL::Dravel::ParameterBase& p, const char* suffix) {
    return wxString::FromUTF8((p.name() + suffix).c_str());
}

const long kIntSliderStyle = wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS;

wxSlider* makeIntSlider(wxWindow* parent, int id, int value, int minimum, int maximum) {
    const IntSliderLimits limits = SliderLimits(minimum, maximum);
    // The clamp affects only what is shown: with limits 0 to 100, a parameter holding 150 shows
    // 100 and keeps 150 until the user moves the slider.
    wxSlider* slider = new wxSlider(parent, id, std::clamp(value, limits.minimum, limits.maximum), limits.minimum,
                                    limits.maximum, wxDefaultPosition, wxSize(200, -1), kIntSliderStyle);
    slider->Enable(limits.enabled);
    return slider;
}

// A vector component's control and the event it sends, by component type.
wxSlider* makeControl(wxWindow* parent, int id, int value, int minimum, int maximum) {
    return makeIntSlider(parent, id, value, minimum, maximum);
}
FloatSlider* makeControl(wxWindow* parent, int id, float value, float minimum, float maximum) {
    return new FloatSlider(parent, id, value, minimum, maximum);
}
// The pointer only selects the overload by its type and is never read.
const wxEventTypeTag<wxCommandEvent>& changeEventOf(wxSlider*) {
    return wxEVT_SLIDER;
}
const wxEventTypeTag<FloatSliderChangeEvent>& changeEventOf(FloatSlider*) {
    return wxEVT_FLOAT_SLIDER_CHANGE;
}

} // namespace

IntSliderLimits SliderLimits(int minimum, int maximum) {
    // A kernel may give the bounds reversed or equal; the control needs an
    // ordered, non-empty range.
    IntSliderLimits l{std::min(minimum, maximum), std::max(minimum, maximum), true};
    // A range of 5 to 5 becomes 5 to 6 and disabled. At the largest int the lower end moves down
    // instead, since raising the upper one would overflow.
    if (l.minimum == l.maximum) {
        l.enabled = false;
        if (l.maximum < std::numeric_limits<int>::max())
            ++l.maximum;
        else
            --l.minimum;
    }
    return l;
}

IntegerParameterEditor::IntegerParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<int>* p)
    : ParameterEditorBase(parent), p_Parameter(p) {
    if (p_Parameter == nullptr)
        QEL_THROW_INTERNAL("Enforce p_Parameter != NULL");
    m_pSizer_ = new wxStaticBoxSizer(wxVERTICAL, this, title(*p, " (int)"));
    IntRange range(p);
    m_pSlider_ = makeIntSlider(m_pSizer_->GetStaticBox(), ID_SLIDER, p->value(), range.minimum, range.maximum);
    m_pSizer_->Add(m_pSlider_, 0, wxLEFT, 15);
    SetSizer(m_pSizer_);
    m_pSizer_->SetSizeHints(this);
    Fit();
    // The slider is a child of the static box, not of this panel; the binding works because
    // command events rise through parent windows.
    Bind(wxEVT_SLIDER, &IntegerParameterEditor::OnSlider, this, ID_SLIDER);
}

void IntegerParameterEditor::OnSlider(wxCommandEvent& event) {
    if (p_Parameter) {
        const int value = m_pSlider_->GetValue();
        // The lambda holds the value itself, not the slider, so a host can apply the change after
        // this editor is gone.
        Give(*p_Parameter, MakeParameterChange(*p_Parameter, [value](int& v) { v = value; }));
    }
    event.Skip();
}

FloatParameterEditor::FloatParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<float>* p)
    : ParameterEditorBase(parent), p_Parameter(p) {
    if (p_Parameter == nullptr)
        QEL_THROW_INTERNAL("Enforce p_Parameter != NULL");
    m_pSizer_ = new wxStaticBoxSizer(wxVERTICAL, this, title(*p, " (float)"));
    const ParameterRange<float> range(p);
    minimum_ = range.minimum;
    maximum_ = range.maximum;
    m_pSlider_ = new FloatSlider(m_pSizer_->GetStaticBox(), ID_SLIDER, p->value(), minimum_, maximum_);
    m_pSizer_->Add(m_pSlider_, 0, wxLEFT, 15);
    SetSizer(m_pSizer_);
    m_pSizer_->SetSizeHints(this);
    Fit();
    Bind(wxEVT_FLOAT_SLIDER_CHANGE, &FloatParameterEditor::OnChange, this, ID_SLIDER);
}

void FloatParameterEditor::OnChange(FloatSliderChangeEvent& event) {
    if (p_Parameter) {
        const float value = m_pSlider_->GetValue();
        Give(*p_Parameter, MakeParameterChange(*p_Parameter, [value](float& v) { v = value; }));
    }
    event.Skip();
}

template <class V, class Range, int N>
VectorParameterEditor<V, Range, N>::VectorParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<V>* p)
    : ParameterEditorBase(parent), p_Parameter_(p) {
    if (p_Parameter_ == nullptr)
        QEL_THROW_INTERNAL("Enforce p_Parameter_ != NULL");
    const char* kind = std::is_same_v<typename V::value_type, int> ? "int" : "float";
    const std::string suffix = " (" + std::string(kind) + std::to_string(N) + ")";
    m_pSizer_ = new wxStaticBoxSizer(wxVERTICAL, this, title(*p, suffix.c_str()));
    Range range(p);
    minimum_ = range.minimum;
    maximum_ = range.maximum;
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 2);
    wxWindow* box = m_pSizer_->GetStaticBox();
    // One copy serves all components, so the sliders start from the same reading of the parameter.
    const V value = p->value();
    for (int i = 0; i < N; ++i) {
        grid->Add(new wxStaticText(box, wxID_ANY, wxString::Format("[%d]", i)));
        // The id encodes the component, which OnChange recovers by subtracting ID_FIRST: id 202 is
        // component 2.
        m_pSliders_[i] = makeControl(box, ID_FIRST + i, value[i], minimum_[i], maximum_[i]);
        grid->Add(m_pSliders_[i], 0, wxALIGN_CENTER | (i ? wxTOP : 0), i ? 5 : 0);
    }
    m_pSizer_->Add(grid);
    SetSizer(m_pSizer_);
    m_pSizer_->SetSizeHints(this);
    Fit();
    // One handler covers the whole id range, for example 200 to 202 when N is 3. Slider 0 is
    // passed only for its type.
    Bind(changeEventOf(m_pSliders_[0]), &VectorParameterEditor::OnChange, this, ID_FIRST, ID_FIRST + N - 1);
}

template <class V, class Range, int N>
void VectorParameterEditor<V, Range, N>::OnChange(ChangeEvent& event) {
    const int i = event.GetId() - ID_FIRST;
    if (p_Parameter_ == nullptr || i < 0 || i >= N) {
        event.Skip();
        return;
    }
    // this component alone: the others keep what the parameter holds when it is written
    const typename V::value_type component = m_pSliders_[i]->GetValue();
    // If the parameter holds (1, 2, 3) and slider 1 moves to 5, the write gives (1, 5, 3), even
    // when components 0 and 2 changed in the meantime.
    Give(*p_Parameter_, MakeParameterChange(*p_Parameter_, [i, component](V& v) { v[i] = component; }));
    event.Skip();
}

// The template members are defined in this file, so a vector editor declared in the header links
// only if its combination is instantiated here.
template class VectorParameterEditor<QEL::int2, Integer2Range, 2>;
template class VectorParameterEditor<QEL::int3, Integer3Range, 3>;
template class VectorParameterEditor<QEL::int4, Integer4Range, 4>;
template class VectorParameterEditor<QEL::float2, Float2Range, 2>;
template class VectorParameterEditor<QEL::float3, Float3Range, 3>;
template class VectorParameterEditor<QEL::float4, Float4Range, 4>;
