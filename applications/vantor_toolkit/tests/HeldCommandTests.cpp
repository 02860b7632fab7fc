// Commands given during a long frame run one at a time once it has ended:
// Save Image As, then Preferences (then Load Image), given with their real
// keys during a frame of continuous rendering (under a window manager,
// through the X test extension). The status line counts the commands that
// wait; when the frame ends, the save dialog opens alone, Preferences only
// once it has closed, and the slow-kernel notice (the frame was slow) only
// after all; each is answered with a real key (each cancelled), and no frame
// runs behind any of them. The frames the commands ask for are owed once
// and paid by one frame at most, never inside a command; the notice comes
// before any frame that follows it could, and nothing owed runs after it.
// A parameter change given during the frame waits as the change itself, for
// the node that stands once it is over: after F5, the node Run built anew.
// A number typed during the frame its own last keystroke started is applied
// once that frame is over.
// A command of the editor's own menu waits too, and then goes to the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "applications/vantor_toolkit/tests/OutsideHand.h"
#include "dravel/parameters/Parameter.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/FloatSlider.h"
#include "utilities/wxqelwidgets/nodeeditor/NodeEditor.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"

using namespace vnttest;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kMainTitle = "Morvane Vantor Toolkit";
const std::string kSlowNotice = "Your Kernel is taking a long time to execute. It will now\nonly be rendered on parameter "
                                "changes. The fps counter will\nno longer be accurate.";
// the round of answering events of the frame in which the keys are given
constexpr int kKeysRound = 3;

// A command as the user gives it, and the box it opens.
struct Held {
    const char* keys;
    const char* label; // its menu item's, in the status line
    const char* box; // the title of its dialog
};
const Held kSaveImage{"ctrl+shift+s", "Save Image As...", "Save Image File"};
const Held kPreferences{"ctrl+k", "Preferences...", "Preferences"};
const Held kLoadImage{"ctrl+1", "Load Image 1...", "Open Image File"};

struct Case {
    bool cpuPath;
    std::vector<Held> commands;
};

std::string caseName(const Case& c) {
    return std::string(c.cpuPath ? "CPU" : "GPU") + (c.commands.size() > 2 ? "_WithLoadImage" : "");
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << caseName(c);
}

// "A" waits ..., or "2 commands wait ...: "A", "B"", as the status line says.
std::string waiting(const std::vector<Held>& held, std::size_t from, const std::string& one,
                    const std::string& several) {
    const std::size_t n = held.size() - from;
    if (n == 1) return "\"" + std::string(held[from].label) + "\" " + one;
    std::string text = std::to_string(n) + " commands " + several + ":";
    for (std::size_t i = from; i < held.size(); ++i) text += (i > from ? ", \"" : " \"") + std::string(held[i].label) + "\"";
    return text;
}

class HeldCommandsOneAtATime : public ::testing::TestWithParam<Case> {
protected:
    bool cpuPath() const { return GetParam().cpuPath; }
    void SetUp() override { frame = StartRenderWindow(cpuPath(), true); }
    void TearDown() override {
        if (frame) {
            ModalScript leftover; // a box a failed run left coming is answered, not waited for
            frame->SetFrameMomentHook(nullptr);
            frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
            CloseMainWindow(frame);
        }
    }
    std::string shot(const std::string& what) const {
        return ArtefactPath("held-commands-" + caseName(GetParam()) + "-" + what + ".png");
    }

    wxWeakRef<MainFrame> frame;
};

} // namespace

