// The software rasteriser ends a shader's loops after 65,535 rounds, all
// loops of a pixel counted together, and goes on as if they had ended: the
// GPU path learns that limit, refuses before the frame a kernel whose loop
// counts (known from constants, parameters and dependents) may pass it, and
// fails a frame in which it cut the loops of a pixel whose counts were known
// only as they ran. What runs gives the CPU's pixels; the CPU counts on.
#include "GPUTestSupport.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GLSLObject.h"
#include "tansic/runtime/DriverLoopLimit.h"

using namespace RuntimeTest;

namespace {

const char* const kLimitMessage = "this graphics driver stops loops after 65,535 iterations: run it on the CPU";

// A generator whose first channel counts what its loops ran.
std::string counting(const std::string& body, const std::string& more = "") {
    return "<languageVersion : 1.0;>\nkernel Count\n< namespace : \"Test\"; vendor : \"Test\"; version : 1; >\n"
           "{\n    output pixel4 dst;\n    parameter int n;\n" +
           more + "\n    void evaluatePixel()\n    {\n        float c = 0.0;\n        " + body +
           "\n        dst = float4(c, 0.0, 0.0, 1.0);\n    }\n}\n";
}

enum class Outcome { Runs, Refused, Cut };

struct Row {
    const char* name;
    std::string text;
    int n;
    float count; // what the CPU counts at the first pixel
    Outcome outcome;
    int cutPixels = 0; // of the 16 x 8 frame, for Outcome::Cut
};

std::vector<Row> rows() {
    const std::string oneLoop = counting("for (int i = 0; i < n; ++i) c += 1.0;");
    const std::string dependent =
        counting("for (int i = 0; i < m; ++i) c += 1.0;",
                 "    dependent int m;\n    void evaluateDependents() { m = n * 2; }");
    // (2r + 1)^2 taps, as a box blur of radius r takes
    const std::string box = counting("int r = n;\n        for (int y = -r; y <= r; ++y)\n"
                                     "            for (int x = -r; x <= r; ++x)\n                c += 1.0;");
    const std::string called = counting("c = count(n) + count(n);",
                                        "    float count(int m) { float k = 0.0; for (int i = 0; i < m; ++i) k += 1.0; "
                                        "return k; }");
    // an escape-time fractal at points that never escape
    const std::string fractal = counting(
        "float2 q = outCoord() * 0.001 - float2(0.5, 0.0);\n        float2 z = float2(0.0, 0.0);\n"
        "        for (int i = 0; i < n; ++i) {\n            if (dot(z, z) > 4.0) break;\n"
        "            z = float2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + q;\n            c += 1.0;\n        }");
    const std::string byTwo = counting("for (int i = 0; i < n; i += 2) c += 1.0;");
    const std::string down = counting("for (int i = n; i > 0; --i) c += 1.0;");
    const std::string joined = counting("for (int i = 0; i < n && c >= 0.0; ++i) c += 1.0;");
    const std::string nested = counting("for (int i = 0; i < 2; ++i)\n            for (int j = 0; j < n; ++j) c += 1.0;");
    const std::string oneAfterAnother =
        counting("for (int i = 0; i < 40000; ++i) c += 1.0;\n        for (int j = 0; j < n; ++j) c += 1.0;");
    const std::string constant = counting("for (int i = 0; i < 70000; ++i) c += 1.0;");
    // counts known only as the loops run
    const std::string whileLoop = counting("while (c < float(n)) c += 1.0;");
    const std::string doWhile = counting("do {\n            c += 1.0;\n            if (c == 5.0) continue;\n"
                                         "            if (c > float(n) + 10.0) break;\n        } while (c < float(n));");
    const std::string countWritten = counting("for (int i = 0; i < n; ++i) { c += 1.0; if (i < 0) i = 0; }");
    // only the first four columns count far
    const std::string someColumns =
        counting("int m = outCoord().x < 4.0 ? n : 10;\n        for (int i = 0; i < m; ++i) c += 1.0;");
    return {
        {"one loop of 65,535", oneLoop, 65535, 65535.0f, Outcome::Runs},
        {"one loop of 65,536", oneLoop, 65536, 65536.0f, Outcome::Refused},
        {"one loop of 70,000", oneLoop, 70000, 70000.0f, Outcome::Refused},
        {"a constant 70,000", constant, 0, 70000.0f, Outcome::Refused},
        {"a dependent's 60,000", dependent, 30000, 60000.0f, Outcome::Runs},
        {"a dependent's 70,000", dependent, 35000, 70000.0f, Outcome::Refused},
        {"a box of radius 100", box, 100, 40401.0f, Outcome::Runs},
        {"a box of radius 130", box, 130, 68121.0f, Outcome::Refused},
        {"a function called twice, 32,767 each", called, 32767, 65534.0f, Outcome::Runs},
        {"a function called twice, 32,768 each", called, 32768, 65536.0f, Outcome::Refused},
        {"a fractal of 1,000 iterations", fractal, 1000, 1000.0f, Outcome::Runs},
        {"a fractal of 100,000 iterations", fractal, 100000, 100000.0f, Outcome::Refused},
        {"by two to 131,070", byTwo, 131070, 65535.0f, Outcome::Runs},
        {"by two to 131,072", byTwo, 131072, 65536.0f, Outcome::Refused},
        {"down from 65,535", down, 65535, 65535.0f, Outcome::Runs},
        {"down from 65,536", down, 65536, 65536.0f, Outcome::Refused},
        {"a test joined by && to 70,000", joined, 70000, 70000.0f, Outcome::Refused},
        // the driver's count: every round, the last of each loop too
        {"twice 32,765 nested", nested, 32765, 65530.0f, Outcome::Runs},
        {"twice 32,767 nested", nested, 32767, 65534.0f, Outcome::Refused},
        {"40,000, then 25,534", oneAfterAnother, 25534, 65534.0f, Outcome::Runs},
        {"40,000, then 25,535", oneAfterAnother, 25535, 65535.0f, Outcome::Refused},
        {"a while loop of 1,000", whileLoop, 1000, 1000.0f, Outcome::Runs},
        {"a while loop of 70,000", whileLoop, 70000, 70000.0f, Outcome::Cut, 128},
        {"a do-while loop of 1,000", doWhile, 1000, 1000.0f, Outcome::Runs},
        {"a do-while loop of 70,000", doWhile, 70000, 70000.0f, Outcome::Cut, 128},
        {"a loop that writes its count, 70,000", countWritten, 70000, 70000.0f, Outcome::Cut, 128},
        {"70,000 in four columns", someColumns, 70000, 70000.0f, Outcome::Cut, 32},
        {"1,000 in four columns", someColumns, 1000, 1000.0f, Outcome::Runs},
    };
}

// What a loop of 100,000 rounds counts on this driver, drawn apart from
// the probe: a while loop over a float.
float countOf100000() {
    OGL::Texture2D target(OGL::Texture::IF_RGBA32F, 1, 1);
    OGL::Framebuffer framebuffer;
    framebuffer.attach(target);
    const char* vertex = "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";
    const char* fragment = "#version 120\nuniform float n;\nvoid main() {\n"
                           "    float c = 0.0;\n    while (c < n) c += 1.0;\n    gl_FragColor = vec4(c);\n}\n";
    OGL::Program program;
    program.loadVertexShader(1, &vertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    EXPECT_TRUE(program.link(false)) << program.infoLog();
    program.enable();
    glUniform1f(program.uniformLocation("n"), 100000.0f);
    glViewport(0, 0, 1, 1);
    glBegin(GL_QUADS);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    float pixel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
    program.disable();
    framebuffer.detach();
    framebuffer.unbind();
    return pixel[0];
}

class GPULoops : public GPU {
protected:
    void SetUp() override {
        GPU::SetUp();
        if (driverLoopLimit() != 65535u)
            GTEST_SKIP() << "the rows are made for a driver that ends loops after 65,535 rounds";
    }
    // A 16 x 8 output filled with -1 (no kernel pixel).
    boost::shared_ptr<ImageGPU> blank() {
        return upload(*makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 16, 8, [](int, int, int) { return -1.0f; }));
    }
};

// The probe finds the count a loop of its own gets; it leaves the caller's
// state as it was.
TEST_F(GPU, TheDriversLoopLimitIsLearnedAndTheContextKeptAsItWas) {
    // state of the caller's that the probe must leave as it was
    OGL::Texture2D target(OGL::Texture::IF_RGBA8, 4, 4);
    OGL::Framebuffer framebuffer;
    framebuffer.attach(target);
    const char* vertex = "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";
    const char* fragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    OGL::Program program;
    program.loadVertexShader(1, &vertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    ASSERT_TRUE(program.link(false));
    program.enable();
    glViewport(1, 2, 3, 2);
    glEnable(GL_SCISSOR_TEST);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);

    const std::uint64_t limit = driverLoopLimit();

    GLint now[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, now);
    EXPECT_EQ(GLuint(now[0]), framebuffer.objectID());
    glGetIntegerv(GL_CURRENT_PROGRAM, now);
    EXPECT_EQ(GLuint(now[0]), program.objectID());
    glGetIntegerv(GL_VIEWPORT, now);
    EXPECT_EQ(std::vector<GLint>(now, now + 4), (std::vector<GLint>{1, 2, 3, 2}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glGetIntegerv(GL_PACK_ALIGNMENT, now);
    EXPECT_EQ(now[0], 8);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDisable(GL_SCISSOR_TEST);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    program.disable();
    framebuffer.detach();
    framebuffer.unbind();

    const float counted = countOf100000();
    EXPECT_EQ(limit, counted == 100000.0f ? 0u : std::uint64_t(counted));
    if (limit == 65535u) {
        EXPECT_EQ(loopLimitMessage(limit), kLimitMessage);
    }
}

// Each row on the CPU and the GPU: the CPU counts all; the GPU gives the
// CPU's pixels, or refuses the frame before drawing anything, or fails it
// once drawn, saying how many pixels the driver cut.
TEST_F(GPULoops, LoopsPastTheDriversLimitAreRefusedOrReported) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        auto k = compile(row.text);
        KernelRun run;
        setParam(run.parameters, "n", row.n);
        auto cpu = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 16, 8);
        EXPECT_EQ(floatAt(*cpu, 0, 0, 0), row.count);

        GLSLPerPixelFunctionsBackEndCompiler glsl(k);
        const bool watched = !glsl.perPixelCompiledFunctions()->cutCheckedSource().empty();
        EXPECT_EQ(glsl.perPixelCompiledFunctions()->loopRounds().knownBeforeFrame(), !watched);
        EXPECT_EQ(watched, row.outcome == Outcome::Cut || row.name == std::string("a while loop of 1,000") ||
                               row.name == std::string("a do-while loop of 1,000") ||
                               row.name == std::string("1,000 in four columns"));
        GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
        ASSERT_TRUE(rt.willRunInHardware()) << rt.lastError();
        const boost::shared_ptr<ImageGPU> out = blank();
        boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
        set->setOutput("dst", out);
        std::string refusal;
        try {
            rt.run(run.parameters, run.dependents, set);
        } catch (const ResourceException& e) {
            refusal = e.what();
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::vector<float> gpu = readBack(*out);
        switch (row.outcome) {
        case Outcome::Runs: {
            EXPECT_EQ(refusal, "");
            int bad = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                    if (gpu[std::size_t(y * 16 + x) * 4] != floatAt(*cpu, x, y, 0) && bad++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": GPU " << gpu[std::size_t(y * 16 + x) * 4]
                                      << ", CPU " << floatAt(*cpu, x, y, 0);
            EXPECT_EQ(bad, 0);
            break;
        }
        case Outcome::Refused:
            EXPECT_EQ(refusal, kLimitMessage);
            // before the frame: nothing drawn
            EXPECT_EQ(gpu[0], -1.0f);
            EXPECT_EQ(gpu.back(), -1.0f);
            break;
        case Outcome::Cut:
            EXPECT_EQ(refusal, std::string(kLimitMessage) + " (the loops of " + std::to_string(row.cutPixels) +
                                   " pixels were cut)");
            break;
        }
    }
}

// A frame drawn in bands fails with the first band in which the driver cut
// a pixel's loops: no band is drawn after it.
TEST_F(GPULoops, ABandedFrameEndsWithTheBandThatWasCut) {
    // far only in the first rows, which the first band draws
    auto k = compile(counting("int m = outCoord().y < 2.0 ? n : 10;\n        while (c < float(m)) c += 1.0;"));
    GLSLPerPixelFunctionsBackEndCompiler glsl(k);
    GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
    int between = 0;
    rt.setBetweenBands([&] { ++between; });
    Dravel::ParameterSet parameters;
    setParam(parameters, "n", 70000);
    boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
    const boost::shared_ptr<ImageGPU> out =
        upload(*makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 64, 256, [](int, int, int) { return -1.0f; }));
    set->setOutput("dst", out);
    std::string failure;
    try {
        rt.run(parameters, Dravel::ParameterSet(), set);
    } catch (const ResourceException& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, std::string(kLimitMessage) + " (the loops of 128 pixels were cut)");
    EXPECT_EQ(between, 0);
    EXPECT_EQ(readBack(*out).back(), -1.0f); // the last row: never drawn
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
