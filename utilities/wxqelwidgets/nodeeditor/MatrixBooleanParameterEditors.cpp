/*
 * Editors for square float matrices, single booleans and boolean vectors, built from text fields
 * and check boxes. Each constructor fills its controls from the parameter's current value and then
 * binds a handler, which reads the edited control and passes Give a change. The matrix and vector
 * handlers work out the element from the control's ID, so the numbering in the constructors and
 * the arithmetic in the handlers must agree. The templates are defined here, so a further size
 * needs its own explicit instantiation.
 */
#include "utilities/wxqelwidgets/nodeeditor/MatrixBooleanParameterEditors.h"

#include <locale>
#include <sstream>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "qel_core/Exceptions.h"
#include "utilities/wxqelwidgets/wxNumberValidator.h"

namespace {

// Name and suffix are joined as bytes before the conversion, so both have to be UTF-8.
wxString title(const QEL::Dravel::ParameterBase& p, const char* suffix) {
    return wxString::FromUTF8((p.name() + suffix).c_str());
}

// The field's number style has a point, whatever locale the host set.
std::string streamed(float value) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    // Default precision gives six significant digits: 0.12345678 is shown as 0.123457, while the
    // parameter keeps its full value until the field is edited.
    os << value;
    return os.str();
}

} // namespace

