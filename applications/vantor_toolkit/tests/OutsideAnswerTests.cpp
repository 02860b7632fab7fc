// The window under a window manager, driven from outside as the user drives
// it. Boxes answered with real keys and clicks, with idle rendering on and a
// kernel that does not end (CPU) or takes many seconds a frame (GPU): Escape
// stops the frame and OK closes the notice at once, after which no frame runs
// until the user runs one; File > Exit or the close box during the frame
// brings the unsaved-changes prompt, whose Yes saves through the save
// dialog, No leaves and Cancel keeps the window, each at once. The default
// layout, which the window manager's first sizes must not spoil; and the
// offer to keep a Latin-1 file's text as UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/UserPreferences.h"
#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "applications/vantor_toolkit/tests/OutsideHand.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/tests/GuiSupport.h"

using namespace vnttest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const std::string kMainTitle = "Morvane Vantor Toolkit";
// The notice and the prompt are message boxes, which show no title here.
const std::string kNotice = "box:";
const std::string kPrompt = "box:";
const std::string kSaveDialog = "box:Save Kernel File";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

enum class Answer { EscapeThenOK, ExitThenYes, ExitThenNo, ExitThenCancel, CloseBoxThenNo };

const char* name(Answer a) {
    switch (a) {
    case Answer::EscapeThenOK:
        return "EscapeThenOK";
    case Answer::ExitThenYes:
        return "ExitThenYes";
    case Answer::ExitThenNo:
        return "ExitThenNo";
    case Answer::ExitThenCancel:
        return "ExitThenCancel";
    case Answer::CloseBoxThenNo:
        return "CloseBoxThenNo";
    }
    return "";
}

class OutsideAnswers : public ::testing::TestWithParam<std::tuple<bool, Answer>> {
protected:
    bool cpuPath() const { return std::get<0>(GetParam()); }
    Answer answer() const { return std::get<1>(GetParam()); }

    void SetUp() override { frame = StartRenderWindow(cpuPath(), true); }
    void TearDown() override {
        if (frame) {
            frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
            CloseMainWindow(frame);
        }
    }

    // The window left alone for `limit` seconds, with idle events going.
    void idleFor(double limit) {
        pumpUntil([] { return false; }, limit);
    }

    std::string shotPath(const std::string& what) const {
        return ArtefactPath(std::string("outside-") + (cpuPath() ? "cpu-" : "gpu-") + name(answer()) + "-" + what +
                            ".png");
    }

    std::string hint() const {
        return std::string(frame->GetKernelEditor()->GetEditPanel()->GetStatusText().utf8_str());
    }

    // Escape during the frame, then OK on the notice: it closes at once, and no
    // frame runs for two seconds of idle events.
    void escapeThenOK(Watchdog& watchdog, OutsideHand& hand) {
        bool inFrame = false;
        unsigned started = 0;
        Later escape(700, [&] {
            inFrame = frame->FrameInProgress();
            started = frame->FramesStarted();
            hand.Press(kMainTitle, "Escape");
            hand.Shot(kNotice, shotPath("notice"));
            hand.Click(kNotice, 0.5, 18); // OK spans the foot of the box
            hand.WaitGone(kNotice);
        });
        watchdog.Stage("the frame, Escape and OK on the notice");
        wxTheApp->ProcessIdle(); // the idle frame, its stop and the notice
        const Clock::time_point closed = Clock::now();
        ASSERT_TRUE(inFrame) << "the frame ended before Escape";
        std::string why;
        watchdog.Stage("the notice going");
        ASSERT_TRUE(pumpUntil([&] { return hand.Done(); }, 30));
        ASSERT_FALSE(hand.Failed(&why)) << why;
        EXPECT_LT(seconds(closed - hand.LastActed()), 2.0) << "OK did not close the notice at once";
        EXPECT_EQ(frame->FramesStarted(), started) << "a frame ran behind the notice";
        EXPECT_FALSE(frame->RenderOnIdle());
        EXPECT_NE(hint(), "The filter is running");
        const unsigned frames = frame->FramesStarted();
        watchdog.Stage("two seconds without a frame");
        idleFor(2.0);
        EXPECT_EQ(frame->FramesStarted(), frames) << "a frame ran after the stop";
        EXPECT_FALSE(frame->FrameInProgress());
    }

