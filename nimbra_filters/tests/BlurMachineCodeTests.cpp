// The built-in blur kernels in machine code give the block interpreter's
// bytes: at the blur bench's sigmas, in both directions, over pixel formats
// whose runs load differently, on an image whose taps run past every border
// (transparent black) and whose rows are split at columns off the vector.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "dravel/parameters/ParameterSet.h"
#include "nimbra_filters/EmbeddedKernels.h"
#include "pellor/ImageCPU.h"
#include "qel_core/Half.h"
#include "tansic/Kernel.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/runtime/CPURuntime.h"

using namespace QEL;
using namespace QEL::Tansic;

namespace {

typedef ImageCPU I;
namespace Embedded = QEL::NimbraFilters::Embedded;

// T is deduced from the argument, so the literal's type decides the parameter's type: 9.0f makes a
// float parameter, 1 an int and a bool variable a bool.
template <class T>
void setParam(Dravel::ParameterSet& set, const std::string& name, const T& v) {
    set.insert(Dravel::Parameter<T>::create(v, name));
}

// SingleBlur's radius for a sigma (0.5412 sqrt(r) + 0.3040 r = sigma)
float radiusForSigma(double sigma) {
    const double a = 0.30401179571822373, b = 0.5412309984495576;
    // With t = sqrt(r) the relation is the quadratic a*t*t + b*t = sigma, and this is its positive
    // root. Sigma 2 gives t = 1.825 and a radius of about 3.33.
    const double t = (-b + std::sqrt(b * b + 4.0 * a * sigma)) / (2.0 * a);
    return float(t * t);
}

float value(int x, int y, int c) {
    // The hash depends on the coordinates alone, so separate renders get identical sources.
    // Unsigned arithmetic makes the overflow wrap in a defined way, also for negative coordinates.
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The low 16 bits give a value in [0, 1), stretched to [-0.1, 1.1) so that float sources also
    // hold values below 0 and above 1.
    return float(h & 0xffff) / 65536.0f * 1.2f - 0.1f;
}

boost::shared_ptr<ImageCPU> source(I::tePixelFormat format, unsigned w, unsigned h, int offX, int offY) {
    boost::shared_ptr<ImageCPU> img(new ImageCPU(format, w, h, float2(1.0f, 1.0f), offX, offY, 0, 0));
    const unsigned n = ImageCPU::ChannelCount(format);
    const unsigned bpp = ImageCPU::PixelSize(format);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Rows are stepped by rowBytes rather than w * bpp, because a row may be longer than
            // its pixels.
            unsigned char* p = static_cast<unsigned char*>(img->pixels()) + y * img->rowBytes() + x * bpp;
            for (unsigned c = 0; c < n; ++c) {
                const float v = value(int(x), int(y), int(c));
                const float unit = std::fmin(std::fmax(v, 0.0f), 1.0f);
                // Bytes per channel choose the encoding. Integer formats store the clamped value,
                // rounded to nearest by the added 0.5; float and half formats store v unclamped.
                if (bpp / n == 1) {
                    p[c] = static_cast<unsigned char>(unit * 255.0f + 0.5f);
                } else if (bpp / n == 4) {
                    std::memcpy(p + 4 * c, &v, 4);
                } else if (format == I::PIXEL_FORMAT_RGBA16F || format == I::PIXEL_FORMAT_RGB16F) {
                    // Two-byte channels are ambiguous, so the half formats are named explicitly
                    // and other two-byte formats are written as 16-bit integers. A new half format
                    // has to be added to this condition.
                    const half hv(v);
                    std::memcpy(p + 2 * c, static_cast<const void*>(&hv), 2);
                } else {
                    const unsigned short s = static_cast<unsigned short>(unit * 65535.0f + 0.5f);
                    std::memcpy(p + 2 * c, &s, 2);
                }
            }
        }
    return img;
}

// The text is a borrowed pointer to a kernel source, and params fills a fresh parameter set for
// each render.
struct Case {
    std::string label;
    const char* text;
    std::function<void(Dravel::ParameterSet&)> params;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    // Sigma is the outer loop, so the first two cases are sigma 2 in directions 0 and 1. The
    // wide-row test picks them by index, so new cases belong after them.
    for (double sigma : {2.0, 8.0, 16.0})
        for (int direction : {0, 1}) {
            // Only the sigma 8 pair turns unpremultiplying on, which covers both settings without
            // doubling the number of cases.
            const bool unpremultiply = sigma == 8.0;
            out.push_back({"SingleBlur sigma " + std::to_string(sigma) + " direction " + std::to_string(direction),
                           Embedded::SingleBlur, [=](Dravel::ParameterSet& p) {
                               setParam(p, "radius", radiusForSigma(sigma));
                               setParam(p, "direction", direction);
                               setParam(p, "doUnpremultiply", unpremultiply);
                           }});
        }
    out.push_back({"SinglePassFastBlur", Embedded::SinglePassFastBlur, [](Dravel::ParameterSet& p) {
                       setParam(p, "radius", 9.0f);
                       setParam(p, "direction", 1);
                       setParam(p, "boundary", float4(0.0f, 0.0f, 300.0f, 300.0f));
                   }});
    out.push_back({"SingleBoxBlur", Embedded::SingleBoxBlur, [](Dravel::ParameterSet& p) {
                       setParam(p, "radius", 6.0f);
                       setParam(p, "iteration", 2);
                       setParam(p, "boundary", float4(0.0f, 0.0f, 300.0f, 300.0f));
                   }});
    // linear sampling between pixels
    out.push_back({"directionalBlur", Embedded::directionalBlur, [](Dravel::ParameterSet& p) {
                       setParam(p, "Direction", 30.0f);
                       setParam(p, "Blur_Length", 12.0f);
                   }});
    return out;
}

