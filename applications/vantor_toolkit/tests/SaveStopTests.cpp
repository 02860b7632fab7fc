// A save renders as a frame does, and never holds the window: Save Image As
// given with its real keys while the filter is stopped runs the filter for
// the save, on the worker thread (CPU) or in bands (GPU); the window answers
// meanwhile, and Escape, given for real about a second in, stops the save at
// once with nothing written (a file of that name stays byte for byte as it
// was), no error box, the status line saying so, and a later F5 runs the
// kernel again. A slow save that ends writes the image. And a stop reaches a
// GPU frame from its first band: Escape given just after a frame of
// continuous rendering is shown lets at most one band be drawn after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "applications/vantor_toolkit/VNTGraphFacade.h"
#include "applications/vantor_toolkit/tests/MainWindowGuiSupport.h"
#include "applications/vantor_toolkit/tests/OutsideHand.h"
#include "utilities/qel_png/ImageFileData.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraEditPanel.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/NimbraKernelEditor.h"

using namespace vnttest;
using Clock = std::chrono::steady_clock;
using M = MainFrame::FrameMoment;
namespace fs = std::filesystem;

namespace {

const std::string kMainTitle = "Morvane Vantor Toolkit";
const std::string kStoppedStatus = "image not saved: the save was stopped, nothing was written";

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The window under a window manager with the sample image and a kernel run
// on it, its first frame of continuous rendering stopped (the notice
// answered in place): the filter is stopped, and no frame follows.
class SaveWindow {
protected:
    // `counted`: the finite kernel with its int parameter `count`.
    void Start(bool cpuPath, bool endless, bool counted = false) {
        frame = StartRenderWindow(cpuPath, true);
        ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
        const bool ran = counted ? RunTypedKernel(frame, CountedKernelText(cpuPath, "LongGPU"))
                         : endless ? RunLongKernel(frame, cpuPath)
                                   : RunFiniteKernel(frame, cpuPath);
        ASSERT_TRUE(ran);
        ModalScript notice;
        int rounds = 0;
        frame->SetFrameMomentHook([&](M m) {
            if (m == M::Answering && ++rounds == 2) frame->StopFrame();
        });
        const bool stopped = pumpUntil([&] { return frame->Rule().FilterStopped() && !frame->FrameInProgress(); }, 120);
        frame->SetFrameMomentHook(nullptr);
        ASSERT_TRUE(stopped) << "the first frame was not stopped";
        ASSERT_EQ(notice.messages.size(), 1u);
    }
    void Finish() {
        if (!frame) return;
        ModalScript leftover; // a box a failed run left coming is answered, not waited for
        frame->SetFrameMomentHook(nullptr);
        frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
        CloseMainWindow(frame);
    }

    Watchdog watchdog{300};
    wxWeakRef<MainFrame> frame;
    OutsideHand hand;
};

// ----------------------------------------------------------------------------
// Escape (or the close box) during the save of an endless kernel (the long
// one on the GPU path), about a second in

enum class Give { Escape, CloseBox };

struct StopCase {
    bool cpuPath;
    bool overExisting;
    Give give;
};

std::string name(const StopCase& c) {
    return std::string(c.give == Give::Escape ? "Escape_" : "CloseBox_") + (c.cpuPath ? "CPU" : "GPU") +
           (c.overExisting ? "_OverAnExistingFile" : "_ToANewName");
}

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << name(c);
}

class SaveOfALongKernel : public SaveWindow, public ::testing::TestWithParam<StopCase> {
protected:
    void TearDown() override { Finish(); }
};

} // namespace

TEST_P(SaveOfALongKernel, StopsItAndNothingIsWritten) {
    const StopCase c = GetParam();
    std::string why;
    const fs::path dir = freshFolder("savestop");
    const fs::path target = dir / (c.overExisting ? "old.png" : "new.png");
    if (c.overExisting) std::ofstream(target) << "the old picture";
    ASSERT_NO_FATAL_FAILURE(Start(c.cpuPath, true));
    const unsigned framesBefore = frame->FramesStarted();

    // Save Image As with its keys; the dialog is answered in place.
    FileDialogScript dialogs(frame);
    dialogs.Confirm(target.string(), MainFrame::SAVE_AS_PNG);
    BoxLog boxes(frame);
    Clock::time_point saveSeen{}, escapeQueued{}, saveProcessed{};
    std::string statusDuring, trouble;
    bool given = false, timerWhileSaving = false;
    std::unique_ptr<Later> probe;
    frame->SetFrameMomentHook([&](M m) {
        if (!frame->Rule().Saving()) return;
        if (m == M::Processed && given && saveProcessed == Clock::time_point{}) saveProcessed = Clock::now();
        if (m != M::Answering || given) return;
        const Clock::time_point now = Clock::now();
        if (saveSeen == Clock::time_point{}) {
            saveSeen = now;
            statusDuring = status(frame, 0);
            // the window answers its timers meanwhile
            probe = std::make_unique<Later>(200, [&] { timerWhileSaving = frame && frame->Rule().Saving(); });
            hand.Shot(kMainTitle, ArtefactPath("save-stop-" + name(c) + "-saving.png"));
            return;
        }
        if (now - saveSeen < std::chrono::seconds(1)) return;
        given = true;
        if (c.give == Give::Escape) {
            trouble = PressUntilQueued(hand, kMainTitle, "Escape");
        } else {
            hand.CloseBox(kMainTitle);
            while (!hand.Done() || !QueuedCloseRequest()) {
                if (hand.Failed(&trouble)) return;
                wxMilliSleep(5);
            }
            // the unsaved-changes prompt, once the save has stopped: No
            hand.Press("box:", "alt+n");
            hand.WaitGone("box:");
        }
        escapeQueued = Clock::now();
    });
    watchdog.Stage("the save, then the stop");
    hand.Press(kMainTitle, "ctrl+shift+s");
    const bool over = pumpUntil(
        [&] {
            if (!trouble.empty()) return true;
            if (c.give == Give::CloseBox) return !frame;
            return given && !frame->Rule().Saving();
        },
        120);
    if (frame) frame->SetFrameMomentHook(nullptr);
    ASSERT_EQ(trouble, "");
    ASSERT_TRUE(saveSeen != Clock::time_point{}) << "no save answered events";
    ASSERT_TRUE(given);
    ASSERT_TRUE(over) << "the save did not stop";
    ASSERT_FALSE(hand.Failed(&why)) << why;
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(statusDuring, "saving image file: " + target.filename().string() + " (Escape stops it)");
    EXPECT_TRUE(timerWhileSaving) << "the window did not answer during the save";
    ASSERT_TRUE(saveProcessed != Clock::time_point{});
    EXPECT_LT(msBetween(escapeQueued, saveProcessed), 500.0) << "the save took long to stop";
    // nothing written, nothing left beside it, no box
    if (c.overExisting)
        EXPECT_EQ(fileBytes(target), "the old picture");
    else
        EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.overExisting ? 1 : 0);
    if (c.give == Give::CloseBox) {
        // the prompt alone, after the save: the window went with No
        EXPECT_FALSE(frame);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "You have an unsaved file. Would you like to save it now?");
        fs::remove_all(dir);
        return;
    }
    // what the user then sees
    hand.Shot(kMainTitle, ArtefactPath("save-stop-" + name(c) + "-stopped.png"));
    EXPECT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_EQ(status(frame, 0).rfind(kStoppedStatus, 0), 0u) << status(frame, 0);
    EXPECT_EQ(frame->FramesStarted(), framesBefore) << "a frame ran with the save";
    EXPECT_TRUE(frame->Rule().FilterStopped());

    // The program goes on: F5 runs the kernel again (its frame is stopped in turn).
    watchdog.Stage("F5 after the stopped save");
    {
        ModalScript notice;
        int rounds = 0;
        frame->SetFrameMomentHook([&](M m) {
            if (m == M::Started) rounds = 0;
            if (m == M::Answering && ++rounds == 2) frame->StopFrame();
        });
        hand.Press(kMainTitle, "F5");
        EXPECT_TRUE(pumpUntil(
            [&] { return frame->FramesStarted() > framesBefore && !frame->FrameInProgress() && notice.messages.size(); },
            120))
            << "F5 ran no frame";
        frame->SetFrameMomentHook(nullptr);
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveOfALongKernel,
                         ::testing::Values(StopCase{true, false, Give::Escape}, StopCase{true, true, Give::Escape},
                                           StopCase{false, false, Give::Escape}, StopCase{false, true, Give::Escape},
                                           StopCase{true, true, Give::CloseBox},
                                           StopCase{false, true, Give::CloseBox}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return name(info.param); });

// A save of a slow kernel that ends (a second or two): it runs while the
// filter is stopped, the window answers meanwhile, and the file holds the
// image the graph renders.
class SlowSave : public SaveWindow, public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { Finish(); }
};

