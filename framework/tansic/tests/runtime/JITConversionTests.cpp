// Float to int conversion in machine code: truncation toward zero, NaN to 0,
// values beyond int saturate, exactly as the interpreter converts, at every
// lane of a vector and at the edges of the range.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "RuntimeTestSupport.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;

namespace {

typedef ImageCPU I;

// The int goes out exactly as two floats: its quotient and remainder by 65536.
const char* kToInt = R"(<languageVersion : 1.0;>
kernel ToInt < namespace : "Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        int i = int(sampleNearest(src, outCoord()).r);
        int hi = i / 65536;
        dst = float4(float(hi), float(i - hi * 65536), 0.0, 1.0);
    }
})";

struct Case {
    float in;
    std::int64_t out;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
const std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

const Case kCases[] = {
    {0.0f, 0},
    {-0.0f, 0},
    {2.7f, 2},
    {-2.7f, -2},
    {0.999f, 0},
    {-0.999f, 0},
    {1e-40f, 0},
    {65536.5f, 65536},
    {-65537.0f, -65537},
    {2147483520.0f, 2147483520},   // the largest float below 2^31
    {-2147483520.0f, -2147483520},
    {2147483648.0f, kMax},         // 2^31 saturates
    {-2147483648.0f, kMin},        // -2^31 is the int's least value
    {-2147483904.0f, kMin},        // the next float below
    {3e38f, kMax},
    {-3e38f, kMin},
    {kInf, kMax},
    {-kInf, kMin},
    {kNaN, 0},
    {-kNaN, 0},
};

boost::shared_ptr<ImageCPU> convert(const boost::shared_ptr<const CPUPerPixelCompiledFunctions>& fns, unsigned w,
                                    bool interpreted) {
    const unsigned n = sizeof(kCases) / sizeof(kCases[0]);
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    // each value at several columns, so that it lands in every lane
    set->setInput("src", makeImage(I::PIXEL_FORMAT_RGBA32F, w, 1,
                                   [&](int x, int, int c) { return c == 0 ? kCases[unsigned(x) % n].in : 0.0f; }));
    boost::shared_ptr<ImageCPU> out(new ImageCPU(I::PIXEL_FORMAT_RGBA32F, w, 1, float2(1.0f, 1.0f), 0, 0, 0, 0));
    std::memset(out->pixels(), 0, out->byteCount());
    set->setOutput("dst", out);
    CPUPerPixelRuntime rt(fns);
    rt.setInterpreted(interpreted);
    rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), set, IntegerRect(0, 0, w, 1));
    return out;
}

TEST(JITConversion, FloatToIntTruncatesAndSaturatesLikeTheInterpreter) {
    auto k = compile(kToInt);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    auto fns = pp.perPixelCompiledFunctions();
    const unsigned n = sizeof(kCases) / sizeof(kCases[0]);
    // a width coprime with the case count: every case meets every lane
    const unsigned w = n * unsigned(JIT::PixelKernelCache::lanes()) + 1;
    for (const bool interpreted : {true, false}) {
        SCOPED_TRACE(interpreted ? "interpreter" : "machine code");
        const auto out = convert(fns, w, interpreted);
        if (!interpreted) {
            ASSERT_NE(fns->machineCode().function({I::PIXEL_FORMAT_RGBA32F}, I::PIXEL_FORMAT_RGBA32F), nullptr)
                << fns->machineCode().lastError();
        }
        for (unsigned x = 0; x < w; ++x) {
            const Case& c = kCases[x % n];
            const float hi = floatAt(*out, int(x), 0, 0);
            const float lo = floatAt(*out, int(x), 0, 1);
            ASSERT_TRUE(std::isfinite(hi) && std::isfinite(lo)) << "column " << x;
            EXPECT_EQ(std::int64_t(hi) * 65536 + std::int64_t(lo), c.out) << "int(" << c.in << ") at column " << x;
        }
    }
}

} // namespace
