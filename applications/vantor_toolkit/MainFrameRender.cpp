// Render loop, frame-rate read-out, geometry back to the preferences, and the
// handlers of the kernel editor's events.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/stc/stc.h>

#include "applications/vantor_toolkit/DisplayInput.h"
#include "applications/vantor_toolkit/FrameWait.h"
#include "applications/vantor_toolkit/MainFrame.h"
#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTApplication.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "qel_core/Exceptions.h"
#include "tansic/Info.h"
#include "tansic/Kernel.h"
#include "tansic/bytecode/VnjFormat.h"
#include "tansic/runtime/GLSLRuntime.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/ScreenCapture.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/ParameterEditorBase.h"

namespace {
const char* runtimeMessage(int condition) {
    switch (condition) {
    case 0:
        return "Runtime error: Numeric Failure in filter (division by zero?)";
    case 1:
        return "Runtime error: Out of bounds access attempt in filter";
    case 2:
        return "Runtime error: Image depth mismatch (incorrect channel input or output in filter?)";
    case 3:
        return "Runtime error: Region request too large";
    case 4:
        return "Runtime error: Early termination requested";
    case 5:
        return "Runtime error: Error aborting filter run";
    default:
        return nullptr;
    }
}

const char* const kFrameStoppedStatus = "The frame was stopped";

// The most parameters a kernel may have to run here: as many as the byte-code
// export takes.
constexpr std::size_t kMostParameters = QEL::Tansic::Vnj::kMaxParameters;

// "A" waits ..., or "2 commands wait ...: "A", "B"".
wxString waitingText(const std::vector<wxString>& names, const wxString& one, const wxString& several) {
    if (names.size() == 1) return "\"" + names[0] + "\" " + one;
    wxString text = wxString::FromUTF8(std::to_string(names.size())) + " commands " + several + ":";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : " \"") + names[i] + "\"";
    return text;
}
} // namespace

FrameRule::Graph MainFrame::GraphFacts() {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    return FrameRule::Graph{m_bRenderOnIdle, facade && facade->IsRunnable(), facade && facade->HasFilter()};
}

void MainFrame::WakeUp() {
    wxWakeUpIdle();
}

void MainFrame::Render(bool process) {
    // Asked again by an event handled while a frame renders (its wait is
    // below this call): that frame shows the state when it ends.
    if (m_frameRule_.FrameRendering()) return;
    VNTGraphFacade* facade = App()->GetGraphFacade();
    process = process && facade;
    if (process) {
        switch (m_frameRule_.FrameAsked(GraphFacts())) {
        case FrameRule::Asked::Start:
            break;
        case FrameRule::Asked::RedrawOnly:
            process = false;
            SayFilterStopped();
            break;
        case FrameRule::Asked::Owed:
            // a box's own event loop runs this, a way out is being decided,
            // commands or the notice wait for their turn: it comes after them
            WakeUp();
            return;
        case FrameRule::Asked::Inside:
            return;
        }
    }
    bool failed = false;
    bool stopped = false;
    const char* conditionMessage = nullptr;
    std::string reason; // of a failure that is no runtime condition
    std::string refused; // the graphics driver's reason
    try {
        bool timed = false;
        if (process) {
            const QEL::BoundingRegion region = m_pGLWindow->regionOfInterest();
            const QEL::float2 pixelSize = App()->GetUserPreferences()->GetDefaultPixelSize();
            facade->ClearStop();
            timed = true;
            RenderFrame(*facade, region, pixelSize.x, pixelSize.y);
            // Escape came as the last rows were drawn: the frame shows
            // whole, and none follows it
            stopped = facade->StopRequested();
        }
        m_pGLWindow->Refresh(false);
        m_pGLWindow->Update();
        // a frame the view could not draw (the card refused its textures) failed
        if (process && !m_pGLWindow->DrawFailure().empty()) QEL_THROW_RESOURCE(m_pGLWindow->DrawFailure());
        // the frame the user sees: processed, uploaded, drawn and swapped
        if (timed) facade->StopFrameTime();
    } catch (const QEL::CPURuntimeException& e) {
        failed = true;
        conditionMessage = runtimeMessage(int(e.condition()));
    } catch (const QEL::Tansic::GLSLProgramRefused& e) {
        failed = true;
        refused = e.what();
    } catch (const std::exception& e) {
        failed = true;
        reason = e.what();
    } catch (...) {
        failed = true;
    }
    if (failed || stopped) {
        if (facade) facade->BreakFrameChain();
        // a stopped frame has its own message
        if (facade && facade->StopRequested()) {
            FrameStopped();
        } else if (!refused.empty()) {
            FilterRefused("This kernel is too complex for your graphics card", refused);
            // the image without the filter
            if (!m_bRenderOnIdle) Render(facade && facade->IsRunnable());
        } else {
            RenderFailed(conditionMessage ? conditionMessage : reason.empty() ? nullptr : reason.c_str());
        }
    }
    if (!process) return;
    WakeUp(); // what waited for the frame goes on
    Moment(FrameMoment::Ended);
}