TEST_P(SlowSave, ThatEndsWritesTheImage) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam(), false));
    const fs::path dir = freshFolder("slowsave");
    FileDialogScript dialogs(frame);
    dialogs.Confirm((dir / "out.png").string(), MainFrame::SAVE_AS_PNG);
    int answeredWhileSaving = 0;
    frame->SetFrameMomentHook([&](M m) {
        if (m == M::Answering && frame->Rule().Saving()) ++answeredWhileSaving;
    });
    watchdog.Stage("the slow save");
    BoxLog boxes(frame);
    Command(frame, MainFrame::ID_SAVE_IMAGE);
    frame->SetFrameMomentHook(nullptr);
    EXPECT_FALSE(frame->Rule().Saving());
    EXPECT_GT(answeredWhileSaving, 0) << "the window did not answer during the save";
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(status(frame, 0).rfind("saved image file: out.png", 0), 0u) << status(frame, 0);
    EXPECT_TRUE(frame->Rule().FilterStopped()) << "the save ran the stopped filter for frames too";
    // the same graph saved directly gives the same file
    VNTGraphFacade* facade = App().GetGraphFacade();
    ASSERT_TRUE(facade->SaveImage((dir / "direct.png").string(), false));
    const std::string saved = fileBytes(dir / "out.png");
    EXPECT_GT(saved.size(), 100u);
    EXPECT_EQ(saved, fileBytes(dir / "direct.png"));
    fs::remove_all(dir);
}

// Commands given with their real keys during a save of the stopped filter:
// the status line says they wait for the save, the editor that the filter
// runs for the save; once the save is over they run in turn, and the line
// starts with how the save ended while they run and after, whatever they
// say themselves (F5's compile, an image loaded) and whether the save was
// stopped. A parameter change ("Right" on the focused slider of the
// kernel's `count`, 1 to 2) is held as the change itself: after an F5 it
// goes to the node that Run built anew, or, when Run left no such node (the
// editor held a kernel that does not compile, or another kernel), the line
// says it was dropped.
enum class EditorHolds { TheKernel, ABrokenKernel, AnotherKernel }; // when the save starts

struct HeldDuringSave {
    const char* name;
    std::vector<std::string> keys; // given in the save's first answering round
    bool loadsAnImage; // the first Load Image dialog takes in.png, the others are cancelled
    bool escape; // Escape stops the save after the keys
    EditorHolds editor;
    const char* waiting; // the line while the commands wait ("" when not looked at)
    const char* after; // the line once they have run
    int count; // the filter's `count` then, in the node and on its slider (0: no filter)
};

void PrintTo(const HeldDuringSave& c, std::ostream* out) {
    *out << c.name;
}

const HeldDuringSave kHeldDuringSave[] = {
    {"TwoLoadImagesCancelled", {"ctrl+1", "ctrl+1"}, false, false, EditorHolds::TheKernel,
     "2 commands wait for the save to end (Escape stops it): \"Load Image 1...\", \"Load Image 1...\"",
     "saved image file: out.png - The filter is stopped: F5 runs it", 1},
    {"F5", {"F5"}, false, false, EditorHolds::TheKernel, "\"Run\" waits for the save to end (Escape stops it)",
     "saved image file: out.png - Vantor Kernel Compile Succeeded!", 1},
    {"F5ThenLoadImageCancelled", {"F5", "ctrl+1"}, false, false, EditorHolds::TheKernel, "",
     "saved image file: out.png - Vantor Kernel Compile Succeeded!", 1},
    {"LoadImageOfAFileThenOneCancelled", {"ctrl+1", "ctrl+1"}, true, false, EditorHolds::TheKernel, "",
     "saved image file: out.png - loaded image file: in.png - The filter is stopped: F5 runs it", 1},
    {"EscapeStopsTheSaveThenLoadImages", {"ctrl+1", "ctrl+1", "Escape"}, true, true, EditorHolds::TheKernel, "",
     "image not saved: the save was stopped, nothing was written - loaded image file: in.png - The filter is "
     "stopped: F5 runs it",
     1},
    {"HoldsAParameterChangeGivenAfterF5", {"F5", "Right"}, false, false, EditorHolds::TheKernel,
     "\"Run\" waits for the save to end (Escape stops it)",
     "saved image file: out.png - Vantor Kernel Compile Succeeded!", 2},
    {"HoldsAParameterChangeGivenAfterF5AndEscape", {"F5", "Right", "Escape"}, false, true, EditorHolds::TheKernel, "",
     "image not saved: the save was stopped, nothing was written - Vantor Kernel Compile Succeeded!", 2},
    {"DropsAParameterChangeWhoseFilterF5LeftUncompiled", {"F5", "Right"}, false, false, EditorHolds::ABrokenKernel, "",
     "saved image file: out.png - Vantor Kernel Compile Failed! - the change of \"count\" was dropped: its filter "
     "is gone",
     0},
    {"DropsAParameterChangeWhoseFilterF5Replaced", {"F5", "Right"}, false, false, EditorHolds::AnotherKernel, "",
     "saved image file: out.png - Vantor Kernel Compile Succeeded! - the change of \"count\" was dropped: its "
     "filter is gone",
     1},
};

