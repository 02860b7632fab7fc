// Commands given during a long frame run one at a time once it has ended:
// Save Image As, then Preferences, given with their real keys during a frame
// of continuous rendering (under a window manager, through the X test
// extension). The status line counts the commands that wait; when the frame
// ends, the save dialog opens alone, Preferences only once it has closed,
// and the slow-kernel notice (the frame was slow) only after both; each is
// answered with a real key, and no frame runs behind any of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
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
const std::string kSaveDialog = "box:Save Image File";
const std::string kPreferences = "box:Preferences";
const std::string kSlowNotice = "Your Kernel is taking a long time to execute. It will now\nonly be rendered on parameter "
                                "changes. The fps counter will\nno longer be accurate.";
// the round of answering events of the frame in which the keys are given
constexpr int kKeysRound = 3;

class HeldCommandsOneAtATime : public ::testing::TestWithParam<bool> {
protected:
    bool cpuPath() const { return GetParam(); }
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
        return ArtefactPath(std::string("held-commands-") + (cpuPath() ? "cpu-" : "gpu-") + what + ".png");
    }

    wxWeakRef<MainFrame> frame;
};

} // namespace

TEST_P(HeldCommandsOneAtATime, EachBoxOpensAloneInTurn) {
    Watchdog watchdog(240);
    OutsideHand hand;
    BoxLog boxes(frame);
    std::string why;
    hand.Activate(kMainTitle);
    ASSERT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
    ASSERT_FALSE(hand.Failed(&why)) << why;
    ASSERT_TRUE(WaitForFullView(frame));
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
        hand.Press(kMainTitle, "ctrl+shift+s"); // File > Save Image As...
        hand.Press(kMainTitle, "ctrl+k"); // Edit > Preferences...
        // both wait in the program's queue before the frame goes on
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (!hand.Done() || QueuedKeyPresses() < before + 5) {
            if (hand.Failed(&trouble) || Clock::now() > deadline) {
                if (trouble.empty()) trouble = "the keys never reached the program";
                return;
            }
            wxMilliSleep(5);
        }
        hand.CountBoxes(kSaveDialog, &shown);
        hand.Shot(kSaveDialog, shot("save-dialog"));
        hand.Press(kSaveDialog, "Escape");
        hand.WaitGone(kSaveDialog);
        hand.CountBoxes(kPreferences, &shown);
        hand.Shot(kPreferences, shot("preferences"));
        hand.Press(kPreferences, "Escape");
        hand.WaitGone(kPreferences);
        hand.CountBoxes("box:", &shown);
        hand.Shot("box:", shot("slow-notice"));
        hand.Click("box:", 0.5, 18); // OK spans the foot of the box
        hand.WaitGone("box:");
    });
    watchdog.Stage("the frame with the keys, then the three boxes in turn");
    const bool ended = pumpUntil(
        [&] {
            return !trouble.empty() ||
                   (given && (hand.Done() || hand.Failed()) && boxes.open == 0 && boxes.boxes.size() >= 3);
        },
        150);
    frame->SetFrameMomentHook(nullptr);
    ASSERT_TRUE(given) << "no frame answered events";
    ASSERT_EQ(trouble, "");
    ASSERT_FALSE(hand.Failed(&why)) << why;
    ASSERT_TRUE(ended) << boxes.boxes.size() << " boxes came";
    EXPECT_EQ(waitingInFrame, "2 commands wait for the frame to end (Escape stops it): \"Save Image As...\", "
                              "\"Preferences...\"");
    std::vector<std::string> texts;
    for (const BoxLog::Box& b : boxes.boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Save Image File", "Preferences", kSlowNotice}));
    EXPECT_EQ(boxes.mostOpen, 1) << "boxes were stacked";
    EXPECT_EQ(shown, (std::vector<int>{1, 1, 1})) << "dialog windows shown at once";
    ASSERT_FALSE(statusAtOpen.empty());
    EXPECT_EQ(statusAtOpen[0], "\"Preferences...\" waits its turn");
    // No frame between the held commands (Save Image's own frame waits for
    // Preferences); the notice may come before or after that frame.
    for (std::size_t i = 0; i < boxes.boxes.size(); ++i) {
        const BoxLog::Box& b = boxes.boxes[i];
        if (i < 2) EXPECT_EQ(b.framesAtOpen, framesAtKeys) << "a frame ran before the box: " << b.text;
        EXPECT_EQ(b.framesAtClose, b.framesAtOpen) << "a frame ran behind the box: " << b.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HeldCommandsOneAtATime, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });
