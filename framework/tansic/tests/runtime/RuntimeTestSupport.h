// Helpers of the runtime tests: compile a kernel text, make images, run the
// CPU runtimes.
#pragma once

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
#include "pellor/ImageCPU.h"
#include "tansic/Kernel.h"
#include "tansic/runtime/CPURuntime.h"

namespace RuntimeTest {

using namespace QEL;
using namespace QEL::Tansic;

// Turns kernel text into checked pixels: compile builds a kernel, makeImage fills input images,
// runCPU evaluates the dependents and then the pixels, and floatAt reads the result back. A
// KernelRun carries the inputs and parameters into runCPU and keeps the dependents it computes.
// Failed compilations are reported through EXPECT, which does not end the test, so compile still
// returns the invalid kernel and a caller that needs a valid one must check it. treeKernels
// gathers kernels from disk instead and leaves out invalid ones without a failure.
inline boost::shared_ptr<Kernel> compile(const std::string& text, const Definitions& defs = Definitions(),
                                         boost::shared_ptr<const FunctionLibrary> lib = {}) {
    KernelFrontEndCompiler fe(text, lib, defs);
    boost::shared_ptr<Kernel> k = fe.kernel();
    std::ostringstream os;
    os << k->errorsAndWarnings();
    EXPECT_TRUE(k->isValid()) << os.str() << "\n"
                              << text;
    return k;
}

// An image whose channel values come from f(x, y, channel) in [0, 1] or any float.
inline boost::shared_ptr<ImageCPU> makeImage(ImageCPU::tePixelFormat format, unsigned w, unsigned h,
                                             const std::function<float(int, int, int)>& f, int offX = 0,
                                             int offY = 0, float2 pixelSize = float2(1.0f, 1.0f)) {
    boost::shared_ptr<ImageCPU> img(new ImageCPU(format, w, h, pixelSize, offX, offY, 0, 0));
    const unsigned n = ImageCPU::ChannelCount(format);
    const unsigned bpp = ImageCPU::PixelSize(format);
    unsigned char* base = static_cast<unsigned char*>(img->pixels());
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Rows are stepped by rowBytes() and not by w * bpp, so padding at the end of a row is
            // skipped.
            unsigned char* p = base + y * img->rowBytes() + x * bpp;
            for (unsigned c = 0; c < n; ++c) {
                const float v = f(int(x), int(y), int(c));
                // Bytes per channel choose the encoding: a pixel of 8 bytes with 4 channels gives
                // 2, which is either half or 16-bit integer, so that case must also look at the
                // format.
                switch (bpp / n) {
                case 1:
                    // Clamping comes before the cast, since converting an out-of-range float to an
                    // integer type is undefined. Adding 0.5 rounds to nearest: 0.5 becomes 127.5,
                    // then 128.
                    p[c] = static_cast<unsigned char>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f);
                    break;
                case 2:
                    if (format == ImageCPU::PIXEL_FORMAT_RGB16F || format == ImageCPU::PIXEL_FORMAT_RGBA16F) {
                        half hv(v);
                        std::memcpy(p + 2 * c, &hv, 2);
                    } else {
                        unsigned short s = static_cast<unsigned short>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 65535.0f + 0.5f);
                        std::memcpy(p + 2 * c, &s, 2);
                    }
                    break;
                default:
                    // Floats are stored unclamped, so negative values, values above 1 and NaN
                    // reach the kernel unchanged.
                    std::memcpy(p + 4 * c, &v, 4);
                    break;
                }
            }
        }
    return img;
}

// Decodes one channel by the same bytes-per-channel rule as makeImage. Integer formats come back
// rounded, so 0.5 stored in 8 bits reads as 128 / 255, about 0.502. x and y count from the first
// pixel of the buffer, whatever the image's offset, and are not range checked.
inline float floatAt(const ImageCPU& img, int x, int y, int c) {
    const unsigned n = ImageCPU::ChannelCount(img.pixelFormat());
    const unsigned bpp = ImageCPU::PixelSize(img.pixelFormat());
    const unsigned char* p = static_cast<const unsigned char*>(img.pixels()) + y * img.rowBytes() + x * bpp;
    switch (bpp / n) {
    case 1:
        return p[c] / 255.0f;
    case 2: {
        unsigned short s;
        std::memcpy(&s, p + 2 * c, 2);
        if (img.pixelFormat() == ImageCPU::PIXEL_FORMAT_RGB16F || img.pixelFormat() == ImageCPU::PIXEL_FORMAT_RGBA16F) {
            half h;
            std::memcpy(&h, p + 2 * c, 2);
            return float(h);
        }
        return s / 65535.0f;
    }
    default: {
        float f;
        std::memcpy(&f, p + 4 * c, 4);
        return f;
    }
    }
}