class CommandsHeldDuringASave : public SaveWindow,
                                public ::testing::TestWithParam<std::tuple<bool, HeldDuringSave>> {
protected:
    void TearDown() override { Finish(); }
};

TEST_P(CommandsHeldDuringASave, LeaveTheSavesOutcomeInFront) {
    const bool cpuPath = std::get<0>(GetParam());
    const HeldDuringSave& c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(Start(cpuPath, false, true));
    const fs::path dir = freshFolder("heldsave");
    // a small image of its own for Load Image
    std::vector<unsigned char> pixels(64 * 48 * 3, 90);
    QEL::PixelView view;
    view.pixels = pixels.data();
    view.width = 64;
    view.height = 48;
    view.channels = 3;
    view.rowBytes = 64 * 3;
    std::string why;
    ASSERT_TRUE(QEL::writePNG((dir / "in.png").string(), view, &why, 1)) << why;
    FileDialogScript dialogs(frame);
    dialogs.Confirm((dir / "out.png").string(), MainFrame::SAVE_AS_PNG);
    int loads = 0, runs = 0;
    bool changes = false;
    for (const std::string& k : c.keys) {
        if (k == "ctrl+1") ++loads;
        if (k == "F5") ++runs;
        if (k == "Right") changes = true;
    }
    // what F5 compiles; the slider the change is given to
    if (c.editor != EditorHolds::TheKernel) {
        std::string text = CountedKernelText(cpuPath, c.editor == EditorHolds::AnotherKernel ? "Another" : "LongGPU");
        if (c.editor == EditorHolds::ABrokenKernel) text.replace(text.find("dst = "), 6, "dst = undeclared + ");
        frame->GetKernelEditor()->GetEditPanel()->SetText(wxString::FromUTF8(text));
    }
    if (changes) {
        ASSERT_TRUE(FocusCountSlider(frame));
    }
    for (int i = 0; i < loads; ++i) {
        if (i == 0 && c.loadsAnImage)
            dialogs.Confirm((dir / "in.png").string());
        else
            dialogs.Cancel();
    }
    const auto hint = [&] { return std::string(frame->GetKernelEditor()->GetEditPanel()->GetStatusText().utf8_str()); };
    std::string trouble, hintDuring, waitingLine;
    int rounds = 0;
    frame->SetFrameMomentHook([&](M m) {
        if (m != M::Answering || !frame->Rule().Saving()) return;
        ++rounds;
        if (rounds == 1) {
            hintDuring = hint();
            for (const std::string& k : c.keys)
                if (trouble.empty()) trouble = PressUntilQueued(hand, kMainTitle, k);
        } else if (status(frame, 0).find("for the save to end") != std::string::npos) {
            waitingLine = status(frame, 0); // the last one, once every command waits
        }
    });
    watchdog.Stage(std::string("a save with commands given during it: ") + c.name);
    ModalScript boxes; // the slow-kernel notice once F5 runs the filter again
    const unsigned framesBefore = frame->FramesStarted();
    Command(frame, MainFrame::ID_SAVE_IMAGE);
    // over once every dialog has come and F5's frame has started
    const bool over = pumpUntil(
        [&] {
            return !trouble.empty() || (!frame->Rule().Saving() && dialogs.requests.size() == std::size_t(1 + loads) &&
                                        (runs == 0 || frame->FramesStarted() > framesBefore));
        },
        120);
    frame->SetFrameMomentHook(nullptr);
    if (runs == 0) Pump(5);
    ASSERT_EQ(trouble, "");
    ASSERT_TRUE(over) << "the held commands did not run";
    EXPECT_EQ(hintDuring, "The filter runs for the save");
    if (*c.waiting) {
        EXPECT_EQ(waitingLine, c.waiting);
    }
    // the line as shown begins the whole, which its tooltip holds when a note was shortened to fit
    EXPECT_EQ(wholeStatus(frame), c.after);
    EXPECT_EQ(std::string(c.after).rfind(status(frame, 0), 0), 0u) << status(frame, 0);
    EXPECT_EQ(CountInFilter(), c.count);
    EXPECT_EQ(CountInEditor(frame), c.count);
    // while a held command's dialog is open, the outcome leads the line too
    const std::string outcome = c.escape ? kStoppedStatus : "saved image file: out.png";
    for (std::size_t i = 1; i < dialogs.statusLines.size(); ++i)
        EXPECT_TRUE(dialogs.statusLines[i].rfind(outcome, 0) == 0) << "the line was: " << dialogs.statusLines[i];
    EXPECT_TRUE(boxes.onlySlowKernelNotices()) << boxes.messages.front();
    EXPECT_EQ(fs::exists(dir / "out.png"), !c.escape);
    if (runs == 0) {
        EXPECT_EQ(hint(), "The filter was stopped");
        EXPECT_TRUE(frame->Rule().FilterStopped());
    } else {
        EXPECT_FALSE(frame->Rule().FilterStopped());
    }
    hand.Shot(kMainTitle, ArtefactPath(std::string("save-held-") + c.name + (cpuPath ? "-CPU" : "-GPU") + ".png"));
    EXPECT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandsHeldDuringASave,
                         ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(kHeldDuringSave)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, HeldDuringSave>>& info) {
                             return std::string(std::get<1>(info.param).name) +
                                    (std::get<0>(info.param) ? "_CPU" : "_GPU");
                         });

