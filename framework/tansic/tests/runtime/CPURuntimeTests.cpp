#include "RuntimeTestSupport.h"

using namespace RuntimeTest;

namespace {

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

TEST(CPUPerPixel, PremultiplyMatchesHandComputation)
{
    auto k = compile(kPremultiply);
    KernelRun run;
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
