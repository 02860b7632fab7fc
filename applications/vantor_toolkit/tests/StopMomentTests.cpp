// A stop the user asks for is never lost: Escape, and the window manager's
// close box, given for real (the X test extension, under a window manager)
// at every moment of a frame of continuous rendering: just after it starts,
// in its middle, as its last rows are drawn (no band or round of answering
// comes after them), as it is shown, and between two frames; on the GPU and
// the CPU path. The moment is the frame's own: the window's frame-moment
// hook gives the key there and waits until it has reached the program, so
// no time is guessed. A key pressed as a frame is shown comes while the
// display server is still busy with the frame's drawing, which it hands on
// only once done, when the program may have gone on already: the hand holds
// the server once the frame is shown, gives the key a moment later and lets
// the server go on, while the program goes on as it would.
// Escape: the stop notice comes and OK closes it, nothing runs behind it and
// no frame follows. The close box: the unsaved-changes prompt, No, and the
// window goes, with nothing behind the prompt.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/DisplayInput.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "applications/vantor_toolkit/tests/OutsideHand.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace vnttest;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kMainTitle = "Morvane Vantor Toolkit";
// The notice and the prompt are message boxes, which show no title here.
const std::string kBox = "box:";
const std::string kStoppedNotice =
    "The frame was stopped.\n\"render on idle processing\" will be disabled until the next filter is run. ";
const std::string kPrompt = "You have an unsaved file. Would you like to save it now?";

enum class When { JustStarted, MidFrame, AsItEnds, AsShown, BetweenFrames };
enum class Give { Escape, CloseBox };

struct Case {
    Give give;
    bool cpuPath;
    When when;
};

const char* name(When w) {
    switch (w) {
    case When::JustStarted:
        return "JustStarted";
    case When::MidFrame:
        return "MidFrame";
    case When::AsItEnds:
        return "AsItEnds";
    case When::AsShown:
        return "AsShown";
    case When::BetweenFrames:
        return "BetweenFrames";
    }
    return "";
}

std::string name(const Case& c) {
    return std::string(c.give == Give::Escape ? "Escape_" : "CloseBox_") + (c.cpuPath ? "CPU_" : "GPU_") + name(c.when);
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << name(c);
}

// "Mid-frame" is this round of answering events: the gate stands and the
// frame has gone on for a while (some bands on the GPU path).
constexpr int kMidFrameRound = 2;

// How long the server stays busy after the key or the close request is
// given as a frame is shown: the program goes on meanwhile.
constexpr int kServerBusyMs = 300;

// Gives the key (or the close request) with the server busy, and returns
// once it is; the program takes it in only after the server is free again.
std::string giveWhileServerBusy(OutsideHand& hand, Give give) {
    std::atomic<bool> busy{false};
    if (give == Give::Escape)
        hand.PressWhileServerBusy(kMainTitle, "Escape", kServerBusyMs, &busy);
    else
        hand.CloseRequestWhileServerBusy(kMainTitle, kServerBusyMs, &busy);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (!busy.load()) {
        std::string why;
        if (hand.Failed(&why)) return why;
        if (Clock::now() > deadline) return "the hand did not act";
        wxMilliSleep(1);
    }
    return "";
}

// Gives the key (or the close box) and returns once it waits in the
// program's own queue; no event is handled meanwhile, so the frame is still
// at its moment. Empty, or what went wrong.
std::string giveNow(OutsideHand& hand, Give give) {
    if (give == Give::Escape) return PressUntilQueued(hand, kMainTitle, "Escape");
    hand.CloseBox(kMainTitle);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (!hand.Done()) {
        if (Clock::now() > deadline) return "the hand did not act";
        wxMilliSleep(5);
    }
    std::string why;
    if (hand.Failed(&why)) return why;
    while (!QueuedCloseRequest()) {
        if (Clock::now() > deadline) return "what the hand gave never reached the program";
        wxMilliSleep(5);
    }
    return "";
}

class StopAtEveryMoment : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { frame = StartRenderWindow(GetParam().cpuPath, true); }
    void TearDown() override {
        if (frame) {
            ModalScript leftover; // a box a failed case left coming is answered, not waited for
            frame->SetFrameMomentHook(nullptr);
            frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
            CloseMainWindow(frame);
        }
    }
    std::string hint() const {
        return std::string(frame->GetKernelEditor()->GetEditPanel()->GetStatusText().utf8_str());
    }

    wxWeakRef<MainFrame> frame;
};

} // namespace

