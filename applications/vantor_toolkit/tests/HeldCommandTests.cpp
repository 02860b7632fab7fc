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
#include <wx/utils.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "applications/vantor_toolkit/tests/OutsideHand.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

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
// stands: after F5 the one Run built anew, whose slider then shows it too;
// when F5 left no such node (the editor held a kernel that does not
// compile), the line says the change was dropped.

namespace {

struct ChangeInFrame {
    const char* name;
    std::vector<std::string> keys;
    bool broken; // the editor holds a kernel that does not compile
    const char* after; // the status line once the held commands have run
    int count; // the filter's `count` then, in the node and on its slider (0: no filter)
};

void PrintTo(const ChangeInFrame& c, std::ostream* out) {
    *out << c.name;
}

const ChangeInFrame kChangesInFrame[] = {
    {"HoldsAParameterChange", {"Right"}, false, "Vantor Kernel Compile Succeeded!", 2},
    {"HoldsAParameterChangeGivenAfterF5", {"F5", "Right"}, false, "Vantor Kernel Compile Succeeded!", 2},
    {"DropsAParameterChangeWhoseFilterF5LeftUncompiled", {"F5", "Right"}, true,
     "Vantor Kernel Compile Failed! - the change of \"count\" was dropped: its filter is gone", 0},
};

// The window under a window manager with the counted kernel run on the
// sample image, rendering on idle; keys given in a frame's third answering
// round, and waited for until the commands they held have run.
class KeysDuringAFrame {
protected:
    void Open(bool cpuPath, bool brokenInEditor) {
        frame = StartRenderWindow(cpuPath, true);
        ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
        const std::string kernel = CountedKernelText(cpuPath, "LongGPU");
        ASSERT_TRUE(RunTypedKernel(frame, kernel));
        if (brokenInEditor) {
            std::string text = kernel;
            text.replace(text.find("dst = "), 6, "dst = undeclared + ");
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
    ASSERT_NO_FATAL_FAILURE(Open(cpuPath, c.broken));
    ASSERT_NO_FATAL_FAILURE(Give(c.keys, [&] { return FocusCountSlider(frame); }, c.name));
    EXPECT_EQ(status(frame, 0), c.after);
    EXPECT_EQ(CountInFilter(), c.count);
    EXPECT_EQ(CountInEditor(frame), c.count);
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
    ASSERT_NO_FATAL_FAILURE(Open(GetParam(), false));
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
