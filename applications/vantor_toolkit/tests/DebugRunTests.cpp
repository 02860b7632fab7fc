// The program's debug mode (-d), run as a user runs it: a box it would show
// goes to the error stream and the run ends by itself, with a screenshot and
// a slow frame (whose notice would wait for a user) and with an error box
// (which fails the run); a start-up that fails says why. Each run has a
// folder of its own with a copy of the program beside a stand-in card probe
// (a script), so that the probe's answer is the test's, not the machine's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/tests/TestFiles.h"

namespace fs = std::filesystem;
using qelpng_test::ScratchFolder;

namespace {

// Far beyond what any run takes on a loaded machine or in a sanitizer build:
// only a run that waits for a user reaches it.
constexpr int kEndsWithinSeconds = 300;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Outcome {
    int status = -1; // the exit status; 124 when it did not end by itself
    std::string errors; // the error stream
};

// A copy of the program in a folder of its own, with `probe` as the body of
// its card probe script, and a home of its own (default preferences).
class Program {
public:
    explicit Program(const std::string& probe) {
        program_ = dir_.path("vantor_toolkit");
        fs::copy_file(fs::path(VNT_SAMPLES_DIR) / "vantor_toolkit", program_);
        const std::string script = dir_.path("cardprobe");
        std::ofstream(script) << "#!/bin/sh\n" << probe << "\n";
        fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
        fs::create_directories(dir_.path("home/config"));
    }
    std::string path(const std::string& name) const { return dir_.path(name); }
    Outcome run(const std::string& arguments, const std::string& environment = "") const {
        const std::string err = dir_.path("stderr.txt");
        const std::string command = "cd " + quoted(dir_.folder()) + " && env HOME=" + quoted(dir_.path("home")) +
                                    " XDG_CONFIG_HOME=" + quoted(dir_.path("home/config")) +
                                    " LIBGL_ALWAYS_SOFTWARE=1 " + environment + " timeout -k 10 " +
                                    std::to_string(kEndsWithinSeconds) + " " + quoted(program_) + " " + arguments +
                                    " > /dev/null 2> " + quoted(err);
        const int raw = std::system(command.c_str());
        Outcome r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.errors = readText(err);
        return r;
    }

private:
    ScratchFolder dir_;
    std::string program_;
};

// An RGBA PNG of w x h pixels.
void writeImage(const std::string& path, int w, int h) {
    std::vector<unsigned char> pixels(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i % 4 == 3 ? 255 : i * 5);
    QEL::PixelView view;
    view.pixels = pixels.data();
    view.width = w;
    view.height = h;
    view.channels = 4;
    view.rowBytes = std::size_t(w) * 4;
    std::string why;
    ASSERT_TRUE(QEL::writePNG(path, view, &why)) << why;
}

// A frame of well over a second on the processor path over the sample
// image: the slow-kernel notice comes.
const char* const kSlowKernel = R"(<languageVersion : 1.0;>
kernel Slow
< namespace : "Test"; vendor : "Test"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter int turns < minValue : 0; maxValue : 10000000; defaultValue : 20000; >;
    void evaluatePixel()
    {
        float4 s = sampleNearest(src, outCoord());
        float x = s.r;
        for (int i = 0; i < turns; ++i) x = x * 0.999 + 0.001 * s.g;
        dst = float4(x, s.g, s.b, 1.0);
    }
}
)";

const std::string kSlowNotice = "box \"Message\": Your Kernel is taking a long time to execute.";

} // namespace

// A debug run with a screenshot over a kernel whose frames are slow ends by
// itself with success and its screenshot (it used to start a frame for the
// screenshot, whose slow-kernel notice then waited for a user for good).
// When the frame rate is judged, and so whether a run meets the notice,
// depends on how the timers fall: three runs, each of which must end, and
// the notice, where it came, went to the error stream.
TEST(DebugRun, ASlowFrameWithAScreenshotEndsByItself) {
    const Program program("exit 7");
    {
        std::ofstream(program.path("Slow.vnk")) << kSlowKernel;
    }
    const std::string shot = program.path("shot.png");
    const std::string image = (fs::path(VNT_SAMPLES_DIR) / "sample images" / "bars.png").string();
    int noticed = 0;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove(shot);
        const Outcome r = program.run("-d -c -i " + quoted(image) + " " + quoted(program.path("Slow.vnk")),
                                      "VNT_SCREENSHOT=" + quoted(shot));
        ASSERT_NE(r.status, 124) << "the run did not end by itself\n" << r.errors;
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << r.errors;
        noticed += r.errors.find(kSlowNotice) != std::string::npos;
    }
    std::cout << "the notice came, on the error stream, in " << noticed << " of 3 runs\n";
}

// An image the graphics path cannot take: its error boxes go to the error
// stream, and the run ends by itself as a failed run.
TEST(DebugRun, AnErrorBoxEndsTheRunAsFailed) {
    const Program program("exit 7"); // a usable card: the graphics path
    const std::string image = program.path("wide.png");
    writeImage(image, 16385, 64);
    const std::string shot = program.path("shot.png");
    const Outcome r = program.run("-d -g -i " + quoted(image), "VNT_SCREENSHOT=" + quoted(shot));
    ASSERT_NE(r.status, 124) << "the run did not end by itself\n" << r.errors;
    EXPECT_NE(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("box \"Error!\": Error processing image"), std::string::npos) << r.errors;
}

// A card probe that gives no answer in time, or a failing one, fails the
// debug run on the graphics path, which says why.
TEST(DebugRun, AFailedStartSaysWhy) {
    struct Case {
        const char* probe;
        const char* why;
    } cases[] = {
        {"sleep 60", " gave no answer within 4 s."},
        {"exit 3", " answered 3 (7 is a usable card)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        const Program program(c.probe);
        const Outcome r = program.run("-d -g");
        ASSERT_NE(r.status, 124) << "the run did not end by itself\n" << r.errors;
        EXPECT_NE(r.status, 0) << r.errors;
        EXPECT_NE(r.errors.find("The debug run failed: the card test " + program.path("cardprobe") + c.why),
                  std::string::npos)
            << r.errors;
    }
}