    wxWeakRef<MainFrame> frame;
};

} // namespace

TEST_P(OutsideAnswers, EndAsTheUserAsked) {
    Watchdog watchdog(150);
    ASSERT_TRUE(RunLongKernel(frame, cpuPath()));
    OutsideHand hand;
    if (answer() == Answer::EscapeThenOK) {
        escapeThenOK(watchdog, hand);
        return;
    }
    const fs::path saved = freshFolder(std::string("outside_") + name(answer())) / "kept.vnk";
    const std::string text = frame->GetKernelEditor()->GetEditPanel()->TextControl()->GetText().utf8_string();
    bool inFrame = false;
    unsigned started = 0;
    Later leave(700, [&] {
        inFrame = frame->FrameInProgress();
        started = frame->FramesStarted();
        if (answer() == Answer::CloseBoxThenNo)
            hand.CloseBox(kMainTitle);
        else
            hand.Press(kMainTitle, "ctrl+q"); // File > Exit
        hand.Shot(kPrompt, shotPath("prompt"));
        switch (answer()) {
        case Answer::ExitThenYes:
            hand.Press(kPrompt, "alt+y");
            hand.Press(kSaveDialog, "ctrl+a");
            hand.Type(kSaveDialog, saved.string());
            hand.Press(kSaveDialog, "Return");
            break;
        case Answer::ExitThenCancel:
            hand.Press(kPrompt, "alt+c");
            break;
        default:
            hand.Press(kPrompt, "alt+n");
            break;
        }
        hand.WaitGone(kPrompt);
    });
    watchdog.Stage("the frame and the way out");
    wxTheApp->ProcessIdle(); // the idle frame, stopped for the way out
    ASSERT_TRUE(inFrame) << "the frame ended before the way out was asked for";
    watchdog.Stage("the prompt and its answer");
    std::string why;
    const bool stays = answer() == Answer::ExitThenCancel;
    bool behind = false; // a frame started behind the prompt
    ASSERT_TRUE(pumpUntil(
        [&] {
            behind = behind || (frame && frame->FramesStarted() != started);
            return (hand.Done() || hand.Failed()) && (stays || !frame);
        },
        60))
        << (frame ? "the window is still open" : "the hand did not finish");
    const Clock::time_point ended = Clock::now();
    ASSERT_FALSE(hand.Failed(&why)) << why;
    EXPECT_FALSE(behind) << "a frame ran behind the prompt";
    EXPECT_LT(seconds(ended - hand.LastActed()), 5.0) << "the answer did not take effect at once";
    if (answer() == Answer::ExitThenYes) {
        std::ifstream in(saved, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, text) << saved;
    }
    if (!stays) return;
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->RenderOnIdle());
    const unsigned frames = frame->FramesStarted();
    watchdog.Stage("two seconds without a frame after Cancel");
    idleFor(2.0);
    EXPECT_EQ(frame->FramesStarted(), frames) << "a frame ran after the cancelled exit";
}

INSTANTIATE_TEST_SUITE_P(Paths, OutsideAnswers,
                         ::testing::Combine(::testing::Values(true, false),
                                            ::testing::Values(Answer::EscapeThenOK, Answer::ExitThenYes,
                                                              Answer::ExitThenNo, Answer::ExitThenCancel,
                                                              Answer::CloseBoxThenNo)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Answer>>& info) {
                             return std::string(std::get<0>(info.param) ? "CPU_" : "GPU_") +
                                    name(std::get<1>(info.param));
                         });


namespace {

// One parameter of each kind the editors show.
const char* const kEveryKind = R"(<languageVersion : 1.0;>
kernel EveryKind
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter bool flag;
    parameter bool3 flags;
    parameter int radius < minValue : -1000; maxValue : 30000; defaultValue : 4; >;
    parameter int2 offset;
    parameter float amount < minValue : -1000.0; maxValue : 20000.0; defaultValue : 1.0; >;
    parameter float3 gain;
    parameter float2x2 m;
    void evaluatePixel()
    {
        float4 s = sampleNearest(src, outCoord());
        dst = s * amount + float4(float(radius + offset.x), gain.x, m[0][0], 0.0);
        if (flag && flags.x) dst.a = 1.0;
    }
}
)";

