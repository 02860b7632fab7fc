// Sample sites that read alike (the same kind, image and components) share
// a function of the machine code from four linear or eight nearest sites
// on, one for the sites on a
// uniform row and one for the others: the sites get their functions as
// counted, and the shared code gives the interpreter's bytes on runs and
// scattered reads, inside, across and outside the image's edges, in every
// pixel format.
#include "JITCompareSupport.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;

namespace {

typedef ImageCPU I;

std::string kernelText(const std::string& inputs, const std::string& body) {
    return R"(<languageVersion : 1.0;>
kernel Repeated < namespace : "Test"; vendor : "Morvane"; version : 1; >
{
)" + inputs + R"(
    output pixel4 dst;
    parameter float dx;
    parameter float dy;
    void evaluatePixel()
    {
        float2 p = outCoord() + float2(dx, dy);
        // a row the same in all lanes that the compiler cannot tell: probed lane by lane
        float2 r = float2(p.x, p.y + p.x * 0.0);
        // lanes read down a column: gathered
        float2 q = float2(p.y, p.x) * 0.75 + float2(dy, dx);
)" + body + R"(
    }
})";
}

// Four sites on a uniform row and four on other rows (runs and scattered).
std::string eightSites(const std::string& f) {
    return "        dst = " + f + "(src, p) + " + f + "(src, p + float2(1.0, 0.0)) * 0.5 + " + f +
           "(src, p + float2(-2.0, 1.0)) * 0.25 - " + f + "(src, p + float2(0.5, -1.5)) * 0.125\n" +
           "            + " + f + "(src, r) * 0.0625 + " + f + "(src, r + float2(3.0, 2.0)) * 0.75 + " + f +
           "(src, q) * 0.375 - " + f + "(src, q + float2(0.5, 3.0)) * 0.625;";
}

const std::string kOneInput = "    input image4 src;";

