#include "utilities/wxqelwidgets/nodeeditor/FloatSlider.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nodeeditor/SliderMapping.h"
#include "utilities/wxqelwidgets/wxNumberValidator.h"

namespace {

// The field's number style has a point, whatever locale the host set.
std::string streamed(float value) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

// The number the text reads as, or false when it reads as none.
bool readFloat(const wxString& text, float& value) {
    std::istringstream is(std::string(text.utf8_str()));
    is.imbue(std::locale::classic());
    float v = 0;
    if (!(is >> v))
        return false;
    value = v;
    return true;
}

} // namespace

FloatSlider::FloatSlider(wxWindow* parent, int id, float value, float minimum, float maximum)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      minimum_(std::min(minimum, maximum)), maximum_(std::max(minimum, maximum)), value_(value), id_(id) {
    wxBoxSizer* sizer = new wxBoxSizer(wxHORIZONTAL);
    wxSlider* slider = new wxSlider(this, ID_SLIDER, SliderMapping::ShownPosition(value, minimum_, maximum_), 0, 100,
                                    wxDefaultPosition, wxSize(160, -1), wxSL_HORIZONTAL);
    sizer->Add(slider, 0, wxEXPAND | wxALL, 0);
    // flags 50 and reformat on focus loss (64), so the box commits then
    wxTextCtrl* text = new wxTextCtrl(this, ID_TEXT, wxString::FromUTF8(streamed(value).c_str()), wxDefaultPosition,
                                      wxSize(50, -1), wxTE_NOHIDESEL | wxTE_PROCESS_ENTER,
                                      wxNumberValidator("-[#].'.'#", 50 | 64, nullptr));
    sizer->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    SetSizer(sizer);
    sizer->SetSizeHints(this);
    Fit();
    Bind(wxEVT_SLIDER, &FloatSlider::OnSlider, this, ID_SLIDER);
    Bind(wxEVT_TEXT, &FloatSlider::OnText, this, ID_TEXT);
    Bind(wxEVT_TEXT_ENTER, &FloatSlider::OnCommit, this, ID_TEXT);
    text->Bind(wxEVT_KILL_FOCUS, &FloatSlider::OnTextKillFocus, this);
    // only now: events raised while the controls were made find no control
    sizer_ = sizer;
    slider_ = slider;
    text_ = text;
}

int FloatSlider::ValueToPosition(float value, float minimum, float maximum) {
    return SliderMapping::ValueToPosition(value, minimum, maximum);
}

float FloatSlider::PositionToValue(int position, float minimum, float maximum) {
    return SliderMapping::PositionToValue(position, minimum, maximum);
}

void FloatSlider::SetValue(float value) {
    SetSliderValue(value);
    SetTextValue(value);
}

void FloatSlider::SetTextValue(float value) {
    if (text_ == nullptr)
        return;
    text_->SetValue(wxString::FromUTF8(streamed(value).c_str()));
    value_ = value;
}

void FloatSlider::SetSliderValue(float value) {
    if (slider_ == nullptr)
        return;
    slider_->SetValue(SliderMapping::ShownPosition(value, minimum_, maximum_));
    value_ = value;
}

void FloatSlider::SendChangeEvent() {
    SendWidgetEvent(this, wxEVT_FLOAT_SLIDER_CHANGE);
}

// The busy flag turns away only the events the control raises itself while
// it rewrites its text box or moves its slider. The change event goes out
// with the flag clear: what it sets off (a frame the host renders while it
// answers the user's later keys and moves) may bring the user's next edit of
// this very control, which must count.
void FloatSlider::OnSlider(wxCommandEvent& event) {
    if (busy_ || slider_ == nullptr)
        return;
    busy_ = true;
    event.Skip();
    SetTextValue(PositionToValue(slider_->GetValue(), minimum_, maximum_));
    busy_ = false;
    SendChangeEvent();
}

void FloatSlider::OnText(wxCommandEvent& event) {
    if (busy_ || text_ == nullptr)
        return;
    event.Skip();
    float number = value_;
    // Text that reads as no number (an empty box, a lone sign or point)
    // keeps the value; a number outside the range waits for the commit
    // (Enter or focus loss) instead of being clamped while it is typed.
    if (readFloat(text_->GetValue(), number) && number >= minimum_ && number <= maximum_) {
        busy_ = true;
        SetSliderValue(number);
        busy_ = false;
        SendChangeEvent();
    }
}

void FloatSlider::commit() {
    if (busy_ || text_ == nullptr)
        return;
    float number = value_;
    if (!readFloat(text_->GetValue(), number))
        number = value_;
    const float clamped = std::clamp(number, minimum_, maximum_);
    const bool changed = clamped != value_;
    const bool rewrite = clamped != number || !readFloat(text_->GetValue(), number);
    busy_ = true;
    if (rewrite)
        SetTextValue(clamped);
    SetSliderValue(clamped);
    busy_ = false;
    if (changed)
        SendChangeEvent();
}

void FloatSlider::OnCommit(wxCommandEvent& event) {
    event.Skip();
    commit();
}

void FloatSlider::OnTextKillFocus(wxFocusEvent& event) {
    event.Skip();
    commit();
}
