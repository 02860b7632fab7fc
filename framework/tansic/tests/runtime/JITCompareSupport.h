// Helpers of the tests that hold the machine code to the interpreter's
// bytes: a kernel with parameters dx and dy run on a noise image "src" into
// "dst", and the pixels where two outputs differ.
#pragma once

#include <cstring>

#include "RuntimeTestSupport.h"

namespace RuntimeTest {

struct Source {
    unsigned w, h;
    int offX, offY;
    float2 pixelSize;
};

inline boost::shared_ptr<ImageCPU> renderShifted(const boost::shared_ptr<const CPUPerPixelCompiledFunctions>& fns,
                                                 ImageCPU::tePixelFormat in, ImageCPU::tePixelFormat out,
                                                 const Source& s, float dx, float dy, bool interpreted) {
    Dravel::ParameterSet params;
    setParam(params, "dx", dx);
    setParam(params, "dy", dy);
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    set->setInput("src", makeImage(
                             in, s.w, s.h, [](int x, int y, int c) { return noise(x, y, c, 5) * 1.5f - 0.25f; }, s.offX,
                             s.offY, s.pixelSize));
    boost::shared_ptr<ImageCPU> img(new ImageCPU(out, 61, 13, float2(1.0f, 1.0f), -5, -3, 0, 0));
    std::memset(img->pixels(), 0, img->byteCount());
    set->setOutput("dst", img);
    CPUPerPixelRuntime rt(fns);
    rt.setInterpreted(interpreted);
    // rows split at an odd column, so runs start off the vector's alignment
    rt.run(params, Dravel::ParameterSet(), set, IntegerRect(0, 0, 7, 13));
    rt.run(params, Dravel::ParameterSet(), set, IntegerRect(7, 0, 54, 13));
    return img;
}

// Pixels whose bytes differ; the first three are reported as failures.
inline int differingPixels(const ImageCPU& jit, const ImageCPU& ref) {
    int bad = 0;
    for (unsigned y = 0; y < jit.height(); ++y)
        for (unsigned x = 0; x < jit.width(); ++x) {
            const std::size_t at = y * jit.rowBytes() + x * jit.bytesPerPixel();
            if (std::memcmp(static_cast<const unsigned char*>(jit.pixels()) + at,
                            static_cast<const unsigned char*>(ref.pixels()) + at, jit.bytesPerPixel()) != 0 &&
                bad++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << floatAt(jit, int(x), int(y), 0)
                              << " machine code, " << floatAt(ref, int(x), int(y), 0) << " interpreter";
        }
    return bad;
}

} // namespace RuntimeTest
