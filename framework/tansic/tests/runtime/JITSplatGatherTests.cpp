// Reads of an indexed element whose index is the same in all lanes (a
// constant once a function is inlined, a loop's counter) are one load in the
// machine code instead of a gather: the elements read are the interpreter's,
// next to reads whose index differs by lane.
#include "JITCompareSupport.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;

namespace {

// One kernel mixes element reads whose index is the same in all lanes with reads whose index is
// computed from the pixel. The test sets its parameters, evaluates the dependent vector, renders
// the same noise image as machine code and then interpreted from one set of compiled functions,
// and compares the bytes for each of two pixel formats.
typedef ImageCPU I;

// pick is called with the constants 0, 1 and 2, and the loop indexes by its counter, upward in
// weights and downward in s. Only k differs by lane: the clamp keeps it within 0 to 2, so 2 - k is
// a valid index too. An s.a of 0.5 gives 1.5, hence k = 1.
const std::string kIndexed = R"(<languageVersion : 1.0;>
kernel Indexed < namespace : "Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float3 weights;
    parameter float bias;
    dependent float3 scaled;
    void evaluateDependents()
    {
        scaled = weights * bias + float3(0.5, -0.25, 2.0);
    }
    float pick(float4 s, int i)
    {
        return s[i] * weights[i] + scaled[i];
    }
    void evaluatePixel()
    {
        float4 s = sampleNearest(src, outCoord());
        float acc = 0.0;
        for (int i = 0; i < 3; ++i)
            acc += weights[i] * s[2 - i];
        int k = int(clamp(s.a * 3.0, 0.0, 2.0));
        dst = float4(pick(s, 0), pick(s, 1), pick(s, 2), acc + scaled[k] - weights[2 - k]);
    }
})";

TEST(JITSplatGathers, ElementsPickedAlikeInAllLanesAreTheInterpreters) {
    const boost::shared_ptr<Kernel> k = compile(kIndexed);
    ASSERT_TRUE(k->isValid());
    for (I::tePixelFormat format : {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA16}) {
        SCOPED_TRACE("format " + std::to_string(format));
        CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
        const auto fns = pp.perPixelCompiledFunctions();
        boost::shared_ptr<ImageCPU> out[2];
        for (const bool interpreted : {false, true}) {
            KernelRun run;
            // With this bias, scaled becomes 0.78125, -0.8125 and 3.21875. The elements differ
            // within each vector, so a load from the wrong index changes the result.
            setParam(run.parameters, "weights", float3(0.75f, -1.5f, 3.25f));
            setParam(run.parameters, "bias", 0.375f);
            CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
            CPUPerFrameRuntime(pf.perFrameCompiledFunctions())
                .evaluateDependents(run.parameters, run.dependents, run.sizes);
            boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
            set->setInput("src", makeImage(format, 35, 9, [](int x, int y, int c) { return noise(x, y, c, 2); }));
            // The flag serves as the index: out[0] is the machine code's image and out[1] the
            // interpreter's, the order differingPixels expects.
            out[interpreted].reset(new ImageCPU(format, 35, 9, float2(1.0f, 1.0f), 0, 0, 0, 0));
            std::memset(out[interpreted]->pixels(), 0, out[interpreted]->byteCount());
            set->setOutput("dst", out[interpreted]);
            CPUPerPixelRuntime rt(fns);
            rt.setInterpreted(interpreted);
            rt.run(run.parameters, run.dependents, set, IntegerRect(0, 0, 35, 9));
        }
        EXPECT_EQ(differingPixels(*out[0], *out[1]), 0);
        // Equal bytes alone would not show that machine code was built; one compilation and an
        // empty error do.
        EXPECT_EQ(fns->machineCode().compilations(), 1);
        EXPECT_EQ(fns->machineCode().lastError(), "");
    }
}

} // namespace