// The shown controls inside `root` that do not lie wholly across its width,
// and the buttons and check boxes narrower than their labels need.
std::vector<std::string> cutOff(wxWindow* root) {
    std::vector<std::string> cut;
    const wxRect visible = root->GetScreenRect();
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (!child->IsShown()) continue;
            const wxRect r = child->GetScreenRect();
            const bool labelled = dynamic_cast<wxButton*>(child) || dynamic_cast<wxCheckBox*>(child);
            if (r.GetLeft() < visible.GetLeft() || r.GetRight() > visible.GetRight() ||
                (labelled && child->GetSize().x < child->GetBestSize().x))
                cut.push_back(wxString(child->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                              std::string(child->GetLabel().utf8_str()) + "\"");
            walk(child);
        }
    };
    walk(root);
    return cut;
}

} // namespace

// At the default size every control of the right-hand pane is in view and
// whole: the instructions' buttons, then the editors of a kernel with a
// parameter of each kind. The pane keeps its 265 pixels through the tiny
// sizes the window manager first gives a new window.
TEST(DefaultLayout, EveryControlOfTheRightHandPaneIsInView) {
    Watchdog watchdog(150);
    App().PrepareStart();
    UserPreferences* prefs = App().GetUserPreferences();
    // one frame is enough here: no slow-kernel notice in a slow build
    prefs->SetRenderOnIdle(false);
    prefs->SetWindowPosition(QEL::int2(50, 50));
    prefs->SetWindowSize(QEL::int2(1024, 768));
    prefs->SetVerticalSplitterPosition(-265);
    prefs->SetHorizontalSplitterPosition(500);
    App().SetCPUMode(true);
    guitest::ErrorStreamCapture errors(ArtefactPath("default-layout-stderr.txt"));
    wxWeakRef<MainFrame> frame = App().CreateMainFrame();
    OutsideHand hand;
    // the window manager's sizes come and go first
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }, 30));
    pumpUntil([] { return false; }, 1.0);
    const std::string said = errors.Stop();
    EXPECT_EQ(said.find("Gtk-CRITICAL"), std::string::npos) << said;
    EXPECT_EQ(said.find("Gtk-WARNING"), std::string::npos) << said;
    ASSERT_TRUE(frame->GetMenuBar()->IsShown());
    hand.Shot(kMainTitle, ArtefactPath("default-layout-instructions.png"));
    ASSERT_TRUE(pumpUntil([&] { return hand.Done(); }, 30));
    wxWindow* pane = frame->RightPanelShown()->GetParent();
    const int paneWidth = pane->GetSize().x;
    EXPECT_GE(paneWidth, 265 - 10) << "the right-hand pane lost its width";
    EXPECT_LE(paneWidth, 265);
    EXPECT_EQ(cutOff(pane), std::vector<std::string>());

    {
        FileDialogScript dialogs(frame);
        dialogs.Confirm(SamplePath("sample images", "bars.png"));
        Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    }
    frame->GetKernelEditor()->GetEditPanel()->SetText(kEveryKind);
    Command(frame, MainFrame::ID_RUN);
    ASSERT_EQ(frame->RightPanelShown(), frame->GetNodeEditor());
    hand.Shot(kMainTitle, ArtefactPath("default-layout-parameters.png"));
    ASSERT_TRUE(pumpUntil([&] { return hand.Done(); }, 30));
    EXPECT_EQ(cutOff(frame->GetNodeEditor()), std::vector<std::string>());
    EXPECT_EQ(pane->GetSize().x, paneWidth);
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
    CloseMainWindow(frame);
}

// At start-up with an image and a kernel (as the command line gives them,
// before the window manager has shown the window at its size, which it
// does after passing sizes) the first frame is computed for the view at
// the size it keeps, not for a passing one: the size asked for, the whole
// screen, or a size too small for the window's content, for which the
// window manager gives another one.
class StartUp : public ::testing::TestWithParam<QEL::int2> {};

