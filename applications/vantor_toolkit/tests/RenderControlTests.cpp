// Rendering under the user's control: a CPU kernel that never ends, and a GPU
// frame of many seconds, are stopped by Escape within half a second and
// suspend continuous rendering like a render error; the close box and File >
// Exit (with its prompt) work while a frame renders; the fps timer's
// thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <wx/evtloop.h>
#include <wx/statusbr.h>
#include <wx/stc/stc.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "dravel/NodeLibrarian.h"
#include "qel_core/Exceptions.h"
#include "utilities/test_utils/ThrowingTestNode.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/PerformanceMonitor.h"
#include "utilities/wxqelwidgets/ScreenCapture.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace vnttest;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kStoppedMessage =
    "The frame was stopped.\n\"render on idle processing\" will be disabled until the next filter is run. ";

// Escape comes once the frame computes: the kernel's machine code is compiled
// at the start of the first CPU frame, which takes much longer under the
// sanitizers (the GPU path's shaders are compiled by the uninstrumented driver).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kEscapeAfterMs = 8000;
constexpr int kGPUEscapeAfterMs = 2000;
#else
constexpr int kEscapeAfterMs = 700;
constexpr int kGPUEscapeAfterMs = 700;
#endif

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class RenderControl : public ::testing::Test {
protected:
    virtual bool cpuPath() const { return true; }
    void SetUp() override {
        frame = StartRenderWindow(cpuPath(), true);
    }
    void TearDown() override {
        if (watchdog) watchdog->Stop();
        if (frame) {
            frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
            CloseMainWindow(frame);
        }
    }
    // A kernel that does not end soon on the sample image (endless on the
    // CPU, many seconds a frame on the GPU), running on idle (not yet rendered).
    void runEndless() {
        ASSERT_TRUE(RunLongKernel(frame, cpuPath()));
        // A stop that never comes must not hang the test run.
        watchdog = std::make_unique<Later>(20000, [this] {
            ADD_FAILURE() << "the frame was not stopped";
            if (frame) frame->StopFrame();
        });
    }
    // Idle rendering starts the frame; returns once it has ended (and runs
    // nothing after it: a next idle frame of the endless kernel would not end).
    void renderOnIdle() { wxTheApp->ProcessIdle(); }

    wxWeakRef<MainFrame> frame;
    std::unique_ptr<Later> watchdog;
};

// The stopping tests on both paths: true is the CPU path.
class StopAFrame : public RenderControl, public ::testing::WithParamInterface<bool> {
protected:
    bool cpuPath() const override { return GetParam(); }
    int escapeAfterMs() const { return cpuPath() ? kEscapeAfterMs : kGPUEscapeAfterMs; }
    std::string shotPath(const std::string& name) const {
        return ArtefactPath("render-control-" + std::string(cpuPath() ? "" : "gpu-") + name + ".png");
    }
    // An endless kernel that no stop reached would otherwise hold the run
    // until the test's time limit, without a word.
    Watchdog watchdog_{300};
};

} // namespace

