// Editors of int and float parameters, scalars and vectors of 2 to 4
// components: a titled box with one slider (int) or float slider per component.
#pragma once

#include <array>
#include <string>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Vectors.h"
#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

class wxSlider;
class wxStaticBoxSizer;
class wxCommandEvent;
class FloatSlider;
class FloatSliderChangeEvent;

class IntegerParameterEditor : public ParameterEditorBase {
public:
    enum { ID_SLIDER = 400 };
    IntegerParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<int>* p_Parameter);
    wxSlider* Slider() const { return m_pSlider_; }

private:
    void OnSlider(wxCommandEvent& event);
    QEL::Dravel::Parameter<int>* p_Parameter;
    wxSlider* m_pSlider_ = nullptr;
    wxStaticBoxSizer* m_pSizer_ = nullptr;
};

class FloatParameterEditor : public ParameterEditorBase {
public:
    enum { ID_SLIDER = 300 };
    FloatParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<float>* p_Parameter);
    FloatSlider* Slider() const { return m_pSlider_; }
    float Minimum() const { return minimum_; }
    float Maximum() const { return maximum_; }

private:
    void OnChange(FloatSliderChangeEvent& event);
    QEL::Dravel::Parameter<float>* p_Parameter;
    FloatSlider* m_pSlider_ = nullptr;
    wxStaticBoxSizer* m_pSizer_ = nullptr;
    float minimum_ = 0;
    float maximum_ = 1;
};

// The control of one vector component: a plain slider for an int, a float
// slider for a float, with the event each sends on a change.
template <class E>
struct ComponentControl;
template <>
struct ComponentControl<int> {
    using Control = wxSlider;
    using Event = wxCommandEvent;
};
template <>
struct ComponentControl<float> {
    using Control = FloatSlider;
    using Event = FloatSliderChangeEvent;
};

// Vectors of N components, one control per component, ids 200 to 200 + N - 1,
// titled with the parameter's name and its type (" (int2)", " (float3)").
template <class V, class Range, int N>
class VectorParameterEditor : public ParameterEditorBase {
    using Control = typename ComponentControl<typename V::value_type>::Control;
    using ChangeEvent = typename ComponentControl<typename V::value_type>::Event;

public:
    enum { ID_FIRST = 200 };
    VectorParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<V>* p);
    Control* Slider(int i) const { return m_pSliders_[i]; }
    const V& Minimum() const { return minimum_; }
    const V& Maximum() const { return maximum_; }

private:
    void OnChange(ChangeEvent& event);
    QEL::Dravel::Parameter<V>* p_Parameter_;
    V minimum_;
    V maximum_;
    std::array<Control*, N> m_pSliders_{};
    wxStaticBoxSizer* m_pSizer_ = nullptr;
};

class Integer2ParameterEditor : public VectorParameterEditor<QEL::int2, Integer2Range, 2> {
public:
    using VectorParameterEditor::VectorParameterEditor;
};
class Integer3ParameterEditor : public VectorParameterEditor<QEL::int3, Integer3Range, 3> {
public:
    using VectorParameterEditor::VectorParameterEditor;
};
class Integer4ParameterEditor : public VectorParameterEditor<QEL::int4, Integer4Range, 4> {
public:
    using VectorParameterEditor::VectorParameterEditor;
};
class Float2ParameterEditor : public VectorParameterEditor<QEL::float2, Float2Range, 2> {
public:
    using VectorParameterEditor::VectorParameterEditor;
};
class Float3ParameterEditor : public VectorParameterEditor<QEL::float3, Float3Range, 3> {
public:
    using VectorParameterEditor::VectorParameterEditor;
};
class Float4ParameterEditor : public VectorParameterEditor<QEL::float4, Float4Range, 4> {
public:
    using VectorParameterEditor::VectorParameterEditor;
};

// The slider limits an int range becomes: in order, and never empty (a
// single value gives a disabled slider).
struct IntSliderLimits {
    int minimum;
    int maximum;
    bool enabled;
};
IntSliderLimits SliderLimits(int minimum, int maximum);
