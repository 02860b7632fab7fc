// Kernel nodes on the GPU controller (Mesa, headless EGL): the same images
// as the CPU node, region planning, kernel swaps, formats and refusals.
#include <gtest/gtest.h>

#include "GPUTestSupport.h"
#include "RegionCheck.h"
#include "TestKernels.h"
#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

using namespace nodetest;
using namespace QEL;

namespace {

using SwappableGPU = OpenKernelNode<NimbraFilterGPU>;

// Built through the name-only constructor, so the node has neither kernel nor image inputs. The
// swap test needs this state to see resetKernel refused and setKernel accepted.
class EmptyGPU : public OpenKernelNode<NimbraFilterGPU> {
public:
    EmptyGPU()
        : OpenKernelNode("EmptyGPU") {}
};

void expectSameImage(const RegionImage& cpu, const RegionImage& gpu, float tolerance) {
    // Rectangle and channel count must match first, because the loop indexes both pixel arrays by
    // the size of the CPU one. A failed ASSERT returns only from this helper, so the caller goes
    // on with its next case.
    ASSERT_EQ(cpu.rect, gpu.rect);
    ASSERT_EQ(cpu.channels, gpu.channels);
    int bad = 0;
    for (std::size_t i = 0; i < cpu.pixels.size(); ++i) {
        const float a = cpu.pixels[i], b = gpu.pixels[i];
        // The bound is absolute plus relative: with tolerance 0.001, values 3 and 3.003 may differ
        // by 0.001 + 0.003003, so they pass. The post-increment runs only for a value out of
        // bounds, which limits the report to the first four of them.
        if (std::fabs(a - b) > tolerance + tolerance * std::fmax(std::fabs(a), std::fabs(b)) && bad++ < 4)
            ADD_FAILURE() << "value " << i << ": CPU " << a << ", GPU " << b;
    }
}

class KernelNodeGPU : public HeadlessGPU {};

} // namespace

TEST_F(KernelNodeGPU, ConnectorsAndParametersFollowTheKernelInNameOrder) {
    NimbraFilterGPU node(compileKernel(kInterfaceKernel));
    EXPECT_EQ(node.name(), "Interfaced");
    // An ASSERT, since the next lines use inputs 0 and 1. The inputs are expected sorted by name,
    // so an index follows from the name.
    ASSERT_EQ(node.numberOfImageInputs(), 2u);
    EXPECT_EQ(node.imageInput(0u)->name(), "alpha");
    EXPECT_EQ(node.imageInput(1u)->name(), "zeta");
    EXPECT_EQ(node.imageOutput()->name(), "result");
    std::vector<std::string> names;
    for (const auto& p : node.parameterSet()) names.push_back(p->name());
    // Comparing the whole vector catches a missing, an extra and a misplaced parameter alike.
    EXPECT_EQ(names, (std::vector<std::string>{"active", "count", "gain", "tint"}));
    EXPECT_NE(dynamic_cast<Dravel::IntervalParameter<float>*>(node.parameter("gain")), nullptr);
    EXPECT_TRUE(node.willRunInHardware());
}

TEST_F(KernelNodeGPU, SameImagesAsTheCPUNode) {
    struct Case {
        std::string text;
        BoundingRegion roi;
    };
    // The sources cover 37 by 23 pixels. The last region starts 4 pixels left of them and ends 17
    // beyond their far edge in y, so both nodes must also agree on what lies outside the source.
    const Case cases[] = {
        {kInterfaceKernel, BoundingRegion(0.0f, 0.0f, 37.0f, 23.0f)},
        {blurKernel("float(radius)"), BoundingRegion(3.0f, 2.0f, 30.0f, 20.0f)},
        {kShiftKernel, BoundingRegion(5.0f, 5.0f, 30.0f, 20.0f)},
        {kDependentKernel, BoundingRegion(0.0f, 0.0f, 37.0f, 23.0f)},
        {kScaleKernel, BoundingRegion(-4.0f, 1.0f, 12.0f, 40.0f)},
    };
    for (const Case& c : cases) {
        // Each node compiles the text for itself, so the two sides share no kernel object. The
        // nodes are declared before the graphs and so outlive them, which CPUGraph needs: it keeps
        // a reference to its node and removes the nodes from the controller when destroyed.
        NimbraFilterCPU cpuNode(compileKernel(c.text));
        NimbraFilterGPU gpuNode(compileKernel(c.text));
        CPUGraph<ControllerCPU> cpu(cpuNode, IntegerRect(0, 0, 37, 23));
        GPUGraph gpu(context(), gpuNode, IntegerRect(0, 0, 37, 23));
        SCOPED_TRACE(cpuNode.name());
        expectSameImage(cpu.run(c.roi), gpu.run(c.roi), agreementTolerance());
    }
}

