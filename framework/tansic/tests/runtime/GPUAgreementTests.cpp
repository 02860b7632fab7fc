// The corpus on the CPU runtime and on the GLSL runtime (Mesa, headless EGL):
// both agree within float rounding; the generated GLSL compiles.
#include <limits>
#include <memory>

#include "Corpus.h"
#include "GPUTestSupport.h"
#include "qel_ogl/GLSLObject.h"

using namespace RuntimeTest;

namespace {

// The language's bound: a few ulps of float rounding carried through the
// kernel (1e-6 for the corpus' values, which stay within a few units) and
// 2e-6 relative for the transcendental functions.
bool close(float a, float b) {
    // NaN fails every comparison, so without this branch two NaNs would count as a disagreement. A
    // NaN on one side alone still does.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // The absolute part carries values near zero, where a relative bound shrinks to nothing, and
    // the relative part takes over as values grow: at 3.0 the bound is 1e-6 + 6e-6 = 7e-6.
    return std::fabs(a - b) <= 1e-6f + 2e-6f * std::fmax(std::fabs(a), std::fabs(b));
}

// One KernelRun per entry feeds both runtimes, so parameters, inputs and output region are the
// same on either side and a difference can only come from how the kernel was executed.
TEST_F(GPU, CorpusAgreesWithTheCPURuntime) {
    for (const CorpusEntry& e : corpus()) {
        SCOPED_TRACE(e.name);
        auto k = compileWithLibrary(e.text, e.library);
        // An entry that does not compile is passed over here without a failure, as it has no
        // result to compare.
        if (!k->isValid())
            continue;
        KernelRun run;
        if (e.parameters)
            e.parameters(run.parameters);
        boost::shared_ptr<GPUInputOutputImageSet> gset(new GPUInputOutputImageSet);
        // Each input differs from the others in noise seed and offset, so inputs bound to the
        // wrong name would change the result. Input 0 sits at (-3, -1) and input 1 at (-1, 0), the
        // latter also with unequal components in ps. None of these offsets matches the output's
        // (-2, 1), so a mix-up of pixel indices and coordinates shows too.
        for (std::size_t i = 0; i < e.inputs.size(); ++i) {
            const int seed = int(i) + 1;
            const float2 ps = i == 1 ? float2(1.25f, 0.75f) : float2(1.0f, 1.0f);
            auto img = makeImage(
                ImageCPU::PIXEL_FORMAT_RGBA32F, 37, 23,
                [seed](int x, int y, int c) { return noise(x, y, c, seed); }, int(i) * 2 - 3,
                int(i) - 1, ps);
            // The CPU image and its upload go under the same name, from the same pixels.
            run.inputs.push_back({e.inputs[i], img});
            gset->setInput(e.inputs[i], upload(*img));
        }
        // This has to come before the GPU run: it also evaluates the dependent parameters into
        // run.dependents, which rt.run() takes below.
        auto cpu = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 41, 29, -2, 1);

        GLSLPerPixelFunctionsBackEndCompiler glsl(k);
        GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
        // A program that does not build is recorded with its log and source, and the loop goes on,
        // so one bad entry does not hide the results of those after it.
        if (!rt.willRunInHardware()) {
            ADD_FAILURE() << rt.lastError() << "\n"
                          << glsl.perPixelCompiledFunctions()->glslSource();
            continue;
        }
        // Size and offset repeat those given to runCPU(); the comparison below pairs pixels by
        // index and relies on it.
        boost::shared_ptr<ImageGPU> out(new ImageGPU(int2(-2, 1), size2(41u, 29u), ImageGPU::PIXEL_FORMAT_RGBA32F,
                                                     float2(1.0f, 1.0f)));
        gset->setOutput(k->program().outputs[0]->name(), out);
        rt.run(run.parameters, run.dependents, gset);
        // Fatal, unlike the check of the build: after an OpenGL error the pixels read back would
        // mean nothing.
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::vector<float> gpu = readBack(*out);
        int bad = 0;
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 41; ++x)
                for (int c = 0; c < 4; ++c) {
                    // The pixels read back are rows of four floats without padding, so x = 2, y =
                    // 1, channel 3 is at (41 + 2) * 4 + 3 = 175.
                    const float a = floatAt(*cpu, x, y, c), b = gpu[(std::size_t(y) * 41 + x) * 4 + c];
                    // The count goes up only for values that differ, because && stops before bad++
                    // otherwise. The first five are printed and the rest just counted: seven
                    // differences give five messages and bad = 7 below.
                    if (!close(a, b) && bad++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": CPU " << a << " GPU " << b;
                }
        EXPECT_EQ(bad, 0) << glsl.perPixelCompiledFunctions()->glslSource();
    }
}