// The source and the output, which reaches past it on every side; the
// output's columns up to `end` go in two runs split at column `split`.
struct Geometry {
    unsigned srcW, srcH, outW, outH, split, end;
};
// With the offsets used in render, the output spans columns -3 to 137 and rows -5 to 69, while the
// source spans columns 2 to 132 and rows -1 to 65.
const Geometry kSmall{131, 67, 141, 75, 37, 141};

boost::shared_ptr<ImageCPU> render(const Case& c, I::tePixelFormat in, I::tePixelFormat out, bool interpreted,
                                   const Geometry& g = kSmall) {
    boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(c.text, {}, Definitions()).kernel();
    EXPECT_TRUE(k->isValid());
    // The order matters from here: params fills the parameters, the per-frame functions derive the
    // dependents from them, and the per-pixel runs read both sets.
    Dravel::ParameterSet params, dependents;
    InputOutputImagePixelSizeSet sizes;
    c.params(params);
    // The per-frame functions are interpreted in both modes, so the two renders share their
    // dependents and a difference can only come from the per-pixel code.
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    CPUPerFrameRuntime(pf.perFrameCompiledFunctions()).evaluateDependents(params, dependents, sizes);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    set->setInput(k->program().inputs.at(0)->name(), source(in, g.srcW, g.srcH, 2, -1));
    boost::shared_ptr<ImageCPU> img(new ImageCPU(out, g.outW, g.outH, float2(1.0f, 1.0f), -3, -5, 0, 0));
    // Zeroing gives the pixels no run writes a known value. Without it, the columns from end
    // onwards would compare uninitialised memory.
    std::memset(img->pixels(), 0, img->byteCount());
    set->setOutput(k->program().outputs.at(0)->name(), img);
    CPUPerPixelRuntime rt(pp.perPixelCompiledFunctions());
    // This switch is the only thing that differs between the two renders being compared.
    rt.setInterpreted(interpreted);
    // The run rectangles count from the output's first column and row, not from its offset of -3,
    // -5. In the small geometry the runs cover columns 0 to 36 and 37 to 140.
    rt.run(params, dependents, set, IntegerRect(0, 0, g.split, g.outH));
    rt.run(params, dependents, set, IntegerRect(int(g.split), 0, g.end - g.split, g.outH));
    if (!interpreted) {
        // Matching bytes would not reveal that generating the machine code had reported an error,
        // so its last error has to be empty as well.
        EXPECT_EQ(pp.perPixelCompiledFunctions()->machineCode().lastError(), "");
    }
    return img;
}

int differingPixels(const ImageCPU& jit, const ImageCPU& ref) {
    // This expectation does not stop the function, and the loops below take their extents from
    // jit, so both images need the same size and format.
    EXPECT_EQ(jit.byteCount(), ref.byteCount());
    int bad = 0;
    for (unsigned y = 0; y < jit.height(); ++y) {
        const unsigned char* a = static_cast<const unsigned char*>(jit.pixels()) + y * jit.rowBytes();
        const unsigned char* b = static_cast<const unsigned char*>(ref.pixels()) + y * ref.rowBytes();
        for (unsigned x = 0; x < jit.width(); ++x) {
            const unsigned bpp = jit.bytesPerPixel();
            // Pixels are compared as raw bytes, so 0.0 and -0.0 count as different. The counter
            // moves on each mismatch, but only the first three are printed.
            if (std::memcmp(a + x * bpp, b + x * bpp, bpp) != 0 && bad++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " differs";
        }
    }
    return bad;
}

TEST(BlurMachineCode, GivesTheInterpretersBytes) {
    const struct {
        I::tePixelFormat in, out;
    } formats[] = {
        {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA32F},
        {I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA8},
        {I::PIXEL_FORMAT_RGBA16F, I::PIXEL_FORMAT_RGBA16F},
        {I::PIXEL_FORMAT_BGR8, I::PIXEL_FORMAT_RGBA32F},
        {I::PIXEL_FORMAT_RGB32F, I::PIXEL_FORMAT_RGB32F},
        {I::PIXEL_FORMAT_LUMINANCE8, I::PIXEL_FORMAT_RGBA16},
    };
    for (const Case& c : cases())
        for (const auto& f : formats) {
            SCOPED_TRACE(c.label + ", formats " + std::to_string(f.in) + " -> " + std::to_string(f.out));
            // The interpreter's image is the reference, and both renders build their own source
            // from the same hash.
            EXPECT_EQ(differingPixels(*render(c, f.in, f.out, false), *render(c, f.in, f.out, true)), 0);
        }
}

// Rows wider than the strips the machine code goes in, a run starting off
// a strip's start and ending inside a strip, before the row's end (the
// columns after it stay as they were).
TEST(BlurMachineCode, WideRowsGiveTheInterpretersBytes) {
    // The second run covers columns 37 to 1136, and the last 64 columns stay at the zeros render
    // put there. A write past the end of the run would show up as a difference from the
    // interpreter's image.
    const Geometry wide{1190, 11, 1201, 15, 37, 1137};
    const std::vector<Case> all = cases();
    for (const Case& c : {all[0], all[1]})
        for (I::tePixelFormat f : {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA8}) {
            SCOPED_TRACE(c.label + ", format " + std::to_string(f));
            EXPECT_EQ(differingPixels(*render(c, f, f, false, wide), *render(c, f, f, true, wide)), 0);
        }
}

} // namespace