void MainFrame::SayFilterStopped() {
    const wxString note = "The filter is stopped: F5 runs it";
    // what the command itself said since the stop stays in front
    wxStatusBar* bar = GetStatusBar();
    const wxString said = bar ? bar->GetStatusText(0) : wxString();
    if (said.EndsWith(note)) return;
    if (said.empty() || said == kFrameStoppedStatus)
        SetStatusBarText(0, note);
    else
        SetStatusBarText(0, said + " - " + note);
}

// State first, boxes after: each box runs an event loop of its own.
void MainFrame::RenderFailed(const char* conditionMessage) {
    const bool onIdle = m_bRenderOnIdle;
    if (onIdle) {
        m_bRenderOnIdle = false;
        m_bRenderSuspended = true;
    }
    if (conditionMessage) DisplayError(wxString::FromUTF8(conditionMessage));
    if (onIdle)
        DisplayError("Error processing image.\n\"render on idle processing\" will be disabled until the next "
                     "filter is run. ");
    else
        DisplayError("Error processing image");
}

void MainFrame::RenderFrame(VNTGraphFacade& facade, const QEL::BoundingRegion& region, float pixelX, float pixelY) {
    const QEL::float2 pixelSize(pixelX, pixelY);
    struct InProgress {
        FrameRule& rule;
        explicit InProgress(FrameRule& r)
            : rule(r) { rule.FrameStarted(); }
        ~InProgress() { rule.FrameEnded(); }
    } inProgress(m_frameRule_);
    facade.StartFrameTime(m_frameRule_.IdleFrame());
    ++m_framesStarted_;
    Moment(FrameMoment::Started);
    RunOnGraph(facade, [&facade, region, pixelSize] { facade.Render(region, pixelSize); });
}

const DisplayInputLook& MainFrame::InputLook() {
    if (!m_inputLook_) m_inputLook_ = std::make_unique<DisplayInputLook>();
    return *m_inputLook_;
}