template <class T>
void setParam(Dravel::ParameterSet& set, const std::string& name, const T& v) {
    // The cast yields null both when the name is absent and when it holds another type; either way
    // a new parameter is inserted. Otherwise the existing object is updated in place.
    if (auto p = boost::dynamic_pointer_cast<Dravel::Parameter<T>>(set.getParameter(name))) {
        p->setValue(v);
        return;
    }
    set.insert(Dravel::Parameter<T>::create(v, name));
}

// Inputs are paired with the kernel's input names. runCPU passes sizes on as the caller left it
// and does not derive it from the inputs.
struct KernelRun {
    std::vector<std::pair<std::string, boost::shared_ptr<ImageCPU>>> inputs;
    Dravel::ParameterSet parameters;
    Dravel::ParameterSet dependents;
    InputOutputImagePixelSizeSet sizes;
};

// Evaluates the dependents (when the kernel has them), then the pixels of a
// w x h output at the given offset, in `slices` row slices run one after another.
inline boost::shared_ptr<ImageCPU> runCPU(const boost::shared_ptr<Kernel>& k, KernelRun& run, ImageCPU::tePixelFormat format,
                                          unsigned w, unsigned h, int offX = 0, int offY = 0,
                                          float2 pixelSize = float2(1.0f, 1.0f)) {
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    // Must precede the pixel run, which reads run.dependents.
    CPUPerFrameRuntime(pf.perFrameCompiledFunctions()).evaluateDependents(run.parameters, run.dependents, run.sizes);
    CPUPixelFormatMap in, out;
    for (auto& i : run.inputs)
        in[i.first] = ImageCPU::PIXEL_FORMAT_LUMINANCE8;
    // Only the first output is bound; at() throws if the kernel declares none.
    const std::string outName = k->program().outputs.at(0)->name();
    out[outName] = ImageCPU::PIXEL_FORMAT_LUMINANCE8;
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, in, out);
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    for (auto& i : run.inputs)
        set->setInput(i.first, i.second);
    boost::shared_ptr<ImageCPU> img(new ImageCPU(format, w, h, pixelSize, offX, offY, 0, 0));
    // Zeroed so that pixels the run leaves unwritten have a known value.
    std::memset(img->pixels(), 0, img->byteCount());
    set->setOutput(outName, img);
    // The rectangle starts at 0, 0 even when the output has an offset; the offset is carried by
    // the image itself.
    CPUPerPixelRuntime(pp.perPixelCompiledFunctions()).run(run.parameters, run.dependents, set, IntegerRect(0, 0, w, h));
    return img;
}

} // namespace RuntimeTest

namespace RuntimeTest {

inline boost::shared_ptr<Kernel> compileWithLibrary(const std::string& text, const std::string& library) {
    // Stays null for an empty library text, which compiles the kernel without a library.
    boost::shared_ptr<const FunctionLibrary> lib;
    if (!library.empty()) {
        LibraryFrontEndCompiler lc(library, Definitions());
        lib = lc.functionLibrary();
        std::ostringstream os;
        os << lib->errorsAndWarnings();
        EXPECT_TRUE(lib->isValid()) << os.str();
    }
    return compile(text, Definitions(), lib);
}

// Deterministic values in [0, 1) for test images.
inline float noise(int x, int y, int c, int seed) {
    // Unsigned arithmetic wraps, so large products and negative coordinates are well defined and
    // give the same value on each run.
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u ^ unsigned(seed) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The low 16 bits fit a float exactly, so the largest result is 65535 / 65536 and 1.0 is never
    // reached.
    return float(h & 0xffff) / 65536.0f;
}

} // namespace RuntimeTest

#include <filesystem>
#include <fstream>

namespace RuntimeTest {

// Every valid kernel text kept in the tansic tree (test data, fuzz seeds),
// compiled with the libraries kept beside them.
inline std::vector<std::pair<std::string, boost::shared_ptr<Kernel>>> treeKernels() {
    namespace fs = std::filesystem;
    // Texts are collected first and compiled after the walk, because directory order is
    // unspecified and a kernel may turn up before the library it imports.
    std::vector<std::string> kernels, libraries;
    for (const char* dir : {TANSIC_SOURCE_DIR "/tests/data", TANSIC_SOURCE_DIR "/fuzz/corpus"}) {
        // A missing directory is skipped, so the result can be empty; a test that loops over it
        // would then check nothing.
        if (!fs::exists(dir))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            const std::string ext = e.path().extension().string();
            std::ifstream in(e.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (ext == ".vnk")
                kernels.push_back(text);
            else if (ext == ".vnklib")
                libraries.push_back(text);
        }
    }
    LibraryFrontEndCompiler lc(libraries, Definitions());
    std::vector<std::pair<std::string, boost::shared_ptr<Kernel>>> out;
    for (const std::string& text : kernels) {
        KernelFrontEndCompiler fe(text, lc.functionLibrary(), Definitions());
        // The name comes from the kernel and not from its file, so two files may yield entries
        // with equal names; both are kept.
        if (fe.kernel()->isValid())
            out.push_back({fe.kernel()->name(), fe.kernel()});
    }
    return out;
}

} // namespace RuntimeTest