TEST(JITSharedSampling, AlikeSitesInNumberShareOneFunction) {
    // n sites of one kind on one image, at one kind of coordinates
    auto sites = [](const std::string& f, const std::string& image, const std::string& at, int n) {
        std::string s;
        for (int k = 0; k < n; ++k)
            s += "        acc += " + f + "(" + image + ", " + at + " + float2(" + std::to_string(k) + ".0, 0.5));\n";
        return s;
    };
    const std::string twoInputs = "    input image4 src;\n    input image4 other;";
    const struct {
        const char* what;
        std::string inputs, body;
        int least, most; // shared functions
    } cases[] = {
        {"one nearest site", kOneInput, sites("sampleNearest", "src", "p", 1), 0, 0},
        {"three alike nearest sites", kOneInput, sites("sampleNearest", "src", "p", 3), 0, 0},
        {"four alike nearest sites", kOneInput, sites("sampleNearest", "src", "p", 4), 0, 0},
        {"seven alike nearest sites", kOneInput, sites("sampleNearest", "src", "p", 7), 0, 0},
        {"eight alike nearest sites", kOneInput, sites("sampleNearest", "src", "p", 8), 1, 1},
        {"three alike linear sites", kOneInput, sites("sampleLinear", "src", "q", 3), 0, 0},
        {"four alike linear sites", kOneInput, sites("sampleLinear", "src", "q", 4), 1, 1},
        {"fourteen alike nearest sites", kOneInput, sites("sampleNearest", "src", "r", 14), 1, 1},
        {"two nearest and two linear sites", kOneInput,
         sites("sampleNearest", "src", "p", 2) + sites("sampleLinear", "src", "p", 2), 0, 0},
        {"two sites on each of two images", twoInputs,
         sites("sampleLinear", "src", "p", 2) + sites("sampleLinear", "other", "p", 2), 0, 0},
        {"four sites on each of two images", twoInputs,
         sites("sampleLinear", "src", "p", 4) + sites("sampleLinear", "other", "q", 4), 2, 2},
        // one function, or two when the compiler's registers keep the uniform row apart
        {"two on a uniform row and two on others", kOneInput,
         sites("sampleLinear", "src", "p", 2) + sites("sampleLinear", "src", "q", 2), 1, 2},
        {"four on a uniform row and four on others, each kind", kOneInput, eightSites("sampleNearest"), 2, 2},
        {"the same, linear", kOneInput, eightSites("sampleLinear"), 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto k = compile(kernelText(c.inputs, "        float4 acc = float4(0.0);\n" + c.body + "        dst = acc;"));
        CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
        const std::vector<int> inputs(k->program().inputs.size(), I::PIXEL_FORMAT_RGBA8);
        const int n = JIT::sharedSamplers(pp.perPixelCompiledFunctions()->code(), inputs, I::PIXEL_FORMAT_RGBA32F);
        EXPECT_GE(n, c.least);
        EXPECT_LE(n, c.most);
    }
}

TEST(JITSharedSampling, SharedSamplingGivesTheInterpretersBytes) {
    const I::tePixelFormat formats[][2] = {
        {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA32F},         {I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA8},
        {I::PIXEL_FORMAT_BGRA8, I::PIXEL_FORMAT_RGBA32F},           {I::PIXEL_FORMAT_BGR8, I::PIXEL_FORMAT_RGBA8},
        {I::PIXEL_FORMAT_RGBA16F, I::PIXEL_FORMAT_RGBA16F},         {I::PIXEL_FORMAT_RGB16, I::PIXEL_FORMAT_RGBA16},
        {I::PIXEL_FORMAT_LUMINANCE8, I::PIXEL_FORMAT_RGBA32F},      {I::PIXEL_FORMAT_LUMINANCE_ALPHA8, I::PIXEL_FORMAT_RGBA32F},
        {I::PIXEL_FORMAT_RGB32F, I::PIXEL_FORMAT_RGB32F},           {I::PIXEL_FORMAT_LUMINANCE32F, I::PIXEL_FORMAT_RGBA32F},
    };
    // widths below, at and just over a vector of lanes, and a long odd one
    const int lanes = JIT::PixelKernelCache::lanes();
    const Source sources[] = {
        {1, 1, 0, 0, float2(1.0f, 1.0f)},
        {unsigned(lanes), 3, 0, 0, float2(1.0f, 1.0f)},
        {unsigned(lanes) + 1, 4, -2, 1, float2(1.0f, 1.0f)},
        {45, 12, -3, 2, float2(1.0f, 1.0f)},
        {37, 9, 4, -1, float2(1.25f, 0.75f)},
    };
    // inside, half-pixel shifts, partly and wholly outside
    const float shifts[][2] = {{0.0f, 0.0f}, {0.5f, -0.5f}, {-3.0f, 2.0f}, {17.0f, 0.0f}, {-40.0f, 0.0f}, {0.0f, 12.0f},
                               {2.25f, -1.75f}};
    for (const char* f : {"sampleNearest", "sampleLinear"}) {
        auto k = compile(kernelText(kOneInput, eightSites(f)));
        for (const auto& fm : formats) {
            CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
            auto fns = pp.perPixelCompiledFunctions();
            ASSERT_EQ(JIT::sharedSamplers(fns->code(), {fm[0]}, fm[1]), 2) << f;
            for (const Source& s : sources)
                for (const auto& d : shifts) {
                    SCOPED_TRACE(std::string(f) + ", formats " + std::to_string(fm[0]) + " -> " + std::to_string(fm[1]) +
                                 ", source " + std::to_string(s.w) + "x" + std::to_string(s.h) + " at " +
                                 std::to_string(s.offX) + "," + std::to_string(s.offY) + ", shift " +
                                 std::to_string(d[0]) + "," + std::to_string(d[1]));
                    auto jit = renderShifted(fns, fm[0], fm[1], s, d[0], d[1], false);
                    auto ref = renderShifted(fns, fm[0], fm[1], s, d[0], d[1], true);
                    ASSERT_EQ(differingPixels(*jit, *ref), 0);
                }
            // the machine code ran: compiled once, no fallback to the interpreter
            EXPECT_EQ(fns->machineCode().lastError(), "");
            EXPECT_EQ(fns->machineCode().compilations(), 1);
        }
    }
}

} // namespace