TEST_P(StartUp, TheFirstFrameIsComputedForTheViewAtItsRealSize) {
    Watchdog watchdog(150);
    App().PrepareStart();
    UserPreferences* prefs = App().GetUserPreferences();
    prefs->SetRenderOnIdle(false); // one frame, on the Run
    prefs->SetWindowPosition(QEL::int2(50, 50));
    prefs->SetWindowSize(GetParam());
    prefs->SetVerticalSplitterPosition(-265);
    prefs->SetHorizontalSplitterPosition(500);
    App().SetCPUMode(true);
    ModalScript boxes;
    wxWeakRef<MainFrame> frame = App().CreateMainFrame();
    std::vector<wxSize> atStart; // the view's size as each frame started
    frame->SetFrameMomentHook([&](MainFrame::FrameMoment m) {
        if (m == MainFrame::FrameMoment::Started) atStart.push_back(frame->View()->GetClientSize());
    });
    // what start-up does with an image and a kernel, before any event
    ASSERT_TRUE(frame->LoadImageFile(wxString::FromUTF8(SamplePath("sample images", "bars.png")), 0));
    ASSERT_TRUE(frame->OpenKernelFile(wxString::FromUTF8(SamplePath("vantor files", "HorizontalBlur.vnk")), false));
    wxCommandEvent run(wxEVT_MENU, MainFrame::ID_RUN);
    frame->OnRun(run);
    watchdog.Stage("the window shown and its first frame");
    EXPECT_TRUE(pumpUntil([&] { return !atStart.empty(); }, 60)) << "no frame started";
    pumpUntil([] { return false; }, 1.0); // what the window manager does next
    frame->SetFrameMomentHook(nullptr);
    const wxSize kept = frame->View()->GetClientSize();
    if (GetParam().x >= 1024) {
        EXPECT_GE(kept.x, 400);
    }
    ASSERT_FALSE(atStart.empty());
    EXPECT_EQ(atStart.front(), kept) << "the first frame was computed for a view of " << atStart.front().x << " x "
                                     << atStart.front().y;
    EXPECT_EQ(atStart.size(), 1u);
    EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front();
    CloseMainWindow(frame);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StartUp, ::testing::Values(QEL::int2(1024, 768), QEL::int2(1280, 1024), QEL::int2(120, 90)),
                         [](const ::testing::TestParamInfo<QEL::int2>& info) {
                             return std::to_string(info.param.x) + "x" + std::to_string(info.param.y);
                         });

// The offer to save a Latin-1 file as UTF-8 once its text holds a character
// Latin-1 has no byte for, answered with the keys: Escape cancels and leaves
// the file as it was; Alt+S (the offer's own button) saves it as UTF-8.
TEST(Latin1File, TheOfferOfUTF8AnsweredWithTheKeys) {
    Watchdog watchdog(150);
    wxWeakRef<MainFrame> frame = StartMainWindow(true);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }, 30));
    const fs::path file = freshFolder("latin1_keys") / "caf\xc3\xa9.vnk";
    const std::string latin1 = "// caf\xe9\r\n";
    std::ofstream(file, std::ios::binary) << latin1;
    ASSERT_TRUE(frame->OpenKernelFile(wxString::FromUTF8(file.string()), false));
    wxStyledTextCtrl* text = frame->GetKernelEditor()->GetEditPanel()->TextControl();
    text->AppendText(wxString::FromUTF8("// 5 \xe2\x82\xac"));
    const auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    OutsideHand hand;
    std::string why;
    struct Answer {
        const char* keys;
        std::string after;
    };
    for (const Answer& a : {Answer{"Escape", latin1}, Answer{"alt+s", "// caf\xc3\xa9\r\n// 5 \xe2\x82\xac"}}) {
        SCOPED_TRACE(a.keys);
        watchdog.Stage(std::string("the offer of UTF-8 and ") + a.keys);
        hand.Shot("box:", ArtefactPath(std::string("latin1-offer-") + (a.after == latin1 ? "cancel" : "save") + ".png"));
        hand.Press("box:", a.keys);
        hand.WaitGone("box:");
        Command(frame, MainFrame::ID_SAVE_KERNEL); // the box runs until the hand answers it
        ASSERT_TRUE(pumpUntil([&] { return hand.Done() || hand.Failed(); }, 30));
        ASSERT_FALSE(hand.Failed(&why)) << why;
        EXPECT_EQ(bytes(), a.after);
        EXPECT_EQ(frame->GetKernelEditor()->IsModified(), a.after == latin1);
    }
    text->SetSavePoint();
    CloseMainWindow(frame);
    fs::remove_all(file.parent_path());
}