TEST_F(GPU, ShaderThatFailsToCompileReportsItsLog) {
    // The text declares no undefinedThing, so the driver has to reject it, and its log can be
    // recognised by that name.
    boost::shared_ptr<const GLSLPerPixelCompiledFunctions> broken(
        new GLSLPerPixelCompiledFunctions("#version 120\nvoid main() { gl_FragColor = undefinedThing; }\n",
                                          KernelInterface()));
    GLSLPerPixelRuntime rt(broken);
    EXPECT_FALSE(rt.willRunInHardware());
    EXPECT_NE(rt.lastError().find("undefinedThing"), std::string::npos) << rt.lastError();
    boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
    KernelInterface intf;
    // A runtime whose program failed to build still accepts the call to run() but has to answer
    // with an exception.
    EXPECT_THROW(rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), set), QEL::ExceptionBase);
}

} // namespace

namespace {

// The GLSL of every valid kernel of the tree compiles and links on Mesa, and
// so does its form that watches its loops for the driver's cut, where it
// has one (this driver cuts: that is the form the runtime builds).
TEST_F(GPU, GeneratedGLSLBuildsForEveryKernelOfTheTree) {
    // Counts the loop-watching forms that were tried. Without the check at the end, the test would
    // pass even if no kernel had produced one.
    int watched = 0;
    for (const auto& nk : treeKernels()) {
        if (!nk.second->program().findEntry(EntryPoint::EvaluatePixel))
            continue;
        GLSLPerPixelFunctionsBackEndCompiler g(nk.second);
        const GLSLPerPixelCompiledFunctions& f = *g.perPixelCompiledFunctions();
        // The loop goes over the addresses of the two texts, so that the comparison of pointers
        // below can tell which form is at hand even if their contents were equal. A kernel without
        // the second form gives an empty text, which is skipped.
        for (const std::string* source : {&f.glslSource(), &f.cutCheckedSource()}) {
            if (source->empty())
                continue;
            watched += source == &f.cutCheckedSource();
            // Each text is wrapped on its own with the kernel's interface, so that the runtime is
            // handed this form as its main source and a failure belongs to the text printed with
            // it.
            boost::shared_ptr<const GLSLPerPixelCompiledFunctions> one(
                new GLSLPerPixelCompiledFunctions(*source, f.kernelInterface()));
            GLSLPerPixelRuntime rt(one);
            EXPECT_TRUE(rt.willRunInHardware()) << nk.first << ": " << rt.lastError() << "\n"
                                                << *source;
        }
    }
    EXPECT_GT(watched, 0);
}

} // namespace

namespace {

TEST_F(GPU, ParametersTheHostDoesNotSetTakeTheKernelsDefault) {
    auto k = compile(kDefaultsKernel);
    // Its parameters stay empty throughout: that is what makes the kernel's defaults apply on the
    // GPU.
    KernelRun run;
    // The pixel this draws is not looked at; without the call the GPU run would be given
    // dependents that were never evaluated.
    runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 1, 1); // evaluates the dependents
    GLSLPerPixelFunctionsBackEndCompiler glsl(k);
    GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
    boost::shared_ptr<GPUInputOutputImageSet> gset(new GPUInputOutputImageSet);
    boost::shared_ptr<ImageGPU> out(new ImageGPU(int2(0, 0), size2(3u, 2u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f)));
    gset->setOutput("dst", out);
    rt.run(run.parameters, run.dependents, gset);
    const std::vector<float> gpu = readBack(*out);
    // Looks at the last pixel of the 3 x 2 output, x = 2 and y = 1, whose channels are at 20 to
    // 23. The comparison is exact, with no rounding allowed.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(kDefaultsExpected[c], gpu[(1 * 3 + 2) * 4 + c]) << c;
}

