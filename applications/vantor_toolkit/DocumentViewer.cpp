#include "applications/vantor_toolkit/DocumentViewer.h"

#include <chrono>
#include <wx/filefn.h>
#include <wx/process.h>
#include <wx/utils.h>

namespace {

using Clock = std::chrono::steady_clock;

// Hears the launcher's end; wxWidgets calls OnTerminate from the event loop
// once the child has been reaped, and nothing refers to the object after it.
class ViewerLaunch : public wxProcess {
public:
    explicit ViewerLaunch(std::function<void()> failed)
        : failed_(std::move(failed)), start_(Clock::now()) {}

    void OnTerminate(int, int status) override {
        if (status != 0 && Clock::now() - start_ < std::chrono::seconds(kViewerLaunchWindowSeconds) && failed_)
            failed_();
        delete this;
    }

private:
    std::function<void()> failed_;
    Clock::time_point start_;
};

} // namespace

bool LaunchDocumentViewer(const std::string& document, std::function<void()> failed) {
    wxString path, launcher;
    if (!wxGetEnv("PATH", &path) || !wxFindFileInPath(&launcher, path, "xdg-open")) return false;
    const std::string program = launcher.utf8_string();
    // the document is one argument of the launcher's, whatever characters it holds
    const char* const argv[] = {program.c_str(), document.c_str(), nullptr};
    auto* process = new ViewerLaunch(std::move(failed));
    if (wxExecute(argv, wxEXEC_ASYNC, process) <= 0) {
        delete process; // not started: nothing will call it
        return false;
    }
    return true;
}

void WhenNotBusy::Run(std::function<void()> action) {
    pending_.push_back(std::move(action));
    if (!IsRunning()) Notify();
}

void WhenNotBusy::Notify() {
    if (busy_()) {
        StartOnce(100);
        return;
    }
    // an action may open a box, whose event loop may bring another one
    std::vector<std::function<void()>> due;
    due.swap(pending_);
    for (const auto& action : due) action();
}
