/*
 * Compiles small kernels from source text, runs them on generated images and compares the results
 * with the same arithmetic written in C++. The per-pixel tests mostly go through runCPU, while
 * some build the back-end compiler, image set and runtime themselves to control threads, regions
 * or missing images. The per-frame tests evaluate dependents first, because the region functions
 * read the set this fills. The GLSL back end is checked for its printed source only. Kernel texts
 * such as kPremultiply and kTranslate are shared between tests, so editing one can change what a
 * distant test relies on.
 */
#include "RuntimeTestSupport.h"

using namespace RuntimeTest;

namespace {

// Later tests reuse this text for what it lacks as well as for what it does: it has an input image
// that must be bound, and it declares no dependents and no region functions.
const char* kPremultiply = R"(<languageVersion : 1.0;>
kernel Premultiply < namespace : "QEL"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 p = sampleNearest(src, outCoord());
        dst = float4(p.rgb * p.a, p.a);
    }
}
)";

// Equality can be exact because input and output both hold 32-bit floats and the expected value is
// the same single multiplication, with no format rounding in between.
TEST(CPUPerPixel, PremultiplyMatchesHandComputation) {
    auto k = compile(kPremultiply);
    KernelRun run;
    // Alpha cycles through 0, 1/6 and so on up to 1 every seven columns, so both fully transparent
    // pixels (x = 0) and fully opaque ones (x = 6) occur in each row.
    auto src = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 300, 5, [](int x, int y, int c) {
        return c == 3 ? (x % 7) / 6.0f : float(x + y * 3 + c) * 0.01f;
    });
    run.inputs.push_back({"src", src});
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 300, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 300; ++x) {
            const float a = floatAt(*src, x, y, 3);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(floatAt(*out, x, y, c), floatAt(*src, x, y, c) * a) << x << "," << y;
            ASSERT_EQ(floatAt(*out, x, y, 3), a);
        }
}

} // namespace

#include <thread>

#include "Corpus.h"
#include "tansic/backends/GLSLBackEnd.h"

namespace {

// Adds the header and the outer braces, so the body has to bring its own inputs, outputs,
// parameters and functions. Every kernel built here gets the name T.
std::string kernelText(const std::string& body) {
    return header("T") + "{\n" + body + "\n}\n";
}

// Sampling rules: centres at +0.5, nearest = containing pixel, linear =
// bilinear around p - 0.5, transparent black outside; input offset and pixel
// size respected. Compared with a direct computation on the image.
TEST(CPUPerPixel, SamplingFollowsThePixelGridRules) {
    auto k = compile(kernelText(R"(
    input image4 src;
    output pixel4 dst;
    parameter float2 at;
    parameter bool linear;
    void evaluatePixel() { dst = linear ? sampleLinear(src, at) : sampleNearest(src, at); })"));
    // Each texel and channel has its own value, from 1 to 324, and none is zero. A wrong neighbour
    // or channel therefore shows up, and a zero can only come from outside the image.
    auto src = makeImage(
        ImageCPU::PIXEL_FORMAT_RGBA32F, 4, 3, [](int x, int y, int c) { return float(1 + x + 10 * y + 100 * c); },
        5, -2, float2(2.0f, 0.5f));
    // pixel (i, j) of the image covers world [(5 + i) * 2, (6 + i) * 2) x [(-2 + j) * 0.5, (-1 + j) * 0.5)
    auto texel = [&](int i, int j, int c) -> float {
        // All four channels are zero outside, alpha included, which is what makes the border
        // transparent and not opaque black.
        if (i < 0 || j < 0 || i >= 4 || j >= 3)
            return 0.0f;
        return float(1 + i + 10 * j + 100 * c);
    };
    struct Case {
        float x, y;
        bool linear;
    };
    // The points are chosen for their place on the grid. (10, -1) is exactly the image's first
    // corner and counts as inside, while x = 18 is the far edge and counts as outside. Linear at
    // (12, -0.5) falls midway between four texels, so channel 0 is the mean of 1, 2, 11 and 12,
    // which is 6.5; (13, -0.25) hits the centre of texel (1, 1) and gives 12. The next two blend
    // with the transparent border, and the last two touch no texel.
    const Case cases[] = {
        {11.0f, -0.75f, false},
        {10.0f, -1.0f, false},
        {17.99f, 0.49f, false},
        {9.99f, -0.2f, false},
        {18.0f, 0.0f, false},
        {12.0f, -0.5f, true},
        {13.0f, -0.25f, true},
        {10.2f, -0.9f, true},
        {17.5f, 0.3f, true},
        {8.0f, -1.5f, true},
        {30.0f, 3.0f, true},
    };
    for (const Case& cs : cases) {
        KernelRun run;
        run.inputs.push_back({"src", src});
        setParam(run.parameters, "at", float2(cs.x, cs.y));
        setParam(run.parameters, "linear", cs.linear);
        // One output pixel is enough, since the kernel samples at the parameter and ignores
        // outCoord.
        auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 1, 1);
        // Turns world coordinates into image pixels by dividing by the pixel size and taking off
        // the offset: x = 11 gives 5.5 - 5 = 0.5, and y = -0.75 gives -1.5 + 2 = 0.5.
        const float qx = cs.x / 2.0f - 5.0f, qy = cs.y / 0.5f + 2.0f;
        for (int c = 0; c < 4; ++c) {
            float expect;
            if (!cs.linear) {
                // The floor is needed before the cast. At x = 9.99, qx is about -0.005; a bare
                // cast would truncate that to 0 and pick a texel inside the image, while floor
                // gives -1, which is outside.
                expect = texel(int(std::floor(qx)), int(std::floor(qy)), c);
            } else {
                // Texel centres lie at half positions, so after this shift the integer part names
                // the lower neighbour and the fraction is the weight of the upper one. At x =
                // 10.2, gx is -0.4, so x0 is -1 and the border column gets weight 0.4.
                const float gx = qx - 0.5f, gy = qy - 0.5f;
                const int x0 = int(std::floor(gx)), y0 = int(std::floor(gy));
                const float tx = gx - x0, ty = gy - y0;
                const float lo = texel(x0, y0, c) * (1 - tx) + texel(x0 + 1, y0, c) * tx;
                const float hi = texel(x0, y0 + 1, c) * (1 - tx) + texel(x0 + 1, y0 + 1, c) * tx;
                expect = lo * (1 - ty) + hi * ty;
            }
            EXPECT_NEAR(floatAt(*out, 0, 0, c), expect, 1e-3f) << cs.x << "," << cs.y << " linear " << cs.linear;
        }
    }
}

// outCoord is the world centre of the output pixel, with the output's offset and pixel size.
TEST(CPUPerPixel, OutCoordIsThePixelCentreInWorldSpace) {
    auto k = compile(kernelText("output pixel2 dst;\nvoid evaluatePixel() { dst = outCoord(); }"));
    KernelRun run;
    // With offset (-7, 4) and pixel size (0.5, 3), the first pixel's centre is (-6.5 * 0.5, 4.5 *
    // 3) = (-3.25, 13.5). The offset counts pixels, so it is added before the scaling.
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 300, 3, -7, 4, float2(0.5f, 3.0f));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 300; x += 37) {
            EXPECT_EQ(floatAt(*out, x, y, 0), (x - 7 + 0.5f) * 0.5f);
            EXPECT_EQ(floatAt(*out, x, y, 3), (y + 4 + 0.5f) * 3.0f); // pixel2 writes (x, x, x, y)
        }
}