TEST_F(GPU, RunDrawsOnlyTheRequestedRegion) {
    // The kernel writes its own coordinates, so a pixel drawn from the wrong place shows as well
    // as one drawn outside the region.
    auto k = compile("<languageVersion : 1.0;>\nkernel Fill { output pixel4 dst;\n"
                     "  void evaluatePixel() { float2 p = outCoord(); dst = float4(p.x, p.y, 1.0, 1.0); } }");
    GLSLPerPixelFunctionsBackEndCompiler glsl(k);
    GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
    const unsigned W = 16, H = 12;
    struct Case {
        IntegerRect region;
        // The upper bounds are exclusive: a region at (3, 2) of 7 x 5 pixels covers x from 3 to 9
        // and y from 2 to 6, hence 10 and 7. Four zeros describe an empty range, which no pixel is
        // inside.
        int x0, y0, x1, y1; // the pixels drawn
    } cases[] = {
        {IntegerRect(3, 2, 7, 5), 3, 2, 10, 7},
        {IntegerRect(-4, 9, 100, 100), 0, 9, 16, 12}, // clipped to the image
        {IntegerRect(20, 0, 5, 5), 0, 0, 0, 0}, // outside: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.region.x()) + "," + std::to_string(c.region.y()));
        // The fill can be told from a drawn pixel by its last two channels, which the kernel sets
        // to 1.0. The image is made anew for each case, so nothing drawn by an earlier one
        // remains.
        auto before = makeImage(
            ImageCPU::PIXEL_FORMAT_RGBA32F, W, H, [](int, int, int) { return 0.5f; }, 5, -3);
        boost::shared_ptr<ImageGPU> out = upload(*before);
        boost::shared_ptr<GPUInputOutputImageSet> gset(new GPUInputOutputImageSet);
        gset->setOutput("dst", out);
        // The region counts pixels of the image and not world coordinates. With the offset (5,
        // -3), the region at (3, 2) starts at the pixel whose centre is (8.5, -0.5).
        rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), gset, c.region);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::vector<float> gpu = readBack(*out);
        int bad = 0;
        for (int y = 0; y < int(H); ++y)
            for (int x = 0; x < int(W); ++x) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                const float* p = &gpu[(std::size_t(y) * W + x) * 4];
                // the pixel centre in world space: the image's offset is (5, -3)
                const float expected[4] = {inside ? x + 5.5f : 0.5f, inside ? y - 3 + 0.5f : 0.5f, inside ? 1.0f : 0.5f,
                                           inside ? 1.0f : 0.5f};
                // Exact equality works here because the expected values are small multiples of one
                // half, which a float holds without rounding.
                for (int ch = 0; ch < 4; ++ch)
                    if (p[ch] != expected[ch] && bad++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << p[ch] << ", expected "
                                      << expected[ch];
            }
        EXPECT_EQ(0, bad);
    }
}

} // namespace

