#pragma once
// Base of an application's main window: status-line texts, the modal error and
// message boxes every handler reports through, a one-shot exit timer for
// unattended runs and the hooks a main window fills in.
#include <wx/frame.h>
#include <wx/timer.h>

class QELAppBase;
class QELWidgetsErrorEvent;

class MainFrameBase : public wxFrame {
public:
    enum { ID_EXIT_TIMER = 6000 };

    MainFrameBase(const wxString& title, const wxPoint& position, const wxSize& size, long style);
    ~MainFrameBase() override;

    virtual void SetStatusBarText(unsigned int field, const wxString& text);
    virtual void DisplayError(const wxString& text);
    virtual void DisplayMessage(const wxString& text);
    // Closes the window one second later (debug runs).
    virtual void StartExitTimer();
    bool IsExitTimerRunning() const { return m_exitTimer.IsRunning(); }

protected:
    virtual void OnQELWidgetsError(QELWidgetsErrorEvent& event);
    virtual void OnExitTimer(wxTimerEvent& event);

public:
    virtual QELAppBase* GetApplication() = 0;

protected:
    virtual void InitializeStatusBar();
    virtual void InitializeUI();
    // Stops the libraries; the derived destructor calls it while the
    // window's children still exist.
    virtual void TerminateUI();
    virtual void Exit();

    wxTimer m_exitTimer;

private:
    void onQELWidgetsErrorSlot(QELWidgetsErrorEvent& event) { OnQELWidgetsError(event); }
    void onExitTimerSlot(wxTimerEvent& event) { OnExitTimer(event); }
    wxDECLARE_EVENT_TABLE();
};