// Every CPU format as input reads like its float values; every format as
// output stores the kernel's value with the format's rounding and channel order.
TEST(CPUPerPixel, AnyMixOfInputAndOutputFormats) {
    // Green and blue are scaled by different factors, so a swapped channel order gives a visibly
    // different result even when input and output share the same order.
    auto k = compile(kernelText(R"(
    input image4 src;
    output pixel4 dst;
    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * float4(1.0, 0.5, 0.25, 1.0); })"));
    typedef ImageCPU I;
    // All 14 formats are paired with each other, 196 combinations in total. A new format has to
    // fit the channel rules below: one or two channels mean luminance, three or four mean colour.
    const I::tePixelFormat formats[] = {I::PIXEL_FORMAT_BGR8, I::PIXEL_FORMAT_BGRA8, I::PIXEL_FORMAT_RGB8,
                                        I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGB16, I::PIXEL_FORMAT_RGBA16,
                                        I::PIXEL_FORMAT_RGB32F, I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_LUMINANCE8,
                                        I::PIXEL_FORMAT_LUMINANCE16, I::PIXEL_FORMAT_LUMINANCE32F,
                                        I::PIXEL_FORMAT_LUMINANCE_ALPHA8, I::PIXEL_FORMAT_RGB16F, I::PIXEL_FORMAT_RGBA16F};
    for (I::tePixelFormat fin : formats)
        for (I::tePixelFormat fout : formats) {
            auto src = makeImage(fin, 9, 2, [](int x, int y, int c) { return noise(x, y, c, 7); });
            KernelRun run;
            run.inputs.push_back({"src", src});
            auto out = runCPU(k, run, fout, 9, 2);
            const unsigned nin = I::ChannelCount(fin), nout = I::ChannelCount(fout);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 9; ++x) {
                    // RGBA seen by the kernel
                    float rgba[4];
                    // floatAt indexes channels as they are stored, so for the BGR formats stored
                    // channel 0 is blue and the index has to be mirrored with 2 - c. Alpha stays
                    // at index 3.
                    const bool bgr = fin == I::PIXEL_FORMAT_BGR8 || fin == I::PIXEL_FORMAT_BGRA8;
                    // Luminance is spread over red, green and blue. A second channel, if there is
                    // one, is alpha; without it alpha reads as 1.
                    if (nin <= 2) {
                        rgba[0] = rgba[1] = rgba[2] = floatAt(*src, x, y, 0);
                        rgba[3] = nin == 2 ? floatAt(*src, x, y, 1) : 1.0f;
                    } else {
                        for (int c = 0; c < 3; ++c)
                            rgba[c] = floatAt(*src, x, y, bgr ? 2 - c : c);
                        rgba[3] = nin == 4 ? floatAt(*src, x, y, 3) : 1.0f;
                    }
                    const float want[4] = {rgba[0], rgba[1] * 0.5f, rgba[2] * 0.25f, rgba[3]};
                    const bool obgr = fout == I::PIXEL_FORMAT_BGR8 || fout == I::PIXEL_FORMAT_BGRA8;
                    for (unsigned c = 0; c < nout; ++c) {
                        // Maps a stored output channel back to the kernel's RGBA component.
                        // Luminance formats keep red, not a weighted sum, and their second channel
                        // takes component 3; BGR formats swap 0 and 2, so channel 0 expects blue.
                        int comp = nout <= 2 ? (c == 0 ? 0 : 3) : (obgr && c < 3 ? 2 - int(c) : int(c));
                        // The quotient is the number of bytes per channel. One byte allows half a
                        // step of 1/255 for rounding plus a little slack; wider channels share one
                        // tolerance that also covers half floats.
                        const float tol = I::PixelSize(fout) / nout == 1 ? 0.5f / 255.0f + 1e-6f : 2e-3f;
                        ASSERT_NEAR(floatAt(*out, x, y, c), want[comp], tol)
                            << "in " << fin << " out " << fout << " at " << x << "," << y << " c " << c;
                    }
                }
        }
}

