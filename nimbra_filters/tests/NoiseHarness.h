#pragma once
// Kernels that call the noise libraries directly, so their functions can be
// compared with the references on the CPU and the GPU; the fixture tables.
#include <string>
#include <vector>

#include "NodeTestSupport.h"
#include "NoiseReference.h"
#include "nimbra_filters/filters/NoiseSupport.h"

namespace noisetest {

using namespace QEL;
using namespace nodetest;

inline const char* noiseHarness(NoiseDialect dialect) {
    if (dialect == NoiseDialect::Table)
        return R"(<languageVersion : 1.0;>
kernel NoiseHarness < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    import NoiseTypes;
    input image1 noiseLookup;
    output pixel4 dst;
    parameter float2 origin;
    parameter float step;
    void evaluatePixel()
    {
        float2 x = origin + floor(outCoord()) * step;
        float2 d = float2(0.0);
        float v = generateDeltaNoise(x, noiseLookup, noiseLookup, d);
        dst = float4(generateNoise(x, noiseLookup, noiseLookup), v, d.x, d.y);
    }
    region needed(region outputRegion, imageRef input)
    {
        return region(float4(0.0, 0.0, 64.0, 64.0));
    }
}
)";
    return R"(<languageVersion : 1.0;>
kernel NoiseHarness < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    import NoiseTypes;
    input image1 randLookup;
    input image3 gradLookup;
    output pixel4 dst;
    parameter float2 origin;
    parameter float step;
    parameter float evolution;
    void evaluatePixel()
    {
        float2 x = origin + floor(outCoord()) * step;
        float2 d = float2(0.0);
        float v = generateDeltaNoise(randLookup, gradLookup, x, evolution, d);
        dst = float4(generateNoise(randLookup, gradLookup, x, evolution), v, d.x, d.y);
    }
    region needed(region outputRegion, imageRef input)
    {
        return region(float4(0.0, 0.0, 1024.0, 2.0));
    }
}
)";
}

inline const char* fractalHarness(NoiseDialect dialect) {
    if (dialect == NoiseDialect::Table)
        return R"(<languageVersion : 1.0;>
kernel FractalHarness < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    import FractalTypes;
    import OverflowTypes;
    input image1 noiseLookup;
    output pixel4 dst;
    parameter float2 origin;
    parameter float step;
    parameter float2 majorOffset;
    parameter float2 globalOffset;
    parameter float2 subLocation;
    parameter float ampoctave;
    parameter float freqoctav;
    parameter float4 subRotation;
    parameter float4 majorRotation;
    parameter float octaveFraction;
    parameter int octave;
    parameter float amount;
    void evaluatePixel()
    {
        float2 c = origin + floor(outCoord()) * step;
        float2x2 sr = float2x2(subRotation.x, subRotation.y, subRotation.z, subRotation.w);
        float2x2 mr = float2x2(majorRotation.x, majorRotation.y, majorRotation.z, majorRotation.w);
        float a = adjustAmountValue(amount, octave, ampoctave, octaveFraction);
        float f = getFractal(c, majorOffset, globalOffset, subLocation, ampoctave, freqoctav, sr, mr, octaveFraction,
                             octave, noiseLookup, noiseLookup, a);
        dst = float4(f, a, overflow(f, 0.1, false, false), 1.0);
    }
    region needed(region outputRegion, imageRef input)
    {
        return region(float4(0.0, 0.0, 64.0, 64.0));
    }
}
)";
    return R"(<languageVersion : 1.0;>
kernel FractalHarness < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    import FractalTypes;
    import OverflowTypes;
    input image1 randLookup;
    input image3 gradLookup;
    output pixel4 dst;
    parameter float2 origin;
    parameter float step;
    parameter float2 majorOffset;
    parameter float2 globalOffset;
    parameter float ampoctave;
    parameter float freqoctav;
    parameter float4 majorRotation;
    parameter float octaveFraction;
    parameter int octave;
    parameter float amount;
    parameter float evolution;
    parameter float turbulence;
    void evaluatePixel()
    {
        float2 c = origin + floor(outCoord()) * step;
        float2x2 mr = float2x2(majorRotation.x, majorRotation.y, majorRotation.z, majorRotation.w);
        float a = adjustAmountValue(amount, octave, ampoctave, octaveFraction);
        float f = getFractal(c, majorOffset, globalOffset, ampoctave, freqoctav, mr, octaveFraction, octave, randLookup,
                             gradLookup, a, evolution, turbulence);
        dst = float4(f, a, overflow(f, 0.1, false, false), 1.0);
    }
    region needed(region outputRegion, imageRef input)
    {
        return region(float4(0.0, 0.0, 1024.0, 2.0));
    }
}
)";
}

