/*
 * Routes the exit timer, through the static table, and the widgets error, through Bind, to private
 * slots that call virtual handlers, so a derived window can override the reaction. By default an
 * error ends in a modal box and the timer in a forced close.
 */
#include "utilities/wxqelwidgets/MainFrameBase.h"

#include <wx/msgdlg.h>
#include <wx/statusbr.h>

#include "utilities/wxqelwidgets/QELAppBase.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"

wxBEGIN_EVENT_TABLE(MainFrameBase, wxFrame)
    EVT_TIMER(MainFrameBase::ID_EXIT_TIMER, MainFrameBase::onExitTimerSlot)
wxEND_EVENT_TABLE()

MainFrameBase::MainFrameBase(const wxString& title, const wxPoint& position, const wxSize& size, long style)
    : wxFrame(nullptr, wxID_ANY, title, position, size, style, "frame"), m_exitTimer(this, ID_EXIT_TIMER) {
    // the widget error event has no static-table macro; bind it the same way
    Bind(wxEVT_QEL_WIDGETS_ERROR, &MainFrameBase::onQELWidgetsErrorSlot, this);
}

MainFrameBase::~MainFrameBase() {
    m_exitTimer.Stop();
}

void MainFrameBase::SetStatusBarText(unsigned int field, const wxString& text) {
    // The second test covers a bar that does not exist yet or has fewer than three fields.
    if (field >= 3) return;
    wxStatusBar* bar = GetStatusBar();
    if (bar && static_cast<int>(field) < bar->GetFieldsCount()) bar->SetStatusText(text, static_cast<int>(field));
}

void MainFrameBase::DisplayError(const wxString& text) {
    wxMessageDialog box(nullptr, text, "Error!", wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
}

void MainFrameBase::DisplayMessage(const wxString& text) {
    wxMessageDialog box(nullptr, text, "Message", wxOK | wxICON_INFORMATION);
    box.ShowModal();
}

void MainFrameBase::StartExitTimer() {
    m_exitTimer.StartOnce(1000);
}

void MainFrameBase::OnQELWidgetsError(QELWidgetsErrorEvent& event) {
    DisplayError(wxString::FromUTF8(event.GetMessage()));
}

void MainFrameBase::OnExitTimer(wxTimerEvent&) {
    Exit();
}

void MainFrameBase::InitializeStatusBar() {
    CreateStatusBar(3, wxSTB_SIZEGRIP, 0, "status_line");
    // A width of -1 gives the first field whatever the two fixed ones leave.
    const int widths[3] = {-1, 80, 100};
    SetStatusWidths(3, widths);
    SetStatusText("ready", 0);
    SetStatusText("translate", 1);
    SetStatusText("fps: no data", 2);
}

void MainFrameBase::InitializeUI() {}

void MainFrameBase::TerminateUI() {
    // A null application means there is nothing to stop.
    if (QELAppBase* app = GetApplication()) app->TerminateYOL_CLX_QEL();
}

void MainFrameBase::Exit() {
    // Stopped first so that the timer cannot fire during the close; the true tells close handlers
    // that they cannot veto it.
    m_exitTimer.Stop();
    Close(true);
}