TEST_P(HeldCommandsOneAtATime, EachBoxOpensAloneInTurn) {
    const std::vector<Held>& commands = GetParam().commands;
    int presses = 0; // keys pressed, the modifiers' included
    for (const Held& h : commands) presses += 1 + int(std::count(h.keys, h.keys + std::strlen(h.keys), '+'));
    Watchdog watchdog(240);
    OutsideHand hand;
    BoxLog boxes(frame);
    std::string why;
    ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
    ASSERT_TRUE(RunFiniteKernel(frame, cpuPath()));

    // The kernel's first frame that answers events (the image's own frame
    // before it took the skipped time of the load), so once it ends the
    // timer finds the kernel slow.
    int rounds = 0;
    bool given = false;
    unsigned framesAtKeys = 0;
    std::string trouble, waitingInFrame;
    std::vector<std::string> statusAtOpen;
    std::vector<int> shown; // dialog windows on the display as each box is answered
    boxes.opening = [&](const BoxLog::Box&) { statusAtOpen.push_back(status(frame, 0)); };
    frame->SetFrameMomentHook([&](MainFrame::FrameMoment m) {
        using M = MainFrame::FrameMoment;
        if (m == M::Processed && given && framesAtKeys == frame->FramesStarted()) waitingInFrame = status(frame, 0);
        if (m == M::Started) rounds = 0;
        if (m != M::Answering || given || ++rounds != kKeysRound) return;
        given = true;
        framesAtKeys = frame->FramesStarted();
        const int before = QueuedKeyPresses();
        for (const Held& h : commands) hand.Press(kMainTitle, h.keys);
        // all wait in the program's queue before the frame goes on
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (!hand.Done() || QueuedKeyPresses() < before + presses) {
            if (hand.Failed(&trouble) || Clock::now() > deadline) {
                if (trouble.empty()) trouble = "the keys never reached the program";
                return;
            }
            wxMilliSleep(5);
        }
        for (const Held& h : commands) {
            const std::string box = std::string("box:") + h.box;
            hand.CountBoxes(box, &shown);
            hand.Shot(box, shot(h.box));
            hand.Press(box, "Escape");
            hand.WaitGone(box);
        }
        hand.CountBoxes("box:", &shown);
        hand.Shot("box:", shot("slow-notice"));
        hand.Click("box:", 0.5, 18); // OK spans the foot of the box
        hand.WaitGone("box:");
    });
    watchdog.Stage("the frame with the keys, then the boxes in turn");
    const bool ended = pumpUntil(
        [&] {
            return !trouble.empty() || (given && (hand.Done() || hand.Failed()) && boxes.open == 0 &&
                                        boxes.boxes.size() >= commands.size() + 1);
        },
        150);
    frame->SetFrameMomentHook(nullptr);
    ASSERT_TRUE(given) << "no frame answered events";
    ASSERT_EQ(trouble, "");
    ASSERT_FALSE(hand.Failed(&why)) << why;
    ASSERT_TRUE(ended) << boxes.boxes.size() << " boxes came";
    EXPECT_EQ(waitingInFrame, waiting(commands, 0, "waits for the frame to end (Escape stops it)",
                                      "wait for the frame to end (Escape stops it)"));
    std::vector<std::string> texts, expected;
    for (const BoxLog::Box& b : boxes.boxes) texts.push_back(b.text);
    for (const Held& h : commands) expected.push_back(h.box);
    expected.push_back(kSlowNotice);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(boxes.mostOpen, 1) << "boxes were stacked";
    EXPECT_EQ(shown, std::vector<int>(commands.size() + 1, 1)) << "dialog windows shown at once";
    ASSERT_FALSE(statusAtOpen.empty());
    EXPECT_EQ(statusAtOpen[0], waiting(commands, 1, "waits its turn", "wait their turn"));
    // No frame between the held commands or inside one (Save Image's own
    // frame waits for the rest); the notice may come before or after that
    // frame, and nothing owed runs after it.
    for (std::size_t i = 0; i < boxes.boxes.size(); ++i) {
        const BoxLog::Box& b = boxes.boxes[i];
        if (i < commands.size()) {
            EXPECT_EQ(b.framesAtOpen, framesAtKeys) << "a frame ran before the box: " << b.text;
        }
        EXPECT_EQ(b.framesAtClose, b.framesAtOpen) << "a frame ran behind the box: " << b.text;
    }
    watchdog.Stage("two seconds after the notice");
    pumpUntil([] { return false; }, 2.0);
    EXPECT_EQ(frame->FramesStarted(), boxes.boxes.back().framesAtClose) << "a frame ran after the notice";
    EXPECT_LE(frame->FramesStarted(), framesAtKeys + 1) << "more than the one owed frame ran";
    EXPECT_FALSE(frame->FrameInProgress());
}

