/*
 * Runs a job on one reused thread while the GUI thread goes on handling filtered events, and
 * queues the commands that have to wait. The order for a job is Start, WaitFor until it says true,
 * then Finish, which brings the job's exception to the caller. While a FrameEventGate lives it
 * sees events ahead of their handlers and moves commands into HeldCommands, from which RunNext
 * later takes them one at a time. ModalBoxWatch separately keeps a list of open dialogs. Only
 * FrameWorker's state is shared between threads, and its mutex guards it; the rest has no lock and
 * belongs to the GUI thread.
 */
#include "applications/vantor_toolkit/FrameWait.h"

#include <algorithm>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/window.h>

FrameWorker::~FrameWorker() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // loop() looks at quit_ first, so setting it before the job is done would drop a job
        // handed over but not yet picked up.
        changed_.wait(lock, [this] { return !pending_; });
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FrameWorker::Start(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The job must be callable: loop() takes up only a non-empty one, and pending_ is cleared
        // only after it has run.
        job_ = std::move(job);
        pending_ = true;
        failure_ = nullptr;
    }
    // The thread is made with the first job. It needs no notify then, because loop() tests its
    // condition before it sleeps.
    if (!thread_.joinable())
        thread_ = std::thread([this] { loop(); });
    else
        changed_.notify_all();
}

bool FrameWorker::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also true when no job was ever started, since pending_ begins false.
    return changed_.wait_for(lock, timeout, [this] { return !pending_; });
}

void FrameWorker::Finish() {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptied as it is taken, so a second Finish does not throw the same failure again.
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void FrameWorker::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || (pending_ && job_); });
        if (quit_) return;
        // Taken out under the lock but run without it, so WaitFor can time out and return while
        // the job is still going.
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        job = nullptr; // what the job held goes on this thread, before the GUI goes on
        lock.lock();
        // Set under the same lock as pending_, so whoever sees the job finished also sees its
        // failure.
        failure_ = failure;
        pending_ = false;
        changed_.notify_all();
    }
}

void HeldCommands::Hold(wxEvtHandler* target, const wxEvent& event) {
    // The event passed in lasts only as long as its dispatch, so a clone is kept; it is shared
    // because std::function needs a copyable callable.
    std::shared_ptr<wxEvent> copy(event.Clone());
    wxWeakRef<wxEvtHandler> to(target);
    Hold(
        [to, copy] {
            if (!to) return false;
            to->ProcessEvent(*copy);
            return true;
        },
        wxString());
}

void HeldCommands::Hold(std::function<bool()> run, const wxString& dropped) {
    held_.push_back(Held{std::move(run), dropped, wxString()});
}

void HeldCommands::NameLast(const wxString& name) {
    if (!held_.empty()) held_.back().name = name;
}

std::vector<wxString> HeldCommands::Names(std::size_t from) const {
    std::vector<wxString> names;
    // `from` counts entries, not names: with "Run", an unnamed change and "Save" waiting, 1 gives
    // just "Save".
    for (std::size_t i = from; i < held_.size(); ++i)
        if (!held_[i].name.empty()) names.push_back(held_[i].name);
    return names;
}

bool HeldCommands::RunNext(wxString* dropped) {
    dropped->clear();
    if (held_.empty()) return false;
    // Off the queue before it runs, so whatever the command itself holds lines up behind the
    // others.
    Held next = std::move(held_.front());
    held_.pop_front();
    if (next.run()) return true;
    if (!next.dropped.empty())
        *dropped = next.dropped;
    else
        *dropped = (next.name.empty() ? wxString("a command") : "\"" + next.name + "\"") +
                   " was dropped: the control it was given to is gone";
    return true;
}

FrameEventGate::FrameEventGate(wxWindow* frame, HeldCommands& held, std::function<void()> stop,
                               std::function<bool(const wxEvent&)> passes, std::function<void(const wxEvent&)> holding)
    : frame_(frame), held_(held), stop_(std::move(stop)), passes_(std::move(passes)), holding_(std::move(holding)) {
    wxEvtHandler::AddFilter(this);
}

