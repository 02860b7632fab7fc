#pragma once
// Keeping the main window answering while a frame renders. A CPU frame runs
// on one worker thread; the GUI thread waits for it, and once the frame has
// taken longer than a moment it handles events meanwhile through a gate:
// paint, size, timers and typing go through; Escape asks the frame to stop;
// commands that would touch the graph (menus, buttons) are held until the
// frame is over and the window is free again, then run one after the other;
// the ways out (the close box, File > Exit, New, Open) go to their handlers,
// which stop the frame and go on once it has ended. The parameter editors
// take their controls' events at once; the changes they give are held by what
// they change (see NodeEditor::SetChangeKeeper), in turn with the commands.
// And the open boxes are watched: no frame starts behind one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

class wxDialog;
class wxWindowDestroyEvent;
class wxWindow;

// One thread that runs one job at a time for the GUI thread.
class FrameWorker {
public:
    FrameWorker() = default;
    ~FrameWorker(); // waits for the job in progress, then ends the thread
    FrameWorker(const FrameWorker&) = delete;
    FrameWorker& operator=(const FrameWorker&) = delete;

    // Hands a job over; the previous one must have finished.
    void Start(std::function<void()> job);
    // True once the job has finished; waits at most `timeout` for it.
    bool WaitFor(std::chrono::milliseconds timeout);
    // After WaitFor said true: rethrows what the job threw.
    void Finish();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false; // a job is handed over and not finished
    bool quit_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Commands held while a frame rendered, for later: they run one at a time,
// in the order they came, each once the window is free again (a command's
// box must close before the next command may open one).
class HeldCommands {
public:
    // A command event, for its target to handle.
    void Hold(wxEvtHandler* target, const wxEvent& event);
    // A command held by what it does: `run` does it, and returns false when
    // what it acts on is gone; `dropped` then says so.
    void Hold(std::function<bool()> run, const wxString& dropped);
    // The name the status line gives the command held last (menu and button
    // commands have one; the parameter editors' changes wait unnamed).
    void NameLast(const wxString& name);
    // The names of the commands that wait, in their order, from the
    // `from`-th one on (1: those after the one that runs next).
    std::vector<wxString> Names(std::size_t from = 0) const;
    // Takes the first command off and runs it now; false when none waits.
    // `*dropped` is what to say when it could not run, empty when it ran.
    bool RunNext(wxString* dropped);

private:
    struct Held {
        std::function<bool()> run;
        wxString dropped;
        wxString name;
    };
    std::deque<Held> held_;
};

// While it lives, filters the application's events as described above.
// `stop` is called for Escape; `passes` may let a command through (its
// handler must then cope with the frame in progress); `holding` hears of
// each event put into `held`.
class FrameEventGate : public wxEventFilter {
public:
    FrameEventGate(wxWindow* frame, HeldCommands& held, std::function<void()> stop,
                   std::function<bool(const wxEvent&)> passes, std::function<void(const wxEvent&)> holding);
    ~FrameEventGate() override; // removes itself; the held commands stay in `held`
    int FilterEvent(wxEvent& event) override;

private:
    wxWindow* frame_;
    HeldCommands& held_;
    std::function<void()> stop_;
    std::function<bool(const wxEvent&)> passes_;
    std::function<void(const wxEvent&)> holding_;
};

// Tells when a modal box, prompt or dialog of the process opens and when it
// closes (each runs an event loop of its own, which sends idle events).
class ModalBoxWatch : public wxModalDialogHook {
public:
    ModalBoxWatch(std::function<void()> opened, std::function<void()> closed);
    ~ModalBoxWatch() override;
    // Also reports the close of a box that is gone without saying so.
    bool AnyOpen();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void onDestroy(wxWindowDestroyEvent& event);
    void closeOne(wxDialog* dialog);
    // A box that another hook answered in its place never reports its end:
    // it counts as closed once it is destroyed.
    std::vector<wxWeakRef<wxDialog>> open_;
    std::function<void()> opened_, closed_;
};

// Handles what is pending once (paint, timers, input) from inside a handler.
void AnswerPendingEvents();