// The four constants each test one rule: below range gives 0, above range gives 255, 0.5 * 255 =
// 127.5 rounds up to 128, and the alpha value scales to about 100.48, which must round down to
// 100.
TEST(CPUPerPixel, EightBitOutputIsRoundedAndClamped) {
    auto k = compile(kernelText(R"(
    output pixel4 dst;
    void evaluatePixel() { dst = float4(-0.5, 0.5, 1.5, 100.0 / 255.0 + 0.0019); })"));
    KernelRun run;
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA8, 1, 1);
    // Looks at the stored bytes directly, so the check does not depend on converting them back to
    // floats.
    const unsigned char* p = static_cast<const unsigned char*>(out->pixels());
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 100);
}

// Integer division by zero gives 0, INT_MIN / -1 wraps, out-of-range indices
// clamp to the first or last element; nothing reads or writes outside.
TEST(CPUPerPixel, DivisionByZeroAndIndicesOutOfRangeAreSafe) {
    // The zero and the large index arrive as parameters, so the kernel text alone does not reveal
    // them and the checks have to work on run-time values.
    auto k = compile(kernelText(R"(
    output pixel4 dst;
    parameter int zero;
    parameter int big;
    parameter float table[3];
    void evaluatePixel()
    {
        int m = -2147483647 - 1;
        int q = 7 / zero + m / (zero - 1) / 2147483647;
        float a[3];
        a[0] = 1.0; a[1] = 2.0; a[2] = 3.0;
        a[big] = 30.0;
        a[-big] += 10.0;
        float4 v = float4(1.0, 2.0, 3.0, 4.0);
        float3x3 mm = float3x3(1.0);
        dst = float4(float(q), a[zero - 1] + a[big] * 10.0, table[big] + table[-big] * 10.0, v[big] + mm[-big][big]);
    })"));
    KernelRun run;
    setParam(run.parameters, "zero", 0);
    setParam(run.parameters, "big", 1000);
    setParam(run.parameters, "table", std::vector<float>{1.0f, 2.0f, 3.0f});
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 1, 1);
    EXPECT_EQ(floatAt(*out, 0, 0, 0), -1.0f); // 0 + INT_MIN / -1 (wraps to INT_MIN) / INT_MAX
    // The write to a[1000] lands in a[2], making it 30, and the update at a[-1000] lands in a[0],
    // making it 1 + 10 = 11. Reading a[-1] then gives 11, and a[1000] * 10 gives 300.
    EXPECT_EQ(floatAt(*out, 0, 0, 1), 11.0f + 300.0f);
    // Parameter arrays clamp as local ones do: table[1000] is the last element, 3, and
    // table[-1000] is the first, 1, times 10.
    EXPECT_EQ(floatAt(*out, 0, 0, 2), 3.0f + 10.0f);
    // Vector and matrix indices clamp too: v[1000] is v[3] = 4, and mm[-1000][1000] is mm[0][2],
    // an off-diagonal zero of the identity matrix.
    EXPECT_EQ(floatAt(*out, 0, 0, 3), 4.0f + 0.0f);
}

// Divergent control flow: per-lane loop counts, break, continue and early
// return, checked against the same algorithm in C++.
TEST(CPUPerPixel, DivergentControlFlowMatchesScalarEvaluation) {
    // Neighbouring pixels leave the loops at different turns and through different exits. The
    // kernel spells out the remainder as x - (x / 9) * 9, which matches x % 9 in the check because
    // x is not negative here.
    auto k = compile(kernelText(R"(
    output pixel4 dst;
    float steps(int n)
    {
        float s = 0.0;
        for (int i = 0; i < 100; ++i) {
            if (i >= n) break;
            if (i == 2) continue;
            s += float(i);
            if (s > 20.0) return -s;
        }
        return s;
    }
    void evaluatePixel()
    {
        int x = int(outCoord().x);
        if (x - (x / 5) * 5 == 0) { dst = float4(-1.0); return; }
        int n = 0;
        while (n * n < x) n++;
        dst = float4(steps(x - (x / 9) * 9), float(n), 0.0, 1.0);
    })"));
    // Must stay statement for statement the same as the kernel's function. For n = 7 the sum is 0
    // + 1 + 3 + 4 + 5 + 6 = 19 and the loop ends by break; for n = 8 adding 7 makes 26, which
    // passes 20 and returns -26 early.
    auto steps = [](int n) {
        float s = 0;
        for (int i = 0; i < 100; ++i) {
            if (i >= n) break;
            if (i == 2) continue;
            s += float(i);
            if (s > 20.0f) return -s;
        }
        return s;
    };
    KernelRun run;
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 400, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 400; ++x) {
            // These pixels return before the loops, so their -1 has to survive while other lanes
            // go on and write their own results.
            if (x % 5 == 0) {
                ASSERT_EQ(floatAt(*out, x, y, 0), -1.0f) << x;
                ASSERT_EQ(floatAt(*out, x, y, 1), -1.0f) << x;
                continue;
            }
            int n = 0;
            while (n * n < x) n++;
            // Channel 1 holds the smallest n whose square reaches x, so x = 10 gives 4.
            ASSERT_EQ(floatAt(*out, x, y, 0), steps(x % 9)) << x;
            ASSERT_EQ(floatAt(*out, x, y, 1), float(n)) << x;
        }
}

