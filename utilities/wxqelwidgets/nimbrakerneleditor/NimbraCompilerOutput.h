// The panel that lists the compiler's errors and warnings (or plain text);
// a double click on a message sends the message's source line.
#pragma once

#include <string>
#include <vector>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "tansic/Info.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"

class NimbraKernelEditor;
class wxBoxSizer;

class NimbraCompilerOutputTextCtrl : public wxTextCtrl {
public:
    NimbraCompilerOutputTextCtrl(wxWindow* parent, int id, const wxString& value, const wxPoint& position,
                                 const wxSize& size, long style);
    void OnLeftDClick(wxMouseEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

class NimbraCompilerOutput : public wxPanel {
public:
    // The id that ties the text control to the double-click entry in the panel's event table.
    enum { ID_TEXT = 6119 };
    // One message's stretch of the output, as character offsets from start to end, and the source
    // line it reports, as the compiler gave it.
    struct LineEntry {
        int start;
        int end;
        int line;
    };

    NimbraCompilerOutput(NimbraKernelEditor* pEditorParent, wxWindow* pWindowParent, int id, int hint);

    void SetText(const std::string& text);
    void ShowErrorsAndWarnings(const QEL::Tansic::ErrorWarningInfoList& messages);
    bool SetFont(const wxFont& font) override;
    wxFont GetFont() const { return font_; }
    void OnTextCtrlDblClick(NimbraCompilerOutputTextCtrlDblClickEvent& event);

    NimbraCompilerOutputTextCtrl* TextControl() const { return text_; }
    const std::vector<LineEntry>& LineMap() const { return lineMap_; }

private:
    // A child window of this panel, so the toolkit destroys it with the panel.
    NimbraCompilerOutputTextCtrl* text_ = nullptr;
    NimbraKernelEditor* pEditorParent;
    wxFont font_;
    wxBoxSizer* sizer_ = nullptr;
    // In the order of the messages shown; empty while plain text is shown.
    std::vector<LineEntry> lineMap_;
    // Nonzero shows the label above the text; the value 1 also puts a blank line between messages.
    int hint_;

    wxDECLARE_EVENT_TABLE();
};
