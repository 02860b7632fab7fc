// No compile holds the window. A kernel's first frame waits for a compiler
// that cannot be stopped: the graphics driver's compile and link of its
// program on the GPU path, LLVM's machine code on the CPU path. Each is held
// here for as long as the test needs (a hook in the shader manager's and in
// the machine-code library's builds stands in for a heavy kernel's time), and
// the user acts for real, under a window manager, meanwhile:
// - the window answers the window manager's pings and paints while the
//   compile is held;
// - Escape stops the frame at once (the stop notice comes while the compile
//   is still held), and on the GPU path the program built meanwhile serves
//   the next Run;
// - the close box and File > Exit bring the unsaved-changes prompt, and No
//   takes the window off the screen while the compile is still held (the
//   libraries' stop waits for it out of sight).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "applications/vantor_toolkit/tests/OutsideHand.h"
#include "nimbra_filters/Library.h"
#include "pellor/ShaderManagerOGL.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "utilities/wxqelwidgets/ImageViewGL.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace vnttest;
using Clock = std::chrono::steady_clock;
using M = MainFrame::FrameMoment;

namespace {

const std::string kMainTitle = "Morvane Vantor Toolkit";
// The notice and the prompt are message boxes, which show no title here.
const std::string kBox = "box:";
const std::string kStoppedNotice = "The frame was stopped";
const std::string kPrompt = "You have an unsaved file. Would you like to save it now?";

enum class Give { Escape, CloseBox, Exit };

struct Case {
    bool cpuPath;
    Give give;
};

std::string name(const Case& c) {
    const char* give = c.give == Give::Escape ? "Escape" : c.give == Give::CloseBox ? "CloseBox" : "Exit";
    return std::string(c.cpuPath ? "CPU_" : "GPU_") + give;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << name(c);
}

// The name of the kernel parameter that marks the compiles held: the
// program's text (GPU) and its machine-code key (CPU) hold it, the program's
// own nodes (the display, the conversions) do not.
const std::string kMarker = "heldCompileMark";

// A frame that never ends by itself on the CPU path (its loop looks at the
// stop), of a moment on the GPU path; each case a text of its own, so that
// no compile of an earlier case serves it.
std::string kernelText(const Case& c) {
    const std::string loop = c.cpuPath ? "while (x >= 0.0) x = x + s + 1.0;" : "x = fract(x * 1.37 + s);";
    return R"(<languageVersion : 1.0;>
kernel HeldCompile
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float )" +
           kMarker + R"(;
    void evaluatePixel()
    {
        float4 c = sampleNearest(src, outCoord());
        float s = )" +
           kMarker + " + " + std::to_string(int(c.give) + 1) + R"(.0 * 0.001;
        float x = c.r;
        )" + loop + R"(
        dst = float4(x, c.g, c.b, 1.0);
    }
}
)";
}

// Holds the path's compiles of the marked kernel until released, or for two
// minutes at most. The hook holds the state it waits on: the manager and the
// library may run it after this object is gone.
class HeldCompile {
public:
    explicit HeldCompile(bool cpuPath)
        : cpuPath_(cpuPath) {
        auto hook = [state = state_](const std::string& key) {
            if (key.find(kMarker) == std::string::npos) return;
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->entered;
            state->changed.notify_all();
            state->changed.wait_for(lock, std::chrono::minutes(2), [&] { return state->released; });
        };
        if (cpuPath)
            QEL::NimbraFilters::Library::machineCode()->setCompileHook(hook);
        else
            QEL::ShaderManagerOGL::Instance()->SetBuildHook(hook);
    }
    ~HeldCompile() {
        release();
        // the libraries may have gone with the window, and the hook with them
        if (cpuPath_) {
            if (auto library = QEL::NimbraFilters::Library::machineCode()) library->setCompileHook(nullptr);
        } else if (QEL::ShaderManagerOGL* manager = QEL::ShaderManagerOGL::Instance()) {
            manager->SetBuildHook(nullptr);
        }
    }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    bool entered() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->entered > 0;
    }
    bool released() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->released;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool released = false;
    };
    bool cpuPath_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// How long the window is watched while the compile is held, before the user acts.