void MainFrame::RunOnGraph(VNTGraphFacade& facade, const std::function<void()>& job) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kAnswerGPUFrameAfter = std::chrono::milliseconds(250);
    std::unique_ptr<FrameEventGate> answering;
    if (!facade.IsCPUMode()) {
        // The GPU graph stays on this thread with its OpenGL contexts. A long
        // frame is drawn in bands; between them the window answers (the view
        // paints with its own context, which the graph's runtimes put back).
        const Clock::time_point start = Clock::now();
        Clock::time_point answered = start;
        const DisplayInputLook& input = InputLook();
        facade.SetBetweenBands([&] {
            Moment(FrameMoment::Band);
            const Clock::time_point now = Clock::now();
            if (!answering) {
                // Later than for a CPU frame: a GPU frame of a few tenths of a
                // second draws and shows without handling events inside it
                // (the view's paints then lag behind, and the read-out with
                // them). But a key or a close request that came as the frame
                // started is answered at once: a stop takes after one band.
                // A save shows nothing at its end: it answers from its first band.
                if (now - start < kAnswerGPUFrameAfter && !m_frameRule_.Saving() && !input.Look(false).any())
                    return;
                answering = FrameGate();
            } else if (now - answered < std::chrono::milliseconds(15)) {
                return;
            }
            Moment(FrameMoment::Answering);
            AnswerPendingEvents();
            answered = Clock::now();
        });
        // A save's file is written off this thread, the window answering.
        facade.SetWriteRunner([&](const std::function<void()>& write) { AnswerWhileWorking(write, answering); });
        struct Unhook {
            VNTGraphFacade& facade;
            ~Unhook() {
                facade.SetBetweenBands(nullptr);
                facade.SetWriteRunner(nullptr);
            }
        } unhook{facade};
        // What came during the last band is answered while the gate still
        // stands: there is no band boundary after it, and outside the gate
        // Escape would find no frame to stop.
        const auto lastAnswers = [&] {
            Moment(FrameMoment::Processed);
            if (answering) AnswerPendingEvents();
        };
        try {
            job();
        } catch (...) {
            lastAnswers();
            throw;
        }
        lastAnswers();
        return;
    }
    // The CPU graph runs on the worker, a save's write with it. As on the
    // GPU path: what came since the last round, before the gate goes.
    const auto processed = [&] {
        Moment(FrameMoment::Processed);
        if (answering) AnswerPendingEvents();
    };
    try {
        AnswerWhileWorking(job, answering);
    } catch (...) {
        processed();
        throw;
    }
    processed();
}

std::unique_ptr<FrameEventGate> MainFrame::FrameGate() {
    // the ways out stop the frame and go on after it
    const auto waysOut = [this](const wxEvent& e) {
        const int id = e.GetId();
        if (e.GetEventType() == wxEVT_MENU) return id == wxID_EXIT || id == ID_NEW_KERNEL || id == ID_OPEN_KERNEL;
        const auto* button = dynamic_cast<wxWindow*>(e.GetEventObject());
        return e.GetEventType() == wxEVT_BUTTON && (id == ID_NEW_BUTTON || id == ID_OPEN_BUTTON) && button &&
               button->GetParent() == m_pInstructionsPanel_;
    };
    return std::make_unique<FrameEventGate>(
        this, *m_heldCommands_, [this] { StopFrame(); }, waysOut, [this](const wxEvent& e) { CommandHeld(e); });
}

void MainFrame::AnswerWhileWorking(const std::function<void()>& job, std::unique_ptr<FrameEventGate>& answering) {
    // A quick job is just waited for; a slow one keeps the window answering.
    constexpr auto kQuickFrame = std::chrono::milliseconds(40);
    if (!m_frameWorker_) m_frameWorker_ = std::make_unique<FrameWorker>();
    m_frameWorker_->Start(job);
    if (!m_frameWorker_->WaitFor(kQuickFrame)) {
        if (!answering) answering = FrameGate();
        do {
            Moment(FrameMoment::Answering);
            AnswerPendingEvents();
        } while (!m_frameWorker_->WaitFor(std::chrono::milliseconds(15)));
    }
    m_frameWorker_->Finish();
}

void MainFrame::StopFrame() {
    if (!m_frameRule_.FrameRendering()) return;
    if (VNTGraphFacade* facade = App()->GetGraphFacade()) facade->RequestStop();
}

// Between frames no gate takes Escape: while the filter runs on idle (or a
// frame is owed) the next frame would start, so Escape stops it here. The
// editor's completion list or call tip, when one is open, closes first.
void MainFrame::OnCharHook(wxKeyEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    auto* text = dynamic_cast<wxStyledTextCtrl*>(event.GetEventObject());
    const bool editorFirst = text && (text->AutoCompActive() || text->CallTipActive());
    if (event.GetKeyCode() != WXK_ESCAPE || !facade || !m_frameRule_.EscapeStops(GraphFacts()) || editorFirst) {
        event.Skip();
        return;
    }
    facade->BreakFrameChain();
    FrameStopped();
}

