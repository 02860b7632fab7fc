// Editors of matrix parameters (a grid of number fields) and of bool
// parameters (one check box per component).
#pragma once

#include <array>
#include <typeinfo>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"
#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

// Shows matrix and bool parameters as panels of controls, each panel tied at construction to one
// typed parameter. Two templates hold the shared work, one for N by N matrices and one for bool
// vectors, and thin subclasses fix the size and the suffix text. The parameter type in each
// subclass constructor also steers the factory in NodeEditor.cpp, which picks the first editor
// that can be constructed from a pointer to the parameter's class.
class wxTextCtrl;
class wxCheckBox;
class wxStaticBoxSizer;
class wxBoxSizer;
class wxCommandEvent;

template <int N>
class MatrixParameterEditor : public ParameterEditorBase {
public:
    typedef QEL::FloatMatrix<N> Matrix;
    MatrixParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<Matrix>* p, const char* suffix);
    // Fields are stored row by row: with N = 3, row 1 and column 2 give index 5. Nothing checks
    // the bounds, so both arguments must lie in 0 to N - 1.
    wxTextCtrl* Field(int row, int column) const { return m_pFields_[N * row + column]; }

private:
    void OnText(wxCommandEvent& event);
    QEL::Dravel::Parameter<Matrix>* p_Parameter_;
    std::array<wxTextCtrl*, N * N> m_pFields_{};
    wxStaticBoxSizer* m_pSizer_ = nullptr;
    bool busy_ = false;
};

class Float2x2ParameterEditor : public MatrixParameterEditor<2> {
public:
    Float2x2ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::float2x2>* p)
        : MatrixParameterEditor(parent, p, " (float2x2)") {}
};
class Float3x3ParameterEditor : public MatrixParameterEditor<3> {
public:
    Float3x3ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::float3x3>* p)
        : MatrixParameterEditor(parent, p, " (float3x3)") {}
};
class Float4x4ParameterEditor : public MatrixParameterEditor<4> {
public:
    Float4x4ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::float4x4>* p)
        : MatrixParameterEditor(parent, p, " (float4x4)") {}
};

// NodeEditor::SetNode finds this class by dynamic_cast to place it above the other editors; a
// class derived from it would move up there too. The bool vector editors have another base and so
// stay below.
class BooleanParameterEditor : public ParameterEditorBase {
public:
    enum { ID_CHECK = 500 };
    BooleanParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<bool>* p_Parameter);
    virtual const std::type_info& ValueType() const { return typeid(bool); }
    wxCheckBox* CheckBox() const { return m_pCheck_; }

private:
    void OnCheck(wxCommandEvent& event);
    QEL::Dravel::Parameter<bool>* p_Parameter;
    wxCheckBox* m_pCheck_ = nullptr;
    wxBoxSizer* m_pSizer_ = nullptr;
};

template <class V, int N>
class BooleanVectorEditor : public ParameterEditorBase {
public:
    // Defined outside this header, so a new vector type or size also needs an instantiation where
    // the definition is.
    BooleanVectorEditor(wxWindow* parent, QEL::Dravel::Parameter<V>* p, const char* suffix);
    virtual const std::type_info& ValueType() const { return typeid(V); }
    wxCheckBox* CheckBox(int i) const { return m_pChecks_[i]; }

private:
    void OnCheck(wxCommandEvent& event);
    QEL::Dravel::Parameter<V>* p_Parameter_;
    std::array<wxCheckBox*, N> m_pChecks_{};
    wxStaticBoxSizer* m_pSizer_ = nullptr;
};

class Boolean2ParameterEditor : public BooleanVectorEditor<QEL::bool2, 2> {
public:
    Boolean2ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::bool2>* p)
        : BooleanVectorEditor(parent, p, " (bool2)") {}
};
class Boolean3ParameterEditor : public BooleanVectorEditor<QEL::bool3, 3> {
public:
    Boolean3ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::bool3>* p)
        : BooleanVectorEditor(parent, p, " (bool3)") {}
};
class Boolean4ParameterEditor : public BooleanVectorEditor<QEL::bool4, 4> {
public:
    Boolean4ParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<QEL::bool4>* p)
        : BooleanVectorEditor(parent, p, " (bool4)") {}
};