namespace {

// Each transcendental built-in on the GPU against the CPU runtime over its
// domain: the arguments come from float textures (read exactly on both
// sides), spread over the domain on a linear or a logarithmic scale, with
// extra sweeps where a formulation is weakest (log near 1, exp near its
// limits, pow with large exponents near 1). Each is held to the language's
// 2e-6 relative.
struct Domain {
    const char* expr; // of x (and y)
    float lo, hi; // x
    bool logScale; // x spaced by ratio (lo > 0)
    float ylo, yhi; // y, when the expression uses it
};

// An expression comes up again where another range tests something else. The ranges of pow are
// paired so that results stay within float: the largest, 0.9 to the power -800, is about 4e36. A
// wider x or y there would turn samples into infinities, which the relative bound does not
// measure.
const Domain kDomains[] = {
    {"sin(x)", -100.0f, 100.0f, false, 0, 0},
    {"cos(x)", -100.0f, 100.0f, false, 0, 0},
    {"tan(x)", -1.5f, 1.5f, false, 0, 0},
    {"asin(x)", -1.0f, 1.0f, false, 0, 0},
    {"acos(x)", -1.0f, 1.0f, false, 0, 0},
    {"atan(x)", -1.0e4f, 1.0e4f, false, 0, 0},
    {"atan(x, y)", -10.0f, 10.0f, false, -10.0f, 10.0f},
    {"atan(x, y)", -1.0e-3f, 1.0e-3f, false, -1.0e4f, 1.0e4f},
    {"exp(x)", -80.0f, 80.0f, false, 0, 0},
    {"exp(x)", -87.3f, 88.7f, false, 0, 0},
    {"exp(x)", -1.0e-3f, 1.0e-3f, false, 0, 0},
    {"exp2(x)", -120.0f, 120.0f, false, 0, 0},
    {"log(x)", 1.0e-30f, 1.0e30f, true, 0, 0},
    {"log(x)", 0.9f, 1.1f, false, 0, 0},
    {"log(x)", 1.17549435e-38f, 3.4e38f, true, 0, 0},
    {"log2(x)", 1.0e-30f, 1.0e30f, true, 0, 0},
    {"log2(x)", 0.9f, 1.1f, false, 0, 0},
    {"log2(x)", 1.17549435e-38f, 3.4e38f, true, 0, 0},
    {"sqrt(x)", 1.0e-30f, 1.0e30f, true, 0, 0},
    {"inverseSqrt(x)", 1.0e-30f, 1.0e30f, true, 0, 0},
    {"pow(x, y)", 1.0e-3f, 1.0e3f, true, -8.0f, 8.0f},
    {"pow(x, y)", 0.9f, 1.1f, false, -800.0f, 800.0f},
    {"pow(x, y)", 0.999f, 1.001f, false, -6.0e4f, 6.0e4f},
    {"pow(x, y)", 1.0e-10f, 1.0e10f, true, -3.5f, 3.5f},
    {"radians(x)", -1.0e4f, 1.0e4f, false, 0, 0},
    {"degrees(x)", -100.0f, 100.0f, false, 0, 0},
};

// Builds one kernel per row of the table and evaluates it at 64 * 64 * 4 = 16384 arguments, as
// each of a pixel's four channels carries an argument of its own.
TEST_F(GPU, TranscendentalBuiltinsAgreeOverTheirDomains) {
    const unsigned W = 64, H = 64;
    for (const Domain& d : kDomains) {
        SCOPED_TRACE(d.expr);
        const std::string text = "<languageVersion : 1.0;>\nkernel Acc { input image4 xs; input image4 ys; output pixel4 dst;\n"
                                 "  void evaluatePixel() { float4 a = sampleNearest(xs, outCoord()); float4 b = sampleNearest(ys, outCoord());\n"
                                 "    float4 r; for (int i = 0; i < 4; ++i) { float x = a[i]; float y = b[i]; r[i] = " +
                                 std::string(d.expr) + "; }\n"
                                                       "    dst = r; } }\n";
        auto k = compile(text);
        // One less than the number of arguments, so that t runs from exactly 0 to exactly 1 and
        // both ends of the domain are tested: the last index is 63 * 256 + 63 * 4 + 3 = 16383.
        const double n = double(W) * H * 4 - 1;
        auto xs = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, W, H, [&](int x, int y, int c) {
            const double t = (double(y) * W * 4 + x * 4 + c) / n;
            // The ratio is taken in double because it can exceed float's range: 3.4e38 /
            // 1.17549435e-38 is about 2.9e76. On the logarithmic scale, t = 0.5 between 1e-3 and
            // 1e3 gives about 1.
            return d.logScale ? float(d.lo * std::pow(double(d.hi) / d.lo, t)) : float(d.lo + (double(d.hi) - d.lo) * t);
        });
        // Multiplying the index by this fraction and keeping the part after the point scatters
        // neighbours: indices 1, 2 and 3 give 0.618, 0.236 and 0.854. Where the expression has no
        // y, both limits are 0 and so is the whole image.
        auto ys = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, W, H, [&](int x, int y, int c) {
            // y runs through its range faster, so that every x meets many y
            const double t = std::fmod((double(y) * W * 4 + x * 4 + c) * 0.618033988749895, 1.0);
            return float(d.ylo + (double(d.yhi) - d.ylo) * t);
        });
        KernelRun run;
        run.inputs = {{"xs", xs}, {"ys", ys}};
        auto cpu = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, W, H);
        boost::shared_ptr<GPUInputOutputImageSet> gset(new GPUInputOutputImageSet);
        gset->setInput("xs", upload(*xs));
        gset->setInput("ys", upload(*ys));
        GLSLPerPixelFunctionsBackEndCompiler glsl(k);
        GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
        ASSERT_TRUE(rt.willRunInHardware()) << rt.lastError();
        boost::shared_ptr<ImageGPU> out(new ImageGPU(int2(0, 0), size2(W, H), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f)));
        gset->setOutput("dst", out);
        rt.run(run.parameters, run.dependents, gset);
        const std::vector<float> gpu = readBack(*out);
        double maxRel = 0, maxAbs = 0;
        float atRel = 0, atAbs = 0;
        int nanMismatch = 0;
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float a = floatAt(*cpu, x, y, c), b = gpu[(std::size_t(y) * W + x) * 4 + c];
                    // Values that are not finite are judged apart, since inf - inf is NaN and one
                    // infinite difference would swamp the maxima.
                    if (std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b)) {
                        // Two NaNs or two equal infinities add 0. A NaN against a number adds 1,
                        // as does an infinity against a finite value or one of the other sign.
                        nanMismatch += !(std::isnan(a) && std::isnan(b)) && a != b;
                        continue;
                    }
                    const double e = std::fabs(double(a) - b);
                    // The floor avoids a division by zero when the CPU gives 0. For results
                    // smaller than 1e-30 it makes the bound absolute: 2e-6 * 1e-30 = 2e-36.
                    const double rel = e / std::max(std::fabs(double(a)), 1e-30);
                    if (rel > maxRel) {
                        maxRel = rel;
                        atRel = floatAt(*xs, x, y, c);
                    }
                    if (e > maxAbs) {
                        maxAbs = e;
                        atAbs = floatAt(*xs, x, y, c);
                    }
                }
        // Printed on success too, to show how much of the bound is used. The absolute difference
        // is for information; only the relative one is checked.
        std::printf("%-16s max relative difference %.3g (x = %g), absolute %.3g (x = %g)\n", d.expr, maxRel, atRel,
                    maxAbs, atAbs);
        EXPECT_LE(maxRel, 2e-6) << "at x = " << atRel;
        EXPECT_EQ(0, nanMismatch);
    }
}

} // namespace