// A stopped frame suspends continuous rendering until the next Run, like a
// render error; stopped by Escape it says so in a box, stopped by a way out
// the window goes on with that. The state changes before the box: its own
// event loop must not start the frame again. Nothing owed starts by itself
// either, and the frame-rate read-out and the slow-kernel notice are
// disarmed until the next Run: the notice would only say again that
// frames now come on parameter changes alone.
void MainFrame::FrameStopped() {
    const bool onIdle = m_bRenderOnIdle;
    FilterStopped();
    SetStatusBarText(0, kFrameStoppedStatus);
    if (m_frameRule_.WayOutAsked() != WayOut::Nothing) return;
    if (onIdle)
        DisplayMessage("The frame was stopped.\n\"render on idle processing\" will be disabled until the next "
                       "filter is run. ");
    else
        DisplayMessage("The frame was stopped");
}

void MainFrame::FilterStopped() {
    m_bRenderOnIdle = false;
    m_bRenderSuspended = true;
    m_bFpsCounterOn = false;
    m_frameRule_.Stopped();
    m_pKernelEditor->SetStatusText("The filter was stopped");
}

void MainFrame::AskAfterFrame(WayOut what) {
    m_frameRule_.AskWayOut(what);
    StopFrame();
}

// From the idle handler, with the frame's wait off the stack; until it is
// decided no frame starts.
void MainFrame::RunWayOut() {
    m_frameRule_.Begin(FrameRule::Next::WayOut);
    wxCommandEvent command(wxEVT_MENU);
    command.SetEventObject(this);
    switch (m_frameRule_.WayOutAsked()) {
    case WayOut::Nothing:
        break;
    case WayOut::New:
        command.SetId(ID_NEW_KERNEL);
        OnNewKernel(command);
        break;
    case WayOut::Open:
        command.SetId(ID_OPEN_KERNEL);
        OnOpenKernel(command);
        break;
    case WayOut::Exit:
        command.SetId(wxID_EXIT);
        OnFileExit(command);
        break;
    case WayOut::Close:
        Close(false);
        break;
    case WayOut::ForceClose:
        Close(true);
        break;
    }
    if (IsBeingDeleted() || m_frameRule_.IsClosing()) return; // held commands go with the window
    m_frameRule_.End(FrameRule::Next::WayOut);
    WakeUp();
}

// One at a time, each from the idle handler: a held command's box (or the
// frame it asks for) must be over before the next command runs.
void MainFrame::RunHeldCommand() {
    m_frameRule_.Begin(FrameRule::Next::HeldCommand);
    const std::vector<wxString> after = m_heldCommands_->Names(1);
    SayWaiting(after.empty() ? wxString() : waitingText(after, "waits its turn", "wait their turn"));
    wxString dropped;
    m_heldCommands_->RunNext(&dropped);
    if (!dropped.empty()) SayDropped(dropped);
    m_frameRule_.End(FrameRule::Next::HeldCommand);
    if (!m_frameRule_.CommandsHeld()) {
        // the commands held next make a note of their own
        m_dropNote_.Clear();
        m_dropShown_.clear();
    }
    WakeUp();
}

bool MainFrame::HoldParameterChange(const ParameterChange& change) {
    // the graph is the frame's until it ends
    if (!m_frameRule_.FrameRendering()) return false;
    m_heldCommands_->Hold(
        [this, change] {
            ParameterChangeDrop drop;
            if (!m_pNodeEditor->Apply(change, &drop)) SayChangeDropped(change.parameter, drop);
            return true;
        },
        wxString());
    m_frameRule_.CommandHeld();
    return true;
}