TEST_P(StopAFrame, EscapeStopsALongFrameLikeARenderError) {
    runEndless();
    ModalScript boxes;
    Clock::time_point pressed;
    bool painted = false;
    // Other window tests may share the display and lie over this window for a
    // moment: a press that did not reach it (no stop requested a while later)
    // is made again, and the time counts from the press that reached it.
    std::vector<std::unique_ptr<Later>> again;
    int presses = 0;
    std::function<void()> press = [&] {
        frame->Raise();
        wxUIActionSimulator keys;
        const wxPoint centre = frame->ClientToScreen(wxPoint(frame->GetClientSize().x / 2, 20));
        keys.MouseMove(centre);
        pressed = Clock::now();
        keys.Char(WXK_ESCAPE);
        if (++presses < 5)
            again.push_back(std::make_unique<Later>(300, [&] {
                if (frame->FrameInProgress() && !App().GetGraphFacade()->StopRequested()) press();
            }));
    };
    Later escape(escapeAfterMs(), [&] {
        EXPECT_TRUE(frame->FrameInProgress());
        // the window still paints while the frame renders
        frame->Refresh();
        frame->Update();
        painted = true;
        // what the user sees meanwhile: the whole window, drawn and answering
        wxImage shot;
        if (CaptureScreenArea(frame->GetScreenRect(), shot) ==
            ScreenCaptureResult::Captured)
            shot.SaveFile(shotPath("during-frame"), wxBITMAP_TYPE_PNG);
        press();
    });
    const Clock::time_point started = Clock::now();
    renderOnIdle();
    const double stopAfter = since(pressed);
    EXPECT_GT(since(started), escapeAfterMs() / 1000.0 - 0.1) << "the frame ended before Escape";
    EXPECT_TRUE(painted);
    EXPECT_LT(stopAfter, 0.5);
    EXPECT_FALSE(frame->FrameInProgress());
    EXPECT_TRUE(boxes.saw(kStoppedMessage)) << (boxes.messages.empty() ? "no box" : boxes.messages[0]);
    frame->Refresh();
    frame->Update();
    wxImage after;
    if (CaptureScreenArea(frame->GetScreenRect(), after) ==
        ScreenCaptureResult::Captured)
        after.SaveFile(shotPath("stopped"), wxBITMAP_TYPE_PNG);
    EXPECT_FALSE(frame->RenderOnIdle());
    EXPECT_TRUE(frame->RenderSuspended());
    // the graph renders again: no idle frame now, and the next Run restarts it
    Pump(3);
    EXPECT_EQ(boxes.messages.size(), 1u);
    EXPECT_TRUE(App().GetGraphFacade()->IsRunnable());
}

// What the user sees: the frame is cut short (the endless kernel ends only
// by a stop), no notice, the prompt, and the window closes. The bound on the
// stop holds in every build, the sanitizers' included.
TEST_P(StopAFrame, TheCloseBoxWorksDuringAFrame) {
    runEndless();
    ModalScript boxes({wxID_NO}); // the unsaved kernel text: do not save
    Clock::time_point closed;
    Later closeBox(500, [&] {
        closed = Clock::now();
        frame->Close(); // what the close box sends
    });
    renderOnIdle();
    EXPECT_LT(since(closed), 5.0);
    EXPECT_TRUE(App().GetGraphFacade()->StopRequested()) << "the frame was not cut short";
    Pump(5);
    EXPECT_FALSE(frame) << "the window is still open";
    EXPECT_FALSE(boxes.saw(kStoppedMessage));
    EXPECT_TRUE(boxes.saw("You have an unsaved file. Would you like to save it now?"));
}

// A cancelled exit keeps the window; the frame it stopped does not start
// again by itself (as after Escape, the next Run does it), and nothing says
// an error.
TEST_P(StopAFrame, FileExitDuringAFrameAsksAboutTheUnsavedKernelFirst) {
    runEndless();
    ModalScript boxes({wxID_CANCEL});
    Later exit(500, [&] { Command(frame, wxID_EXIT); });
    renderOnIdle();
    const unsigned frames = frame->FramesStarted();
    Pump(5); // the exit comes once the frame has ended
    ASSERT_TRUE(frame);
    EXPECT_TRUE(boxes.saw("You have an unsaved file. Would you like to save it now?"));
    EXPECT_FALSE(boxes.saw(kStoppedMessage));
    EXPECT_TRUE(frame->RenderSuspended());
    EXPECT_FALSE(frame->RenderOnIdle());
    EXPECT_EQ(frame->FramesStarted(), frames);
    EXPECT_TRUE(frame->FrameMayStart());
}

