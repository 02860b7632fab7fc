#pragma once
// Keeping the main window answering while a frame renders. A CPU frame runs
// on one worker thread; the GUI thread waits for it, and once the frame has
// taken longer than a moment it handles events meanwhile through a gate:
// paint, size, timers and typing go through; Escape asks the frame to stop;
// commands that would touch the graph (menus, buttons, the parameter
// editors) wait until the frame is over and then run in their order; the
// close box and File > Exit go to their handlers, which stop the frame and
// close once it has ended.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/weakref.h>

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

// While it lives, filters the application's events as described above.
// `stop` is called for Escape; `passes` may let a command through (its
// handler must then cope with the frame in progress).
class FrameEventGate : public wxEventFilter {
public:
    FrameEventGate(wxWindow* frame, wxWindow* deferredInside, std::function<void()> stop,
                   std::function<bool(const wxEvent&)> passes);
    ~FrameEventGate() override; // removes itself and queues the held commands again
    int FilterEvent(wxEvent& event) override;

private:
    wxWindow* frame_;
    wxWindow* deferredInside_;
    std::function<void()> stop_;
    std::function<bool(const wxEvent&)> passes_;
    struct Held {
        wxWeakRef<wxEvtHandler> target;
        std::unique_ptr<wxEvent> event;
    };
    std::vector<Held> held_;
};

// Handles what is pending once (paint, timers, input) from inside a handler.
void AnswerPendingEvents();
