/*
 * Drives the main window from test code on the GUI thread and stands in for the user at its
 * dialogs. Commands go to the frame as synchronous events, so answers must be queued before the
 * command that opens a dialog. Modal boxes pass through wx's modal hooks, while file dialogs pass
 * through a runner set on the frame; both take answers from the front of a queue. Waiting is done
 * by pumping events until a condition holds, and a separate thread ends the process if that stops
 * working. The kernel helpers build on these pieces to load an image, fill in the editor and run
 * the text.
 */
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <wx/utils.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/menuitem.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/statusbr.h>

#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"

namespace vnttest {

void TestApplication::RegisterProgramNodes() {
    // Throwing before the base call leaves the program's nodes unregistered, while the start steps
    // that ran earlier stay done and have to be undone by the caller.
    if (failNodeRegistration)
        throw QEL::InternalException(__FILE__, __LINE__, "node registration refused for the test");
    VNTApplication::RegisterProgramNodes();
}

void TestApplication::InitializeYOL_CLX_QEL(QEL::OGL::Context* viewContext, bool cpuMode, bool cpuFallback) {
    // The switch can only force CPU mode on: with cpuMode false and lumetraFallsBack true the base
    // gets true, and cpuFallback passes through unchanged. It stays in force for later starts
    // until a test clears it.
    VNTApplication::InitializeYOL_CLX_QEL(viewContext, cpuMode || lumetraFallsBack, cpuFallback);
}

int TestApplication::ExecuteCardprobe(std::string& path) {
    // Zero counts as a scripted answer, so only a negative value runs the real probe. A scripted
    // answer leaves `path` untouched.
    return probeAnswer >= 0 ? probeAnswer : VNTApplication::ExecuteCardprobe(path);
}

TestApplication& App() {
    // The cast is unchecked; it holds because main installs a TestApplication as the wx instance
    // before any window is made.
    return static_cast<TestApplication&>(wxGetApp());
}

MainFrame* StartMainWindow(bool cpuMode) {
    TestApplication& app = App();
    app.PrepareStart();
    // The mode has to be set before CreateMainFrame, since the libraries start in there with it.
    app.SetCPUMode(cpuMode);
    MainFrame* frame = app.CreateMainFrame();
    Pump(3);
    // no frame starts before the window is shown at its size
    pumpUntil([frame] { return frame->Rule().IsViewReady(); }, 30);
    return frame;
}

void CloseMainWindow(MainFrame* frame) {
    // Destroy only queues a top-level window for deletion; the idle processing in Pump deletes it.
    // The caller's pointer is dead after this function.
    frame->Destroy();
    Pump(3);
}

void Pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        // Each round empties the queue first, then gives idle handlers a turn. Idle work can queue
        // new events, which is why one round is often not enough.
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        // With true, a call made from inside another Yield returns quietly instead of raising an
        // assertion.
        wxTheApp->Yield(true);
    }
}

void Command(MainFrame* frame, int id) {
    // The New and Open buttons are bound as button events, so a menu event with their ids would be
    // of the wrong type.
    wxCommandEvent event(id == MainFrame::ID_NEW_BUTTON || id == MainFrame::ID_OPEN_BUTTON ? wxEVT_BUTTON : wxEVT_MENU,
                         id);
    event.SetEventObject(frame);
    // ProcessEvent runs the handler before returning, including any modal box it opens, so results
    // can be checked straight after Command.
    frame->GetEventHandler()->ProcessEvent(event);
}

// Any result but wxID_NONE keeps wx from showing the dialog, and ShowModal returns that value at
// once. The three lists grow by one entry per dialog, so the same index describes the same box in
// each.
int ModalScript::Enter(wxDialog* dialog) {
    captions.push_back(std::string(dialog->GetTitle().utf8_str()));
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        messages.push_back(std::string(box->GetMessage().utf8_str()));
        const long style = box->GetMessageDialogStyle();
        // A yes/no box with a cancel button gives "Yes|No|Cancel" with the standard labels; an OK
        // box with cancel gives its two labels alone.
        wxString labels = (style & wxYES_NO) ? box->GetYesLabel() + "|" + box->GetNoLabel() : box->GetOKLabel();
        if (style & wxCANCEL) labels += "|" + box->GetCancelLabel();
        // without their mnemonic marks (GTK's '_' where it was given '&')
        labels.Replace("_", "&");
        buttons.push_back(wxStripMenuCodes(labels, wxStrip_Mnemonics).utf8_string());
    } else {
        messages.push_back("");
        buttons.push_back("");
    }
    if (answers_.empty()) return wxID_OK;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

bool ModalScript::saw(const std::string& message) const {
    for (const std::string& m : messages)
        if (m == message) return true;
    return false;
}

bool ModalScript::onlySlowKernelNotices() const {
    // An empty list passes. A dialog that is not a message box was recorded as "" and fails the
    // prefix test.
    for (const std::string& m : messages)
        if (m.rfind("Your Kernel is taking a long time", 0) != 0) return false;
    return true;
}

FileDialogScript::FileDialogScript(MainFrame* frame)
    : frame_(frame) {
    // The runner captures this script, so it must be taken off the frame before the script goes. A
    // later script on the same frame takes its place.
    frame_->SetFileDialogRunner([this](const FileDialogRequest& request) {
        requests.push_back(request);
        statusLines.push_back(status(frame_, 0));
        if (answers_.empty()) return FileDialogAnswer{wxID_CANCEL, "", "", "", 0};
        FileDialogAnswer a = answers_.front();
        answers_.pop_front();
        return a;
    });
}

FileDialogScript::~FileDialogScript() {
    // The weak reference is null once the window is deleted. Clearing does not bring back an
    // earlier script's runner, so after RunTypedKernel a caller needs a new script for further
    // file dialogs.
    if (frame_) frame_->SetFileDialogRunner(nullptr);
}

void FileDialogScript::Confirm(const std::string& path, int filterIndex) {
    const std::filesystem::path p(path);
    // For "/tmp/a/k.vnk" the answer carries the full path, then the name "k.vnk", then the folder
    // "/tmp/a".
    answers_.push_back(FileDialogAnswer{wxID_OK, wxString::FromUTF8(path), wxString::FromUTF8(p.filename().string()),
                                        wxString::FromUTF8(p.parent_path().string()), filterIndex});
}

void FileDialogScript::Cancel() {
    answers_.push_back(FileDialogAnswer{wxID_CANCEL, "", "", "", 0});
}

MainFrame* StartRenderWindow(bool cpuMode, bool renderOnIdle) {
    MainFrame* frame = StartMainWindow(cpuMode);
    App().GetUserPreferences()->SetRenderOnIdle(renderOnIdle);
    frame->SetSize(900, 700);
    Pump(3);
    return frame;
}

PreferencesScript::PreferencesScript(std::function<void(const UserPreferencesDialogBox::Controls&)> edit)
    : edit_(std::move(edit)) {
    // wx asks the most recently registered hook first and stops at the first one that returns
    // something other than wxID_NONE.
    Register();
}

PreferencesScript::~PreferencesScript() {
    Unregister();
}

int PreferencesScript::Enter(wxDialog* dialog) {
    if (auto* prefs = dynamic_cast<UserPreferencesDialogBox*>(dialog)) {
        ++opened;
        // The dialog is not running yet at this point. The queued call runs inside its modal loop,
        // where EndModal is allowed, and edits the controls before OK reads them. The script must
        // outlive that call.
        wxTheApp->CallAfter([this, prefs] {
            edit_(prefs->GetControls());
            prefs->EndModal(wxID_OK);
        });
        return wxID_NONE; // shown modally
    }
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        messages.push_back(std::string(box->GetMessage().utf8_str()));
    return wxID_OK;
}

BoxLog::BoxLog(MainFrame* frame)
    : frame_(frame) {
    Register();
}

BoxLog::~BoxLog() {
    Unregister();
}