// Lays out a grid of N + 1 by N + 1 cells: a row of column labels, then each matrix row behind its
// own label. The parameter is used again in OnText and must outlive the editor.
template <int N>
MatrixParameterEditor<N>::MatrixParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<Matrix>* p,
                                                const char* suffix)
    : ParameterEditorBase(parent), p_Parameter_(p) {
    if (p_Parameter_ == nullptr)
        QEL_THROW_INTERNAL("Enforce p_Parameter_ != NULL");
    m_pSizer_ = new wxStaticBoxSizer(wxVERTICAL, this, title(*p, suffix));
    wxWindow* box = m_pSizer_->GetStaticBox();
    wxFlexGridSizer* grid = new wxFlexGridSizer(N + 1, N + 1, 2, 2);
    // An empty label for the top-left corner. The grid fills its cells in the order of adding, so
    // without it each later item would move one cell back.
    grid->Add(new wxStaticText(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
              wxALIGN_CENTER);
    for (int c = 0; c < N; ++c)
        grid->Add(new wxStaticText(box, wxID_ANY, wxGetTranslation(wxString::Format("[%d]", c)), wxDefaultPosition,
                                   wxDefaultSize, 0, "staticText"),
                  0, wxALIGN_CENTER);
    const Matrix value = p->value();
    for (int r = 0; r < N; ++r) {
        grid->Add(new wxStaticText(box, wxID_ANY, wxString::Format("[%d]", r), wxDefaultPosition, wxDefaultSize, 0,
                                   "staticText"),
                  0, wxALIGN_RIGHT);
        for (int c = 0; c < N; ++c) {
            // IDs run row by row from 200: with N = 3, row 1, column 2 gets 205, which OnText
            // turns back into index 5.
            wxTextCtrl* field = new wxTextCtrl(box, 200 + N * r + c, wxString::FromUTF8(streamed(value(r, c)).c_str()),
                                               wxDefaultPosition, wxSize(50, -1), wxTE_NOHIDESEL,
                                               wxNumberValidator("-[#].'.'#", 50, nullptr), "text");
            m_pFields_[N * r + c] = field;
            grid->Add(field, 0, 0, 0);
        }
    }
    m_pSizer_->Add(grid, 0, wxLEFT | wxBOTTOM, 5);
    SetSizer(m_pSizer_);
    m_pSizer_->SetSizeHints(this);
    Fit();
    // Bound after the fields are filled, so their initial text does not arrive as an edit. Both
    // ends of the ID range are included: 200 to 208 for N = 3.
    Bind(wxEVT_TEXT, &MatrixParameterEditor::OnText, this, 200, 200 + N * N - 1);
}

// Runs on each change of the text, not just when the user leaves the field. The field index is
// used directly on m.m, which requires element (r, c) to be stored at N * r + c.
template <int N>
void MatrixParameterEditor<N>::OnText(wxCommandEvent& event) {
    const int index = event.GetId() - 200;
    if (busy_ || index < 0 || index >= N * N || m_pFields_[index] == nullptr)
        return;
    busy_ = true;
    event.Skip();
    // text that reads as no number (empty, a lone sign or point) keeps the element
    std::istringstream is(std::string(m_pFields_[index]->GetValue().utf8_str()));
    is.imbue(std::locale::classic());
    float number = 0;
    // A failed read sets number to 0, so the flag has to travel with it; otherwise emptying a
    // field would write zero. Only the start of the text has to be a number.
    const bool read = static_cast<bool>(is >> number);
    // clear before the change goes out: the frame it sets off answers the
    // user's next keys, which reach this handler again and must count
    busy_ = false;
    Give(*p_Parameter_, MakeParameterChange(*p_Parameter_, [index, read, number](Matrix& m) {
        if (read)
            m.m[index] = number;
    }));
}

template class MatrixParameterEditor<2>;
template class MatrixParameterEditor<3>;
template class MatrixParameterEditor<4>;

BooleanParameterEditor::BooleanParameterEditor(wxWindow* parent, QEL::Dravel::Parameter<bool>* p)
    : ParameterEditorBase(parent), p_Parameter(p) {
    if (p_Parameter == nullptr)
        QEL_THROW_INTERNAL("Enforce p_Parameter != NULL");
    m_pSizer_ = new wxBoxSizer(wxVERTICAL);
    m_pCheck_ = new wxCheckBox(this, ID_CHECK, wxString::FromUTF8(p->name().c_str()), wxDefaultPosition, wxDefaultSize,
                               0, wxDefaultValidator, "check");
    // Setting the box from code raises no check box event, so the initial state is not reported as
    // an edit.
    m_pCheck_->SetValue(p->value());
    m_pSizer_->Add(m_pCheck_, 0, wxALL, 5);
    SetSizer(m_pSizer_);
    m_pSizer_->SetSizeHints(this);
    Fit();
    Bind(wxEVT_CHECKBOX, &BooleanParameterEditor::OnCheck, this, ID_CHECK);
}

void BooleanParameterEditor::OnCheck(wxCommandEvent& event) {
    if (p_Parameter) {
        // Read now and copied into the change, which then does not need the control.
        const bool value = m_pCheck_->GetValue();
        Give(*p_Parameter, MakeParameterChange(*p_Parameter, [value](bool& v) { v = value; }));
    }
    event.Skip();
}

// N has to match the number of components in V, because each index below N is read from the value
// and later written to it.
template <class V, int N>
BooleanVectorEditor<V, N>::BooleanVectorEditor(wxWindow* parent, QEL::Dravel::Parameter<V>* p, const char* suffix)
    : ParameterEditorBase(parent), p_Parameter_(p) {
    if (p_Parameter_ == nullptr)
        QEL_THROW_INTERNAL("Enforce p_Parameter_ != NULL");
    m_pSizer_ = new wxStaticBoxSizer(wxHORIZONTAL, this, title(*p, suffix));
    const V value = p->value();
    for (int i = 0; i < N; ++i) {
        // The ID carries the component: 502 stands for component 2, recovered in OnCheck by
        // subtracting 500.
        m_pChecks_[i] = new wxCheckBox(m_pSizer_->GetStaticBox(), 500 + i, wxString::Format("[%d]", i),
                                       wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT, wxDefaultValidator, "check");
        m_pChecks_[i]->SetValue(value[i]);
        m_pSizer_->Add(m_pChecks_[i], 0, wxALL, 5);
    }
    SetSizer(m_pSizer_);
    m_pSizer_->SetSizeHints(this);
    Fit();
    Bind(wxEVT_CHECKBOX, &BooleanVectorEditor::OnCheck, this, 500, 500 + N - 1);
}

template <class V, int N>
void BooleanVectorEditor<V, N>::OnCheck(wxCommandEvent& event) {
    const int i = event.GetId() - 500;
    if (p_Parameter_ == nullptr || i < 0 || i >= N) {
        event.Skip();
        return;
    }
    const bool component = m_pChecks_[i]->GetValue();
    // Writes just the one component, so the others keep whatever the parameter holds when the
    // change is applied, not what the boxes show.
    Give(*p_Parameter_, MakeParameterChange(*p_Parameter_, [i, component](V& v) { v[i] = component; }));
    event.Skip();
}

template class BooleanVectorEditor<QEL::bool2, 2>;
template class BooleanVectorEditor<QEL::bool3, 3>;
template class BooleanVectorEditor<QEL::bool4, 4>;
