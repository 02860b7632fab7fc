// The modal About dialog of the Help menu: icon, program name, credits,
// version and notice. The constructor lays it out and runs it modally.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class AboutBox : public wxDialog {
public:
    // Shows the application's display name (wxApp::GetAppDisplayName).
    explicit AboutBox(wxWindow* parent);
    AboutBox(wxWindow* parent, const wxString& applicationName);

    // The header text: the third blank of the name, when there is one, becomes
    // a line break.
    static wxString HeaderText(const wxString& applicationName);

private:
    void Build(const wxString& applicationName);
};
