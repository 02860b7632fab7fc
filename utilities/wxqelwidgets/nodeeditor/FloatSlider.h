// A slider with positions 0 to 100 beside a text box, editing one float
// inside a range; sends FloatSliderChangeEvent with its own id on changes.
#pragma once

#include <wx/panel.h>

class wxSlider;
class wxTextCtrl;
class wxBoxSizer;
class wxCommandEvent;
class wxFocusEvent;

class FloatSlider : public wxPanel {
public:
    enum { ID_SLIDER = 300,
           ID_TEXT = 301 };

    FloatSlider(wxWindow* parent, int id, float value, float minimum, float maximum);

    float GetValue() const { return value_; }
    void SetValue(float value);
    void SetTextValue(float value);
    void SetSliderValue(float value);
    void SendChangeEvent();
    static int ValueToPosition(float value, float minimum, float maximum);
    static float PositionToValue(int position, float minimum, float maximum);

    wxSlider* Slider() const { return slider_; }
    wxTextCtrl* Text() const { return text_; }

    void OnSlider(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);
    // Enter or focus loss: an out-of-range number is clamped now.
    void OnCommit(wxCommandEvent& event);
    void OnTextKillFocus(wxFocusEvent& event);

private:
    void commit();

    wxSlider* slider_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    wxBoxSizer* sizer_ = nullptr;
    float minimum_;
    float maximum_;
    float value_;
    int id_;
    bool busy_ = false;
};