TEST_F(KernelNodeGPU, RegionCheckOnTheGPU) {
    // The two kernels differ only in the expression handed to blurKernel. The second one, with
    // 0.0, has to fail the check, which shows that regionsAgree can detect a wrong region at all.
    NimbraFilterGPU good(compileKernel(blurKernel("float(radius)")));
    NimbraFilterGPU bad(compileKernel(blurKernel("0.0")));
    GPUGraph goodGraph(context(), good, IntegerRect(0, 0, 37, 23));
    GPUGraph badGraph(context(), bad, IntegerRect(0, 0, 37, 23));
    // The region of interest keeps a margin of at least 4 pixels to each side of the world, so
    // source pixels exist around it for a blur to read.
    const BoundingRegion world(0.0f, 0.0f, 37.0f, 23.0f), roi(8.0f, 4.0f, 20.0f, 15.0f);
    EXPECT_TRUE(regionsAgree([&](const BoundingRegion& r) { return goodGraph.run(r); }, world, roi));
    EXPECT_FALSE(regionsAgree([&](const BoundingRegion& r) { return badGraph.run(r); }, world, roi));
    // needed and changed move regions opposite ways
    NimbraFilterGPU shift(compileKernel(kShiftKernel));
    const BoundingRegion r(10.0f, 10.0f, 20.0f, 20.0f);
    // For this kernel needed moves the region by (-3, +2), from (10, 10) to (7, 12), and changed
    // moves it by (+3, -2), to (13, 8). Each therefore undoes the other.
    EXPECT_EQ(shift.needed(r, "src", {}).boundingRect(), BoundingRect(7.0f, 12.0f, 17.0f, 22.0f));
    EXPECT_EQ(shift.changed(r, "src", {}).boundingRect(), BoundingRect(13.0f, 8.0f, 23.0f, 18.0f));
}

TEST_F(KernelNodeGPU, ResetKernelEvaluatesTheDependentsAgain) {
    SwappableGPU node(compileKernel(kScaleKernel));
    param<float>(node, "k").setValue(3.0f);
    GPUGraph graph(context(), node, IntegerRect(0, 0, 5, 5));
    RegionImage out = graph.run(BoundingRegion(0.0f, 0.0f, 5.0f, 5.0f));
    EXPECT_NEAR(out.at(2, 2, 0), pattern(2, 2, 0) * 3.0f, 1e-5f);
    // The parameter k stays at 3 across the swap, but the factor has to go from 3 to 9. A value
    // derived from k by the old kernel and kept would still give 3.
    node.resetKernel(compileKernel(kScaleKernelSquared));
    out = graph.run(BoundingRegion(0.0f, 0.0f, 5.0f, 5.0f));
    EXPECT_NEAR(out.at(2, 2, 0), pattern(2, 2, 0) * 9.0f, 1e-4f) << "dependents of the old kernel";
    EXPECT_EQ(param<float>(node, "k").value(), 3.0f);
    EXPECT_EQ(node.name(), "Scale");
}

TEST_F(KernelNodeGPU, KernelSwapsAreRefusedWhereTheyDoNotFit) {
    SwappableGPU node(compileKernel(kScaleKernel));
    // The kernel offered is compiled from the text the node already runs, so the refusal depends
    // on the node having a kernel and not on which kernel comes.
    EXPECT_EQ(messageOf<ParameterException>([&] { node.setKernel(compileKernel(kScaleKernel)); }),
              "Trying to set new kernel on valid NimbraFilterGPU");
    EmptyGPU empty;
    EXPECT_EQ(empty.name(), "EmptyGPU");
    EXPECT_EQ(empty.numberOfImageInputs(), 0u);
    EXPECT_EQ(messageOf<ParameterException>([&] { empty.resetKernel(compileKernel(kScaleKernel)); }),
              "Trying to reset kernel on invalid NimbraFilterGPU");
    // The refused reset leaves the node usable: setting a kernel now succeeds, replaces the name
    // given at construction and creates the input connector.
    empty.setKernel(compileKernel(kScaleKernel));
    EXPECT_EQ(empty.name(), "Scale");
    EXPECT_EQ(empty.numberOfImageInputs(), 1u);
}

