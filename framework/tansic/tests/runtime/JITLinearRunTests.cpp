// Linear sampling in machine code reads the four pixels of a run with
// contiguous loads when every lane's corners sit inside the image, and
// gathers them otherwise: both give the interpreter's bytes at pixel centres,
// half-pixel and negative shifts, the image's edges and domain, widths that
// are not a multiple of the vector and pixel sizes other than one.
#include "JITCompareSupport.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;

namespace {

typedef ImageCPU I;

const char* kShiftedLinear = R"(<languageVersion : 1.0;>
kernel ShiftedLinear < namespace : "Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float dx;
    parameter float dy;
    void evaluatePixel()
    {
        dst = sampleLinear(src, outCoord() + float2(dx, dy));
    }
})";

TEST(JITLinearRun, LinearSamplingGivesTheInterpretersBytes) {
    const struct {
        I::tePixelFormat in, out;
    } formats[] = {
        {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA32F}, {I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA8},
        {I::PIXEL_FORMAT_BGR8, I::PIXEL_FORMAT_RGBA32F},    {I::PIXEL_FORMAT_RGB16, I::PIXEL_FORMAT_RGBA16},
        {I::PIXEL_FORMAT_LUMINANCE8, I::PIXEL_FORMAT_RGBA32F}, {I::PIXEL_FORMAT_RGBA16F, I::PIXEL_FORMAT_RGBA16F},
        {I::PIXEL_FORMAT_LUMINANCE_ALPHA8, I::PIXEL_FORMAT_RGBA32F}, {I::PIXEL_FORMAT_RGB32F, I::PIXEL_FORMAT_RGB32F},
    };
    // widths below, at and just over a vector of lanes, and a long odd one
    const int lanes = JIT::PixelKernelCache::lanes();
    const Source sources[] = {
        {1, 1, 0, 0, float2(1.0f, 1.0f)},
        {unsigned(lanes), 2, 0, 0, float2(1.0f, 1.0f)},
        {unsigned(lanes) + 1, 3, -2, 1, float2(1.0f, 1.0f)},
        {45, 11, -3, 2, float2(1.0f, 1.0f)},
        {33, 9, 4, -1, float2(1.25f, 0.75f)},
    };
    const float shifts[][2] = {{0.0f, 0.0f},  {1.0f, 0.0f},   {-1.0f, 0.0f}, {0.0f, -1.0f}, {0.5f, 0.0f},
                               {0.0f, 0.5f},  {-0.5f, -0.5f}, {-3.0f, 2.0f}, {0.25f, -0.75f}, {17.0f, 0.0f},
                               {-40.0f, 0.0f}, {0.0f, 12.0f},  {2.5f, -1.5f}};
    auto k = compile(kShiftedLinear);
    for (const auto& f : formats) {
        CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
        auto fns = pp.perPixelCompiledFunctions();
        for (const Source& s : sources)
            for (const auto& d : shifts) {
                SCOPED_TRACE("formats " + std::to_string(f.in) + " -> " + std::to_string(f.out) + ", source " +
                             std::to_string(s.w) + "x" + std::to_string(s.h) + " at " + std::to_string(s.offX) + "," +
                             std::to_string(s.offY) + ", shift " + std::to_string(d[0]) + "," + std::to_string(d[1]));
                auto jit = renderShifted(fns, f.in, f.out, s, d[0], d[1], false);
                auto ref = renderShifted(fns, f.in, f.out, s, d[0], d[1], true);
                ASSERT_EQ(differingPixels(*jit, *ref), 0);
            }
        EXPECT_EQ(fns->machineCode().lastError(), "");
        EXPECT_EQ(fns->machineCode().compilations(), 1);
    }
}

} // namespace