namespace {

// Zeros of either sign, infinities, NaN and the arguments out of a domain
// give on the GPU what the C library gives on the CPU: the same infinity,
// the same signed zero, NaN for NaN, and the finite results within 2e-6
// (results below the normal range are left out: the GPU flushes them).
TEST_F(GPU, SpecialValuesOfTheAccurateBuiltinsFollowTheCPU) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* expr;
        // One pair per pixel; y is 0 and unused where the expression takes x alone.
        std::vector<std::pair<float, float>> xy;
    };
    // Several arguments sit on either side of a limit: exp(88.7) is about 3.3e38 and still finite
    // while exp(89) overflows, and so do 10 to the power 38 and 39.
    const Case cases[] = {
        {"atan(x, y)", {{0.0f, 1.0f}, {-0.0f, 1.0f}, {0.0f, -1.0f}, {-0.0f, -1.0f}, {0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {1.0f, 0.0f}, {-1.0f, -0.0f}, {inf, 1.0f}, {-inf, 1.0f}, {1.0f, inf}, {1.0f, -inf}, {-1.0f, -inf}, {inf, inf}, {inf, -inf}, {-inf, -inf}, {nan, 1.0f}, {1.0f, nan}, {1e-30f, 1e30f}, {-1e30f, -1e-30f}}},
        {"exp(x)", {{0.0f, 0}, {-0.0f, 0}, {inf, 0}, {-inf, 0}, {nan, 0}, {89.0f, 0}, {88.7f, 0}, {-87.0f, 0}, {-110.0f, 0}, {1.0f, 0}}},
        {"log(x)", {{0.0f, 0}, {-0.0f, 0}, {-1.0f, 0}, {inf, 0}, {-inf, 0}, {nan, 0}, {1.0f, 0}, {2.0f, 0}, {0.5f, 0}, {3.4e38f, 0}, {1.2e-38f, 0}}},
        {"log2(x)", {{0.0f, 0}, {-0.0f, 0}, {-1.0f, 0}, {inf, 0}, {-inf, 0}, {nan, 0}, {1.0f, 0}, {1024.0f, 0}, {0.125f, 0}, {3.4e38f, 0}, {1.2e-38f, 0}}},
        {"pow(x, y)", {{0.0f, 2.0f}, {0.0f, -2.0f}, {-0.0f, 3.0f}, {-0.0f, -3.0f}, {-0.0f, 2.0f}, {-2.0f, 3.0f}, {-2.0f, 2.0f}, {-2.0f, -3.0f}, {-2.0f, 0.5f}, {2.0f, inf}, {0.5f, inf}, {2.0f, -inf}, {0.5f, -inf}, {-1.0f, inf}, {1.0f, nan}, {nan, 0.0f}, {nan, 1.0f}, {2.0f, nan}, {0.0f, nan}, {inf, 2.0f}, {inf, -2.0f}, {-inf, 3.0f}, {-inf, -3.0f}, {-inf, 2.0f}, {2.0f, 10.0f}, {10.0f, 38.0f}, {10.0f, 39.0f}, {10.0f, -37.0f}, {1.5f, 1.0e6f}, {-1.0f, 1.0e9f}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.expr);
        const std::string text = "<languageVersion : 1.0;>\nkernel Special { input image1 xs; input image1 ys; output pixel1 dst;\n"
                                 "  void evaluatePixel() { float x = sampleNearest(xs, outCoord()); float y = sampleNearest(ys, outCoord());\n"
                                 "    dst = " +
                                 std::string(cs.expr) + "; } }\n";
        auto k = compile(text);
        const unsigned W = unsigned(cs.xy.size());
        // The function ignores the channel, so all four channels hold the argument.
        auto xs = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, W, 1, [&](int x, int, int) { return cs.xy[x].first; });
        auto ys = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, W, 1, [&](int x, int, int) { return cs.xy[x].second; });
        KernelRun run;
        run.inputs = {{"xs", xs}, {"ys", ys}};
        auto cpu = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, W, 1);
        boost::shared_ptr<GPUInputOutputImageSet> gset(new GPUInputOutputImageSet);
        gset->setInput("xs", upload(*xs));
        gset->setInput("ys", upload(*ys));
        GLSLPerPixelFunctionsBackEndCompiler glsl(k);
        GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
        ASSERT_TRUE(rt.willRunInHardware()) << rt.lastError();
        boost::shared_ptr<ImageGPU> out(new ImageGPU(int2(0, 0), size2(W, 1u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f)));
        gset->setOutput("dst", out);
        rt.run(run.parameters, run.dependents, gset);
        const std::vector<float> gpu = readBack(*out);
        for (unsigned i = 0; i < W; ++i) {
            const float a = floatAt(*cpu, i, 0, 0), b = gpu[i * 4];
            // Zeros and infinities need the sign bit as well, because 0.0 == -0.0 is true. Finite
            // results have a purely relative bound with no absolute part: for pow(2, 10) = 1024 it
            // is about 0.002. A NaN from the GPU alone fails each of the last two branches.
            const bool same = std::isnan(a)                  ? std::isnan(b)
                              : (a == 0.0f || std::isinf(a)) ? a == b && std::signbit(a) == std::signbit(b)
                                                             : std::fabs(double(a) - b) <= 2e-6 * std::fabs(double(a));
            EXPECT_TRUE(same) << "x = " << cs.xy[i].first << ", y = " << cs.xy[i].second << ": CPU " << a << ", GPU " << b;
        }
    }
}

} // namespace