TEST_F(KernelNodeGPU, OutputFormats) {
    struct Case {
        int hint, channels;
        ImageGPU::tePixelFormat input, output;
    };
    // In the rows with hint 4 the output takes the depth of the input. Hint 2 gives 16F from both
    // 8-bit and 32F input, hint 0 gives 8 bits from 32F, and hint 5 gives 32F from 8 bits. Four
    // channels yield an RGBA format, one to three an RGB format.
    const Case cases[] = {
        {4, 4, ImageGPU::PIXEL_FORMAT_RGBA32F, ImageGPU::PIXEL_FORMAT_RGBA32F},
        {4, 4, ImageGPU::PIXEL_FORMAT_RGBA16F, ImageGPU::PIXEL_FORMAT_RGBA16F},
        {4, 3, ImageGPU::PIXEL_FORMAT_RGBA32F, ImageGPU::PIXEL_FORMAT_RGB32F},
        {4, 4, ImageGPU::PIXEL_FORMAT_RGBA8, ImageGPU::PIXEL_FORMAT_RGBA8},
        {4, 1, ImageGPU::PIXEL_FORMAT_RGBA8, ImageGPU::PIXEL_FORMAT_RGB8},
        {2, 4, ImageGPU::PIXEL_FORMAT_RGBA8, ImageGPU::PIXEL_FORMAT_RGBA16F},
        {2, 2, ImageGPU::PIXEL_FORMAT_RGBA32F, ImageGPU::PIXEL_FORMAT_RGB16F},
        {0, 4, ImageGPU::PIXEL_FORMAT_RGBA32F, ImageGPU::PIXEL_FORMAT_RGBA8},
        {5, 4, ImageGPU::PIXEL_FORMAT_RGBA8, ImageGPU::PIXEL_FORMAT_RGBA32F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NimbraNode::gpuOutputFormat(c.hint, c.channels, c.input), c.output) << c.hint << " " << c.channels;
    // through a run: float input, float output (8 bits would round 0.3 to 77/255)
    NimbraFilterGPU node(compileKernel(kScaleKernel));
    // A factor of 1 lets the constant source value through unchanged, so only the storage format
    // can alter it.
    param<float>(node, "k").setValue(1.0f);
    GPUGraph graph(context(), node, IntegerRect(0, 0, 3, 3), ImageCPU::PIXEL_FORMAT_RGBA32F,
                   {[](int, int, int) { return 0.3f; }});
    const RegionImage out = graph.run(BoundingRegion(0.0f, 0.0f, 3.0f, 3.0f));
    // 77/255 is about 0.30196, nearly 0.002 away from 0.3, so a pass through 8 bits would miss
    // this tolerance by far.
    EXPECT_NEAR(out.at(1, 1, 0), 0.3f, 1e-6f);
}

TEST_F(KernelNodeGPU, EmitterAndRefusals) {
    NimbraFilterGPUEmitter node(compileKernel(kGeneratorKernel));
    GPUGraph graph(context(), node, IntegerRect(0, 0, 40, 30));
    // Nothing has been emitted yet. run() calls emit() on nodes with the emitter interface before
    // it processes, and the node must be back to not ready afterwards.
    EXPECT_FALSE(node.isReady());
    RegionImage out = graph.run(BoundingRegion(0.0f, 0.0f, 100.0f, 100.0f));
    // The run asks for 100 by 100, yet the image has to end at 40 by 30.
    EXPECT_EQ(out.rect, IntegerRect(0, 0, 40, 30));
    // The expected values are the pixel centre (20.5, 10.5) divided by 100. The tolerance is half
    // an 8-bit step, about 0.00196, plus a little for float error.
    EXPECT_NEAR(out.at(20, 10, 0), 0.205f, 0.5f / 255.0f + 1e-6f);
    EXPECT_NEAR(out.at(20, 10, 1), 0.105f, 0.5f / 255.0f + 1e-6f);
    EXPECT_FALSE(node.isReady());

    // An infinite region has no finite image to allocate. The exception has to come out of emit()
    // itself, and the node must not be left ready by the failed call.
    node.computeRegionParameter().setValue(BoundingRegion::everywhere());
    EXPECT_EQ(messageOf<InternalException>([&] { node.emit(); }), "outRect != BoundingRect::infinitePlane()");
    EXPECT_FALSE(node.isReady());
}