void MainFrame::SayChangeDropped(const std::string& parameter, const ParameterChangeDrop& drop) {
    using Reason = ParameterChangeDrop::Reason;
    const DropNote::Reason reason = drop.reason == Reason::FilterGone      ? DropNote::Reason::FilterGone
                                    : drop.reason == Reason::ParameterGone ? DropNote::Reason::ParameterGone
                                    : drop.reason == Reason::Renamed       ? DropNote::Reason::Renamed
                                                                           : DropNote::Reason::OtherType;
    m_dropNote_.Add(parameter, reason, drop.newName);
    // the room the line leaves after what it says before the note
    wxString note = wxString::FromUTF8(m_dropNote_.Whole());
    if (wxStatusBar* bar = GetStatusBar()) {
        wxString before = m_heldStatus_.empty() ? bar->GetStatusText(0) : m_heldStatus_;
        if (!m_dropShown_.empty() && before.EndsWith(m_dropShown_)) {
            before.RemoveLast(m_dropShown_.length());
            if (before.EndsWith(" - ")) before.RemoveLast(3);
        }
        wxRect field;
        bar->GetFieldRect(0, field);
        const int margin = 12; // the field's own inset and a little air
        const int room = field.width - margin - (before.empty() ? 0 : bar->GetTextExtent(before + " - ").x);
        note = wxString::FromUTF8(m_dropNote_.Fitting(
            [bar](const std::string& text) { return bar->GetTextExtent(wxString::FromUTF8(text)).x; }, room));
    }
    const wxString previous = m_dropShown_;
    m_dropShown_ = note;
    m_dropWhole_ = wxString::FromUTF8(m_dropNote_.Whole());
    SayDropped(note, previous);
}

void MainFrame::CommandHeld(const wxEvent& event) {
    m_frameRule_.CommandHeld();
    wxString label;
    if (event.GetEventType() == wxEVT_MENU) {
        // the item of the menu it came from (the editor's own menu is no part of the menu bar)
        wxMenuItem* item = nullptr;
        if (auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject()))
            item = menu->FindItem(event.GetId());
        else if (wxMenuBar* bar = GetMenuBar())
            item = bar->FindItem(event.GetId());
        if (item) label = item->GetItemLabelText();
    } else if (auto* source = dynamic_cast<wxWindow*>(event.GetEventObject())) {
        label = wxStripMenuCodes(source->GetLabel());
    }
    if (label.empty()) label = "The command";
    m_heldCommands_->NameLast(label);
    const wxString awaited = m_frameRule_.Saving() ? "the save" : "the frame";
    SayWaiting(waitingText(m_heldCommands_->Names(), "waits for " + awaited + " to end (Escape stops it)",
                           "wait for " + awaited + " to end (Escape stops it)"));
}

void MainFrame::SayDropped(const wxString& dropped, const wxString& replacing) {
    const auto after = [&dropped, &replacing](wxString said) {
        if (!replacing.empty() && said.EndsWith(replacing)) {
            said.RemoveLast(replacing.length());
            if (said.EndsWith(" - ")) said.RemoveLast(3);
        }
        return said.empty() ? dropped : said + " - " + dropped;
    };
    if (m_heldStatus_.empty()) {
        wxStatusBar* bar = GetStatusBar();
        SetStatusBarText(0, after(bar ? bar->GetStatusText(0) : wxString()));
        return;
    }
    // shown after the waiting text now, and kept for when the commands have run
    m_statusBeforeHeld_ = after(m_statusBeforeHeld_);
    SetStatusBarText(0, m_heldStatus_ + " - " + dropped);
}

void MainFrame::SayWaiting(const wxString& text) {
    wxStatusBar* bar = GetStatusBar();
    if (text.empty()) {
        // The waiting text gives way to what the window said last besides it
        // (how the frame or the save ended), with what was added to it since.
        const wxString shown = bar ? bar->GetStatusText(0) : wxString();
        const wxString waiting = m_heldStatus_;
        m_heldStatus_.clear();
        if (waiting.empty() || !shown.StartsWith(waiting)) return;
        const wxString added = shown.Mid(waiting.length());
        SetStatusBarText(0, m_statusBeforeHeld_.EndsWith(added) ? m_statusBeforeHeld_ : m_statusBeforeHeld_ + added);
        return;
    }
    if (bar && m_heldStatus_.empty()) m_statusBeforeHeld_ = bar->GetStatusText(0);
    // the commands held during a save wait their turn after how it ended
    m_heldStatus_ = BehindSaveOutcome(text);
    SetStatusBarText(0, m_heldStatus_);
}

void MainFrame::ShowSlowKernelNotice() {
    DisplayMessage("Your Kernel is taking a long time to execute. It will now\nonly be rendered on parameter "
                   "changes. The fps counter will\nno longer be accurate.");
}