// A harness kernel against the libraries of one type combination.
inline boost::shared_ptr<Tansic::Kernel> harnessKernel(const char* text, NoiseDialect dialect, int fractal, int noise,
                                                       int overflowType) {
    const std::vector<std::string> sources = {bSplineNoiseText(dialect), overflowTypeTexts()[std::size_t(overflowType)],
                                              fractalTypeTexts(dialect)[std::size_t(fractal)],
                                              noiseTypeTexts(dialect)[std::size_t(noise)]};
    Tansic::LibraryFrontEndCompiler compiler(sources, Tansic::Definitions());
    boost::shared_ptr<Tansic::FunctionLibrary> library = compiler.functionLibrary();
    std::ostringstream os;
    os << library->errorsAndWarnings();
    EXPECT_TRUE(library->errorsAndWarnings().empty()) << os.str();
    return compileKernel(text, library);
}

// Fixture tables: the value table, the permutation and the gradients.
inline const std::vector<float>& fixtureTable() {
    static const std::vector<float> t = fractalNoiseTable(37.5f, 0, 11);
    return t;
}
inline const std::vector<unsigned char>& fixturePermutation() {
    static const std::vector<unsigned char> t = perlinPermutationTable(5);
    return t;
}
inline const std::vector<float>& fixtureGradients() {
    static const std::vector<float> t = perlinGradientTable(5);
    return t;
}

const IntegerRect kTableDomain(0, 0, 64, 64);
const IntegerRect kGradientDomain(0, 0, 1024, 2);

// The fixture image of a harness input, by its name.
inline PixelFunction harnessInput(const std::string& name) {
    if (name == "noiseLookup") return [](int x, int y, int) { return fixtureTable()[std::size_t(y * 64 + x)]; };
    if (name == "randLookup")
        return [](int x, int y, int) { return y == 0 ? float(fixturePermutation()[std::size_t(x)]) / 255.0f : 0.0f; };
    return [](int x, int y, int c) { return y == 0 && c < 3 ? fixtureGradients()[std::size_t(3 * x + c)] : 1.0f; };
}

// The inputs of `node` (by input index) from their names.
inline std::vector<PixelFunction> harnessInputs(ImageFilter& node) {
    std::vector<PixelFunction> f;
    for (unsigned i = 0; i < node.numberOfImageInputs(); ++i) f.push_back(harnessInput(node.imageInput(i)->name()));
    return f;
}

inline noiseref::TableNoise tableRef(int type) {
    noiseref::TableNoise t;
    t.table = fixtureTable();
    t.type = type;
    return t;
}

inline noiseref::GradientNoise gradientRef(int type) {
    noiseref::GradientNoise g;
    // what the GPU and CPU read: bytes as b / 255, times 253 (rounded by the lookups)
    g.perm = fixturePermutation();
    g.grad = fixtureGradients();
    g.type = type;
    return g;
}

// Share of the values of `a` within `tolerance` of `reference` (absolute,
// relative above 1).
template <class Ref>
double agreement(const RegionImage& a, const Ref& reference, unsigned channels, double tolerance, std::string* first = nullptr) {
    int good = 0, all = 0;
    for (int y = a.rect.y(); y < int(a.rect.endY()); ++y)
        for (int x = a.rect.x(); x < int(a.rect.endX()); ++x)
            for (unsigned c = 0; c < channels; ++c) {
                const double r = reference(x, y, c), v = a.at(x, y, c);
                const bool ok = std::fabs(r - v) <= tolerance * std::max(1.0, std::fabs(r));
                good += ok;
                ++all;
                if (!ok && first && first->empty())
                    *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") ch " + std::to_string(c) +
                             ": got " + std::to_string(v) + ", want " + std::to_string(r);
            }
    return all ? double(good) / all : 0.0;
}

} // namespace noisetest