// Rows computed by several threads at once (disjoint slices, each with its
// own runtime) equal one run over the whole image, bit for bit.
TEST(CPUPerPixel, ThreadSlicesEqualOneRunBitForBit) {
    for (const CorpusEntry& e : corpus()) {
        SCOPED_TRACE(e.name);
        auto k = compileWithLibrary(e.text, e.library);
        if (!k->isValid())
            continue;
        KernelRun run;
        if (e.parameters)
            e.parameters(run.parameters);
        // The input's index seeds its noise, so two inputs of one kernel differ and mixing them up
        // would change the result.
        for (std::size_t i = 0; i < e.inputs.size(); ++i)
            run.inputs.push_back({e.inputs[i], makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 150, 40,
                                                         [i](int x, int y, int c) { return noise(x, y, c, int(i)); })});
        auto whole = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 150, 37);

        CPUPixelFormatMap none;
        CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, none, none);
        boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
        for (auto& in : run.inputs)
            set->setInput(in.first, in.second);
        boost::shared_ptr<ImageCPU> sliced(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, 150, 37, float2(1.0f, 1.0f), 0, 0, 0, 0));
        // Fills the image with a pattern beforehand, so rows that no slice writes show up in the
        // byte comparison instead of passing by chance.
        std::memset(sliced->pixels(), 0xff, sliced->byteCount());
        set->setOutput(k->program().outputs[0]->name(), sliced);
        std::vector<std::thread> threads;
        const int slices = 6;
        for (int s = 0; s < slices; ++s)
            threads.emplace_back([&, s] {
                // Integer division makes each slice end where the next one starts, with no gap or
                // overlap: the rows split at 0, 6, 12, 18, 24, 30 and 37, so the last slice has
                // seven rows.
                const unsigned first = 37 * s / slices, end = 37 * (s + 1) / slices;
                // The compiled functions, parameters and image set are shared between threads;
                // only the runtime is built per thread.
                CPUPerPixelRuntime(pp.perPixelCompiledFunctions())
                    .run(run.parameters, run.dependents, set, IntegerRect(0, int(first), 150, end - first));
            });
        // The joins must come before the comparison, which reads rows the threads write.
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(std::memcmp(whole->pixels(), sliced->pixels(), whole->byteCount()), 0);
        // the corpus computes something: not every pixel alike
        bool varied = false;
        // Compares row 5 with its own first pixel, so a corpus kernel whose output changes only
        // from row to row would fail here.
        for (int x = 1; x < 150 && !varied; ++x)
            for (int c = 0; c < 4; ++c)
                varied = varied || floatAt(*whole, x, 5, c) != floatAt(*whole, 0, 5, c);
        EXPECT_TRUE(varied);
    }
}