INSTANTIATE_TEST_SUITE_P(Paths, HeldCommandsOneAtATime,
                         ::testing::Values(Case{false, {kSaveImage, kPreferences}}, Case{true, {kSaveImage, kPreferences}},
                                           Case{false, {kSaveImage, kPreferences, kLoadImage}},
                                           Case{true, {kSaveImage, kPreferences, kLoadImage}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

// ----------------------------------------------------------------------------
// A parameter change during a long frame: "Right" on the focused slider of the
// kernel's `count` (1 to 2), given with F5 before it or alone in the frame's
// third answering round. Once the frame is over it goes to the node that
// stands: after F5 the one Run built anew, whose slider then shows it too,
// within the limits that node gives `count`; when F5 left no such node (the
// editor held a kernel that does not compile, or one that renamed `count`),
// the line says the change was dropped, and why.

namespace {

struct ChangeInFrame {
    const char* name;
    std::vector<std::string> keys;
    // the kernel in the editor when the keys come: every `from` in the one
    // run replaced by `to` (none: the same kernel)
    const char* from;
    const char* to;
    const char* after; // the status line once the held commands have run
    int count; // the filter's `count` then (0: no such parameter, or no filter)
    int slider; // and what its slider shows (0: no slider)
};

void PrintTo(const ChangeInFrame& c, std::ostream* out) {
    *out << c.name;
}

const ChangeInFrame kChangesInFrame[] = {
    {"HoldsAParameterChange", {"Right"}, nullptr, nullptr, "Vantor Kernel Compile Succeeded!", 2, 2},
    {"HoldsAParameterChangeGivenAfterF5", {"F5", "Right"}, nullptr, nullptr, "Vantor Kernel Compile Succeeded!", 2,
     2},
    {"DropsAParameterChangeWhoseFilterF5LeftUncompiled", {"F5", "Right"}, "dst = ", "dst = undeclared + ",
     "Vantor Kernel Compile Failed! - the change of \"count\" was dropped: its filter is gone", 0, 0},
    // one note for the changes dropped, each key's change of `count` named once
    {"DropsTwoChangesWithOneNote", {"F5", "Right", "Right"}, "dst = ", "dst = undeclared + ",
     "Vantor Kernel Compile Failed! - the change of \"count\" was dropped: its filter is gone", 0, 0},
    {"DropsAParameterChangeWhoseParameterF5Renamed", {"F5", "Right"}, "count", "amount",
     "Vantor Kernel Compile Succeeded! - the change of \"count\" was dropped: its parameter is now \"amount\"",
     0, 1},
    // `count` from 0 to 1 after F5 (0 by default): the change to 2 lands as 1
    {"ClampsAParameterChangeToTheLimitsF5Gave", {"F5", "Right"}, "minValue : 1; maxValue : 10; defaultValue : 1;",
     "minValue : 0; maxValue : 1; defaultValue : 0;", "Vantor Kernel Compile Succeeded!", 1, 1},
};

// The window under a window manager with the counted kernel run on the
// sample image, rendering on idle (or not); keys given in a frame's third
// answering round, and waited for until the commands they held have run.
class KeysDuringAFrame {
protected:
    void Open(bool cpuPath, const char* from = nullptr, const char* to = nullptr, bool renderOnIdle = true,
              const std::function<void(std::string&)>& kernelEdit = {}) {
        frame = StartRenderWindow(cpuPath, renderOnIdle);
        ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
        std::string kernel = CountedKernelText(cpuPath, "LongGPU");
        if (kernelEdit) kernelEdit(kernel);
        RunTypedKernel(frame, kernel);
        ASSERT_TRUE(App().GetGraphFacade()->HasFilter()) << "the kernel did not run";
        ASSERT_EQ(frame->RenderOnIdle(), renderOnIdle);
        if (from) {
            std::string text = kernel;
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to)))
                text.replace(at, std::strlen(from), to);
            frame->GetKernelEditor()->GetEditPanel()->SetText(wxString::FromUTF8(text));
        }
    }
    // `focus` gives the keyboard's focus to the control the keys are for
    // (the first frame may start meanwhile: the keys come later in it).
    void Give(const std::vector<std::string>& keys, const std::function<bool()>& focus, const std::string& what) {
        int rounds = 0;
        bool given = false, keysFrameOver = false;
        frame->SetFrameMomentHook([&](MainFrame::FrameMoment m) {
            using M = MainFrame::FrameMoment;
            if (m == M::Processed && given && !keysFrameOver) waitingLine = status(frame, 0);
            if (m == M::Ended && given) keysFrameOver = true;
            if (m == M::Started) rounds = 0;
            if (m != M::Answering || given || ++rounds != kKeysRound) return;
            given = true;
            for (const std::string& k : keys)
                if (trouble.empty()) trouble = PressUntilQueued(hand, kMainTitle, k);
        });
        ASSERT_TRUE(focus()) << "the control did not take the focus";
        watchdog.Stage("a frame with keys given during it: " + what);
        const bool over = pumpUntil(
            [&] { return !trouble.empty() || (keysFrameOver && !frame->Rule().CommandsHeld()); }, 150);
        frame->SetFrameMomentHook(nullptr);
        ASSERT_EQ(trouble, "");
        ASSERT_TRUE(given) << "no frame answered events";
        ASSERT_TRUE(over) << "the held commands did not run";
    }
    void Close() {
        if (!frame) return;
        ModalScript leftover;
        frame->SetFrameMomentHook(nullptr);
        frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
        CloseMainWindow(frame);
    }

    Watchdog watchdog{240};
    wxWeakRef<MainFrame> frame;
    OutsideHand hand;
    ModalScript notices; // the slow-kernel notice, answered in place
    std::string trouble;
    std::string waitingLine; // the status line as the frame with the keys ends
};

class ParameterChangeDuringAFrame : public KeysDuringAFrame,
                                    public ::testing::TestWithParam<std::tuple<bool, ChangeInFrame>> {
protected:
    void TearDown() override { Close(); }
};

} // namespace