TEST_P(StopAtEveryMoment, NoFrameFollowsAndTheBoxSaysSo) {
    const Case c = GetParam();
    Watchdog watchdog(240);
    OutsideHand hand;
    BoxLog boxes(frame);
    std::string why;
    // the window has the keyboard before the frame: a key goes to it at once
    ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
    ASSERT_TRUE(RunFiniteKernel(frame, c.cpuPath));

    bool given = false;
    int rounds = 0;
    int framesSeen = 0;
    unsigned framesAtMoment = 0;
    std::string trouble;
    // Every moment lies in the first frame of continuous rendering (Run's
    // own frame is over when the hook is set): its rate is not known until
    // the next one starts, so the frame-rate watch cannot yet have turned
    // continuous rendering off, whatever the machine's speed.
    frame->SetFrameMomentHook([&](MainFrame::FrameMoment m) {
        using M = MainFrame::FrameMoment;
        if (given) return;
        if (m == M::Started) {
            if (++framesSeen > 1) {
                given = true;
                trouble = "the first frame of continuous rendering ended before the moment (" +
                          std::to_string(rounds) + " rounds of answering); make it longer";
                return;
            }
            rounds = 0;
        }
        if (m == M::Answering) ++rounds;
        const bool now = (c.when == When::JustStarted && m == M::Started) ||
                         (c.when == When::MidFrame && m == M::Answering && rounds == kMidFrameRound) ||
                         (c.when == When::AsItEnds && m == M::Processed && rounds >= kMidFrameRound) ||
                         (c.when == When::AsShown && m == M::Ended && rounds >= kMidFrameRound) ||
                         (c.when == When::BetweenFrames && m == M::Ended);
        if (!now) return;
        given = true;
        framesAtMoment = frame->FramesStarted();
        trouble = c.when == When::AsShown ? giveWhileServerBusy(hand, c.give) : giveNow(hand, c.give);
        if (!trouble.empty()) return;
        // what the user then sees, and the answer
        hand.Shot(kBox, ArtefactPath("stop-moment-" + name(c) + ".png"));
        if (c.give == Give::Escape)
            hand.Click(kBox, 0.5, 18); // OK spans the foot of the box
        else
            hand.Press(kBox, "alt+n");
        hand.WaitGone(kBox);
    });
    watchdog.Stage("frames until the moment, then the box and its answer");
    const bool ended = pumpUntil(
        [&] {
            if (!trouble.empty()) return true;
            if (!given || !(hand.Done() || hand.Failed())) return false;
            return c.give == Give::Escape ? boxes.open == 0 : !frame;
        },
        150);
    ASSERT_TRUE(given) << "the moment never came";
    ASSERT_EQ(trouble, "");
    ASSERT_TRUE(ended) << (frame ? "the window is still open" : "the hand did not finish");
    ASSERT_FALSE(hand.Failed(&why)) << why;
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.front().text, c.give == Give::Escape ? kStoppedNotice : kPrompt);
    EXPECT_EQ(boxes.boxes.size(), 1u) << "then: " << boxes.boxes.back().text;
    EXPECT_EQ(boxes.mostOpen, 1);
    for (const BoxLog::Box& b : boxes.boxes) {
        EXPECT_EQ(b.framesAtOpen, framesAtMoment) << "a frame started after the key, before the box: " << b.text;
        EXPECT_EQ(b.framesAtClose, b.framesAtOpen) << "a frame ran behind the box: " << b.text;
    }
    if (c.give == Give::CloseBox) {
        EXPECT_FALSE(frame) << "the window is still open";
        return;
    }
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->RenderOnIdle());
    EXPECT_TRUE(frame->RenderSuspended());
    EXPECT_EQ(hint(), "The filter was stopped");
    watchdog.Stage("two seconds without a frame");
    pumpUntil([] { return false; }, 2.0);
    EXPECT_EQ(frame->FramesStarted(), framesAtMoment) << "a frame ran after the stop";
    EXPECT_FALSE(frame->FrameInProgress());
}

namespace {

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    const When moments[] = {When::JustStarted, When::MidFrame, When::AsItEnds, When::AsShown, When::BetweenFrames};
    for (bool cpu : {false, true})
        for (When w : moments) cases.push_back({Give::Escape, cpu, w});
    for (When w : moments) cases.push_back({Give::CloseBox, false, w});
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Moments, StopAtEveryMoment, ::testing::ValuesIn(everyCase()),
                         [](const ::testing::TestParamInfo<Case>& info) { return name(info.param); });

// What the window looks at before a frame of continuous rendering starts: a
// key, or the window manager's request to close the window, that the
// display server took in while it was still busy with the program's drawing
// counts, though it reaches the program's connection only after the look
// began; once handled, nothing waits.
TEST(DisplayInputLook, CountsWhatTheBusyServerHandsOnLater) {
    Watchdog watchdog(120);
    wxWeakRef<MainFrame> frame = StartRenderWindow(true, false);
    OutsideHand hand;
    std::string why;
    hand.Activate(kMainTitle);
    ASSERT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
    ASSERT_FALSE(hand.Failed(&why)) << why;
    for (Give give : {Give::Escape, Give::CloseBox}) {
        SCOPED_TRACE(give == Give::Escape ? "Escape" : "close request");
        Pump(3);
        EXPECT_FALSE(DisplayInputLook().Look(true).any());
        ModalScript answers({wxID_NO}); // the close asks nothing of an unchanged text, but a box must not hang
        ASSERT_EQ(giveWhileServerBusy(hand, give), "");
        EXPECT_TRUE(DisplayInputLook().Look(true).any());
        ASSERT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
        ASSERT_FALSE(hand.Failed(&why)) << why;
        if (give == Give::CloseBox) break; // handling it closes the window
        Pump(3);
        EXPECT_FALSE(DisplayInputLook().Look(true).any()) << "the key was not taken off";
    }
    if (frame) CloseMainWindow(frame);
}
