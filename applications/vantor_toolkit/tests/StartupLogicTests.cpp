// Start-up logic without a window: fitting the stored geometry to the screen
// and reading the command line.
#include <gtest/gtest.h>

#include <vector>
#include <wx/init.h>
#include <wx/msgout.h>

#include "applications/vantor_toolkit/CardProbeLauncher.h"
#include "applications/vantor_toolkit/VNTApplication.h"
#include "cardprobe/CardProbe.h"

namespace {

struct GeometryCase {
    QEL::int2 position, size, expectedPosition, expectedSize;
};

TEST(WindowGeometry, AtLeastHalfOfTheWindowIsOnTheScreen) {
    const wxSize screen(1920, 1080);
    const std::vector<GeometryCase> cases = {
        {{50, 50}, {1024, 768}, {50, 50}, {1024, 768}}, // fits: unchanged
        {{-10, 5000}, {1024, 768}, {0, 0}, {1024, 768}}, // off the screen: to the corner
        {{1800, 100}, {1024, 768}, {1408, 100}, {1024, 768}}, // 1920 - 1024 / 2
        {{100, 1000}, {1024, 769}, {100, 696}, {1024, 769}}, // 1080 - 769 / 2 (rounded toward zero)
        {{0, 0}, {3000, 2000}, {0, 0}, {1920, 1080}}, // too big: the screen's size
        {{1920, 1080}, {10, 10}, {1915, 1075}, {10, 10}}, // on the far edges
        {{1921, 0}, {100, 100}, {0, 0}, {100, 100}}, // one past the edge
    };
    for (const GeometryCase& c : cases) {
        QEL::int2 p = c.position, s = c.size;
        FitWindowToScreen(p, s, screen);
        EXPECT_EQ(p.x, c.expectedPosition.x) << c.position.x << "," << c.position.y;
        EXPECT_EQ(p.y, c.expectedPosition.y) << c.position.x << "," << c.position.y;
        EXPECT_EQ(s.x, c.expectedSize.x);
        EXPECT_EQ(s.y, c.expectedSize.y);
    }
}

struct CommandLineCase {
    std::vector<std::string> args;
    bool cpuDefault;
    bool debug, cpu;
    std::string kernel, image;
    bool gpu = false;
};

TEST(CommandLine, SwitchesOptionAndKernelFile) {
    wxInitializer init;
    delete wxMessageOutput::Set(new wxMessageOutputStderr); // parse errors go to the error stream
    const std::vector<CommandLineCase> cases = {
        {{}, false, false, false, "", ""},
        {{}, true, false, true, "", ""}, // the preference is the default
        {{"-d"}, false, true, false, "", ""},
        {{"-d", "-c"}, false, true, true, "", ""},
        {{"--cpu", "k.vnk"}, false, false, true, "k.vnk", ""},
        {{"-i", "a b.png", "dir/k$HOME.vnk"}, false, false, false, "dir/k$HOME.vnk", "a b.png"},
        {{"-h", "-c"}, false, false, false, "", ""}, // help: nothing taken
        {{"-g"}, false, false, false, "", "", true},
        {{"--gpu", "-d"}, false, true, false, "", "", true},
    };
    for (const CommandLineCase& c : cases) {
        std::vector<wxString> storage = {"vantor_toolkit"};
        for (const std::string& a : c.args)
            storage.push_back(wxString::FromUTF8(a));
        std::vector<wxChar*> argv;
        std::vector<std::vector<wxChar>> buffers;
        for (const wxString& s : storage)
            buffers.emplace_back(s.wc_str(), s.wc_str() + s.length() + 1);
        for (auto& b : buffers)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        CmdLineOptions options(c.cpuDefault, false);
        options.Parse(int(storage.size()), argv.data());
        const std::string where = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(options.IsDebug(), c.debug) << where;
        EXPECT_EQ(options.IsCPU(), c.cpu) << where;
        EXPECT_EQ(options.KernelFile(), c.kernel) << where;
        EXPECT_EQ(options.ImageFile(), c.image) << where;
        EXPECT_EQ(options.IsGPUAsked(), c.gpu) << where;
    }
}

TEST(StartPath, SoftwareRasteriserMeansTheProcessorUnlessTheCardIsAskedFor) {
    const struct {
        int probe;
        bool gpuAsked;
        bool cpu, failsDebugRun, warn;
        std::string reason;
    } cases[] = {
        {cardprobe::kUsable, false, false, false, false, ""},
        {cardprobe::kUsable, true, false, false, false, ""},
        {cardprobe::kSoftwareOnly, false, true, false, false, "no graphics card: software rendering"},
        {cardprobe::kSoftwareOnly, true, false, false, false, ""},
        {cardprobe::kNotCapable, false, true, true, true, "card test failed"},
        {cardprobe::kNotCapable, true, true, true, true, "card test failed"},
        {cardprobe::kNoContext, false, true, true, true, "card test failed"},
        {0, false, true, true, true, "card test failed"}, // no probe to start
        {vnt::kCardprobeStillActive, false, true, true, true, "card test gave no answer"},
    };
    for (const auto& c : cases) {
        const StartPath path = ChooseStartPath(c.probe, c.gpuAsked);
        EXPECT_EQ(path.cpu, c.cpu) << c.probe << " " << c.gpuAsked;
        EXPECT_EQ(path.failsDebugRun, c.failsDebugRun) << c.probe << " " << c.gpuAsked;
        EXPECT_EQ(path.warn, c.warn) << c.probe << " " << c.gpuAsked;
        EXPECT_EQ(path.reason, c.reason) << c.probe << " " << c.gpuAsked;
    }
}

} // namespace