// The image is cleared first, so a pixel that the run leaves alone reads 0 and one that it writes
// reads 1.
TEST(CPUPerPixel, RegionOutsideTheOutputIsClipped) {
    auto k = compile(kernelText("output pixel4 dst;\nvoid evaluatePixel() { dst = float4(1.0); }"));
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    boost::shared_ptr<ImageCPU> out(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, 5, 4, float2(1.0f, 1.0f), 0, 0, 0, 0));
    std::memset(out->pixels(), 0, out->byteCount());
    set->setOutput("dst", out);
    // The rectangle is x, y, width, height and covers columns 3 to 102 and rows -2 to 1. Only
    // columns 3 and 4 of rows 0 and 1 lie within the 5 by 4 output.
    CPUPerPixelRuntime(pp.perPixelCompiledFunctions()).run({}, {}, set, IntegerRect(3, -2, 100, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(floatAt(*out, x, y, 0), (x >= 3 && y < 2) ? 1.0f : 0.0f) << x << "," << y;
}

TEST(CPUBackEnds, RefuseInvalidKernelsAndMissingImages) {
    KernelFrontEndCompiler fe("<languageVersion : 1.0;> kernel K { output pixel4 dst; void evaluatePixel() { dst = 1; } }",
                              {}, {});
    boost::shared_ptr<Kernel> bad = fe.kernel();
    // Stops here if the kernel turns out valid, since the refusals below would then prove nothing.
    ASSERT_FALSE(bad->isValid());
    EXPECT_THROW(CPUPerPixelFunctionsBackEndCompiler(bad, CPU_TARGET_BLOCK_INTERPRETER, {}, {}), ParameterException);
    EXPECT_THROW(CPUPerFrameFunctionsBackEndCompiler(bad, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED),
                 ParameterException);
    // The braces matter: with parentheses this statement would declare a new variable called bad
    // instead of passing the kernel to the constructor.
    EXPECT_THROW(GLSLPerPixelFunctionsBackEndCompiler{bad}, ParameterException);

    auto k = compile(kPremultiply);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    // One runtime and one image set go through all three attempts, so the last call also shows
    // that a refused run does not spoil them for a later one.
    CPUPerPixelRuntime rt(pp.perPixelCompiledFunctions());
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    boost::shared_ptr<ImageCPU> out(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, 2, 2, float2(1.0f, 1.0f), 0, 0, 0, 0));
    EXPECT_THROW(rt.run({}, {}, set, IntegerRect(0, 0, 2, 2)), ParameterException); // no output
    set->setOutput("dst", out);
    EXPECT_THROW(rt.run({}, {}, set, IntegerRect(0, 0, 2, 2)), ParameterException); // no input
    set->setInput("src", makeImage(ImageCPU::PIXEL_FORMAT_RGBA8, 2, 2, [](int, int, int) { return 0.5f; }));
    EXPECT_NO_THROW(rt.run({}, {}, set, IntegerRect(0, 0, 2, 2)));

    auto kp = compile(kernelText("output pixel4 dst;\nparameter float g;\nvoid evaluatePixel() { dst = float4(g); }"));
    CPUPerPixelFunctionsBackEndCompiler pg(kp, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    Dravel::ParameterSet wrong;
    // The parameter's type must match exactly; an int is refused, not converted to float.
    setParam(wrong, "g", 3); // an int where the kernel has a float
    EXPECT_THROW(CPUPerPixelRuntime(pg.perPixelCompiledFunctions()).run(wrong, {}, set, IntegerRect(0, 0, 2, 2)),
                 ParameterException);
}

// Nothing here compiles the GLSL; the test looks at the text's start, its entry point and the
// kernel name carried in the interface.
TEST(GLSLBackEnd, PrintsEveryCorpusKernel) {
    for (const CorpusEntry& e : corpus()) {
        SCOPED_TRACE(e.name);
        auto k = compileWithLibrary(e.text, e.library);
        if (!k->isValid())
            continue;
        GLSLPerPixelFunctionsBackEndCompiler g(k);
        const std::string& s = g.perPixelCompiledFunctions()->glslSource();
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix without scanning the whole source.
        EXPECT_EQ(s.rfind("#version 120\n", 0), 0u);
        EXPECT_NE(s.find("void main()"), std::string::npos);
        EXPECT_EQ(g.perPixelCompiledFunctions()->kernelInterface().name(), k->name());
    }
}

// ---------------------------------------------------------------- per frame

const char* kTranslate = R"(<languageVersion : 1.0;>
kernel Translate < namespace : "Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    input image4 mask;
    output pixel4 dst;
    parameter float2 offset;
    parameter float3x3 warp;
    dependent float2 step;
    dependent int count;
    dependent float3 list[2];
    void evaluateDependents()
    {
        step = offset * 2.0 + pixelSize(src);
        count = int(offset.x) / 0;
        list[1] = float3(1.0, 2.0, 3.0);
        list[count + 5].x = 9.0;
    }
    void evaluatePixel() { dst = sampleNearest(src, outCoord() - offset); }
    region needed(region outputRegion, imageRef input)
    {
        if (input == mask)
            return intersect(outputRegion, dod(mask));
        return transform(float2x2(1.0), outset(region(bounds(outputRegion) - float4(offset, offset)), step - step));
    }
    region changed(region inputRegion, imageRef input)
    {
        region r = region(bounds(inputRegion) + float4(offset, offset));
        if (isEmpty(r)) return everywhere();
        return input == src ? transform(warp, r) : union(inset(r, float2(1.0, 1.0)), nowhere());
    }
    region generated() { return nowhere(); }
}
)";