FrameEventGate::~FrameEventGate() {
    wxEvtHandler::RemoveFilter(this);
}

int FrameEventGate::FilterEvent(wxEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_CHAR_HOOK || type == wxEVT_KEY_DOWN) {
        if (static_cast<wxKeyEvent&>(event).GetKeyCode() != WXK_ESCAPE) return Event_Skip;
        stop_();
        return Event_Processed;
    }
    // menu states are asked again after the frame
    if (type == wxEVT_UPDATE_UI) return Event_Processed;
    // Commands of the menus and buttons could change the graph the frame is
    // using: they run afterwards.
    const bool command = type == wxEVT_MENU || type == wxEVT_BUTTON || type == wxEVT_TOOL;
    // `passes_` is asked about commands only and must be callable; `holding_` may be empty.
    if (!command || passes_(event)) return Event_Skip;
    // Each goes where it would have gone: a menu's command to the window whose
    // menu it is (the main window's, or the one that showed it, as the
    // editor's own pop-up menu), a button's to the button.
    wxWindow* target = frame_;
    if (type == wxEVT_MENU) {
        auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
        if (menu && menu->GetWindow()) target = menu->GetWindow();
    } else if (auto* source = dynamic_cast<wxWindow*>(event.GetEventObject())) {
        target = source;
    }
    held_.Hold(target->GetEventHandler(), event);
    // Called after the event is queued, so NameLast can name this very entry.
    if (holding_) holding_(event);
    return Event_Processed;
}

ModalBoxWatch::ModalBoxWatch(std::function<void()> opened, std::function<void()> closed)
    : opened_(std::move(opened)), closed_(std::move(closed)) {
    Register();
}

ModalBoxWatch::~ModalBoxWatch() {
    Unregister();
    // A dialog that outlives the watch would otherwise call into a destroyed object.
    for (const wxWeakRef<wxDialog>& d : open_)
        if (d) d->Unbind(wxEVT_DESTROY, &ModalBoxWatch::onDestroy, this);
}

bool ModalBoxWatch::AnyOpen() {
    // Goes backwards, so an erase shifts only entries already looked at.
    for (std::size_t i = open_.size(); i-- > 0;)
        if (!open_[i]) {
            open_.erase(open_.begin() + std::ptrdiff_t(i));
            if (closed_) closed_();
        }
    return !open_.empty();
}

int ModalBoxWatch::Enter(wxDialog* dialog) {
    open_.push_back(dialog);
    dialog->Bind(wxEVT_DESTROY, &ModalBoxWatch::onDestroy, this);
    if (opened_) opened_();
    return wxID_NONE; // shown as usual
}

void ModalBoxWatch::Exit(wxDialog* dialog) {
    closeOne(dialog);
}

void ModalBoxWatch::onDestroy(wxWindowDestroyEvent& event) {
    event.Skip();
    // the dialog's own children say so too
    if (auto* dialog = dynamic_cast<wxDialog*>(event.GetEventObject())) closeOne(dialog);
}

void ModalBoxWatch::closeOne(wxDialog* dialog) {
    const auto it = std::find_if(open_.begin(), open_.end(),
                                 [dialog](const wxWeakRef<wxDialog>& d) { return d.get() == dialog; });
    // Exit and the destroy event may both come for one dialog; the second finds nothing here, so
    // closed_ is not called twice.
    if (it == open_.end()) return;
    open_.erase(it);
    dialog->Unbind(wxEVT_DESTROY, &ModalBoxWatch::onDestroy, this);
    if (closed_) closed_();
}

void AnswerPendingEvents() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_ALL);
        return;
    }
    // no loop runs (a test driving the window): a passing one does the same
    if (wxTheApp) {
        wxEventLoopBase* loop = wxTheApp->GetTraits()->CreateEventLoop();
        {
            // Makes the loop the active one for this block only; it must be inactive again before
            // it is deleted.
            wxEventLoopActivator active(loop);
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        }
        delete loop;
    }
}
