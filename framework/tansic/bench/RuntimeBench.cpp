// The CPU per-pixel runtime against plain C++ loops (-O2) and against the
// GLSL back end on Mesa's llvmpipe, on a 2048 x 2048 RGBA float image, with
// one thread and with all threads. Prints the times and the ratios.
//
// llvmpipe reads LP_NUM_THREADS once per process, so its figures come from
// child runs of this program ("--llvmpipe <kernel>") with that variable set.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "pellor/ImageCPU.h"
#include "tansic/Kernel.h"
#include "tansic/runtime/CPURuntime.h"
#if __has_include("tansic/runtime/GLSLRuntime.h")
#include "pellor/ImageGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"
#include "tansic/runtime/GLSLRuntime.h"
#endif

using namespace QEL;
using namespace QEL::Tansic;

namespace {

constexpr unsigned W = 2048, H = 2048;

const std::string kHeader = "<languageVersion : 1.0;>\nkernel K < namespace : \"Bench\"; vendor : \"Morvane\"; version : 1; >\n";

const char* kPremultiply = R"({
    input image4 src;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 p = sampleNearest(src, outCoord());
        dst = float4(p.rgb * p.a, p.a);
    }
})";

// One-axis Gaussian as the built-in single blur: weights by recurrence, a
// loop up to the maximum support that breaks after the real one.
const char* kGaussian = R"({
    input image4 src;
    output pixel4 dst;
    parameter float radius;
    parameter int direction;
    dependent int support;
    dependent float2 att;
    dependent float4 blurDirection;
    const int MAX_SUPPORT = 49;
    void evaluateDependents()
    {
        float sigma = 0.5412309984495576 * sqrt(radius) + 0.30401179571822373 * radius;
        sigma = clamp(sigma, 0.01, 19.20755);
        att.x = exp(-0.5 / (sigma * sigma));
        support = int(ceil(2.5 * sigma));
        if (support < 2) support = 2;
        float3 g = float3(1.0, att.x, att.x * att.x);
        float t = 0.5;
        for (int k = 1; k <= support; ++k) {
            g.x *= g.y;
            g.y *= g.z;
            t += g.x;
        }
        att.y = 0.5 / t;
        blurDirection = direction == 0 ? float4(1.0, 0.0, -1.0, 0.0) : float4(0.0, 1.0, 0.0, -1.0);
    }
    void evaluatePixel()
    {
        float4 v = outCoord().xyxy;
        float3 g = float3(att.y, att.x, att.x * att.x);
        float4 acc = sampleNearest(src, v.xy) * g.x;
        for (int i = 1; i <= MAX_SUPPORT; ++i) {
            if (i > support)
                break;
            v += blurDirection;
            g.xy *= g.yz;
            acc += sampleNearest(src, v.xy) * g.x + sampleNearest(src, v.zw) * g.x;
        }
        dst = acc;
    }
})";

const char* kHSL = R"({
    input image4 src;
    output pixel4 dst;
    parameter float hueShift;
    parameter float saturation;
    float hueToRGB(float p, float q, float t)
    {
        if (t < 0.0) t += 1.0;
        if (t > 1.0) t -= 1.0;
        if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
        if (t < 0.5) return q;
        if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
        return p;
    }
    void evaluatePixel()
    {
        float4 c = sampleNearest(src, outCoord());
        float hi = max(max(c.r, c.g), c.b);
        float lo = min(min(c.r, c.g), c.b);
        float3 hsl = float3(0.0, 0.0, (hi + lo) * 0.5);
        if (hi != lo) {
            float d = hi - lo;
            hsl.y = hsl.z > 0.5 ? d / (2.0 - hi - lo) : d / (hi + lo);
            if (hi == c.r)
                hsl.x = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
            else if (hi == c.g)
                hsl.x = (c.b - c.r) / d + 2.0;
            else
                hsl.x = (c.r - c.g) / d + 4.0;
            hsl.x /= 6.0;
        }
        hsl.x = fract(hsl.x + hueShift);
        hsl.y = clamp(hsl.y * saturation, 0.0, 1.0);
        float3 rgb = float3(hsl.z);
        if (hsl.y != 0.0) {
            float q = hsl.z < 0.5 ? hsl.z * (1.0 + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
            float p = 2.0 * hsl.z - q;
            rgb = float3(hueToRGB(p, q, hsl.x + 1.0 / 3.0), hueToRGB(p, q, hsl.x), hueToRGB(p, q, hsl.x - 1.0 / 3.0));
        }
        dst = float4(rgb, c.a);
    }
})";

const char* kBlend = R"({
    input image4 a;
    input image4 b;
    input image4 m;
    output pixel4 dst;
    parameter float amount;
    void evaluatePixel()
    {
        float2 p = outCoord();
        float4 x = sampleNearest(a, p);
        float4 y = sampleNearest(b, p);
        float t = clamp(sampleNearest(m, p).r * amount, 0.0, 1.0);
        dst = x + (y - x) * t;
    }
})";

// ---------------------------------------------------------------- plain C++

struct Plain {
    const float* in[3];
    float* out;
};

inline const float* px(const float* img, long x, long y)
{
    static const float zero[4] = {0, 0, 0, 0};
    if (x < 0 || y < 0 || x >= long(W) || y >= long(H))
        return zero;
    return img + (std::size_t(y) * W + x) * 4;
}

void plainPremultiply(const Plain& p, unsigned y0, unsigned y1)
{
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const float* s = p.in[0] + (std::size_t(y) * W + x) * 4;
            float* d = p.out + (std::size_t(y) * W + x) * 4;
            d[0] = s[0] * s[3];
            d[1] = s[1] * s[3];
            d[2] = s[2] * s[3];
            d[3] = s[3];
        }
}

int gSupport;
float gAtt[2];

void gaussianSetUp(float radius)
{
    float sigma = 0.5412309984495576f * std::sqrt(radius) + 0.30401179571822373f * radius;
    sigma = std::min(std::max(sigma, 0.01f), 19.20755f);
    gAtt[0] = std::exp(-0.5f / (sigma * sigma));
    gSupport = std::max(2, int(std::ceil(2.5f * sigma)));
    float g[3] = {1.0f, gAtt[0], gAtt[0] * gAtt[0]};
    float t = 0.5f;
    for (int k = 1; k <= gSupport; ++k) {
        g[0] *= g[1];
        g[1] *= g[2];
        t += g[0];
    }
    gAtt[1] = 0.5f / t;
}

void plainGaussian(const Plain& p, unsigned y0, unsigned y1)
{
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = 0; x < W; ++x) {
            float g0 = gAtt[1], g1 = gAtt[0], g2 = gAtt[0] * gAtt[0];
            const float* c = px(p.in[0], x, y);
            float acc[4] = {c[0] * g0, c[1] * g0, c[2] * g0, c[3] * g0};
            for (int i = 1; i <= gSupport; ++i) {
                g0 *= g1;
                g1 *= g2;
                const float* a = px(p.in[0], long(x) + i, y);
                const float* b = px(p.in[0], long(x) - i, y);
                for (int k = 0; k < 4; ++k)
                    acc[k] += a[k] * g0 + b[k] * g0;
            }
            std::memcpy(p.out + (std::size_t(y) * W + x) * 4, acc, 16);
        }
}

inline float hueToRGB(float p, float q, float t)
{
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

void plainHSL(const Plain& p, unsigned y0, unsigned y1)
{
    const float hueShift = 0.2f, saturation = 1.3f;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const float* c = p.in[0] + (std::size_t(y) * W + x) * 4;
            const float hi = std::max(std::max(c[0], c[1]), c[2]);
            const float lo = std::min(std::min(c[0], c[1]), c[2]);
            float h = 0, s = 0, l = (hi + lo) * 0.5f;
            if (hi != lo) {
                const float d = hi - lo;
                s = l > 0.5f ? d / (2.0f - hi - lo) : d / (hi + lo);
                if (hi == c[0]) h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6.0f : 0.0f);
                else if (hi == c[1]) h = (c[2] - c[0]) / d + 2.0f;
                else h = (c[0] - c[1]) / d + 4.0f;
                h /= 6.0f;
            }
            h = h + hueShift - std::floor(h + hueShift);
            s = std::min(std::max(s * saturation, 0.0f), 1.0f);
            float* o = p.out + (std::size_t(y) * W + x) * 4;
            if (s == 0.0f) {
                o[0] = o[1] = o[2] = l;
            } else {
                const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
                const float pp = 2.0f * l - q;
                o[0] = hueToRGB(pp, q, h + 1.0f / 3.0f);
                o[1] = hueToRGB(pp, q, h);
                o[2] = hueToRGB(pp, q, h - 1.0f / 3.0f);
            }
            o[3] = c[3];
        }
}

void plainBlend(const Plain& p, unsigned y0, unsigned y1)
{
    const float amount = 0.8f;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const std::size_t i = (std::size_t(y) * W + x) * 4;
            const float t = std::min(std::max(p.in[2][i] * amount, 0.0f), 1.0f);
            for (int k = 0; k < 4; ++k)
                p.out[i + k] = p.in[0][i + k] + (p.in[1][i + k] - p.in[0][i + k]) * t;
        }
}

// ---------------------------------------------------------------- harness

struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> inputs;
    void (*plain)(const Plain&, unsigned, unsigned);
    std::function<void(Dravel::ParameterSet&)> params;
};

std::vector<Case> cases()
{
    return {
        {"premultiply", kPremultiply, {"src"}, plainPremultiply, {}},
        {"gaussian25", kGaussian, {"src"}, plainGaussian,
         [](Dravel::ParameterSet& s) {
             s.insert(Dravel::Parameter<float>::create(10.5f, "radius"));
             s.insert(Dravel::Parameter<int>::create(0, "direction"));
         }},
        {"rgb-hsl-rgb", kHSL, {"src"}, plainHSL,
         [](Dravel::ParameterSet& s) {
             s.insert(Dravel::Parameter<float>::create(0.2f, "hueShift"));
             s.insert(Dravel::Parameter<float>::create(1.3f, "saturation"));
         }},
        {"blend3", kBlend, {"a", "b", "m"}, plainBlend,
         [](Dravel::ParameterSet& s) { s.insert(Dravel::Parameter<float>::create(0.8f, "amount")); }},
    };
}

boost::shared_ptr<ImageCPU> makeInput(int seed)
{
    boost::shared_ptr<ImageCPU> img(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, W, H, float2(1.0f, 1.0f), 0, 0, 0, 0));
    float* p = static_cast<float*>(img->pixels());
    unsigned s = 12345u + seed;
    for (std::size_t i = 0; i < std::size_t(W) * H * 4; ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = float(s >> 8) / float(1 << 24);
    }
    return img;
}

// The fastest of `reps` runs: the machine may be shared, and interference
// only ever adds time.
template <class F>
double fastest(F&& f, int reps)
{
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    return *std::min_element(t.begin(), t.end());
}

void runSlices(unsigned threads, const std::function<void(unsigned, unsigned)>& slice)
{
    if (threads <= 1) {
        slice(0, H);
        return;
    }
    std::vector<std::thread> pool;
    for (unsigned s = 0; s < threads; ++s)
        pool.emplace_back([&, s] { slice(H * s / threads, H * (s + 1) / threads); });
    for (std::thread& t : pool)
        t.join();
}

boost::shared_ptr<Kernel> compileCase(const Case& c)
{
    KernelFrontEndCompiler fe(kHeader + c.body, {}, {});
    if (!fe.kernel()->isValid()) {
        std::fprintf(stderr, "kernel %s does not compile\n", c.name);
        std::exit(1);
    }
    return fe.kernel();
}

#if __has_include("tansic/runtime/GLSLRuntime.h")
// Child: renders the case with the GLSL runtime and prints milliseconds.
int llvmpipe(const std::string& name)
{
    for (const Case& c : cases()) {
        if (name != c.name)
            continue;
        auto k = compileCase(c);
        OGL::ContextOffscreen context;
        context.makeCurrent();
        OGL::Library::initializeExtensionator(&context);
        ShaderManagerOGL::Create();
        Dravel::ParameterSet params, deps;
        if (c.params)
            c.params(params);
        CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
        InputOutputImagePixelSizeSet sizes;
        CPUPerFrameRuntime(pf.perFrameCompiledFunctions()).evaluateDependents(params, deps, sizes);
        GLSLPerPixelFunctionsBackEndCompiler g(k);
        GLSLPerPixelRuntime rt(g.perPixelCompiledFunctions());
        if (!rt.willRunInHardware()) {
            std::fprintf(stderr, "%s\n", rt.lastError().c_str());
            return 1;
        }
        boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            auto img = makeInput(int(i));
            boost::shared_ptr<ImageGPU> gi(new ImageGPU(int2(0, 0), size2(W, H), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f)));
            gi->copyImageData(int2(0, 0), size2(W, H), GL_RGBA, GL_FLOAT, img->pixels(), float2(1.0f, 1.0f));
            set->setInput(c.inputs[i], gi);
        }
        boost::shared_ptr<ImageGPU> out(new ImageGPU(int2(0, 0), size2(W, H), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1.0f, 1.0f)));
        set->setOutput("dst", out);
        rt.run(params, deps, set);  // warm-up: shader compilation in the driver
        glFinish();
        const double ms = fastest(
            [&] {
                rt.run(params, deps, set);
                glFinish();
            },
            5);
        std::printf("%f\n", ms);
        set.reset();
        out.reset();
        ShaderManagerOGL::Destroy();
        OGL::Library::terminateExtensionator();
        return 0;
    }
    return 1;
}

