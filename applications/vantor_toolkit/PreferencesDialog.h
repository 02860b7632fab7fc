// The modal dialog in which the user edits a preferences record: five pages;
// on OK the edited values are written back into the record it was given.
#pragma once

#include <wx/dialog.h>

class UserPreferences;
class wxCheckBox;
class wxColourPickerCtrl;
class wxCommandEvent;
class wxFontPickerCtrl;
class wxTextCtrl;

class UserPreferencesDialogBox : public wxDialog {
public:
    // The record must outlive the dialog; a null record throws
    // QEL::InternalException "Enforce prefs != NULL".
    UserPreferencesDialogBox(wxWindow* parent, UserPreferences* prefs);
    ~UserPreferencesDialogBox() override;

    // With wxID_OK the control values go into the record first.
    void EndModal(int retCode) override;

    // The editing controls, for the program's tests.
    struct Controls {
        wxCheckBox* zephraMode = nullptr;
        wxCheckBox* cpuMode = nullptr;
        wxCheckBox* alphaBlending = nullptr;
        wxCheckBox* renderOnIdle = nullptr;
        wxCheckBox* premultiply = nullptr;
        wxCheckBox* addAlphaChannel = nullptr;
        wxColourPickerCtrl* backgroundColor = nullptr;
        wxFontPickerCtrl* editorFont = nullptr;
        wxTextCtrl* vendor = nullptr;
        wxTextCtrl* nameSpace = nullptr;
        wxTextCtrl* nimbraDirectory = nullptr;
        wxTextCtrl* imageDirectory = nullptr;
        wxTextCtrl* pixelWidth = nullptr;
        wxTextCtrl* pixelHeight = nullptr;
    };
    const Controls& GetControls() const { return m_Controls_; }

    // Reads a pixel-size text as a float the way the field is read on OK;
    // false when the text does not begin with a number.
    static bool ParsePixelSize(const std::string& text, float& value);
    // The initial text of a pixel-size field (1.0 shows as 1, 0.5 as 0.5).
    static std::string FormatPixelSize(float value);

private:
    void OnChooseNimbraFolder(wxCommandEvent& event);
    void OnChooseImageFolder(wxCommandEvent& event);
    void ChooseFolder(wxTextCtrl* field, const wxString& message);
    void TransferToPrefs();

    UserPreferences* m_pPrefs_;
    Controls m_Controls_;

    wxDECLARE_EVENT_TABLE();
};
