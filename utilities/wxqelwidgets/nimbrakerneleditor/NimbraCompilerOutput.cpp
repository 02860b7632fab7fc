/*
 * Shows compiler messages as styled text and turns a double click on one of them into a request to
 * go to its source line. ShowErrorsAndWarnings writes the messages and records in lineMap_ which
 * stretch of text belongs to which line. The inner text control answers a double click by sending
 * the caret position to its panel, which looks it up in lineMap_ and sends the line on in a second
 * event. The map and the text must therefore change together, which is why both ways of filling
 * the control clear the map first.
 */
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraCompilerOutput.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "qel_core/Exceptions.h"

wxBEGIN_EVENT_TABLE(NimbraCompilerOutputTextCtrl, wxTextCtrl)
    EVT_LEFT_DCLICK(NimbraCompilerOutputTextCtrl::OnLeftDClick)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(NimbraCompilerOutput, wxPanel)
    wx__DECLARE_EVT1(wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK, NimbraCompilerOutput::ID_TEXT,
                     wxEVENT_HANDLER_CAST(void(wxEvtHandler::*)(NimbraCompilerOutputTextCtrlDblClickEvent&),
                                          NimbraCompilerOutput::OnTextCtrlDblClick))
wxEND_EVENT_TABLE()

NimbraCompilerOutputTextCtrl::NimbraCompilerOutputTextCtrl(wxWindow* parent, int id, const wxString& value,
                                                           const wxPoint& position, const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, position, size, style, wxDefaultValidator, "text") {}

void NimbraCompilerOutputTextCtrl::OnLeftDClick(wxMouseEvent& event) {
    // HitTest supplies the line under the mouse, while the position comes from the caret. The
    // panel's handler looks up the message by the position alone.
    long column = 0, line = 0;
    HitTest(event.GetPosition(), &column, &line);
    const long position = GetInsertionPoint();
    // handled here, so the native control does not also select a word
    NimbraCompilerOutputTextCtrlDblClickEvent click(static_cast<int>(line), static_cast<int>(position),
                                                    wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK, GetId());
    // The event carries this control's id, which is what the panel's event table matches against
    // ID_TEXT.
    click.SetEventObject(this);
    GetEventHandler()->ProcessEvent(click);
}

NimbraCompilerOutput::NimbraCompilerOutput(NimbraKernelEditor* pEditor, wxWindow* pWindowParent, int id, int hint)
    : pEditorParent(pEditor), hint_(hint) {
    // Both pointers are checked before Create, so a refused call leaves no half-built window
    // behind.
    if (pEditor == nullptr)
        QEL_THROW_INTERNAL("Enforce pEditorParent != NULL");
    if (pWindowParent == nullptr)
        QEL_THROW_INTERNAL("Enforce pWindowParent != NULL");
    Create(pWindowParent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    sizer_ = new wxBoxSizer(wxVERTICAL);
    long style = wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2;
    // A nonzero hint adds the label and keeps the selected message visible when the focus moves
    // elsewhere; zero gives unwrapped lines instead.
    if (hint_) {
        sizer_->Add(new wxStaticText(this, wxID_ANY, "Double-click an error to go to the line", wxDefaultPosition,
                                     wxDefaultSize, 0, "staticText"),
                    0, wxEXPAND | wxALL, 4);
        style |= wxTE_NOHIDESEL;
    } else {
        style |= wxTE_DONTWRAP;
    }
    text_ = new NimbraCompilerOutputTextCtrl(this, ID_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    text_->SetBackgroundColour(GetBackgroundColour());
    sizer_->Add(text_, 1, wxEXPAND | wxALL, 2);
    SetSizer(sizer_);
    SetAutoLayout(true);
    Layout();
}

void NimbraCompilerOutput::SetText(const std::string& text) {
    // Plain text has no source lines, so the old ranges must go even when the method returns early
    // below.
    lineMap_.clear();
    if (text_ == nullptr)
        return;
    // every successful compile sets the empty text: leave an empty control alone
    if (text.empty() && text_->IsEmpty())
        return;
    text_->Clear();
    text_->AppendText(wxString::FromUTF8(text.c_str()));
    // Appending can leave the view at the end, so it is scrolled back to the top.
    text_->ShowPosition(0);
}

void NimbraCompilerOutput::ShowErrorsAndWarnings(const QEL::Tansic::ErrorWarningInfoList& messages) {
    lineMap_.clear();
    if (text_ == nullptr)
        return;
    text_->Clear();
    for (const QEL::Tansic::ErrorWarningInfo& m : messages) {
        const int start = static_cast<int>(text_->GetLastPosition());
        const char* kind = m.type() == 0 ? "ERROR" : m.type() == 1 ? "WARNING"
                                                                   : "UNKOWN";
        text_->AppendText(wxString::Format("%s: (line %d): ", kind, m.line()));
        const int headerEnd = static_cast<int>(text_->GetLastPosition());
        wxFont bold = text_->GetFont();
        bold.SetWeight(wxFONTWEIGHT_BOLD);
        text_->SetStyle(start, headerEnd, wxTextAttr(wxNullColour, wxNullColour, bold));
        text_->AppendText(wxString::FromUTF8(m.text().c_str()));
        const int messageEnd = static_cast<int>(text_->GetLastPosition());
        // The line break comes after messageEnd, so it belongs to no message's range and
        // neighbouring ranges do not overlap.
        text_->AppendText(hint_ == 1 ? "\n\n" : "\n");
        if (m.type() == 0)
            text_->SetStyle(start, messageEnd, wxTextAttr(*wxRED));
        wxFont normal = text_->GetFont();
        normal.SetWeight(wxFONTWEIGHT_NORMAL);
        // Only the font is set in this attribute, so the message loses the bold weight but keeps
        // the red given to an error above.
        wxTextAttr normalAttr;
        normalAttr.SetFont(normal, wxTEXT_ATTR_FONT);
        text_->SetStyle(headerEnd, messageEnd, normalAttr);
        lineMap_.push_back({start, messageEnd, m.line()});
    }
    text_->ShowPosition(0);
}

bool NimbraCompilerOutput::SetFont(const wxFont& font) {
    font_ = font;
    // The control is null until the constructor makes it; a call before that only records the
    // font.
    if (text_)
        text_->SetFont(font_);
    return true;
}

void NimbraCompilerOutput::OnTextCtrlDblClick(NimbraCompilerOutputTextCtrlDblClickEvent& event) {
    const int pos = event.GetPosition();
    for (const LineEntry& e : lineMap_) {
        // Both ends count as hits, so a caret right behind the last character still finds its
        // message. A position between messages finds nothing and sends nothing.
        if (e.start <= pos && pos <= e.end) {
            text_->SetSelection(e.start, e.end);
            NimbraCompilerOutputGotoNimbraLineEvent go(e.line, wxEVT_NIMBRA_COMPILER_OUTPUT_GOTO_NIMBRA_LINE, GetId());
            go.SetEventObject(this);
            GetEventHandler()->ProcessEvent(go);
            // The loop ends right after the event, so the entry is not touched again even if a
            // handler refills the map.
            break;
        }
    }
}