int BoxLog::Enter(wxDialog* dialog) {
    // a file dialog comes here twice, from its own ShowModal and its base's
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i] == dialog && !boxes[i].closed) {
            // A second entry only deepens the count: two Enter calls give depth 2 with `open`
            // still 1, and the first Exit brings it to 1 without closing the box. The `closed`
            // test matters because a new dialog can reuse the address of a deleted one.
            ++depth_[i];
            return wxID_NONE;
        }
    Box box;
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog))
        box.text = std::string(message->GetMessage().utf8_str());
    else if (auto* file = dynamic_cast<wxFileDialogBase*>(dialog))
        box.text = std::string(file->GetMessage().utf8_str());
    else
        box.text = std::string(dialog->GetTitle().utf8_str());
    box.framesAtOpen = frame_ ? frame_->FramesStarted() : 0;
    boxes.push_back(box);
    shown_.push_back(dialog);
    depth_.push_back(1);
    mostOpen = std::max(mostOpen, ++open);
    // Called once the lists and counters include this box. The reference is good only until
    // another box is appended.
    if (opening) opening(boxes.back());
    return wxID_NONE; // shown as usual
}

void BoxLog::Exit(wxDialog* dialog) {
    // Searches from the newest entry, as nested boxes close from the inside out.
    for (std::size_t i = shown_.size(); i-- > 0;)
        if (shown_[i] == dialog && !boxes[i].closed) {
            if (--depth_[i] > 0) return;
            boxes[i].closed = true;
            boxes[i].framesAtClose = frame_ ? frame_->FramesStarted() : 0;
            --open;
            break;
        }
}

// The thread starts during construction and uses the other members at once, so thread_ must stay
// declared last in the class.
Watchdog::Watchdog(int seconds)
    : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          // True means the destructor set done_ in time. The limit covers the watchdog's whole
          // life; Stage changes the name reported but does not restart the clock.
          if (changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
          std::fprintf(stderr, "FAILED: the window stopped answering during: %s\n", stage_.c_str());
          std::fflush(stderr);
          // _Exit skips destructors and exit handlers, which could block on the stuck GUI thread.
          std::_Exit(1);
      }) {}

Watchdog::~Watchdog() {
    {
        // The flag is set under the lock so the wake-up cannot be missed, and the lock is released
        // before join because the thread needs it to leave its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::Stage(const std::string& stage) {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = stage;
}

bool pumpUntil(const std::function<bool()>& done, double limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // The condition is tested before the clock, so one that already holds succeeds without
    // handling events. The limit is checked between rounds only: a handler that blocks can overrun
    // it.
    while (!done()) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > limit) return false;
        Pump(1);
        wxMilliSleep(5);
    }
    return true;
}

void RunSampleBlur(MainFrame* frame, FileDialogScript& dialogs) {
    dialogs.Confirm(SamplePath("sample images", "bars.png"));
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    dialogs.Confirm(SamplePath("vantor files", "HorizontalBlur.vnk"));
    Command(frame, MainFrame::ID_OPEN_KERNEL);
    Command(frame, MainFrame::ID_RUN);
}

// With s at -1 or above, x never falls: a red value of 0.5 goes to 1.5, 2.5 and on, so the loop
// condition stays true.
const char* const kEndlessKernel = R"(<languageVersion : 1.0;>
kernel Endless
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float s;
    void evaluatePixel()
    {
        float x = sampleNearest(src, outCoord()).r;
        while (x >= 0.0) x = x + s + 1.0;
        dst = float4(x, x, x, 1.0);
    }
}
)";

// Seconds a frame on the software rasteriser's GPU path, within its 65,535
// rounds of loops a pixel (more is refused).
const char* const kLongGPUKernel = R"(<languageVersion : 1.0;>
kernel LongGPU
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float s;
    void evaluatePixel()
    {
        float4 c = sampleNearest(src, outCoord());
        float x = c.r;
        for (int i = 0; i < 60000; ++i) x = fract(x * 1.37 + 0.11 + s);
        dst = float4(x, c.g, c.b, 1.0);
    }
}
)";

namespace {

std::string finiteKernelText(bool cpuPath) {
    // a frame of a second or two on a software rasteriser's GPU path and on
    // the processor's machine code, on the sample image in the test window
    std::string text = kLongGPUKernel;
    const std::string loop = "i < 60000";
    // The search text must match the loop in kLongGPUKernel exactly. The rounds drop from 60000 to
    // 10000 or 20000.
    text.replace(text.find(loop), loop.size(), cpuPath ? "i < 10000" : "i < 20000");
    return text;
}

void replaceOnce(std::string& text, const std::string& what, const std::string& with) {
    // Changes the first match only. When the text is missing, find gives npos and replace throws
    // std::out_of_range, so a changed kernel source shows up at once.
    text.replace(text.find(what), what.size(), with);
}

} // namespace

bool RunTypedKernel(MainFrame* frame, const std::string& text) {
    FileDialogScript dialogs(frame);
    dialogs.Confirm(SamplePath("sample images", "bars.png"));
    Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    frame->GetKernelEditor()->GetEditPanel()->SetText(wxString::FromUTF8(text));
    // The appended newline is what marks the text as modified, whatever SetText did to the save
    // state.
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->AppendText("\n"); // typed: not saved
    if (!frame->GetKernelEditor()->IsModified()) return false;
    Command(frame, MainFrame::ID_RUN);
    return App().GetGraphFacade()->HasFilter() && frame->RenderOnIdle();
}

bool RunLongKernel(MainFrame* frame, bool cpuPath) {
    return RunTypedKernel(frame, cpuPath ? kEndlessKernel : kLongGPUKernel);
}

std::string CountedKernelText(bool cpuPath, const std::string& name) {
    std::string text = finiteKernelText(cpuPath);
    replaceOnce(text, "kernel LongGPU", "kernel " + name);
    replaceOnce(text, "parameter float s;",
                "parameter float s;\n    parameter int count < minValue : 1; maxValue : 10; defaultValue : 1; >;");
    // The count works inside the loop, so each step of the slider changes the picture: a count of
    // 3 adds 0.003 in every round.
    replaceOnce(text, "0.11 + s", "0.11 + s + float(count) * 0.001");
    return text;
}

int CountInFilter() {
    QEL::ImageFilter* filter = App().GetGraphFacade()->GetImageFilter();
    auto* count = filter ? dynamic_cast<QEL::Dravel::Parameter<int>*>(filter->parameter("count")) : nullptr;
    // Zero lies outside the parameter's range of 1 to 10, so it cannot be mistaken for a real
    // count.
    return count ? count->value() : 0;
}

// (the kernel's one int parameter)
int CountInEditor(MainFrame* frame) {
    auto* editor = findChild<IntegerParameterEditor>(frame->GetNodeEditor());
    return editor ? editor->Slider()->GetValue() : 0;
}

bool FocusCountSlider(MainFrame* frame) {
    auto* editor = findChild<IntegerParameterEditor>(frame->GetNodeEditor());
    if (!editor) return false;
    editor->Slider()->SetFocus();
    // Focus may arrive only after further events, so it is waited for; false also means it did not
    // come within 10 seconds.
    return pumpUntil([editor] { return wxWindow::FindFocus() == editor->Slider(); }, 10);
}

bool WaitForFullView(MainFrame* frame) {
    return pumpUntil([frame] { return frame->IsShownOnScreen() && frame->View()->GetClientSize().x >= 400; },
                     60);
}

bool RunFiniteKernel(MainFrame* frame, bool cpuPath) {
    return RunTypedKernel(frame, finiteKernelText(cpuPath));
}

std::string ArtefactPath(const std::string& name) {
    std::filesystem::create_directories(WXQEL_ARTEFACT_DIR);
    return std::string(WXQEL_ARTEFACT_DIR) + "/" + name;
}

std::string SamplePath(const std::string& folder, const std::string& name) {
    return std::string(VNT_SAMPLES_DIR) + "/" + folder + "/" + name;
}

std::string status(MainFrame* frame, int field) {
    return std::string(frame->GetStatusBar()->GetStatusText(field).utf8_str());
}

std::string wholeStatus(MainFrame* frame) {
    wxStatusBar* bar = frame->GetStatusBar();
    const wxString tip = bar->GetToolTipText();
    return std::string((tip.empty() ? bar->GetStatusText(0) : tip).utf8_str());
}

std::filesystem::path freshFolder(const std::string& name) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side apart; a repeated name within one
    // process gets the same folder, emptied.
    const fs::path p = fs::temp_directory_path() / ("vnt_gui_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string fileBytes(const std::filesystem::path& path) {
    // Binary mode keeps line endings as stored, which the byte comparisons rely on.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace vnttest