TEST_P(ParameterChangeDuringAFrame, GoesToTheNodeThatStandsOnceItIsOver) {
    const bool cpuPath = std::get<0>(GetParam());
    const ChangeInFrame& c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(Open(cpuPath, c.from, c.to));
    ASSERT_NO_FATAL_FAILURE(Give(c.keys, [&] { return FocusCountSlider(frame); }, c.name));
    // the line as shown begins the whole, which its tooltip holds when the note was shortened to fit
    EXPECT_EQ(wholeStatus(frame), c.after);
    EXPECT_EQ(std::string(c.after).rfind(status(frame, 0), 0), 0u) << status(frame, 0);
    EXPECT_EQ(CountInFilter(), c.count);
    EXPECT_EQ(CountInEditor(frame), c.slider);
    EXPECT_TRUE(notices.onlySlowKernelNotices()) << notices.messages.front();
    hand.Shot(kMainTitle, ArtefactPath(std::string("frame-held-") + c.name + (cpuPath ? "-CPU" : "-GPU") + ".png"));
    EXPECT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
}

INSTANTIATE_TEST_SUITE_P(Changes, ParameterChangeDuringAFrame,
                         ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(kChangesInFrame)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, ChangeInFrame>>& info) {
                             return std::string(std::get<1>(info.param).name) +
                                    (std::get<0>(info.param) ? "_CPU" : "_GPU");
                         });

// A command of the editor's own menu (opened with Shift+F10; Up takes its
// last entry, Select All) given during a long frame waits as the others do,
// and then goes to the editor, whose menu it is.
class EditorMenuDuringAFrame : public KeysDuringAFrame, public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { Close(); }
};

TEST_P(EditorMenuDuringAFrame, ItsCommandReachesTheEditor) {
    ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
    wxStyledTextCtrl* text = frame->GetKernelEditor()->GetEditPanel()->TextControl();
    text->SetEmptySelection(0);
    ASSERT_NO_FATAL_FAILURE(Give({"shift+F10", "Up", "Return"},
                                 [&] {
                                     text->SetFocus();
                                     return pumpUntil([&] { return wxWindow::FindFocus() == text; }, 10);
                                 },
                                 "the editor's menu"));
    EXPECT_EQ(waitingLine, "\"Select All\" waits for the frame to end (Escape stops it)");
    EXPECT_EQ(text->GetSelectionStart(), 0);
    EXPECT_EQ(text->GetSelectionEnd(), text->GetLength()) << "the text was not selected";
    EXPECT_TRUE(notices.onlySlowKernelNotices()) << notices.messages.front();
}

INSTANTIATE_TEST_SUITE_P(Paths, EditorMenuDuringAFrame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });

// Typing into a float's text box while the frame that the box's own last
// change started renders (continuous rendering off: the change's frame runs
// inside the handler of the key that gave it, which answers the keys that
// come meanwhile). "End" and "1" make 0.25 into 0.251, whose frame starts;
// three BackSpaces and "9" in that frame's third answering round make the box
// read 0.9, which the filter holds once the frame is over.
namespace {

class TypingDuringAFrame : public KeysDuringAFrame, public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { Close(); }
};

float SInFilter() {
    QEL::ImageFilter* filter = App().GetGraphFacade()->GetImageFilter();
    auto* s = filter ? dynamic_cast<QEL::Dravel::Parameter<float>*>(filter->parameter("s")) : nullptr;
    return s ? s->value() : -1.0f;
}

wxTextCtrl* SBox(MainFrame* frame) {
    auto* editor = findChild<FloatParameterEditor>(frame->GetNodeEditor());
    return editor ? editor->Slider()->Text() : nullptr;
}

} // namespace

TEST_P(TypingDuringAFrame, TheValueTypedIsAppliedOnceTheFrameEnds) {
    const bool cpuPath = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(cpuPath, nullptr, nullptr, false, [](std::string& kernel) {
        const std::string plain = "parameter float s;";
        kernel.replace(kernel.find(plain), plain.size(),
                       "parameter float s < minValue : 0.0; maxValue : 1.0; defaultValue : 0.25; >;");
    }));
    watchdog.Stage("the run's own frame");
    ASSERT_TRUE(pumpUntil([&] { return frame->FramesStarted() > 0 && !frame->FrameInProgress(); }, 120));
    wxTextCtrl* box = SBox(frame);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetValue(), "0.25");
    ASSERT_NO_FATAL_FAILURE(Give({"BackSpace", "BackSpace", "BackSpace", "9"},
                                 [&] {
                                     box->SetFocus();
                                     if (!pumpUntil([&] { return wxWindow::FindFocus() == box; }, 10)) return false;
                                     // the frame of 0.251 starts as "1" is handled
                                     hand.Press(kMainTitle, "End");
                                     hand.Press(kMainTitle, "1");
                                     return true;
                                 },
                                 "typing into the box of s"));
    watchdog.Stage("the frame the typed value asked for");
    EXPECT_TRUE(pumpUntil([&] { return !frame->FrameInProgress() && !frame->Rule().CommandsHeld(); }, 120));
    box = SBox(frame);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetValue(), "0.9");
    EXPECT_FLOAT_EQ(SInFilter(), 0.9f) << "the value typed during the frame was not applied";
    EXPECT_TRUE(notices.messages.empty()) << notices.messages.front();
    hand.Shot(kMainTitle, ArtefactPath(std::string("frame-typed-") + (cpuPath ? "CPU" : "GPU") + ".png"));
    EXPECT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
}

INSTANTIATE_TEST_SUITE_P(Paths, TypingDuringAFrame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });
