// A save to its last byte, on a 4096 x 2160 noise image (its encoding takes
// its real time), on both paths:
// - the window answers throughout: pinged from outside as a window manager
//   pings (_NET_WM_PING) every few milliseconds, it answers also while the
//   tiles are read back and the file is encoded and written, never held for
//   half of the save, and writes the file the same save done directly does;
// - Escape given for real while the file is encoded stops the save with
//   nothing written, and the filter ends stopped;
// - Escape given as the save ends, the file in place, leaves the file whole
//   and stops the filter, and the status line says both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>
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

// A kernel of a few operations a pixel: the save's time is the file's.
const char* const kQuickKernel = R"(<languageVersion : 1.0;>
kernel Swap
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float s;
    void evaluatePixel()
    {
        float4 c = sampleNearest(src, outCoord());
        dst = float4(c.g + s, c.b, c.r, 1.0);
    }
}
)";

// Noise compresses badly: the encoding takes its real time.
fs::path noiseImage(const fs::path& dir, int width, int height) {
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    std::mt19937 random(7);
    for (unsigned char& p : pixels) p = static_cast<unsigned char>(random());
    QEL::PixelView view;
    view.pixels = pixels.data();
    view.width = width;
    view.height = height;
    view.channels = 3;
    view.rowBytes = std::size_t(width) * 3;
    const fs::path path = dir / "noise.png";
    std::string why;
    if (!QEL::writePNG(path.string(), view, &why, 1)) ADD_FAILURE() << why;
    return path;
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The window under a window manager, the noise image loaded and the quick
// kernel run (on demand: no continuous rendering).
class SaveOfALargeImage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        dir = freshFolder("saveanswer");
        const fs::path image = noiseImage(dir, 4096, 2160);
        frame = StartRenderWindow(GetParam(), false);
        ASSERT_TRUE(ActivateShownWhole(hand, kMainTitle, frame));
        ASSERT_TRUE(frame->LoadImageFile(wxString::FromUTF8(image.string()), 0));
        frame->GetKernelEditor()->GetEditPanel()->SetText(kQuickKernel);
        Command(frame, MainFrame::ID_RUN);
        ASSERT_TRUE(App().GetGraphFacade()->HasFilter());
        ASSERT_FALSE(frame->Rule().FilterStopped());
    }
    void TearDown() override {
        if (frame) {
            ModalScript leftover;
            frame->SetFrameMomentHook(nullptr);
            frame->GetKernelEditor()->GetEditPanel()->TextControl()->SetSavePoint();
            CloseMainWindow(frame);
        }
        fs::remove_all(dir);
    }
    std::string path() const { return GetParam() ? "CPU" : "GPU"; }

    Watchdog watchdog{400};
    fs::path dir;
    wxWeakRef<MainFrame> frame;
    OutsideHand hand;
};

} // namespace

// The bound is measured in the same run, against the save itself: done
// directly, the window not answering until it is over, and done by the
// window (a sanitizer or a loaded machine stretches all alike). Holding the
// window through the encoding and the write leaves it unanswered for 70 to
// 100 % of the save; answering throughout, the longest stretch (one step of
// the save's graph) is 1 to 7 % of it in the default build, up to a third
// in a ThreadSanitizer build on two busy cores. Half of the shorter of the
// two divides them.
TEST_P(SaveOfALargeImage, TheWindowAnswersThroughout) {
    ModalScript boxes;
    WindowPinger pinger(kMainTitle);
    ASSERT_TRUE(pumpUntil([&] { return pinger.Answered() > 0 || pinger.LongestWait() < 0; }, 60));
    ASSERT_GE(pinger.LongestWait(), 0) << "the window was not found to ping";
    VNTGraphFacade* facade = App().GetGraphFacade();
    struct Format {
        const char* name;
        int entry;
    };
    for (const Format f : {Format{"out.png", MainFrame::SAVE_AS_PNG}, Format{"out.exr", MainFrame::SAVE_AS_EXR}}) {
        SCOPED_TRACE(f.name);
        const bool exr = f.entry == MainFrame::SAVE_AS_EXR;
        // the same save, holding the window
        watchdog.Stage(std::string("saving ") + f.name + " directly");
        const fs::path direct = dir / (std::string("direct.") + (exr ? "exr" : "png"));
        pinger.Reset();
        ASSERT_TRUE(pumpUntil([&] { return pinger.Answered() > 2; }, 60));
        pinger.Reset();
        const Clock::time_point directStart = Clock::now();
        if (exr) {
            const auto hint = facade->OutputPrecisionHint();
            facade->SetOutputPrecisionHint(QEL::ImageFilter::PRECISION_FLOAT);
            ASSERT_TRUE(facade->SaveImageAsEXR(direct.string()));
            facade->SetOutputPrecisionHint(hint);
        } else {
            ASSERT_TRUE(facade->SaveImage(direct.string(), false));
        }
        const double heldFor = msSince(directStart);
        ASSERT_TRUE(pumpUntil([&] { return pinger.Answered() > 2; }, 60));
        const double heldLongest = pinger.LongestWait();

        watchdog.Stage(std::string("saving ") + f.name);
        FileDialogScript dialogs(frame);
        dialogs.Confirm((dir / f.name).string(), f.entry);
        int answeredWhileWriting = 0;
        frame->SetFrameMomentHook([&](M m) {
            if (m == M::Answering && App().GetGraphFacade()->SaveWriting()) ++answeredWhileWriting;
        });
        pinger.Reset();
        ASSERT_TRUE(pumpUntil([&] { return pinger.Answered() > 2; }, 60));
        pinger.Reset();
        const Clock::time_point saveStart = Clock::now();
        Command(frame, MainFrame::ID_SAVE_IMAGE);
        const double saveTook = msSince(saveStart);
        const double longest = pinger.LongestWait();
        frame->SetFrameMomentHook(nullptr);
        std::printf("%s path, %s: the window did not answer for at most %.0f ms in a save of %.0f ms; the save "
                    "done directly took %.0f ms, unanswered %.0f ms\n",
                    path().c_str(), f.name, longest, saveTook, heldFor, heldLongest);
        EXPECT_EQ(status(frame, 0), std::string("saved image file: ") + f.name);
        EXPECT_TRUE(fs::exists(dir / f.name));
        EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front();
        EXPECT_GT(answeredWhileWriting, 0) << "the window did not answer while the file was written";
        EXPECT_EQ(fileBytes(dir / f.name), fileBytes(direct)) << "the window's save wrote another file";
        EXPECT_LT(longest, std::min(heldFor, saveTook) / 2)
            << "the save took " << saveTook << " ms, done directly " << heldFor << " ms";
    }
}

// Escape, pressed for real once the file is being written, reaches the
// writer before its file is in place.
TEST_P(SaveOfALargeImage, EscapeWhileTheFileIsEncodedWritesNothing) {
    BoxLog boxes(frame);
    const fs::path target = dir / "out.png";
    FileDialogScript dialogs(frame);
    dialogs.Confirm(target.string(), MainFrame::SAVE_AS_PNG);
    bool given = false;
    std::string trouble;
    Clock::time_point queued{};
    double keyToEnd = -1;
    frame->SetFrameMomentHook([&](M m) {
        if (!frame->Rule().Saving()) return;
        if (m == M::Processed && given && keyToEnd < 0) keyToEnd = msSince(queued);
        if (m != M::Answering || given || !App().GetGraphFacade()->SaveWriting()) return;
        given = true;
        trouble = PressUntilQueued(hand, kMainTitle, "Escape");
        queued = Clock::now();
    });
    watchdog.Stage("Escape while the file is encoded");
    Command(frame, MainFrame::ID_SAVE_IMAGE);
    frame->SetFrameMomentHook(nullptr);
    ASSERT_EQ(trouble, "");
    ASSERT_TRUE(given) << "the window did not answer while the file was written";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "something was left";
    EXPECT_EQ(status(frame, 0).rfind("image not saved: the save was stopped, nothing was written", 0), 0u)
        << status(frame, 0);
    EXPECT_TRUE(frame->Rule().FilterStopped());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_GE(keyToEnd, 0);
    EXPECT_LT(keyToEnd, 500.0) << "the encoding went on after the key";
}

// Escape pressed for real as the save ends, the file in place: the file is
// whole (what a save without it writes), and the filter stops as after a
// frame stopped as it ended.
TEST_P(SaveOfALargeImage, EscapeAsTheSaveEndsKeepsTheFileAndStopsTheFilter) {
    BoxLog boxes(frame);
    const fs::path target = dir / "out.png";
    FileDialogScript dialogs(frame);
    dialogs.Confirm(target.string(), MainFrame::SAVE_AS_PNG);
    bool given = false;
    std::string trouble;
    frame->SetFrameMomentHook([&](M m) {
        if (m != M::Processed || given || !frame->Rule().Saving()) return;
        given = true;
        trouble = PressUntilQueued(hand, kMainTitle, "Escape");
    });
    watchdog.Stage("Escape as the save ends");
    Command(frame, MainFrame::ID_SAVE_IMAGE);
    frame->SetFrameMomentHook(nullptr);
    ASSERT_EQ(trouble, "");
    ASSERT_TRUE(given);
    EXPECT_TRUE(frame->Rule().FilterStopped()) << "the late Escape was lost";
    EXPECT_EQ(status(frame, 0),
              "saved image file: out.png - the stop came after the file was written - The filter is stopped: F5 runs it");
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    // the same graph saved directly gives the same file
    VNTGraphFacade* facade = App().GetGraphFacade();
    facade->ClearStop();
    ASSERT_TRUE(facade->SaveImage((dir / "direct.png").string(), false));
    EXPECT_EQ(fileBytes(target), fileBytes(dir / "direct.png"));
    // what the user sees
    hand.Shot(kMainTitle, ArtefactPath("save-late-escape-" + path() + ".png"));
    EXPECT_TRUE(pumpUntil([&] { return hand.Done(); }, 60));
}

INSTANTIATE_TEST_SUITE_P(Paths, SaveOfALargeImage, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "CPU" : "GPU"; });