double llvmpipeChild(const char* self, const std::string& name, unsigned threads)
{
    const std::string cmd = "LP_NUM_THREADS=" + std::to_string(threads) + " '" + self + "' --llvmpipe " + name;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return -1;
    double ms = -1;
    if (std::fscanf(f, "%lf", &ms) != 1)
        ms = -1;
    pclose(f);
    return ms;
}
#endif

} // namespace

int main(int argc, char** argv)
{
#if __has_include("tansic/runtime/GLSLRuntime.h")
    if (argc == 3 && std::string(argv[1]) == "--llvmpipe")
        return llvmpipe(argv[2]);
#endif
    // "--only <kernel>": that kernel, CPU only (for profiling)
    const std::string only = argc == 3 && std::string(argv[1]) == "--only" ? argv[2] : "";
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::vector<boost::shared_ptr<ImageCPU>> inputs = {makeInput(0), makeInput(1), makeInput(2)};
    boost::shared_ptr<ImageCPU> out(new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, W, H, float2(1.0f, 1.0f), 0, 0, 0, 0));
    std::vector<float> plainOut(std::size_t(W) * H * 4);
    gaussianSetUp(10.5f);

    std::printf("%ux%u RGBA float, %u threads for 'all' (fastest of 5, ms)\n", W, H, all);
    std::printf("%-12s %7s | %9s %9s %9s | %9s %9s | %9s %9s\n", "kernel", "threads", "runtime", "plain C++", "llvmpipe",
                "rt/plain", "rt/llvmp", "max|diff|", "");
    for (const Case& c : cases()) {
        if (!only.empty() && only != c.name)
            continue;
        auto k = compileCase(c);
        Dravel::ParameterSet params, deps;
        if (c.params)
            c.params(params);
        CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
        InputOutputImagePixelSizeSet sizes;
        CPUPerFrameRuntime(pf.perFrameCompiledFunctions()).evaluateDependents(params, deps, sizes);
        CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
        boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
        for (std::size_t i = 0; i < c.inputs.size(); ++i)
            set->setInput(c.inputs[i], inputs[i]);
        set->setOutput("dst", out);
        Plain plain{{static_cast<const float*>(inputs[0]->pixels()), static_cast<const float*>(inputs[1]->pixels()),
                     static_cast<const float*>(inputs[2]->pixels())},
                    plainOut.data()};
        for (unsigned threads : {1u, all}) {
            const double rt = fastest(
                [&] {
                    runSlices(threads, [&](unsigned y0, unsigned y1) {
                        CPUPerPixelRuntime(pp.perPixelCompiledFunctions())
                            .run(params, deps, set, IntegerRect(0, int(y0), W, y1 - y0));
                    });
                },
                5);
            const double pl = fastest([&] { runSlices(threads, [&](unsigned y0, unsigned y1) { c.plain(plain, y0, y1); }); }, 5);
            double lp = -1;
#if __has_include("tansic/runtime/GLSLRuntime.h")
            if (only.empty())
                lp = llvmpipeChild(argv[0], c.name, threads);
#endif
            float diff = 0;
            const float* a = static_cast<const float*>(out->pixels());
            for (std::size_t i = 0; i < plainOut.size(); ++i)
                diff = std::max(diff, std::fabs(a[i] - plainOut[i]));
            std::printf("%-12s %7u | %9.1f %9.1f %9.1f | %9.2f %9.2f | %9.2g\n", c.name, threads, rt, pl, lp, rt / pl,
                        lp > 0 ? rt / lp : 0.0, double(diff));
            std::fflush(stdout);
        }
    }
    std::printf("rt/plain: the CPU runtime's time over the plain C++ loops (goal <= 3); "
                "rt/llvmp: over the GLSL back end on llvmpipe (goal < 1)\n");
    return 0;
}