namespace {

// Sample coordinates that are not numbers, infinite or far away read
// transparent black with sampleNearest on every path: a NaN fails every
// comparison of the "inside" test (as at the centre of a direction p /
// length(p)). sampleLinear gives what the CPU gives (NaN from NaN
// weights). The coordinates come as a parameter, or are made NaN inside the
// kernel (0 / 0). The CPU's machine code and interpreter, and the GPU.
TEST_F(GPU, SamplingAtNaNAndInfiniteCoordinatesAgrees) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // With z = 1 the added term is 1 / 1 - 1 = 0 and p is the parameter unchanged; with z = 0 it
    // is NaN. The position does not depend on outCoord(), so both pixels of the output read the
    // same place.
    auto k = compile(R"(<languageVersion : 1.0;>
kernel At { input image4 src; output pixel4 dst; parameter float2 at; parameter float z; parameter bool linear;
  void evaluatePixel() {
    float2 p = at + float2(z / z - 1.0, z / z - 1.0);
    dst = linear ? sampleLinear(src, p) : sampleNearest(src, p);
  } })");
    struct Row {
        const char* name;
        float x, y, z; // z = 0 makes both coordinates NaN in the kernel
        bool inside; // sampleNearest reads a pixel
    };
    const Row rows[] = {
        {"a pixel", 1.5f, 1.5f, 1.0f, true},
        {"NaN, NaN", nan, nan, 1.0f, false},
        {"NaN x", nan, 1.5f, 1.0f, false},
        {"NaN y", 1.5f, nan, 1.0f, false},
        {"0 / 0 in the kernel", 1.5f, 1.5f, 0.0f, false},
        {"+inf x", inf, 1.5f, 1.0f, false},
        {"-inf x", -inf, 1.5f, 1.0f, false},
        {"+inf y", 1.5f, inf, 1.0f, false},
        {"-inf y", 1.5f, -inf, 1.0f, false},
        {"+inf, -inf", inf, -inf, 1.0f, false},
        {"far", 1e30f, -1e30f, 1.0f, false},
    };
    // opaque pixels that are nowhere zero
    auto src = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 4, 3,
                         [](int x, int y, int c) { return c == 3 ? 1.0f : 0.25f + 0.05f * float(x + 4 * y + c); });
    // Uploaded once and, like the compiled program and runtime below, reused for each row; only
    // parameters and output change.
    const boost::shared_ptr<ImageGPU> srcGPU = upload(*src);
    GLSLPerPixelFunctionsBackEndCompiler glsl(k);
    GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
    ASSERT_TRUE(rt.willRunInHardware()) << rt.lastError();
    // The formats are fixed when the kernel is compiled for the CPU, so the images set further
    // down have to be of these formats.
    CPUPixelFormatMap in{{"src", ImageCPU::PIXEL_FORMAT_RGBA32F}}, outFormats{{"dst", ImageCPU::PIXEL_FORMAT_RGBA32F}};
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, in, outFormats);
    for (const Row& row : rows)
        for (bool linear : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (linear ? ", sampleLinear" : ", sampleNearest"));
            Dravel::ParameterSet params;
            setParam(params, "at", float2(row.x, row.y));
            setParam(params, "z", row.z);
            setParam(params, "linear", linear);
            // the paths' pixels, each of 2 x 1
            std::vector<std::pair<std::string, std::vector<float>>> paths;
            // Machine code goes first, because paths[0] serves as the reference for sampleLinear
            // below. One compiled result serves both turns, and setInterpreted() chooses how it is
            // executed.
            for (bool interpreted : {false, true}) {
                boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
                set->setInput("src", src);
                boost::shared_ptr<ImageCPU> out(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, 2, 1, float2(1.0f, 1.0f), 0, 0, 0, 0));
                set->setOutput("dst", out);
                CPUPerPixelRuntime cpu(pp.perPixelCompiledFunctions());
                cpu.setInterpreted(interpreted);
                cpu.run(params, Dravel::ParameterSet(), set, IntegerRect(0, 0, 2, 1));
                // Flattened pixel by pixel, four channels each, to match the order readBack()
                // gives, so one index means the same value on all three paths.
                std::vector<float> v;
                for (int x = 0; x < 2; ++x)
                    for (int c = 0; c < 4; ++c)
                        v.push_back(floatAt(*out, x, 0, c));
                paths.push_back({interpreted ? "CPU interpreter" : "CPU machine code", v});
            }
            boost::shared_ptr<GPUInputOutputImageSet> gset(new GPUInputOutputImageSet);
            gset->setInput("src", srcGPU);
            boost::shared_ptr<ImageGPU> out(new ImageGPU(int2(0, 0), size2(2u, 1u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f)));
            gset->setOutput("dst", out);
            rt.run(params, Dravel::ParameterSet(), gset);
            paths.push_back({"GPU", readBack(*out)});
            // Taken after the last push_back: growing the vector later could move its elements and
            // leave this reference dangling.
            const std::vector<float>& reference = paths[0].second;
            for (const auto& path : paths)
                for (std::size_t i = 0; i < reference.size(); ++i) {
                    const float v = path.second[i];
                    // Nearest sampling returns a stored pixel unchanged, so equality is exact. The
                    // coordinate (1.5, 1.5) is the centre of pixel (1, 1), whose first channel is
                    // 0.25 + 0.05 * 5 = 0.5.
                    if (!linear) {
                        // a pixel of the image, or transparent black
                        const float expected = row.inside ? floatAt(*src, 1, 1, int(i % 4)) : 0.0f;
                        EXPECT_EQ(v, expected) << path.first << ", value " << i;
                    } else {
                        // Interpolation may round differently on each path, so the bound of
                        // close() applies, which also accepts NaN where the reference has NaN.
                        EXPECT_TRUE(close(v, reference[i])) << path.first << ", value " << i << ": " << v << ", CPU "
                                                            << reference[i];
                    }
                }
        }
}

} // namespace