// New and Open given during a frame stop it first and then go on as usual,
// the prompt about the unsaved text included; the stopped kernel stays
// stopped.
TEST_P(StopAFrame, NewStopsTheFrameFirst) {
    runEndless();
    ModalScript boxes({wxID_NO});
    Later ask(escapeAfterMs(), [&] { Command(frame, MainFrame::ID_NEW_KERNEL); });
    renderOnIdle();
    EXPECT_TRUE(App().GetGraphFacade()->StopRequested()) << "the frame was not stopped";
    const unsigned frames = frame->FramesStarted();
    Pump(5);
    EXPECT_TRUE(boxes.saw("You have an unsaved file. Would you like to save it now?"));
    EXPECT_FALSE(boxes.saw(kStoppedMessage));
    EXPECT_FALSE(frame->GetKernelEditor()->IsModified());
    EXPECT_EQ(frame->GetKernelEditor()->GetEditPanel()->TextControl()->GetText().Find("kernel Endless"), wxNOT_FOUND);
    EXPECT_TRUE(frame->RenderSuspended());
    EXPECT_EQ(frame->FramesStarted(), frames);
    EXPECT_NE(frame->GetKernelEditor()->GetEditPanel()->GetStatusText(), "The filter is running");
}

TEST_P(StopAFrame, OpenStopsTheFrameFirst) {
    runEndless();
    ModalScript boxes({wxID_NO});
    FileDialogScript dialogs(frame); // cancelled
    Later ask(escapeAfterMs(), [&] { Command(frame, MainFrame::ID_OPEN_KERNEL); });
    renderOnIdle();
    EXPECT_TRUE(App().GetGraphFacade()->StopRequested()) << "the frame was not stopped";
    EXPECT_TRUE(dialogs.requests.empty()) << "the dialog opened inside the frame";
    const unsigned frames = frame->FramesStarted();
    Pump(5);
    EXPECT_TRUE(boxes.saw("You have an unsaved file. Would you like to save it now?"));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].message, "Open Kernel File");
    EXPECT_TRUE(frame->RenderSuspended());
    EXPECT_EQ(frame->FramesStarted(), frames);
}

// A way out asked for during a frame goes on once, however often the window
// is drawn again before the event loop comes to it: a second go would run
// inside the first one's dialog (its own event loop) and ask again.
TEST_P(StopAFrame, AWayOutGoesOnOnceHoweverOftenTheWindowIsDrawn) {
    runEndless();
    ModalScript boxes({wxID_NO, wxID_NO, wxID_NO});
    int dialogs = 0;
    frame->SetFileDialogRunner([&](const FileDialogRequest&) {
        ++dialogs;
        Pump(3); // a dialog runs an event loop of its own
        return FileDialogAnswer{wxID_CANCEL, "", "", "", 0};
    });
    Later ask(escapeAfterMs(), [&] { Command(frame, MainFrame::ID_OPEN_KERNEL); });
    renderOnIdle();
    ASSERT_TRUE(App().GetGraphFacade()->StopRequested()) << "the frame was not stopped";
    EXPECT_EQ(dialogs, 0) << "the dialog opened inside the frame";
    // drawn again (as a loaded image or a new background colour does) while Open waits
    frame->Render(false);
    frame->Render(false);
    Pump(5);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(boxes.messages.size(), 1u) << "the unsaved-changes prompt came more than once";
    frame->SetFileDialogRunner(nullptr);
}

// Any other command given during a long frame waits for it, and the status
// line says so; it runs once the frame has ended.
TEST_P(StopAFrame, ACommandGivenDuringAFrameWaitsAndSaysSo) {
    runEndless();
    ModalScript boxes;
    FileDialogScript dialogs(frame);
    std::string said;
    std::size_t askedMeanwhile = 99;
    Later save(escapeAfterMs(), [&] {
        Command(frame, MainFrame::ID_SAVE_KERNEL_AS);
        said = status(frame, 0);
        askedMeanwhile = dialogs.requests.size();
        frame->StopFrame();
    });
    renderOnIdle();
    EXPECT_EQ(said, "\"Save Kernel Filter As...\" waits for the frame to end (Escape stops it)");
    EXPECT_EQ(askedMeanwhile, 0u);
    Pump(5);
    ASSERT_EQ(dialogs.requests.size(), 1u) << "the held command did not run";
    EXPECT_EQ(dialogs.requests[0].message, "Save Kernel File");
    EXPECT_EQ(status(frame, 0), "The frame was stopped");
}

