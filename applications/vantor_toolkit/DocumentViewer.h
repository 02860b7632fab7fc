#pragma once
// Opening the Help menu's documents with the desktop's viewer. The launcher,
// xdg-open, reports a viewer it cannot find or start only through its exit
// status, after it has been started: that status is watched without holding
// the window, and a failure is shown once the window is free for a box.
#include <functional>
#include <string>
#include <vector>
#include <wx/timer.h>

// Starts the launcher on `document` (an absolute path), directly, with no
// shell between, and does not wait for it. False when there is no launcher
// on the PATH or it could not be started. `failed` runs later, on the GUI
// thread, when the launcher ends with an error soon after its start; a
// launcher that waits for its viewer and ends badly long after did start it.
bool LaunchDocumentViewer(const std::string& document, std::function<void()> failed);

// How long after its start a launcher's error counts as a failure to launch.
constexpr int kViewerLaunchWindowSeconds = 30;

// Runs actions on the GUI thread once `busy` no longer holds: at once when it
// does not, else when a look every tenth of a second finds it free.
class WhenNotBusy : private wxTimer {
public:
    explicit WhenNotBusy(std::function<bool()> busy)
        : busy_(std::move(busy)) {}
    void Run(std::function<void()> action);

private:
    void Notify() override;

    std::function<bool()> busy_;
    std::vector<std::function<void()>> pending_;
};
