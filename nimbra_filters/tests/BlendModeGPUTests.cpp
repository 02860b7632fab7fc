// Blend kernels on the GPU against the formulas.
#include <gtest/gtest.h>

#include "BlendSupport.h"
#include "GPUTestSupport.h"
#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "tansic/Kernel.h"

using namespace nodetest;
using namespace QEL;

namespace {

class BlendModesGPU : public HeadlessGPU {
protected:
    // Compiles the kernel of one mode and runs it on the GPU over all pairs, one pixel to a pair,
    // with the backdrop as the first input and the source as the second.
    RegionImage runBlend(int mode, int compositeResult, const std::vector<blendref::Pair>& pairs) {
        // Static, so the library is compiled on the first call only and then linked into the
        // kernel of every mode.
        static boost::shared_ptr<Tansic::FunctionLibrary> lib =
            Tansic::LibraryFrontEndCompiler(blendModesLibraryText(), Tansic::Definitions()).functionLibrary();
        NimbraFilterGPU node(compileKernel(blendKernelText(BlendMode(mode)), lib));
        // The cast is to a reference, so a parameter of another type throws instead of being
        // passed over.
        dynamic_cast<Dravel::Parameter<int>&>(*node.parameter("compositeResult")).setValue(compositeResult);
        GPUGraph graph(context(), node, pairDomain(pairs.size()), ImageCPU::PIXEL_FORMAT_RGBA32F,
                       {pairImage(pairs, false), pairImage(pairs, true)});
        const IntegerRect d = pairDomain(pairs.size());
        return graph.run(BoundingRegion(0.0f, 0.0f, float(d.width()), float(d.height())));
    }
};

} // namespace

TEST_F(BlendModesGPU, EveryModeMatchesItsFormulas) {
    const std::vector<blendref::Pair> pairs = blendref::pairs();
    // Every mode runs with compositeResult 2, while the settings 0 and 1 are tried on overlay
    // alone.
    for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode) expectMatchesReference(runBlend(mode, 2, pairs), pairs, mode, 2, agreementTolerance());
    for (int compositeResult : {0, 1})
        expectMatchesReference(runBlend(BLEND_OVERLAY, compositeResult, pairs), pairs, BLEND_OVERLAY, compositeResult,
                               agreementTolerance());
}
