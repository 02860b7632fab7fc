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

// Vectors of N int components on plain sliders, ids 200 to 200 + N - 1.
template <class V, class Range, int N>
class IntegerVectorEditor : public ParameterEditorBase {
public:
    IntegerVectorEditor(wxWindow* parent, QEL::Dravel::Parameter<V>* p, const char* suffix);
    wxSlider* Slider(int i) const { return m_pSliders_[i]; }
    const V& Minimum() const { return minimum_; }
    const V& Maximum() const { return maximum_; }

private:
    void OnSlider(wxCommandEvent& event);
    QEL::Dravel::Parameter<V>* p_Parameter_;
    V minimum_;
    V maximum_;
    std::array<wxSlider*, N> m_pSliders_{};
    wxStaticBoxSizer* m_pSizer_ = nullptr;
};

// Vectors of N float components on float sliders, ids 200 to 200 + N - 1.
template <class V, class Range, int N>
class FloatVectorEditor : public ParameterEditorBase {
public:
    FloatVectorEditor(wxWindow* parent, QEL::Dravel::Parameter<V>* p, const char* suffix);
    FloatSlider* Slider(int i) const { return m_pSliders_[i]; }
    const V& Minimum() const { return minimum_; }
    const V& Maximum() const { return maximum_; }

private:
    void OnChange(FloatSliderChangeEvent& event);
    QEL::Dravel::Parameter<V>* p_Parameter_;
    V minimum_;
    V maximum_;
    std::array<FloatSlider*, N> m_pSliders_{};
    wxStaticBoxSizer* m_pSizer_ = nullptr;
};

class Integer2ParameterEditor : public IntegerVectorEditor<QEL::int2, Integer2Range, 2> {
public:
    Integer2ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::int2>* p)
        : IntegerVectorEditor(parent, p, " (int2)") {}
};
class Integer3ParameterEditor : public IntegerVectorEditor<QEL::int3, Integer3Range, 3> {
public:
    Integer3ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::int3>* p)
        : IntegerVectorEditor(parent, p, " (int3)") {}
};
class Integer4ParameterEditor : public IntegerVectorEditor<QEL::int4, Integer4Range, 4> {
public:
    Integer4ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::int4>* p)
        : IntegerVectorEditor(parent, p, " (int4)") {}
};
class Float2ParameterEditor : public FloatVectorEditor<QEL::float2, Float2Range, 2> {
public:
    Float2ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::float2>* p)
        : FloatVectorEditor(parent, p, " (float2)") {}
};
class Float3ParameterEditor : public FloatVectorEditor<QEL::float3, Float3Range, 3> {
public:
    Float3ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::float3>* p)
        : FloatVectorEditor(parent, p, " (float3)") {}
};
class Float4ParameterEditor : public FloatVectorEditor<QEL::float4, Float4Range, 4> {
public:
    Float4ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::float4>* p)
        : FloatVectorEditor(parent, p, " (float4)") {}
};

// The slider limits an int range becomes: in order, and never empty (a
// single value gives a disabled slider).
struct IntSliderLimits {
    int minimum;
    int maximum;
    bool enabled;
};
IntSliderLimits SliderLimits(int minimum, int maximum);