// A stop stays stopped: Save Image As and Load Image end with a frame, which
// after a stop only draws the view again, and the status line says how to
// run the filter; so too when the command was given during the frame and
// ran after it. (The endless kernel would not end if one started; a save
// confirmed would render it whole.)
TEST_P(StopAFrame, SavingOrLoadingAfterAStopOnlyRedraws) {
    runEndless();
    ModalScript boxes;
    FileDialogScript dialogs(frame);
    Later stop(escapeAfterMs(), [&] {
        Command(frame, MainFrame::ID_SAVE_IMAGE); // held until the frame is over
        frame->StopFrame(); // as Escape does
    });
    renderOnIdle();
    ASSERT_TRUE(boxes.saw(kStoppedMessage));
    const unsigned frames = frame->FramesStarted();
    const std::string note = "The filter is stopped: F5 runs it";
    Pump(5); // the held Save Image As, cancelled
    ASSERT_EQ(dialogs.requests.size(), 1u) << "the held command did not run";
    EXPECT_EQ(frame->FramesStarted(), frames);
    EXPECT_EQ(status(frame, 0), note);
    frame->Refresh();
    frame->Update();
    wxImage shot; // what the user sees: the stopped frame, and how to run it
    if (CaptureScreenArea(frame->GetScreenRect(), shot) == ScreenCaptureResult::Captured)
        shot.SaveFile(shotPath("stopped-then-save-cancelled"), wxBITMAP_TYPE_PNG);
    const auto command = [&](int id) {
        Command(frame, id);
        Pump(5);
        EXPECT_EQ(frame->FramesStarted(), frames) << "a frame started after the stop";
        EXPECT_FALSE(frame->Rule().Owed()) << "a frame was left owed";
    };
    {
        SCOPED_TRACE("Save Image As cancelled");
        command(MainFrame::ID_SAVE_IMAGE);
        EXPECT_EQ(status(frame, 0), note);
    }
    {
        SCOPED_TRACE("Load Image cancelled");
        command(MainFrame::ID_LOAD_IMAGE_1);
        EXPECT_EQ(status(frame, 0), note);
    }
    {
        SCOPED_TRACE("a new image loaded");
        dialogs.Confirm(SamplePath("sample images", "sunset.png"));
        command(MainFrame::ID_LOAD_IMAGE_1);
        EXPECT_EQ(status(frame, 0), "loaded image file: sunset.png - " + note);
    }
    EXPECT_EQ(boxes.messages.size(), 1u) << boxes.messages.back();
    EXPECT_TRUE(frame->Rule().FilterStopped());
}

INSTANTIATE_TEST_SUITE_P(Paths, StopAFrame, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });

// Between two frames of continuous rendering Escape stops the filter too
// (no frame's gate takes it there), except while the editor shows its
// completion list or a call tip: that closes first, and rendering goes on.
TEST_F(RenderControl, EscapeBetweenFramesStopsUnlessTheEditorsListIsOpen) {
    FileDialogScript dialogs(frame);
    RunSampleBlur(frame, dialogs);
    ASSERT_TRUE(App().GetGraphFacade()->HasFilter());
    ASSERT_TRUE(frame->RenderOnIdle());
    renderOnIdle(); // a frame, then the window between two frames
    ModalScript boxes;
    wxStyledTextCtrl* text = frame->GetKernelEditor()->GetEditPanel()->TextControl();
    const auto escape = [&] {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(text);
        text->GetEventHandler()->ProcessEvent(key); // rises to the window
    };
    text->AutoCompShow(0, "alpha beta");
    ASSERT_TRUE(text->AutoCompActive());
    escape();
    EXPECT_TRUE(frame->RenderOnIdle());
    EXPECT_TRUE(boxes.messages.empty());
    text->AutoCompCancel();
    const unsigned frames = frame->FramesStarted();
    escape();
    EXPECT_FALSE(frame->RenderOnIdle());
    EXPECT_TRUE(frame->RenderSuspended());
    EXPECT_EQ(boxes.messages, std::vector<std::string>{kStoppedMessage});
    EXPECT_EQ(frame->GetKernelEditor()->GetEditPanel()->GetStatusText(), "The filter was stopped");
    for (int i = 0; i < 5; ++i) wxTheApp->ProcessIdle();
    EXPECT_EQ(frame->FramesStarted(), frames) << "a frame ran after the stop";
}

