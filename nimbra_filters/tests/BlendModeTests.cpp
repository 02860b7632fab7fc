// Blend kernels on the CPU against the formulas, and the library texts.
#include <gtest/gtest.h>

#include "BlendSupport.h"
#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/filters/BlendModes.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "tansic/Kernel.h"

using namespace nodetest;
using namespace QEL;

namespace {

// The library is compiled on the first call and shared by all later ones, as the tests below build
// a kernel for each run.
boost::shared_ptr<Tansic::FunctionLibrary> fullLibrary() {
    static boost::shared_ptr<Tansic::FunctionLibrary> lib =
        Tansic::LibraryFrontEndCompiler(blendModesLibraryText(), Tansic::Definitions()).functionLibrary();
    return lib;
}

// Each call builds its own node, so a compositeResult set for one run cannot leak into the next.
RegionImage runBlend(int mode, int compositeResult, const std::vector<blendref::Pair>& pairs) {
    NimbraFilterCPU node(compileKernel(blendKernelText(BlendMode(mode)), fullLibrary()));
    dynamic_cast<Dravel::Parameter<int>&>(*node.parameter("compositeResult")).setValue(compositeResult);
    // inputs in name order: backDrop, source
    CPUGraph<ControllerCPU> graph(node, pairDomain(pairs.size()), ImageCPU::PIXEL_FORMAT_RGBA32F,
                                  {pairImage(pairs, false), pairImage(pairs, true)});
    const IntegerRect d = pairDomain(pairs.size());
    return graph.run(BoundingRegion(0.0f, 0.0f, float(d.width()), float(d.height())));
}

} // namespace

TEST(BlendModes, NamesAndHarness) {
    // The names are looked up by the enum's value, so both lists need the same length and order.
    // The entries checked below would shift if a mode were inserted into only one of them.
    ASSERT_EQ(blendModeNames().size(), std::size_t(BLEND_MODE_COUNT));
    EXPECT_EQ(blendModeNames()[BLEND_NONE], "none");
    EXPECT_EQ(blendModeNames()[BLEND_LUMINOSITY], "luminosity");
    EXPECT_EQ(blendModeNames()[BLEND_TN_DIFFERENCE], "tnDifference");
    const std::string& head = blendModeHarnessHead();
    // The last 14 characters are the whole qualifier, so a function name can be appended directly.
    // The tail then has to begin with the argument list, source before backdrop, to complete the
    // call.
    EXPECT_EQ(head.substr(head.size() - 14), "KVBlendModes::");
    // rfind with a start of 0 can only match at the beginning, which makes this a test for a
    // prefix.
    EXPECT_EQ(blendModeHarnessTail().rfind("( source_val, backDrop_val );", 0), 0u);
    // 34 names no mode, and such a value must throw instead of giving a kernel text without a
    // function.
    EXPECT_THROW(blendKernelText(BlendMode(34)), ParameterException);
}

// Runs on the CPU with a fixed tolerance of 2e-6, where the GPU test asks its support code for
// one.
TEST(BlendModes, EveryModeMatchesItsFormulasOnTheCPU) {
    const std::vector<blendref::Pair> pairs = blendref::pairs();
    for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode)
        expectMatchesReference(runBlend(mode, 2, pairs), pairs, mode, 2, 2e-6f);
}

TEST(BlendModes, CompositeResultPutsTheResultOverOrUnderTheBackdrop) {
    const std::vector<blendref::Pair> pairs = blendref::pairs();
    // A sample of four modes is enough here, as the test above already runs each formula.
    for (int mode : {BLEND_MULTIPLY, BLEND_SCREEN, BLEND_HUE, BLEND_STENCIL_ALPHA})
        for (int compositeResult : {0, 1}) expectMatchesReference(runBlend(mode, compositeResult, pairs), pairs, mode, compositeResult, 2e-6f);
}

TEST(BlendModes, EdgeCasesWrittenOut) {
    const std::vector<blendref::Pair> pairs = blendref::pairs();
    // pair 0: both opaque; 1 and 2: both transparent; 3: 0.5 grey on grey
    const RegionImage normal = runBlend(BLEND_NORMAL, 2, pairs);
    EXPECT_NEAR(normal.at(0, 0, 0), 0.7f, 1e-6f); // the backdrop
    const RegionImage alphaAdd = runBlend(BLEND_ALPHA_ADD, 2, pairs);
    EXPECT_NEAR(alphaAdd.at(0, 0, 0), 0.7f, 1e-6f);
    // The two alphas of 1 are added and not limited to 1, so the output has to be a float format
    // for the 2 to survive.
    EXPECT_EQ(alphaAdd.at(0, 0, 3), 2.0f);
    const RegionImage linearLight = runBlend(BLEND_LINEAR_LIGHT, 2, pairs);
    // Doubling the source and subtracting 1 leaves a backdrop of 0.5 as it is, 0.5 + 2 x 0.5 - 1 =
    // 0.5; the mode's result lies 1/255 below that, at about 0.496.
    EXPECT_NEAR(linearLight.at(3, 0, 0), 0.5f - 1.0f / 255.0f, 1e-6f);
    const RegionImage dissolve = runBlend(BLEND_DISSOLVE, 2, pairs);
    EXPECT_EQ(dissolve.at(0, 0, 3), 0.0f);
    // both alphas 0: every compositing mode gives transparent black
    for (int mode : {BLEND_NORMAL, BLEND_MULTIPLY, BLEND_HUE, BLEND_COLOR, BLEND_LUMINOSITY,
                     BLEND_LUMINESCENT_PREMULTIPLY, BLEND_ALPHA_ADD}) {
        // With both alphas 0, a formula that divides by alpha without a guard would give NaN. NaN
        // never equals 0, so the exact comparison below catches it.
        const RegionImage out = runBlend(mode, 2, pairs);
        for (int x : {1, 2})
            for (unsigned c = 0; c < 4; ++c)
                EXPECT_EQ(out.at(x, 0, c), 0.0f) << blendModeNames()[std::size_t(mode)] << " pair " << x;
    }
}
