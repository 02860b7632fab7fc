// Validator for single-line text controls that hold a number in a number
// style (NumberStyleFormatter): checks every typed character, normalises the
// text on Tab, Enter or focus loss, and transfers to and from a target text.
#pragma once

#include <memory>
#include <wx/string.h>
#include <wx/validate.h>

#include "utilities/wxqelwidgets/NumberStyleFormatter.h"

class wxKeyEvent;
class wxFocusEvent;
class wxTextCtrl;

class wxNumberValidator : public wxValidator {
public:
    enum {
        NV_TOLERANT = 2, // unformat in mode 2
        NV_STRIP_LEADING_ZEROS = 4,
        NV_STRIP_TRAILING_ZEROS = 8,
        NV_CHECK_CHARS = 16,
        NV_VALIDATE_ON_TAB_ENTER = 32,
        NV_REFORMAT_ON_KILL_FOCUS = 64,
        NV_FORMAT_TRANSFERS = 128
    };

    explicit wxNumberValidator(const wxString& style = "-[#].'.'#E-###", long flags = 33, wxString* target = nullptr);
    wxNumberValidator(const wxNumberValidator& other);
    ~wxNumberValidator() override;

    wxObject* Clone() const override { return new wxNumberValidator(*this); }
    bool Copy(const wxNumberValidator& other);

    bool Validate(wxWindow* parent) override;
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

    void SetMin(const wxString& minimum) { minimum_ = minimum; }
    void SetMax(const wxString& maximum) { maximum_ = maximum; }
    long GetFlags() const { return flags_; }

    void OnChar(wxKeyEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    // Unformats the control's text and writes it formatted again.
    void Reformat();
    bool CheckRange(const std::string& plain, int mode, wxString& message);

    NumberStyleFormatter& Formatter() { return *formatter_; }

private:
    wxTextCtrl* singleLineText() const;
    int mode() const { return (flags_ & NV_TOLERANT) ? 2 : 1; }
    void conflict(wxTextCtrl* text, long insertionPoint, const wxString& message);

    long flags_;
    wxString* target_;
    wxString minimum_;
    wxString maximum_;
    std::unique_ptr<NumberStyleFormatter> formatter_;
    unsigned char skipNextChar_ = 0;

    wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxNumberValidator);
    wxDECLARE_EVENT_TABLE();
};