constexpr auto kWatched = std::chrono::milliseconds(1500);

class CompileAnswer : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { frame = StartRenderWindow(GetParam().cpuPath, false); }
    void TearDown() override {
        if (frame) {
            ModalScript leftover; // a box a failed case left coming is answered, not waited for
            frame->SetFrameMomentHook(nullptr);
            frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
            CloseMainWindow(frame);
        }
    }

    wxWeakRef<MainFrame> frame;
};

} // namespace

TEST_P(CompileAnswer, TheWindowAnswersAndTakesEveryWayOutWhileTheCompileIsHeld) {
    const Case c = GetParam();
    Watchdog watchdog(400);
    OutsideHand hand;
    BoxLog boxes(frame);
    std::string why;
    ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
    WindowPinger pinger(kMainTitle);
    ASSERT_TRUE(pumpUntil([&] { return pinger.Answered() > 0 || pinger.LongestWait() < 0; }, 60));
    ASSERT_GE(pinger.LongestWait(), 0) << "the window was not found to ping";
    {
        FileDialogScript dialogs(frame);
        dialogs.Confirm(SamplePath("sample images", "bars.png"));
        Command(frame, MainFrame::ID_LOAD_IMAGE_1);
    }
    frame->GetKernelEditor()->GetEditPanel()->SetText(wxString::FromUTF8(kernelText(c)));
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->AppendText("\n"); // typed: not saved

    auto held = std::make_unique<HeldCompile>(c.cpuPath);
    int painted = 0;
    frame->View()->Bind(wxEVT_PAINT, [&painted](wxPaintEvent& e) {
        ++painted;
        e.Skip();
    });
    // Watched from the first round of answering with the compile held, then
    // the user acts, from inside the frame's wait.
    bool watching = false;
    std::atomic<bool> given{false};
    Clock::time_point watchedFrom{}, keyQueued{};
    int pingsWhileHeld = 0, paintsWhileHeld = 0;
    double longestWhileHeld = -1, keyToEnd = -1;
    std::string trouble;
    frame->SetFrameMomentHook([&](M m) {
        if (m == M::Processed && given && keyToEnd < 0) keyToEnd = msSince(keyQueued);
        if (m != M::Answering || given || !held->entered() || held->released()) return;
        if (!watching) {
            watching = true;
            watchedFrom = Clock::now();
            pinger.Reset();
            painted = 0;
            return;
        }
        frame->View()->Refresh(false); // as an expose asks
        if (Clock::now() - watchedFrom < kWatched) return;
        given = true;
        pingsWhileHeld = pinger.Answered();
        longestWhileHeld = pinger.LongestWait();
        paintsWhileHeld = painted;
        switch (c.give) {
        case Give::Escape:
            trouble = PressUntilQueued(hand, kMainTitle, "Escape");
            keyQueued = Clock::now();
            hand.Shot(kBox, ArtefactPath("compile-answer-" + name(c) + "-notice.png"));
            hand.Click(kBox, 0.5, 18); // OK spans the foot of the box
            hand.WaitGone(kBox);
            break;
        case Give::CloseBox:
        case Give::Exit:
            if (c.give == Give::CloseBox)
                hand.CloseBox(kMainTitle);
            else
                hand.Press(kMainTitle, "ctrl+q"); // File > Exit
            keyQueued = Clock::now();
            hand.Press(kBox, "alt+n");
            hand.WaitGone(kMainTitle);
            break;
        }
    });
    // The window goes while the compile is held, or it is not taken off the
    // screen: this thread then waits for the compile in the libraries' stop,
    // and the watch lets the compile go once the hand has seen the window go.
    std::atomic<bool> goneWhileHeld{false}, watchEnds{false};
    std::thread releaseOnceGone;
    if (c.give != Give::Escape) {
        releaseOnceGone = std::thread([&] {
            const Clock::time_point limit = Clock::now() + std::chrono::seconds(120);
            while (!watchEnds && Clock::now() < limit && !(given && (hand.Done() || hand.Failed())))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            goneWhileHeld = given && hand.Done() && !hand.Failed() && !held->released();
            held->release();
        });
    }
    boxes.opening = [&](const BoxLog::Box& box) {
        if (box.text == kStoppedNotice && held->released()) trouble = "the stop notice came once the compile was over";
    };
    watchdog.Stage("the kernel's first frame, its held compile and the user's act");
    Command(frame, MainFrame::ID_RUN);
    const bool ended = pumpUntil([&] { return !trouble.empty() || (given && (hand.Done() || hand.Failed()) &&
                                                                   (c.give == Give::Escape ? boxes.open == 0 : !frame)); },
                                 150);
    watchEnds = true;
    if (releaseOnceGone.joinable()) releaseOnceGone.join();
    if (frame) frame->SetFrameMomentHook(nullptr);
    std::printf("%s: while the compile was held for %.0f ms the window answered %d pings (the longest wait %.0f ms) "
                "and painted %d times; the frame ended %.0f ms after the key\n",
                name(c).c_str(), double(kWatched.count()), pingsWhileHeld, longestWhileHeld, paintsWhileHeld,
                keyToEnd);
    ASSERT_TRUE(held->entered()) << "the kernel's compile never began";
    ASSERT_TRUE(given) << "the window never answered while the compile was held";
    ASSERT_EQ(trouble, "");
    ASSERT_TRUE(ended) << (frame ? "the window is still open" : "the hand did not finish");
    ASSERT_FALSE(hand.Failed(&why)) << why;
    EXPECT_GE(pingsWhileHeld, 5) << "the window manager's pings went unanswered";
    EXPECT_GE(paintsWhileHeld, 3) << "the view did not paint";
    ASSERT_FALSE(boxes.boxes.empty());
    if (c.give != Give::Escape) {
        EXPECT_EQ(boxes.boxes.front().text, kPrompt);
        EXPECT_FALSE(frame) << "the window is still open";
        EXPECT_TRUE(goneWhileHeld) << "the window stayed on the screen until the compile was over";
        return;
    }
    EXPECT_EQ(boxes.boxes.front().text, kStoppedNotice);
    EXPECT_EQ(boxes.boxes.size(), 1u) << "then: " << boxes.boxes.back().text;
    EXPECT_GE(keyToEnd, 0);
    EXPECT_LT(keyToEnd, 1000.0) << "the stop waited";
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->Rule().FilterStopped());
    EXPECT_FALSE(frame->FrameInProgress());
    if (c.cpuPath) return; // its frames never end by themselves
    // The program built meanwhile is the next Run's: its frame builds nothing.
    QEL::ShaderManagerOGL* manager = QEL::ShaderManagerOGL::Instance();
    const std::size_t linkedWhileHeld = manager->numberOfProgramsLinked();
    held->release();
    watchdog.Stage("the build let go");
    ASSERT_TRUE(pumpUntil([&] { return manager->numberOfProgramsLinked() > linkedWhileHeld; }, 60));
    const std::size_t linked = manager->numberOfProgramsLinked();
    watchdog.Stage("the next Run");
    ModalScript answers;
    Command(frame, MainFrame::ID_RUN);
    ASSERT_TRUE(pumpUntil([&] { return !frame->FrameInProgress(); }, 60));
    EXPECT_FALSE(frame->Rule().FilterStopped());
    EXPECT_TRUE(answers.messages.empty() || answers.onlySlowKernelNotices()) << answers.messages.front();
    EXPECT_EQ(manager->numberOfProgramsLinked(), linked);
    held.reset();
}

INSTANTIATE_TEST_SUITE_P(Paths, CompileAnswer,
                         ::testing::Values(Case{false, Give::Escape}, Case{false, Give::CloseBox},
                                           Case{false, Give::Exit}, Case{true, Give::Escape},
                                           Case{true, Give::CloseBox}, Case{true, Give::Exit}),
                         [](const ::testing::TestParamInfo<Case>& info) { return name(info.param); });