// The frame-rate thresholds are strict: exactly 3 and exactly 8 frames per
// second change nothing; below 3 continuous rendering stops with one message,
// above 8 it comes back. (The message comes from the idle handler, which
// begins every step the frame rule answers.)
TEST_F(RenderControl, TheTimersThresholdsAreStrict) {
    VNTGraphFacade* facade = App().GetGraphFacade();
    ASSERT_FALSE(facade->IsRunnable()); // no frames of its own meanwhile
    PerformanceMonitor& times = facade->FrameTimes();
    const std::int64_t second = PerformanceMonitor::Frequency();
    const auto rate = [&](std::initializer_list<std::int64_t> samples) {
        times.Reset();
        for (std::int64_t s : samples) times.AddSample(s);
        wxTimerEvent tick;
        frame->OnTimer(tick);
        for (int i = 0; i < 3; ++i) wxTheApp->ProcessIdle();
        return times.FramesPerSecond();
    };
    const auto status = [&] { return std::string(frame->GetStatusBar()->GetStatusText(1).utf8_str()); };
    ModalScript boxes;
    ASSERT_TRUE(frame->RenderOnIdle());
    // three samples whose mean is exactly a third of a second
    ASSERT_EQ(rate({second / 3, second / 3, second - 2 * (second / 3)}), 3.0);
    EXPECT_TRUE(frame->RenderOnIdle());
    EXPECT_TRUE(frame->FpsCounterOn());
    EXPECT_EQ(status(), "fps: 3");
    EXPECT_TRUE(boxes.messages.empty());
    ASSERT_LT(rate({second / 2}), 3.0);
    EXPECT_FALSE(frame->RenderOnIdle());
    EXPECT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(status(), "");
    ASSERT_EQ(rate({second / 8}), 8.0);
    EXPECT_FALSE(frame->RenderOnIdle());
    EXPECT_FALSE(frame->FpsCounterOn());
    ASSERT_LT(rate({second / 2}), 3.0); // disarmed: no second message
    EXPECT_EQ(boxes.messages.size(), 1u);
    ASSERT_GT(rate({second / 9}), 8.0);
    EXPECT_TRUE(frame->RenderOnIdle());
    EXPECT_TRUE(frame->FpsCounterOn());
    EXPECT_EQ(status(), "fps: 9");
}

// The read-out counts what the user sees: during continuous rendering it is
// within 5% of the frames the view actually drew per second, on the CPU and
// on the GPU path, also when the event loop has work of its own between
// frames (a few milliseconds here, as on a busy desktop), which a rate of
// the frames' own times leaves out.
class FrameRateReadout : public ::testing::TestWithParam<bool> {};

// Work of the event loop's own in every round, before the windows' idle
// handlers.
struct BusyEventLoop {
    BusyEventLoop() { wxTheApp->Bind(wxEVT_IDLE, &BusyEventLoop::onIdle, this); }
    ~BusyEventLoop() { wxTheApp->Unbind(wxEVT_IDLE, &BusyEventLoop::onIdle, this); }
    void onIdle(wxIdleEvent& e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        e.Skip();
    }
};

TEST_P(FrameRateReadout, MatchesTheFramesDrawnPerSecond) {
    // outlive the window, whose paints they hear
    std::vector<Clock::time_point> paints;
    wxGUIEventLoop* measuring = nullptr;
    bool timeUp = false;
    MainFrame* frame = StartRenderWindow(GetParam(), true);
    {
        FileDialogScript dialogs(frame);
        ModalScript boxes;
        RunSampleBlur(frame, dialogs);
        ASSERT_TRUE(App().GetGraphFacade()->HasFilter());
        // The stretch ends on a drawn frame, before the next one starts: the
        // monitor then holds the intervals between the starts of the same
        // last frames whose drawings are counted (a stretch ending inside a
        // frame would set the two windows one frame apart).
        frame->View()->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
            paints.push_back(Clock::now());
            if (timeUp && measuring) measuring->Exit();
            e.Skip();
        });
        // The read-out is the mean of the last frames the monitor holds, so
        // the drawn rate is taken over the same last frames: a rate over the
        // whole two seconds would compare another stretch of a loaded
        // machine. Other programs still take time between our frames, so the
        // best of three windows counts.
        BusyEventLoop busy;
        const int held = App().GetGraphFacade()->FrameTimes().SampleSize();
        double measured = 0, readout = 0, best = 1e9;
        for (int attempt = 0; attempt < 3 && best > 0.05; ++attempt) {
            for (int i = 0; i < 5; ++i) wxTheApp->ProcessIdle();
            // the slow-kernel notice comes once no frame renders
            if (!frame->RenderOnIdle()) Pump(2);
            if (!frame->RenderOnIdle() && !boxes.messages.empty() && boxes.onlySlowKernelNotices()) {
                frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
                CloseMainWindow(frame);
                GTEST_SKIP() << "this build renders below 3 fps: the slow-kernel guard rightly stopped idle rendering";
            }
            App().GetGraphFacade()->ResetFrameTime();
            paints.clear();
            {
                wxGUIEventLoop loop;
                measuring = &loop;
                timeUp = false;
                Later end(2000, [&timeUp] { timeUp = true; });
                Later limit(20000, [&loop] { loop.Exit(); }); // no frame drawn any more: the checks below say so
                loop.Run();
                measuring = nullptr;
            }
            const double r = App().GetGraphFacade()->FramesPerSecond();
            ASSERT_GT(paints.size(), 5u);
            const std::size_t n = std::min<std::size_t>(paints.size() - 1, std::size_t(held));
            const double m =
                double(n) / std::chrono::duration<double>(paints.back() - paints[paints.size() - 1 - n]).count();
            if (m > 0 && std::abs(r - m) / m < best) {
                best = std::abs(r - m) / m;
                measured = m;
                readout = r;
            }
        }
        EXPECT_NEAR(readout, measured, 0.05 * measured);
        EXPECT_TRUE(boxes.messages.empty());
    }
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
    CloseMainWindow(frame);
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameRateReadout, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });

namespace {

// A CPU filter whose run fails with one runtime condition.
int gCondition = 0;
class FailsWithCondition : public QEL_TEST::ThrowingTestNode {
public:
    FailsWithCondition()
        : ThrowingTestNode("FailsWithCondition") {}

protected:
    void internalProcess() override {
        throw QEL::CPURuntimeException(static_cast<QEL::CPURuntimeException::ExceptionCondition>(gCondition));
    }
};
QEL::Dravel::Node* makeFailing(QEL::Dravel::NodeTargetType) {
    return new FailsWithCondition;
}

} // namespace