// Whatever waited for the frame, a box or the user goes on from here, one
// step per idle event.
void MainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    if (m_boxWatch_) m_boxWatch_->AnyOpen(); // a box answered in its place counts as closed
    CheckViewReady();
    if (GoOn()) event.RequestMore();
}

// The one place a step the rule answers begins.
bool MainFrame::GoOn() {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    using Next = FrameRule::Next;
    const Next next = m_frameRule_.WhatNext(GraphFacts(), [this] { return InputLook().Look(true).any(); });
    if (next != Next::IdleFrame && next != Next::AnswerInput && facade && !m_frameRule_.FrameRendering()) {
        // continuous rendering paused: the next frame's time is its own
        facade->BreakFrameChain();
    }
    switch (next) {
    case Next::Nothing:
        return false;
    case Next::AnswerInput:
        break; // the event loop takes the key or the close first, then comes here again
    case Next::WayOut:
        RunWayOut();
        break;
    case Next::Save:
        RunSave();
        break;
    case Next::HeldCommand:
        RunHeldCommand();
        break;
    case Next::SlowNotice:
        m_frameRule_.Begin(next);
        ShowSlowKernelNotice();
        break;
    case Next::OwedFrame:
        m_frameRule_.Begin(next);
        Render(facade && facade->IsRunnable());
        break;
    case Next::IdleFrame:
        m_frameRule_.Begin(next);
        Render(true);
        break;
    }
    return true;
}

void MainFrame::OnTimer(wxTimerEvent&) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    const double fps = facade ? facade->FramesPerSecond() : 0.0;
    if (!(fps > 0)) return;
    if (fps < 3) {
        m_bRenderOnIdle = false;
        if (m_bFpsCounterOn) {
            // cleared first: the timer fires again while the box is open
            m_bFpsCounterOn = false;
            m_frameRule_.SlowKernel();
            // Not over a frame (whose Escape it would take), another box or
            // commands that wait: it comes in its turn, before any frame.
            WakeUp();
        }
    }
    if (!m_bRenderSuspended && fps > 8) {
        m_bRenderOnIdle = App()->GetUserPreferences()->GetRenderOnIdle();
        m_bFpsCounterOn = m_bRenderOnIdle;
    }
    if (m_bFpsCounterOn) {
        std::ostringstream text;
        text << "fps: " << fps;
        SetStatusBarText(1, text.str());
    } else {
        SetStatusBarText(1, "");
    }
}

void MainFrame::OnParameterChange(ParameterChangeEvent&) {
    m_frameRule_.Ran(); // the user runs a stopped filter again
    Render(true);
}

void MainFrame::OnSize(wxSizeEvent& event) {
    App()->GetUserPreferences()->SetWindowSize(QEL::int2(event.GetSize().x, event.GetSize().y));
    event.Skip();
}

void MainFrame::OnMove(wxMoveEvent& event) {
    const wxPoint p = GetPosition();
    App()->GetUserPreferences()->SetWindowPosition(QEL::int2(p.x, p.y));
    event.Skip();
}

void MainFrame::OnSplitterSashPosChanged(wxSplitterEvent& event) {
    wxObject* source = event.GetEventObject();
    auto* splitter = dynamic_cast<wxWindow*>(source);
    if (splitter && splitter->GetId() == ID_VERTICAL_SPLITTER) {
        // The splitter also says so when a resize moved the sash; only the
        // user's own move (at an unchanged width) is kept: a passing size
        // must not become the stored layout.
        const int width = splitter->GetClientSize().x;
        if (width == m_splitterWidth_) {
            m_rightPaneWidth_ = width - event.GetSashPosition();
            App()->GetUserPreferences()->SetVerticalSplitterPosition(event.GetSashPosition());
        }
    } else {
        App()->GetUserPreferences()->SetHorizontalSplitterPosition(event.GetSashPosition());
    }
    event.Skip();
}

void MainFrame::OnRun(wxCommandEvent&) {
    m_frameRule_.Ran(); // before the compile, whose handlers render
    m_pKernelEditor->ReplaceStack();
    if (m_bRenderSuspended) {
        m_bRenderOnIdle = true;
        m_bRenderSuspended = false;
    }
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (!m_bRenderOnIdle && facade && facade->IsRunnable()) Render(true);
}

