// The GLSL runtime looks its uniforms up once per linked program: later
// draws set them through the kept locations, with the values of the draw.
#include "Corpus.h"
#include "GPUTestSupport.h"

using namespace RuntimeTest;

namespace {

const char* kUniformKernel = R"({
    input image4 src;
    output pixel4 dst;
    parameter float gain;
    parameter int3 offsets;
    parameter bool2 flags;
    parameter float3x3 mix;
    parameter float curve[3];
    parameter float unused;
    void evaluatePixel()
    {
        float4 s = sampleNearest(src, outCoord());
        dst = s * gain + float4(float(offsets.x - offsets.y + 2 * offsets.z) / 8.0, mix[1][0] - mix[0][2],
                                curve[2] - curve[0], flags.y ? 0.75 : (flags.x ? 0.25 : 0.0));
    }
})";

void setValues(Dravel::ParameterSet& s, float gain, int3 offsets, bool2 flags, float3x3 mix, std::vector<float> curve) {
    setParam(s, "gain", gain);
    setParam(s, "offsets", offsets);
    setParam(s, "flags", flags);
    setParam(s, "mix", mix);
    setParam(s, "curve", curve);
}

TEST_F(GPU, UniformsAreLookedUpOncePerLinkedProgram) {
    auto k = compile(header("Uniforms") + kUniformKernel);
    ASSERT_TRUE(k->isValid());
    KernelRun run;
    auto img = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 9, 7, [](int x, int y, int c) { return noise(x, y, c, 3); });
    run.inputs.push_back({"src", img});
    boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
    set->setInput("src", upload(*img));
    boost::shared_ptr<ImageGPU> out(
        new ImageGPU(int2(0, 0), size2(9u, 7u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f)));
    set->setOutput("dst", out);

    GLSLPerPixelFunctionsBackEndCompiler glsl(k);
    GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
    ASSERT_TRUE(rt.willRunInHardware()) << rt.lastError();
    EXPECT_EQ(rt.uniformLookups(), 0u);

    // each draw with other values of every kind: the kept locations must
    // still set the uniform each value belongs to
    const float3x3 m1 = {1, 2, 3, 4, 5, 6, 7, 8, 9}, m2 = {-1, 0.5f, 0, 3, 0, -2, 0, 0, 1};
    struct Draw {
        float gain;
        int3 offsets;
        bool2 flags;
        float3x3 mix;
        std::vector<float> curve;
    } draws[] = {
        {1.0f, int3(1, 2, 3), bool2(true, false), m1, {0.5f, 1.0f, 2.0f}},
        {0.25f, int3(-4, 7, 0), bool2(false, true), m2, {3.0f, -1.0f, 0.0f}},
        {2.0f, int3(0, 0, -9), bool2(false, false), m1, {0.0f, 0.0f, 1.5f}},
    };
    std::size_t firstLookups = 0;
    for (int restart = 0; restart < 2; ++restart) {
        if (restart) {
            // a new shader manager links the program again: the old
            // locations belong to a program that is gone
            ShaderManagerOGL::Destroy();
            ShaderManagerOGL::Create();
        }
        for (const Draw& d : draws) {
            SCOPED_TRACE(d.gain);
            setValues(run.parameters, d.gain, d.offsets, d.flags, d.mix, d.curve);
            rt.run(run.parameters, run.dependents, set);
            ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            if (firstLookups == 0)
                firstLookups = rt.uniformLookups();
            // the output's two, six for the input, one per kernel parameter
            EXPECT_EQ(firstLookups, 2u + 6u + 6u);
            EXPECT_EQ(rt.uniformLookups(), firstLookups * (restart + 1));

            auto cpu = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 9, 7);
            const std::vector<float> gpu = readBack(*out);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(floatAt(*cpu, x, y, c), gpu[(std::size_t(y) * 9 + x) * 4 + c], 1e-5f)
                            << x << "," << y << " channel " << c;
        }
    }
}

} // namespace
