// The colour, keying, keyer, ramp and liquify kernels on the GPU against
// their references and against the CPU runtime.
#include <gtest/gtest.h>

#include "ColourCases.h"
#include "GPUTestSupport.h"
#include "RegionCheck.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

using namespace nodetest;
using namespace blurref;
using namespace colourcases;

namespace {

class ColourKernelsGPU : public HeadlessGPU {};

// Every value of `a` against `b`.
::testing::AssertionResult agree(const RegionImage& a, const RegionImage& b, double tolerance) {
    // The loops below read both images at a's coordinates, so unequal rectangles have to fail
    // before a pixel of b is touched.
    if (!(a.rect == b.rect)) return ::testing::AssertionFailure() << "rectangles differ";
    for (int y = a.rect.y(); y < int(a.rect.endY()); ++y)
        for (int x = a.rect.x(); x < int(a.rect.endX()); ++x)
            for (unsigned c = 0; c < 4; ++c) {
                const double u = a.at(x, y, c), v = b.at(x, y, c);
                // The limit is absolute near zero and relative for large values: with tolerance
                // 2e-5 and v = 40 it is 2e-5 * 41, about 8.2e-4. Written as a negated <=, the test
                // also fails when either value is NaN.
                if (!(std::fabs(u - v) <= tolerance * (1.0 + std::fabs(v))))
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << ": " << u << " vs " << v;
            }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(ColourKernelsGPU, MatchTheirReferencesAndTheCPU) {
    for (const KernelCase& k : allColourKernelCases()) {
        NimbraFilterGPU node(compileKernel(k.text));
        k.setup(node);
        GPUGraph graph(context(), node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, k.sources());
        const RegionImage gpu = graph.run(worldOf(caseDomain()));
        EXPECT_TRUE(matches(gpu, k.expected(caseDomain()), k.tolerance)) << k.label;
        // Cases that set ownRegions are rendered again region by region, which catches a kernel
        // asking for too small an input area when a part of the output is wanted.
        if (k.ownRegions) {
            EXPECT_TRUE(regionsAgree([&](const BoundingRegion& roi) { return graph.run(roi); }, worldOf(caseDomain()), casePart(),
                                     float(k.tolerance)))
                << k.label;
        }
        // The CPU node is compiled and set up from the same case, so a difference here lies
        // between the two runtimes and not in the settings.
        NimbraFilterCPU cpuNode(compileKernel(k.text));
        k.setup(cpuNode);
        CPUGraph<ControllerCPU> cpu(cpuNode, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, k.sources());
        EXPECT_TRUE(agree(gpu, cpu.run(worldOf(caseDomain())), k.tolerance)) << k.label;
    }
}

TEST_F(ColourKernelsGPU, AlphaMipHalves) {
    const D4 bounds{0, 0, 23, 13};
    NimbraFilterGPU node(compileKernel(Embedded::KravoAlphaMip));
    param<float4>(node, "bounds").setValue(f4(bounds));
    GPUGraph graph(context(), node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, {matte});
    // 23 x 13 halves to 11 x 6, rounding down; the last output column, 10, samples at 20 and 22,
    // still inside the bounds.
    const IntegerRect half(0, 0, 11, 6);
    EXPECT_TRUE(matches(graph.run(worldOf(half)), colourref::alphaMip(planeOf(caseDomain(), matte), bounds, half), 2e-5));
}
