/*
 * Tests the probe at two levels. The decision functions are called directly with made-up
 * capabilities and renderer names, which needs no OpenGL. The built program is then run as a
 * separate process and judged by its exit code alone, with environment variables steering which
 * driver it finds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "cardprobe/CardProbe.h"

namespace {

// Runs the probe through the shell, with environment as NAME=value words before the command, or
// empty for none. std::system returns a wait status, from which the exit code is taken. A crash
// shows as 128 plus the signal number or as -1, and neither equals a code of the probe.
int RunProbe(const std::string& environment) {
    const std::string command = environment + " '" CARDPROBE_PATH "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(CardProbeVerdict, NeedsVersionFramebuffersAndShaders) {
    using cardprobe::Capabilities;
    struct Case {
        const char* what;
        Capabilities c;
        int expected;
    };
    // softwareRenderer keeps its default of false, so each row describes a card; the loop below
    // sets it on a copy.
    auto caps = [](int version, bool arbFbo, bool extFbo, bool shaderObjects, bool vs, bool fs) {
        Capabilities c;
        c.glVersion = version;
        c.arbFramebufferObject = arbFbo;
        c.extFramebufferObject = extFbo;
        c.arbShaderObjects = shaderObjects;
        c.arbVertexShader = vs;
        c.arbFragmentShader = fs;
        return c;
    };
    // The rows sit on both sides of each threshold: 3.0 brings framebuffers and shaders by itself,
    // 2.1 still needs a framebuffer extension, 1.5 needs all three shader extensions too, and 1.4
    // fails whatever it offers.
    const Case cases[] = {
        {"4.5 core has both", caps(45, false, false, false, false, false), 7},
        {"3.0 has both", caps(30, false, false, false, false, false), 7},
        {"2.1 without framebuffer objects", caps(21, false, false, false, false, false), 3},
        {"2.1 with the EXT framebuffer objects", caps(21, false, true, false, false, false), 7},
        {"1.5 with every extension", caps(15, true, false, true, true, true), 7},
        {"1.5 without the fragment shader", caps(15, true, false, true, true, false), 3},
        {"1.4 with every extension", caps(14, true, true, true, true, true), 3},
        {"no version", caps(0, true, true, true, true, true), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cardprobe::Verdict(c.c), c.expected) << c.what;
        // drawn by a software rasteriser, a capable context is "software only"
        Capabilities software = c.c;
        software.softwareRenderer = true;
        // Verdict tests the capabilities before the renderer, so software drawing turns 7 into 5
        // but leaves 3 as it is.
        EXPECT_EQ(cardprobe::Verdict(software), c.expected == 7 ? cardprobe::kSoftwareOnly : c.expected) << c.what;
    }
}

TEST(CardProbeVerdict, KnowsTheSoftwareRasterisers) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Gallium 0.4 on softpipe", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"swrast", true},
        {"Mesa OffScreen", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"Mesa DRI Graphics 620 (GT2)", false},
        // a card whose driver compiles with LLVM is still a card
        {"Graphics 6600 (LLVM 15.0.6, DRM 3.49)", false},
        {"NV167", false},
        {"virgl", false},
        {"", false},
    };
    // The match is on a lower-cased part of the name: "Mesa OffScreen" is found as "mesa
    // offscreen", while "LLVM" alone matches nothing because the entry is "llvmpipe".
    for (const auto& c : cases)
        EXPECT_EQ(cardprobe::IsSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

// A context on the processor answers "software only", a card 7; this
// machine may have either, the forced software rasteriser never passes.
TEST(CardProbeProgram, AnswersUsableOrSoftwareOnTheHeadlessContext) {
    const int code = RunProbe("");
    EXPECT_TRUE(code == cardprobe::kUsable || code == cardprobe::kSoftwareOnly) << code;
    // Mesa obeys this variable even where a card is present, so the real renderer name must be
    // recognised for the answer to be 5.
    EXPECT_EQ(RunProbe("LIBGL_ALWAYS_SOFTWARE=1"), cardprobe::kSoftwareOnly);
}

// Without any OpenGL driver the probe answers, with another code, and does not crash.
TEST(CardProbeProgram, AnswersAnotherCodeWithoutADriver) {
    // The first variable limits the EGL vendor library to a file that does not exist, the second
    // sends Mesa's driver search to a missing directory. No context can then be made, and main
    // turns the exception into kNoContext.
    const int code = RunProbe("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json LIBGL_DRIVERS_PATH=/nonexistent");
    EXPECT_NE(code, 7);
    EXPECT_EQ(code, cardprobe::kNoContext);
}