void MainFrame::OnNimbraCompile(NimbraCompileEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (event.Succeeded()) {
        SetStatusBarText(0, "Vantor Kernel Compile Succeeded!");
        boost::shared_ptr<QEL::Tansic::Kernel> kernel = m_pKernelEditor->GetKernel();
        if (kernel && kernel->kernelInterface().inputMap().empty()) m_pKernelEditor->SetRunnable(true);
        return;
    }
    m_pNodeEditor->SetNode(nullptr); // before the node goes
    if (facade) facade->ClearFilter();
    ShowCompilerOutput();
    SetStatusBarText(0, "Vantor Kernel Compile Failed!");
    // a back end refused the text (no diagnostic says why): the box says it as a refusal at Run does
    if (!m_pKernelEditor->Refusal().empty())
        DisplayError("Error attempting to run filter!\n\n" + wxString::FromUTF8(m_pKernelEditor->Refusal()));
    if (!m_bRenderOnIdle) Render(facade && facade->IsRunnable());
}

void MainFrame::OnDebugKernel(DebugKernelEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    boost::shared_ptr<QEL::Tansic::Kernel> kernel = event.GetKernel();
    if ((!kernel && !event.GetMetaData()) || event.GetStackMode() < 0 || event.GetStackMode() > 1 || !facade) {
        DisplayError("Internal Error trying to run kernel");
        return;
    }
    const wxString appName = wxString::FromUTF8(App()->ApplicationName());
    try {
        if (kernel) {
            const int n = int(kernel->kernelInterface().inputMap().size());
            const int m = int(kernel->kernelInterface().outputMap().size());
            const int k = facade->imagesAvailable();
            // Every parameter is a control the panel builds while the window
            // waits: their number is bounded, as the byte-code export's is.
            if (kernel->kernelInterface().parameterMap().size() > kMostParameters) {
                DisplayMessage(wxString::Format("This version of %s does not support kernels with more than %d "
                                                "parameters (this one has %d).",
                                                appName, int(kMostParameters),
                                                int(kernel->kernelInterface().parameterMap().size())));
                return;
            }
            if (n > k) {
                if (n > 2) {
                    DisplayMessage("This version of " + appName + " does not support kernels with more than 2 inputs");
                    return;
                }
                const int d = n - k;
                DisplayMessage(d == 1 ? wxString("In order to run this kernel, you need to load an image.")
                                      : wxString::Format("In order to run this kernel, you need to load %d images.", d));
                bool loaded = false;
                if (d == 1) {
                    LoadImage(short(k));
                    loaded = facade->imagesAvailable() == n;
                }
                if (!loaded) {
                    m_pKernelEditor->SetStatusText("Select input images before running this filter");
                    return;
                }
            }
            if (m != 1) {
                DisplayMessage("This version of " + appName + " does not support kernels with " +
                               (m > 1 ? "more" : "less") + " than 1 output.");
                return;
            }
            m_pNodeEditor->SetNode(nullptr); // the old node's editors go before the node
            if (facade->SetKernel(kernel) == 1) {
                DisplayError("This kernel is too complex for your graphics card");
                m_pKernelEditor->SetStatusText("Please simplify your kernel");
            }
        } else {
            m_pNodeEditor->SetNode(nullptr);
            facade->SetNodeByMetaData(event.GetMetaData());
        }
        ShowNodeEditor();
        m_pNodeEditor->SetNode(facade->GetImageFilter());
        m_bRenderOnIdle = App()->GetUserPreferences()->GetRenderOnIdle();
        m_frameRule_.Ran(); // also from the editor's own Run button
        // only a filter in the graph is running
        if (facade->HasFilter()) m_pKernelEditor->SetStatusText("The filter is running");
        m_bFpsCounterOn = m_bRenderOnIdle;
    } catch (const QEL::ParameterException& e) {
        // a back end refused the kernel (F5 compiled only its GLSL): the
        // reason names the line
        FilterRefused("Error attempting to run filter!", e.what());
    } catch (...) {
        DisplayError("Error attempting to run filter!");
        m_pKernelEditor->SetStatusText("Unable to run filter due to internal error");
        m_pNodeEditor->SetNode(nullptr);
        try {
            facade->ClearFilter();
        } catch (...) {
            // the graph keeps what it had; the next run tries again
        }
    }
    if (!m_bRenderOnIdle) Render(true);
}

