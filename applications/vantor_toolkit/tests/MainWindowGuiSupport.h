// Helpers of the main-window tests: the toolkit's application object with a
// failure switch in its library start, scripted answers for modal boxes and
// file dialogs, and command sending.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/MainFrame.h"
#include "applications/vantor_toolkit/PreferencesDialog.h"
#include "applications/vantor_toolkit/VNTApplication.h"

namespace vnttest {

// The application object of the test processes.
class TestApplication : public VNTApplication {
public:
    // Makes the program's node registration (the last library step) throw.
    bool failNodeRegistration = false;
    // The card probe's exit code in place of running the probe (-1: run it).
    int probeAnswer = -1;
    // Lumetra starts as after its fall-back from the graphics path: CPU only.
    bool lumetraFallsBack = false;

    void InitializeYOL_CLX_QEL(QEL::OGL::Context* viewContext, bool cpuMode, bool cpuFallback) override;
    int ExecuteCardprobe(std::string& path) override;

protected:
    void RegisterProgramNodes() override;
};

TestApplication& App();

// Creates and shows the main window the way start-up does (no probe).
MainFrame* StartMainWindow(bool cpuMode);
// Destroys the window (its tear-down stops the libraries) and lets the events run.
void CloseMainWindow(MainFrame* frame);

// Handles what is pending, a bounded number of rounds.
void Pump(int rounds = 10);

// Sends a menu or button command to the frame as the menu would.
void Command(MainFrame* frame, int id);

// Answers modal boxes in order (default wxID_OK once the script is used up)
// and keeps their captions and messages.
class ModalScript : public wxModalDialogHook {
public:
    explicit ModalScript(std::deque<int> answers = {})
        : answers_(std::move(answers)) { Register(); }
    ~ModalScript() override { Unregister(); }
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
    std::vector<std::string> captions;
    std::vector<std::string> messages;
    // A message box's button labels without mnemonic marks, "|" between them
    // ("" for other dialogs).
    std::vector<std::string> buttons;
    bool saw(const std::string& message) const;
    // No box but the slow-kernel notice, which a slow build (sanitizers)
    // rightly gets after its first frame.
    bool onlySlowKernelNotices() const;

private:
    std::deque<int> answers_;
};

// Answers the frame's file dialogs from a list (cancel once it is used up)
// and keeps the requests.
class FileDialogScript {
public:
    explicit FileDialogScript(MainFrame* frame);
    ~FileDialogScript();
    // Confirms the next dialog with this path and type-list entry.
    void Confirm(const std::string& path, int filterIndex = 0);
    void Cancel();
    std::vector<FileDialogRequest> requests;
    std::vector<std::string> statusLines; // the status line as each dialog opened

private:
    wxWeakRef<MainFrame> frame_; // the window may go first
    std::deque<FileDialogAnswer> answers_;
};

// Runs the preferences dialog the way the user does: it opens, `edit`
// changes its controls and OK closes it. Other boxes are answered with OK
// and their texts kept.
class PreferencesScript : public wxModalDialogHook {
public:
    explicit PreferencesScript(std::function<void(const UserPreferencesDialogBox::Controls&)> edit);
    ~PreferencesScript() override;
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
    int opened = 0;
    std::vector<std::string> messages;

private:
    std::function<void(const UserPreferencesDialogBox::Controls&)> edit_;
};

// Records the modal boxes as they open and close; they are shown as usual,
// for the user (or the outside hand) to answer. The frames started when each
// opened and closed tell whether one ran behind it.
class BoxLog : public wxModalDialogHook {
public:
    explicit BoxLog(MainFrame* frame);
    ~BoxLog() override;
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;
    struct Box {
        std::string text; // the message, or the title of a box without one
        unsigned framesAtOpen = 0, framesAtClose = 0;
        bool closed = false;
    };
    std::vector<Box> boxes;
    int open = 0, mostOpen = 0;
    // Called as each box opens, before it shows.
    std::function<void(const Box&)> opening;

private:
    wxWeakRef<MainFrame> frame_;
    std::vector<wxDialog*> shown_; // beside `boxes`
    std::vector<int> depth_;
};

// Fails the process, naming the stage, when the GUI thread stops answering
// (a frame started behind a box holds the box's own event loop for good):
// the other tests of the run would wait behind it.
class Watchdog {
public:
    explicit Watchdog(int seconds);
    ~Watchdog();
    void Stage(const std::string& stage);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::string stage_ = "start";
    std::thread thread_;
};

// Handles events until `done` holds; false when `limit` seconds passed first.
bool pumpUntil(const std::function<bool()>& done, double limit);

// Runs `action` once, `after` from now, on the GUI thread (inside a frame's
// wait while one renders).
class Later : public wxTimer {
public:
    Later(int milliseconds, std::function<void()> action)
        : action_(std::move(action)) { StartOnce(milliseconds); }
    void Notify() override { action_(); }

private:
    std::function<void()> action_;
};

// A started window at the size the rendering tests use, with rendering on
// idle as asked.
MainFrame* StartRenderWindow(bool cpuMode, bool renderOnIdle);
// Loads the sample image, opens the sample blur and runs it, as the menus do.
void RunSampleBlur(MainFrame* frame, FileDialogScript& dialogs);
// Loads the sample image and runs the endless kernel (CPU) or the long one
// (GPU) with its text typed, not saved: rendering on idle, no frame yet.
// False when the kernel did not get that far.
bool RunLongKernel(MainFrame* frame, bool cpuPath);

// Waits until the window is shown at the size StartRenderWindow gave it: a
// window manager first shows a new window at a few pixels, and a frame
// rendered then covers a tiny view. False when it did not come.
bool WaitForFullView(MainFrame* frame);

// Loads the sample image and runs a kernel whose frames end by themselves
// after a second or two (a loop of its own length on each path), with its
// text typed, not saved: rendering on idle, no frame yet. False when the
// kernel did not get that far.
bool RunFiniteKernel(MainFrame* frame, bool cpuPath);

// The text of the kernel RunFiniteKernel runs, named `name`, with an int
// parameter `count` (1 to 10, 1 by default) that its loop adds in: a slider
// to move.
std::string CountedKernelText(bool cpuPath, const std::string& name);
// Loads the sample image and runs the kernel text typed, not saved, as
// RunFiniteKernel does.
bool RunTypedKernel(MainFrame* frame, const std::string& text);
// The `count` of the filter the window runs, and the value its slider shows
// (0 when there is none).
int CountInFilter();
int CountInEditor(MainFrame* frame);
// Gives the keyboard's focus to the slider of `count`; false when it has none.
bool FocusCountSlider(MainFrame* frame);

// A kernel that never ends on the CPU (it checks for a stop inside its loop).
extern const char* const kEndlessKernel;
// A kernel of many seconds a frame on a software rasteriser's GPU path (10 to
// 20 s for the sample image); a GPU frame is stopped between the bands it is
// drawn in, not inside one draw.
extern const char* const kLongGPUKernel;

// The first window of the type in the tree under `root`, itself included.
template <class T>
T* findChild(wxWindow* root) {
    if (auto* t = dynamic_cast<T*>(root)) return t;
    for (wxWindow* child : root->GetChildren())
        if (T* t = findChild<T>(child)) return t;
    return nullptr;
}

std::string ArtefactPath(const std::string& name);
std::string SamplePath(const std::string& folder, const std::string& name);
// The text of one field of the frame's status line.
std::string status(MainFrame* frame, int field);
// The first field whole: its tooltip when the line shows a note shortened
// to fit, else the field itself.
std::string wholeStatus(MainFrame* frame);
// An empty folder of this process under the temporary folder.
std::filesystem::path freshFolder(const std::string& name);
// A file's whole content ("" when it cannot be read).
std::string fileBytes(const std::filesystem::path& path);

} // namespace vnttest
