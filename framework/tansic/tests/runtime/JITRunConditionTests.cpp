// Machine code compiled for a run's outcomes of the tests a program makes of
// its parameters (a mode picked by a parameter compiles its own arm): the
// tests are found where they are, each outcome's code gives the
// interpreter's bytes, a parameter that changes no outcome compiles nothing,
// and the code that makes the tests as it runs, or addresses pixels with
// 64-bit offsets, gives the same bytes.
#include "JITCompareSupport.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;

namespace {

// Kernels are assembled from text and compiled, then examined in three ways. Small programs, and
// the kernel with the modes, have their run conditions counted without running a pixel. The mode
// kernel is next rendered through the runtime under a list of settings, as machine code and
// interpreted, against one cache per pixel format whose compilation count carries over from one
// setting to the next. Last, functions are taken from a cache and called directly, so that
// variants of the code for the same parameters can be compared with each other.
typedef ImageCPU I;

// The body is pasted in after s has been sampled, so it can use s and has to assign dst itself.
// The declarations land at kernel level, where parameters and evaluateDependents belong.
std::string kernelText(const std::string& declarations, const std::string& body) {
    return R"(<languageVersion : 1.0;>
kernel Modes < namespace : "Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
)" + declarations + R"(
    void evaluatePixel()
    {
        float4 s = sampleNearest(src, outCoord());
)" + body + R"(
    }
})";
}

// mid turns negative once gain passes 1.0, while the body's own threshold on gain is 1.5. A gain
// of 0.8 gives mid 0.2 and meets neither test, 1.7 gives -0.7 and meets both, and 1.2 would meet
// only mid < 0.0, an outcome that none of the settings below has.
const std::string kModeDeclarations = R"(
    parameter int mode < minValue : 0; maxValue : 3; defaultValue : 0; >;
    parameter bool flip < defaultValue : false; >;
    parameter float gain < minValue : 0.0; maxValue : 2.0; defaultValue : 1.0; >;
    dependent float mid;
    void evaluateDependents()
    {
        mid = 1.0 - gain;
    }
)";

// Arms of a mode, a boolean, a threshold on a slider, a dependent, and a
// per-pixel branch; the linear read at scaled coordinates is gathered.
const std::string kModeBody = R"(
        float4 t = sampleLinear(src, outCoord() * 0.75 + float2(0.25, -1.5));
        float4 r = s;
        if (mode == 0) {
            r = s * gain;
        } else if (mode == 1) {
            r = float4(s.g, s.b, s.r, s.a) + t * 0.5;
        } else if (mode == 2 || mode == 3) {
            r = mix(s, t, 0.25) - float4(gain, gain, gain, 0.0);
            if (mode == 3)
                r = abs(r);
        }
        if (flip)
            r = r.abgr;
        if (gain > 1.5)
            r = clamp(r, 0.0, 1.0);
        if (mid < 0.0)
            r.a = r.a * 0.5;
        if (s.r > 0.5)
            r.r = t.r;
        dst = r;
)";

// The expected compilations are a running total, so each row depends on those before it:
// inserting, removing or moving one can change the numbers from there on.
struct Setting {
    int mode;
    bool flip;
    float gain;
    int compilations; // the cache's, after this setting ran
};

void setModes(Dravel::ParameterSet& p, const Setting& s) {
    setParam(p, "mode", s.mode);
    setParam(p, "flip", s.flip);
    setParam(p, "gain", s.gain);
}

// Machine code and interpreter share this whole path, including the per-frame step, which is
// interpreted in both cases. Two images of the same setting can therefore differ only through the
// pixel code.
boost::shared_ptr<ImageCPU> render(const boost::shared_ptr<Kernel>& k,
                                   const boost::shared_ptr<const CPUPerPixelCompiledFunctions>& fns, I::tePixelFormat format,
                                   const Setting& s, bool interpreted) {
    KernelRun run;
    setModes(run.parameters, s);
    // The dependents come first because the pixel code branches on mid, which it takes from
    // run.dependents.
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    CPUPerFrameRuntime(pf.perFrameCompiledFunctions()).evaluateDependents(run.parameters, run.dependents, run.sizes);
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    set->setInput("src", makeImage(format, 41, 17, [](int x, int y, int c) { return noise(x, y, c, 9) * 1.5f - 0.25f; },
                                   -3, 2));
    // The output is larger than the 41 by 17 source, so some of its pixels sample outside the
    // image.
    boost::shared_ptr<ImageCPU> img(new ImageCPU(format, 45, 19, float2(1.0f, 1.0f), -5, -1, 0, 0));
    // Whole pixels are compared byte by byte later, so a pixel that a run fails to write must hold
    // a known value and not leftover memory.
    std::memset(img->pixels(), 0, img->byteCount());
    set->setOutput("dst", img);
    CPUPerPixelRuntime rt(fns);
    rt.setInterpreted(interpreted);
    rt.run(run.parameters, run.dependents, set, IntegerRect(0, 0, 45, 19));
    return img;
}