// With offset (3, -1) and pixel size (0.5, 2), step is (6 + 0.5, -2 + 2) = (6.5, 0). The division
// by zero makes count 0, so the last store goes to index 5.
TEST(CPUPerFrame, DependentsAreEvaluatedWithParametersAndPixelSizes) {
    auto k = compile(kTranslate);
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    CPUPerFrameRuntime rt(pf.perFrameCompiledFunctions());
    Dravel::ParameterSet params, deps;
    setParam(params, "offset", float2(3.0f, -1.0f));
    // Only src needs a size, as it is the one image whose pixelSize the kernel asks for.
    InputOutputImagePixelSizeSet sizes;
    sizes.setInputPixelSize("src", float2(0.5f, 2.0f));
    rt.evaluateDependents(params, deps, sizes);
    // A cast to the wrong parameter type gives null, so the assertion below checks both that each
    // dependent exists and that it has the expected type.
    auto step = boost::dynamic_pointer_cast<Dravel::Parameter<float2>>(deps.getParameter("step"));
    auto count = boost::dynamic_pointer_cast<Dravel::Parameter<int>>(deps.getParameter("count"));
    auto list = boost::dynamic_pointer_cast<Dravel::Parameter<std::vector<float3>>>(deps.getParameter("list"));
    ASSERT_TRUE(step && count && list);
    EXPECT_EQ(step->value(), float2(6.5f, 0.0f));
    EXPECT_EQ(count->value(), 0);
    ASSERT_EQ(list->value().size(), 2u);
    // The kernel never writes element 0, so this expects unwritten elements of a dependent array
    // to read as zero.
    EXPECT_EQ(list->value()[0], float3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(list->value()[1], float3(9.0f, 2.0f, 3.0f)); // index 5 clamps to the last element
    // a second evaluation updates the same parameters
    setParam(params, "offset", float2(1.0f, 1.0f));
    rt.evaluateDependents(params, deps, sizes);
    EXPECT_EQ(deps.size(), 3u);
    // Reads through the pointer fetched before the second evaluation, so it passes only if the
    // existing parameter object is updated and not replaced: (2 + 0.5, 2 + 2).
    EXPECT_EQ(step->value(), float2(2.5f, 4.0f));
}

TEST(CPUPerFrame, RegionFunctionsSeeParametersDependentsAndDomains) {
    auto k = compile(kTranslate);
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    CPUPerFrameRuntime rt(pf.perFrameCompiledFunctions());
    Dravel::ParameterSet params, deps;
    setParam(params, "offset", float2(3.0f, -1.0f));
    setParam(params, "warp", float3x3({2.0f, 0.0f, 5.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, 1.0f}));
    InputOutputImagePixelSizeSet sizes;
    // Must run before the region functions, because needed reads the dependent step. No pixel size
    // is set, which does not matter to the regions since step is subtracted from itself.
    rt.evaluateDependents(params, deps, sizes);
    SourceDomainMap dods;
    // Only the mask has a domain, the one the kernel queries with dod.
    dods["mask"] = BoundingRegion(0.0f, 0.0f, 8.0f, 8.0f);
    const BoundingRegion r(2.0f, 2.0f, 10.0f, 6.0f);
    // The offset is subtracted from both corners, giving (2 - 3, 2 + 1, 10 - 3, 6 + 1). The zero
    // outset and the identity transform leave that as it is.
    EXPECT_EQ(rt.needed(r, "src", dods, params, deps, sizes), BoundingRegion(-1.0f, 3.0f, 7.0f, 7.0f));
    // The imageRef argument selects the other branch for the mask: the region is cut to the 8 by 8
    // domain, so the right edge moves from 10 to 8.
    EXPECT_EQ(rt.needed(r, "mask", dods, params, deps, sizes), BoundingRegion(2.0f, 2.0f, 8.0f, 6.0f));
    // Adding the offset gives (5, 1, 13, 5). The warp then maps x to 2x + 5 and y to y - 1, so x
    // runs from 15 to 31 and y from 0 to 4; this also fixes that the matrix is given row by row.
    EXPECT_EQ(rt.changed(r, "src", dods, params, deps, sizes), BoundingRegion(15.0f, 0.0f, 31.0f, 4.0f));
    // The same shifted region (5, 1, 13, 5) is shrunk by 1 on each side, and the union with an
    // empty region adds nothing.
    EXPECT_EQ(rt.changed(r, "mask", dods, params, deps, sizes), BoundingRegion(6.0f, 2.0f, 12.0f, 4.0f));
    EXPECT_TRUE(rt.changed(BoundingRegion(), "src", dods, params, deps, sizes).isEverywhere());
    EXPECT_TRUE(rt.generated(params, deps, sizes).isEmpty());
}

// A kernel without needed or changed passes the region through, while a missing generated yields
// an empty one. Evaluating dependents is still allowed and adds nothing to the set.
TEST(CPUPerFrame, AbsentFunctionsKeepTheRegion) {
    auto k = compile(kPremultiply);
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    CPUPerFrameRuntime rt(pf.perFrameCompiledFunctions());
    Dravel::ParameterSet params, deps;
    InputOutputImagePixelSizeSet sizes;
    rt.evaluateDependents(params, deps, sizes);
    EXPECT_TRUE(deps.empty());
    const BoundingRegion r(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(rt.needed(r, "src", {}, params, deps, sizes), r);
    EXPECT_EQ(rt.changed(r, "src", {}, params, deps, sizes), r);
    EXPECT_TRUE(rt.generated(params, deps, sizes).isEmpty());

    // the generator's region comes from its function
    auto g = compileWithLibrary(corpus()[12].text, "");
    // The generator is picked by its position in the corpus, so inserting an entry before index 12
    // would make this test use another kernel.
    CPUPerFrameFunctionsBackEndCompiler pg(g, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    EXPECT_EQ(CPUPerFrameRuntime(pg.perFrameCompiledFunctions()).generated(params, deps, sizes),
              BoundingRegion(0.0f, 0.0f, 64.0f, 32.0f));
}

} // namespace

namespace {

// The back ends translate every valid kernel of the tree, and the CPU
// runtimes run it on a small image with default parameters.
TEST(CPUBackEnds, TranslateAndRunEveryKernelOfTheTree) {
    const auto kernels = treeKernels();
    // Guards against an empty or shrunken list, with which the loop below would pass without
    // testing much.
    EXPECT_GE(kernels.size(), 3u);
    for (const auto& nk : kernels) {
        SCOPED_TRACE(nk.first);
        const boost::shared_ptr<Kernel>& k = nk.second;
        EXPECT_NO_THROW(GLSLPerPixelFunctionsBackEndCompiler{k});
        KernelRun run;
        // Binds an image to each declared input, because a run with a missing input throws. The
        // pixel results are not compared; the run only has to finish without an exception.
        for (const Symbol* in : k->program().inputs)
            run.inputs.push_back({in->name(), makeImage(ImageCPU::PIXEL_FORMAT_RGBA8, 20, 10,
                                                        [](int x, int y, int c) { return noise(x, y, c, 3); })});
        // A kernel without evaluatePixel has nothing to run per pixel, so it only goes through the
        // GLSL translation.
        if (k->program().findEntry(EntryPoint::EvaluatePixel)) {
            EXPECT_NO_THROW(runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA16F, 20, 10));
        }
    }
}

} // namespace

namespace {

// Loops and returns the same for every lane (run without masks) next to
// lane-dependent ones, against the same code in C++.
TEST(CPUPerPixel, UniformAndLaneDependentFlowMix) {
    const CorpusEntry* e = nullptr;
    for (const CorpusEntry& c : corpus())
        if (c.name == "UniformFlow")
            e = &c;
    // The kernel is looked up by name, so renaming its corpus entry makes the test stop here
    // instead of following a null pointer.
    ASSERT_TRUE(e);
    auto k = compile(e->text);
    // The counts lie on both sides of the limits below: 3 and 4 around the test for more than 3, 9
    // beyond 7, and 12 beyond the cap of 10. Zero shows that the do loop still runs once.
    for (int count : {0, 3, 4, 9, 12}) {
        KernelRun run;
        setParam(run.parameters, "count", count);
        auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 140, 1, -3, 0);
        for (int px = 0; px < 140; ++px) {
            const float x = float(px - 3) + 0.5f;
            float acc = float(std::min(count, 10));
            float steps = 0;
            // Up to 7 the loop sums the indices, so count 4 gives 0 + 1 + 2 + 3 = 6 and channel 0
            // expects 4 + 6 = 10. Count 12 gives 10 - 1 = 9.
            if (count > 7)
                steps = -1.0f;
            else
                for (int i = 0; i < count; ++i)
                    steps += float(i);
            // Doubling and adding four times passes through x, 3x and 7x to 15x; the number of
            // turns is the same for every lane although the value is not.
            float v = 0;
            for (int i = 0; i < 4; ++i)
                v = v * 2.0f + x;
            int kk = 0;
            // Finds the first integer above x, at least 1 and at most 100: x = -2.5 leaves after
            // one turn, 4.5 gives 5, and 136.5 never breaks and stops at the limit.
            while (kk < 100) {
                kk++;
                if (float(kk) > x) break;
            }
            float w = 1.0f;
            int j = 0;
            do {
                w *= 0.5f;
                j++;
                // In a do loop, continue jumps to the condition, not to the top, so the second
                // turn halves w without adding 0.125. With count 3, w goes 0.625, 0.3125, 0.28125.
                if (j == 2) continue;
                w += 0.125f;
            } while (j < count);
            if (count > 3)
                w += 2.0f;
            ASSERT_EQ(floatAt(*out, px, 0, 0), acc + steps) << count << " " << px;
            ASSERT_EQ(floatAt(*out, px, 0, 1), v) << count << " " << px;
            ASSERT_EQ(floatAt(*out, px, 0, 2), float(kk)) << count << " " << px;
            ASSERT_EQ(floatAt(*out, px, 0, 3), w) << count << " " << px;
        }
    }
}

} // namespace

namespace {

// A branch decided for all lanes at once must not be taken for a value that
// became lane-dependent in an earlier branch or through a dynamic index.
TEST(CPUPerPixel, LaneDependenceFlowsThroughBranchesAndIndexedStores) {
    // Before the outer branch t is the same in all lanes, and the assignment in its first arm
    // changes that. The inner test on t must still see 0 in the lanes of the other arm. Likewise,
    // the indexed store makes a[0] differ between lanes, although its initial value did not.
    auto k = compile(kernelText(R"(
    output pixel4 dst;
    void evaluatePixel()
    {
        float x = outCoord().x;
        float t = 0.0;
        if (x > 50.0)
            t = x;
        else {
            if (t > 10.0)
                t = 1.0;
            else
                t = 2.0;
        }
        float a[2];
        a[0] = 0.0;
        a[1] = 0.0;
        int i = int(x);
        a[i - (i / 2) * 2] = 5.0;
        if (a[0] > 1.0)
            a[1] = 7.0;
        dst = float4(t, a[0], a[1], 0.0);
    })"));
    KernelRun run;
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 130, 1);
    for (int px = 0; px < 130; ++px) {
        const float x = px + 0.5f;
        // Where x is at most 50, t is still 0 at the inner test, so the result is 2; the value 1
        // must never appear.
        EXPECT_EQ(floatAt(*out, px, 0, 0), x > 50.0f ? x : 2.0f) << px;
        EXPECT_EQ(floatAt(*out, px, 0, 1), px % 2 == 0 ? 5.0f : 0.0f) << px;
        // For even pixels the store hits a[0], which then passes the test and sets a[1] to 7. For
        // odd ones it hits a[1], a[0] stays 0, and the 5 remains.
        EXPECT_EQ(floatAt(*out, px, 0, 2), px % 2 == 0 ? 7.0f : 5.0f) << px;
    }
}

} // namespace

namespace {

TEST(CPURuntimes, ParametersTheHostDoesNotSetTakeTheKernelsDefault) {
    auto k = compile(kDefaultsKernel);
    KernelRun run;
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 3, 2);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(kDefaultsExpected[c], floatAt(*out, 2, 1, c)) << c;
    // a value the host sets wins
    KernelRun set;
    setParam(set.parameters, "f", 1.0f);
    out = runCPU(k, set, ImageCPU::PIXEL_FORMAT_RGBA32F, 3, 2);
    EXPECT_EQ(1.0f, floatAt(*out, 0, 0, 0));
    // Channel 3 depends on f too, so setting f moves it by 1.5 from its all-default value, while
    // whatever else it is built from keeps its defaults.
    EXPECT_EQ(kDefaultsExpected[3] - 0.5f + 2.0f, floatAt(*out, 0, 0, 3));
}

} // namespace

namespace {

using namespace RuntimeTest;

// A swizzled store of a one-argument constructor writes the same value to
// every named channel.
TEST(CPUPerPixel, SwizzleStoreOfASplatFillsEveryChannel) {
    // s.rgb is both read and written in one statement, so the dot product has to be finished
    // before the first channel is stored; otherwise later channels would be computed from a
    // changed red. Alpha is not named and must come through unchanged.
    auto k = compile(header("Splat") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 s = sampleNearest(src, outCoord());
        float3 l = float3(0.25, 0.5, 0.25);
        s.rgb = float3(dot(s.rgb, l));
        dst = s;
    }
})");
    KernelRun run;
    auto src = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 19, 3, [](int x, int y, int c) { return noise(x, y, c, 7); });
    run.inputs.push_back({"src", src});
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 19, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 19; ++x) {
            const float d = floatAt(*src, x, y, 0) * 0.25f + floatAt(*src, x, y, 1) * 0.5f + floatAt(*src, x, y, 2) * 0.25f;
            // A small tolerance is allowed because the order in which the three products are added
            // may differ; alpha is a plain copy and is compared exactly.
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(floatAt(*out, x, y, c), d, 1e-6f) << x << "," << y << " channel " << c;
            ASSERT_EQ(floatAt(*out, x, y, 3), floatAt(*src, x, y, 3));
        }
}

// dot with a scalar first argument and a vector second is their product.
TEST(CPUPerPixel, DotOfAScalarAndAVectorIsTheirProduct) {
    // The result keeps the vector's width: g times (1, 2, 3) in the first three channels, and 2 *
    // (0.25, 0.5) = (0.5, 1) for c, whose components add up to the 1.5 expected in alpha.
    auto k = compile(header("ScalarDot") + R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float g = sampleNearest(src, outCoord()).r;
        float3 v = dot(g, float3(1.0, 2.0, 3.0));
        float2 c = dot(2.0, float2(0.25, 0.5));
        dst = float4(v, c.x + c.y);
    }
})");
    KernelRun run;
    auto src = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 7, 2, [](int x, int y, int c) { return noise(x, y, c, 3); });
    run.inputs.push_back({"src", src});
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 7, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) {
            const float g = floatAt(*src, x, y, 0);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(floatAt(*out, x, y, c), g * float(c + 1)) << x << "," << y << " channel " << c;
            ASSERT_EQ(floatAt(*out, x, y, 3), 1.5f);
        }
}

// A declaration initialised by a splat of a computed value: every component
// gets it, and the next statement's temporaries cannot overwrite any.
TEST(CPUPerPixel, DeclarationFromASplatFillsEveryComponent) {
    // The declaration of p directly follows that of size, so a component of size left in a
    // temporary register would be overwritten by the floor of a coordinate.
    auto k = compile(header("DeclaredSplat") + R"({
    input image4 src;
    output pixel4 dst;
    parameter int n;
    void evaluatePixel()
    {
        float2 size = float2(float(n));
        float2 p = floor(outCoord());
        dst = float4(p, size);
    }
})");
    KernelRun run;
    // 257 is far from any coordinate in this test, where p stays within -3 to 5 and 1 to 2, so an
    // overwritten component cannot pass unnoticed.
    setParam(run.parameters, "n", 257);
    auto src = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 9, 2, [](int, int, int) { return 0.5f; });
    // The kernel never samples src, but it declares it, and a run without an image for a declared
    // input is refused.
    run.inputs.push_back({"src", src});
    auto out = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 9, 2, -3, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) {
            // The output offset is (-3, 1), so the first pixel's centre is (-2.5, 1.5) and floor
            // gives (-3, 1). Truncating would give -2, so the negative columns also check floor
            // itself.
            ASSERT_EQ(floatAt(*out, x, y, 0), float(x - 3)) << x << "," << y;
            ASSERT_EQ(floatAt(*out, x, y, 1), float(y + 1)) << x << "," << y;
            ASSERT_EQ(floatAt(*out, x, y, 2), 257.0f) << x << "," << y;
            ASSERT_EQ(floatAt(*out, x, y, 3), 257.0f) << x << "," << y;
        }
}

} // namespace