// The one place a refusal of the kernel by a back end or by the graphics
// driver is shown: the filter goes (state first, the box after), the
// compiler output and the box say why, and the status line no longer says
// the compile succeeded.
void MainFrame::FilterRefused(const wxString& box, const std::string& why) {
    m_pNodeEditor->SetNode(nullptr); // before the node goes
    if (VNTGraphFacade* facade = App()->GetGraphFacade()) {
        try {
            facade->ClearFilter();
        } catch (...) {
            // the graph keeps what it had; the next run tries again
        }
    }
    m_pKernelEditor->SetOutputText(why, true);
    ShowCompilerOutput();
    SetStatusBarText(0, "Vantor Kernel Compile Failed!");
    m_pKernelEditor->SetStatusText("Please simplify your kernel");
    DisplayError(box + "\n\n" + wxString::FromUTF8(why));
}

void MainFrame::OnSaveQBC(SaveQBCEvent& event) {
    VNTGraphFacade* facade = App()->GetGraphFacade();
    if (event.Succeeded()) {
        if (facade && facade->HasFilter())
            ShowNodeEditor();
        else
            ShowInstructions();
    } else {
        ShowCompilerOutput();
        SetStatusBarText(0, "Vantor Kernel Compile Failed!");
    }
}

void MainFrame::OnTransformModeChange(TransformModeChangeEvent& event) {
    switch (int(event.GetTransformMode())) {
    case 0:
        SetStatusBarText(0, "translate mode active");
        break;
    case 1:
        SetStatusBarText(0, "rotate mode active");
        break;
    case 2:
        SetStatusBarText(0, "scale mode active");
        break;
    default:
        break;
    }
}

void MainFrame::OnGotoNimbraLine(NimbraCompilerOutputGotoNimbraLineEvent& event) {
    m_pKernelEditor->GetEventHandler()->ProcessEvent(event);
}

bool MainFrame::SaveScreenshot(const wxString& path) {
    // Another program's window may lie over ours for a while: raise and draw
    // again until the window is in view, for up to about five seconds.
    const auto redraw = [this] {
        VNTGraphFacade* facade = App()->GetGraphFacade();
        Render(facade && facade->IsRunnable());
        Update();
        wxYield();
    };
    wxImage shot;
    // the whole window: menu bar and status line with the client area
    if (CaptureWhenInView(this, GetScreenRect(), 50, redraw, shot) !=
        ScreenCaptureResult::Captured)
        return false;
    // Through the program's own PNG writer, which replaces a file only on success.
    QEL::PixelView view;
    view.pixels = shot.GetData();
    view.width = shot.GetWidth();
    view.height = shot.GetHeight();
    view.channels = 3;
    view.rowBytes = std::size_t(view.width) * 3;
    std::string why;
    if (QEL::writePNG(path.utf8_string(), view, &why)) return true;
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
}

void MainFrame::OnExitTimer(wxTimerEvent& event) {
    // A debug run ends after its first frame: while that frame still renders
    // (a slow build compiles the kernel for seconds), or waits for the view
    // to have its size, look again shortly, for at most half a minute.
    if ((FrameInProgress() || !m_frameRule_.IsViewReady()) && m_exitWaits_ < 150) {
        ++m_exitWaits_;
        m_exitTimer.StartOnce(200);
        return;
    }
    if (App()->IsDebug()) {
        // the run is over: no frame starts while the screenshot is taken
        m_bRenderOnIdle = false;
        if (const char* file = std::getenv("VNT_SCREENSHOT")) {
            if (*file && !SaveScreenshot(wxString::FromUTF8(file)))
                std::fprintf(stderr, "could not write the screenshot %s\n", file);
        }
    }
    MainFrameBase::OnExitTimer(event);
}