// A render error: the runtime condition's own box (conditions 0 to 5 only),
// then the general one; during continuous rendering that one says rendering
// on idle stops until the next Run, which brings it back.
TEST(RenderErrors, RuntimeConditionsShowTheirMessagesThenTheGeneralOne) {
    MainFrame* frame = StartMainWindow(true);
    {
        FileDialogScript dialogs(frame);
        dialogs.Confirm(SamplePath("sample images", "bars.png"));
        Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    }
    QEL::Dravel::NodeMetaData meta("FailsWithCondition", "Test", "Test", 1, "", "Test Fails With Condition");
    QEL::Dravel::NodeLibrarian::Instance().add(&makeFailing, new QEL::Dravel::NodeMetaData(meta));
    VNTGraphFacade* facade = App().GetGraphFacade();
    frame->GetKernelEditor()->GetEditPanel()->SetText(R"(<languageVersion : 1.0;>
kernel Copy
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    void evaluatePixel() { dst = sampleNearest(src, outCoord()); }
}
)");
    const char* const kConditions[] = {
        "Runtime error: Numeric Failure in filter (division by zero?)",
        "Runtime error: Out of bounds access attempt in filter",
        "Runtime error: Image depth mismatch (incorrect channel input or output in filter?)",
        "Runtime error: Region request too large",
        "Runtime error: Early termination requested",
        "Runtime error: Error aborting filter run",
    };
    const std::string idle =
        "Error processing image.\n\"render on idle processing\" will be disabled until the next filter is run. ";
    // (a Run after a suspension turns idle rendering on whatever the
    // preference: the cases without it come first)
    for (bool onIdle : {false, true})
        for (int condition = 0; condition <= 6; ++condition) {
            SCOPED_TRACE("condition " + std::to_string(condition) + (onIdle ? " on idle" : ""));
            gCondition = condition;
            App().GetUserPreferences()->SetRenderOnIdle(onIdle);
            // Run takes the preference again and ends a suspension; then the failing node goes in
            Command(frame, MainFrame::ID_RUN);
            facade->SetNodeByMetaData(&meta);
            ModalScript boxes;
            if (onIdle) {
                ASSERT_TRUE(frame->RenderOnIdle());
                wxTheApp->ProcessIdle();
            } else {
                frame->Render(true);
            }
            std::vector<std::string> expected;
            if (condition <= 5) expected.push_back(kConditions[condition]);
            expected.push_back(onIdle ? idle : "Error processing image");
            EXPECT_EQ(boxes.messages, expected);
            EXPECT_EQ(frame->RenderSuspended(), onIdle);
            EXPECT_FALSE(frame->RenderOnIdle());
            wxTheApp->ProcessIdle(); // suspended: no further frame, no further box
            EXPECT_EQ(boxes.messages.size(), expected.size());
        }
    CloseMainWindow(frame);
}

// On the GPU path the driver here (the software rasteriser) ends loops
// after 65,535 rounds: a kernel counting 70,000 a pixel fails its frame,
// and the window says why in a box of its own before the general one, as
// for a runtime condition. The CPU path counts the 70,000 with no box, and
// a count of 1,000 shows with none on either.
TEST(RenderErrors, ALoopPastTheDriversLimitSaysWhyOnTheGPUPath) {
    const std::string text = R"(<languageVersion : 1.0;>
kernel Count
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    output pixel4 dst;
    parameter int n < minValue : 0; maxValue : 100000; defaultValue : 1000; >;
    void evaluatePixel()
    {
        float c = 0.0;
        for (int i = 0; i < n; ++i) c += 1.0;
        dst = float4(c / 100000.0, 0.0, 0.0, 1.0);
    }
    region generated() { return region(float4(0.0, 0.0, 64.0, 64.0)); }
}
)";
    for (bool cpuPath : {false, true}) {
        SCOPED_TRACE(cpuPath ? "CPU" : "GPU");
        MainFrame* frame = StartRenderWindow(cpuPath, false);
        frame->GetKernelEditor()->GetEditPanel()->SetText(wxString::FromUTF8(text));
        {
            ModalScript boxes;
            Command(frame, MainFrame::ID_RUN);
            EXPECT_TRUE(boxes.messages.empty() || boxes.onlySlowKernelNotices()) << boxes.messages[0];
        }
        QEL::ImageFilter* node = App().GetGraphFacade()->GetImageFilter();
        ASSERT_NE(node, nullptr);
        auto* n = dynamic_cast<QEL::Dravel::Parameter<int>*>(node->parameter("n"));
        ASSERT_NE(n, nullptr);
        n->setValue(70000);
        {
            ModalScript boxes;
            frame->Render(true);
            if (cpuPath)
                EXPECT_TRUE(boxes.messages.empty() || boxes.onlySlowKernelNotices()) << boxes.messages[0];
            else
                EXPECT_EQ(boxes.messages,
                          (std::vector<std::string>{
                              "this graphics driver stops loops after 65,535 iterations: run it on the CPU",
                              "Error processing image"}));
        }
        frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
        CloseMainWindow(frame);
    }
}