// A test counts when its outcome is fixed for the whole run, which includes one parameter against
// another. A test on a pixel's value, or on a loop's counter even against a parameter, does not.
TEST(JITRunConditions, ParametersTestedAgainstConstantsAreFound) {
    const struct {
        const char* what;
        std::string declarations, body;
        std::size_t conditions;
    } cases[] = {
        {"no test", "parameter float gain;", "dst = s * gain;", 0},
        {"two arms of an int", "parameter int mode;",
         "dst = s; if (mode == 1) dst = s * 2.0; else if (mode == 2) dst = s * 3.0;", 2},
        {"a boolean", "parameter bool flip;", "dst = s; if (flip) dst = s.abgr;", 1},
        {"a slider's threshold", "parameter float gain;", "dst = s; if (gain > 0.5) dst = s * gain;", 1},
        {"two parameters", "parameter int a; parameter int b;", "dst = s; if (a < b) dst = s * 2.0;", 1},
        {"a pixel against a parameter", "parameter float gain;", "dst = s; if (s.r > gain) dst = s * 2.0;", 0},
        {"a loop's counter against a parameter", "parameter int count;",
         "float4 r = s; for (int i = 0; i < 8; ++i) { if (i >= count) break; r = r * 0.5; } dst = r;", 0},
        {"the mode kernel", kModeDeclarations, kModeBody, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPUPerPixelFunctionsBackEndCompiler pp(compile(kernelText(c.declarations, c.body)), CPU_TARGET_BLOCK_INTERPRETER,
                                               {}, {});
        // The mode kernel's 8 are five comparisons of mode (mode == 3 is written twice and counts
        // twice), flip, gain > 1.5 and mid < 0.0. Its s.r > 0.5 depends on the pixel and is left
        // out.
        EXPECT_EQ(JIT::runConditions(pp.perPixelCompiledFunctions()->code()).size(), c.conditions);
    }
}

TEST(JITRunConditions, CodeForEachOutcomeGivesTheInterpretersBytes) {
    const boost::shared_ptr<Kernel> k = compile(kernelText(kModeDeclarations, kModeBody));
    ASSERT_TRUE(k->isValid());
    // a slider that crosses no threshold compiles nothing; an outcome seen
    // before takes its code again
    const Setting settings[] = {
        {0, false, 0.8f, 1}, {0, false, 0.9f, 1}, {1, false, 0.9f, 2}, {2, false, 0.5f, 3}, {3, false, 0.5f, 4},
        {3, true, 0.5f, 5},  {0, false, 1.7f, 6}, {1, true, 1.9f, 7},  {0, false, 0.6f, 7}, {3, true, 0.4f, 7},
    };
    for (I::tePixelFormat format : {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA8}) {
        // A new compiler for each format brings a new cache, which is why the same expected
        // counts, starting from 1, hold for both formats.
        CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
        const auto fns = pp.perPixelCompiledFunctions();
        // The order matters. Gain 0.9 after 0.8 crosses neither threshold, so the count stays at
        // 1; gain 1.7 with mode 0 changes two outcomes at once yet adds a single compilation, the
        // sixth. The last two rows repeat the outcomes of the first and sixth rows, so the count
        // stays at 7.
        for (const Setting& s : settings) {
            SCOPED_TRACE("format " + std::to_string(format) + ", mode " + std::to_string(s.mode) + ", flip " +
                         std::to_string(s.flip) + ", gain " + std::to_string(s.gain));
            const auto jit = render(k, fns, format, s, false);
            const auto ref = render(k, fns, format, s, true);
            EXPECT_EQ(differingPixels(*jit, *ref), 0);
            // Read after both renders, so it also holds the interpreted run to adding no
            // compilation.
            EXPECT_EQ(fns->machineCode().compilations(), s.compilations);
            EXPECT_EQ(fns->machineCode().lastError(), "");
        }
    }
}

// The code a cache hands out for the image span given, and for the
// uniforms when `specialised`, run on a small image straight through the
// function.
std::vector<unsigned char> runDirectly(JIT::PixelKernelCache& cache, const ImageCPU& src, I::tePixelFormat outFormat,
                                       const std::uint32_t* uniforms, bool specialised, std::int64_t imageBytes) {
    // Without uniforms the cache is asked for code that makes the tests as it runs. imageBytes
    // only steers the choice of code and need not be the image's real size, so wide offsets can be
    // tried on a small image.
    JIT::PixelFunction f = cache.function({src.pixelFormat()}, outFormat, specialised ? uniforms : nullptr, imageBytes);
    EXPECT_NE(f, nullptr) << cache.lastError();
    ImageCPU out(outFormat, 37, 11, float2(1.0f, 1.0f), -4, 3, 0, 0);
    std::memset(out.pixels(), 0, out.byteCount());
    // The expectation above does not end the function, so a null f must not reach the call. The
    // failure is already recorded, even if two empty results then compare equal.
    if (!f)
        return {};
    JIT::Image image;
    image.pixels = static_cast<const unsigned char*>(src.pixels());
    image.rowBytes = static_cast<std::int64_t>(src.rowBytes());
    image.width = static_cast<std::int32_t>(src.width());
    image.height = static_cast<std::int32_t>(src.height());
    image.offsetX = src.offsetX();
    image.offsetY = src.offsetY();
    // The run holds a pointer to this flag, which stays 0 throughout the call, so no stop is
    // requested.
    const std::atomic<std::int32_t> never{0};
    JIT::Run run;
    // Set for both kinds of code: the general code has no outcomes built in and needs the values
    // to decide its tests.
    run.uniforms = uniforms;
    run.images = &image;
    run.output = static_cast<unsigned char*>(out.pixels());
    run.outputRowBytes = static_cast<std::int64_t>(out.rowBytes());
    run.outputOffsetX = out.offsetX();
    run.outputOffsetY = out.offsetY();
    run.stop = &never;
    // The ranges are columns 0 to 37 and rows 0 to 11, ends excluded, and must stay within the
    // size given to out.
    f(&run, 0, 37, 0, 11);
    const auto* p = static_cast<const unsigned char*>(out.pixels());
    return std::vector<unsigned char>(p, p + out.byteCount());
}

TEST(JITRunConditions, GeneralCodeAndWideOffsetsGiveTheSameBytes) {
    CPUPerPixelFunctionsBackEndCompiler pp(compile(kernelText(kModeDeclarations, kModeBody)),
                                           CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    const VM::Code& code = pp.perPixelCompiledFunctions()->code();
    for (I::tePixelFormat format : {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA16, I::PIXEL_FORMAT_RGB8}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const auto src = makeImage(format, 29, 13, [](int x, int y, int c) { return noise(x, y, c, 4); }, -2, 1);
        // Mode alone changes. With flip false, gain 1.0 and mid 0, the other parameter tests all
        // come out false, so the four passes cover the arms of mode.
        for (int mode = 0; mode < 4; ++mode) {
            // the parameters' defaults but the mode (no dependent: mid reads 0)
            std::vector<std::uint32_t> uniforms = code.uniformInit;
            for (const VM::Binding& b : code.bindings)
                if (b.name == "mode")
                    uniforms[b.uniform] = static_cast<std::uint32_t>(mode);
            // Made anew for each mode, so that the count checked at the end covers just the four
            // calls below.
            JIT::PixelKernelCache cache(code);
            const std::uint32_t* u = uniforms.data();
            // The narrow, specialised result is the reference for the other three.
            // kNarrowImageBytes itself is already on the wide side, so one byte less is the
            // largest span that still gets narrow offsets.
            const auto specialised = runDirectly(cache, *src, format, u, true, JIT::kNarrowImageBytes - 1);
            EXPECT_EQ(runDirectly(cache, *src, format, u, true, JIT::kNarrowImageBytes), specialised);
            EXPECT_EQ(runDirectly(cache, *src, format, u, false, JIT::kNarrowImageBytes - 1), specialised);
            EXPECT_EQ(runDirectly(cache, *src, format, u, false, JIT::kNarrowImageBytes), specialised);
            // Two choices of uniforms times two of span make four separate functions. A lower
            // count would mean that two of the calls shared code and the comparison proved
            // nothing.
            EXPECT_EQ(cache.compilations(), 4);
        }
    }
}

} // namespace