// ----------------------------------------------------------------------------
// Escape just after a GPU frame is shown: at most one band after it.

// Gives Escape 10 to 40 ms after a frame of continuous rendering is shown,
// again and again: the next frame does not start, or stops after the band
// it was drawing when the key came (a band begun after the key is the most).
TEST(EscapeAsAGPUFrameStarts, AtMostOneBandIsDrawnAfterTheKey) {
    Watchdog watchdog(400);
    wxWeakRef<MainFrame> frame = StartRenderWindow(false, true);
    OutsideHand hand;
    std::string why;
    ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
    ASSERT_TRUE(RunFiniteKernel(frame, false));
    const int kDelays[] = {10, 16, 22, 28, 34, 40};
    int startedAfterKey = 0;
    for (int delay : kDelays) {
        SCOPED_TRACE("Escape " + std::to_string(delay) + " ms after the swap");
        watchdog.Stage("Escape " + std::to_string(delay) + " ms after a frame is shown");
        BoxLog boxes(frame);
        std::atomic<Clock::rep> sent{0};
        bool given = false;
        unsigned framesAtKey = 0;
        // the start of each band drawn after the frame the key follows
        std::vector<Clock::time_point> bandStarts, bandEnds;
        Clock::time_point bandStart{};
        frame->SetFrameMomentHook([&](M m) {
            const Clock::time_point now = Clock::now();
            if (!given) {
                if (m != M::Ended) return;
                // the first frame of continuous rendering is shown: the key follows it
                given = true;
                framesAtKey = frame->FramesStarted();
                hand.PressAt(kMainTitle, "Escape", now + std::chrono::milliseconds(delay), &sent);
                hand.Click("box:", 0.5, 18); // OK of the stop notice
                hand.WaitGone("box:");
                return;
            }
            if (m == M::Started) bandStart = now;
            if (m == M::Band) {
                bandStarts.push_back(bandStart);
                bandEnds.push_back(now);
                bandStart = now;
            }
        });
        const bool ended =
            pumpUntil([&] { return given && (hand.Done() || hand.Failed()) && boxes.open == 0 && !boxes.boxes.empty(); },
                      120);
        frame->SetFrameMomentHook(nullptr);
        ASSERT_TRUE(ended) << "no stop notice came";
        ASSERT_FALSE(hand.Failed(&why)) << why;
        const Clock::time_point key{Clock::duration(sent.load())};
        int bandsAfter = 0;
        for (const Clock::time_point& start : bandStarts)
            if (start > key) ++bandsAfter;
        EXPECT_LE(bandsAfter, 1) << bandStarts.size() << " band boundaries in the next frame";
        if (frame->FramesStarted() > framesAtKey) ++startedAfterKey;
        EXPECT_LE(frame->FramesStarted(), framesAtKey + 1);
        EXPECT_FALSE(frame->FrameInProgress());
        EXPECT_TRUE(frame->Rule().FilterStopped());
        // the next round's continuous rendering
        Command(frame, MainFrame::ID_RUN);
    }
    // say how the key fell (before the next frame, or inside its first bands)
    std::printf("the next frame started after the key in %d of %zu rounds\n", startedAfterKey, std::size(kDelays));
    frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
    {
        ModalScript leftover;
        CloseMainWindow(frame);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SlowSave, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });
