// Host image adapters: the node chain of every host side x pipeline side x
// channel transform, a round trip through each chain pair that keeps the
// host's channel order, and the direction of the channel permutation pinned
// on both pipeline targets.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "FacadeTestSupport.h"
#include "dravel/connectors/Connector.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "nimbra_filters/ternio/TNImageInputAdapter.h"
#include "nimbra_filters/ternio/TNImageOutputAdapter.h"

using namespace QEL;
using namespace facadetest;

namespace {

// One row of the test table. hostGPU tells where the host's pixels live, pipelineGPU where the
// graph between the adapters runs, and transform whether a permutation node is built. A transfer
// node is expected exactly when the first two differ, so {true, false, true} stands for GPU2CPU on
// the way in and CPU2GPU on the way out, with a permutation node in both adapters.
struct Chain {
    bool hostGPU;
    bool pipelineGPU;
    bool transform;
};

// Builds the suffix of the test's name, which gtest requires to be unique and free of punctuation.
// {false, true, true} becomes "HostCPUPipelineGPUPermuted"; a new flag in Chain needs its own part
// here, or two rows would share a name.
std::string chainName(const ::testing::TestParamInfo<Chain>& info) {
    return std::string(info.param.hostGPU ? "HostGPU" : "HostCPU") + (info.param.pipelineGPU ? "PipelineGPU" : "PipelineCPU") +
           (info.param.transform ? "Permuted" : "Plain");
}

// A dynamic_cast of a null pointer gives null, so an absent node counts as "not a T". The checks
// below can therefore be given a missing node and fail without a crash.
template <class T>
bool is(const ImageFilter* node) {
    return dynamic_cast<const T*>(node) != nullptr;
}

// A controller and bed for the sides in play: the GPU controller whenever
// one side holds textures, as the facade does.
struct Pipeline {
    // Declared before the bed, which is built from *controller, so that on destruction the bed
    // goes first.
    boost::shared_ptr<LumetraController> controller;
    std::unique_ptr<Bedding> bed;
    Pipeline(OGL::Context& context, bool gpu) {
        if (gpu) {
            // The concrete type is kept in a local until the context is set, because the member
            // only knows the base class.
            auto c = boost::shared_ptr<ControllerGPU>(new ControllerGPU);
            c->setContextGPU(context);
            controller = c;
            bed = std::make_unique<Bedding>(context, *controller);
        } else {
            controller.reset(new ControllerCPU);
            bed = std::make_unique<Bedding>(*controller);
        }
    }
    // Nodes must be connected and the source's pixels loaded before this call. The tree is planted
    // from the sink and the regions are computed before the source emits, and processing comes
    // last.
    void run(ImageFilter& sink, Dravel::EmitterInterface& source, const BoundingRegion& roi) {
        bed->plantMasterTree(sink);
        bed->computeRegions(roi);
        source.emit();
        bed->process();
    }
};

class AdapterChain : public FacadeLibraries, public ::testing::WithParamInterface<Chain> {};

TEST_P(AdapterChain, BuildsTheChainOfItsSides) {
    const Chain c = GetParam();
    Pipeline p(context(), c.hostGPU || c.pipelineGPU);
    // The counts below are taken relative to this one, so the test does not depend on what a new
    // controller already holds.
    const std::size_t before = p.controller->numberOfNodes();
    // Held by pointer so that the test can destroy it at a chosen moment and watch the node count.
    // The constructor takes the pipeline's side before the host's, the reverse of the order in
    // Chain.
    auto in = std::make_unique<TNImageInputAdapter>("src", p.controller.get(), c.pipelineGPU, c.hostGPU, c.transform);

    EXPECT_EQ(is<ImageGPUInput>(in->inputNode()), c.hostGPU);
    EXPECT_EQ(is<ImageCPUInput>(in->inputNode()), !c.hostGPU);
    // On the way in a transfer leads from the host's side to the pipeline's: textures are read
    // back for a CPU pipeline, CPU images are uploaded for a GPU one.
    if (c.hostGPU == c.pipelineGPU)
        EXPECT_EQ(in->transferNode(), nullptr);
    else if (c.hostGPU)
        EXPECT_TRUE(is<GPU2CPU>(in->transferNode()));
    else
        EXPECT_TRUE(is<CPU2GPU>(in->transferNode()));
    if (c.transform) {
        // The permutation runs on the pipeline's side, whatever the host's side is. It therefore
        // has to come after the transfer, which makes it the last node of the input chain.
        EXPECT_EQ(is<NimbraFilterGPU>(in->swizzleNode()), c.pipelineGPU);
        EXPECT_EQ(is<NimbraFilterCPU>(in->swizzleNode()), !c.pipelineGPU);
        EXPECT_EQ(in->outputNode(), in->swizzleNode());
    } else {
        EXPECT_EQ(in->swizzleNode(), nullptr);
        // Without a permutation the chain ends in the transfer node, and with equal sides the
        // source is both its first and its last node.
        EXPECT_EQ(in->outputNode(), in->transferNode() ? in->transferNode() : in->inputNode());
    }
    // Between one and three nodes: a plain chain with equal sides has only its source, while
    // {true, false, true} has 1 + 1 + 1 = 3.
    const std::size_t inputNodes = 1 + (in->transferNode() ? 1 : 0) + (in->swizzleNode() ? 1 : 0);
    EXPECT_EQ(p.controller->numberOfNodes(), before + inputNodes);

    // The output adapter shares ownership of the controller, so it is given the shared pointer
    // where the input adapter was given a raw one.
    auto out = std::make_unique<TNImageOutputAdapter>("dst", p.controller, c.pipelineGPU, c.hostGPU, c.transform);
    EXPECT_EQ(is<ImageGPUOutput>(out->outputNode()), c.hostGPU);
    EXPECT_EQ(is<ImageCPUOutput>(out->outputNode()), !c.hostGPU);
    // The directions are the mirror image of the input's: here the transfer leads from the
    // pipeline's side to the host's.
    if (c.hostGPU == c.pipelineGPU)
        EXPECT_EQ(out->transferNode(), nullptr);
    else if (c.hostGPU)
        EXPECT_TRUE(is<CPU2GPU>(out->transferNode()));
    else
        EXPECT_TRUE(is<GPU2CPU>(out->transferNode()));
    // On the way out the permutation comes first, so that it still runs on the pipeline's side,
    // ahead of the transfer.
    if (c.transform)
        EXPECT_EQ(out->inputNode(), out->swizzleNode());
    else
        EXPECT_EQ(out->inputNode(), out->transferNode() ? out->transferNode() : out->outputNode());
    const std::size_t outputNodes = 1 + (out->transferNode() ? 1 : 0) + (out->swizzleNode() ? 1 : 0);
    EXPECT_EQ(p.controller->numberOfNodes(), before + inputNodes + outputNodes);

    // Destroying an adapter takes its nodes out of the controller; a copy
    // keeps them until it goes too.
    {
        TNImageOutputAdapter copy(*out);
        out.reset();
        EXPECT_EQ(p.controller->numberOfNodes(), before + inputNodes + outputNodes);
    }
    // The copy went at the end of its scope as the last holder of the output nodes, so only the
    // input adapter's nodes are left.
    EXPECT_EQ(p.controller->numberOfNodes(), before + inputNodes);
    in.reset();
    EXPECT_EQ(p.controller->numberOfNodes(), before);
}

// Host pixels in, straight across to the output adapter, back to the host:
// the two permutations cancel on every chain.
TEST_P(AdapterChain, RoundTripKeepsTheHostChannelOrder) {
    const Chain c = GetParam();
    Pipeline p(context(), c.hostGPU || c.pipelineGPU);
    // Both adapters are declared after the pipeline, so they are destroyed first and can still
    // take their nodes out of a living controller.
    TNImageInputAdapter in("src", p.controller.get(), c.pipelineGPU, c.hostGPU, c.transform);
    TNImageOutputAdapter out("dst", p.controller, c.pipelineGPU, c.hostGPU, c.transform);
    // An assertion and not an expectation, since a run over unconnected adapters would say nothing
    // about the channel order.
    ASSERT_TRUE(Dravel::Connect(in.outputNode()->imageOutput(), out.inputNode()->imageInput(0u)));

    const HostImage host(7, 5);
    in.load32BitFloatImageData(host.pixels.data(), host.rect(), float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA, 0);
    // The adapter hands out its source as an ImageFilter, so the emitter interface has to be
    // reached through a cast.
    p.run(*out.outputNode(), *dynamic_cast<Dravel::EmitterInterface*>(in.inputNode()),
          BoundingRegion(BoundingRect(0, 0, 7, 5)));

    // The result lies in the sink of the host's side. The getter has to match that side, because
    // asking a CPU output for a GPU image throws.
    const std::vector<float> got = c.hostGPU ? rgba(*out.getImageGPU()) : rgba(*out.getImageCPU());
    expectNear(got, host.pixels, 4e-3f, "round trip");
}

// All eight combinations of the three flags, the four with a permutation first.
INSTANTIATE_TEST_SUITE_P(Sides, AdapterChain,
                         ::testing::Values(Chain{false, false, true}, Chain{false, true, true},
                                           Chain{true, false, true}, Chain{true, true, true},
                                           Chain{false, false, false}, Chain{false, true, false},
                                           Chain{true, false, false}, Chain{true, true, false}),
                         chainName);

// What the graph between the adapters sees: host (r, g, b, a) arrives as
// (a, r, g, b), and a graph pixel (x, y, z, w) leaves as (y, z, w, x).
class PermutationDirection : public FacadeLibraries, public ::testing::WithParamInterface<bool> {};

// Tests each adapter alone against a plain source or sink. The round trip above cannot do this: it
// passes for any two permutations that cancel, even if both shift the wrong way. The four channel
// values differ, so the result shows where each one went.
TEST_P(PermutationDirection, ShiftsChannelsOnePlaceOnTheWayInAndBackOnTheWayOut) {
    const bool gpu = GetParam();
    const float pixel[4] = {0.125f, 0.25f, 0.5f, 0.75f};
    const IntegerRect one(0, 0, 1, 1);
    {
        Pipeline p(context(), gpu);
        TNImageInputAdapter in("src", p.controller.get(), gpu, false, true);
        // The probe takes CPU images, so a GPU pipeline needs this node in between. On the CPU it
        // stays unconnected and never joins the controller.
        GPU2CPU readBack;
        ImageCPUOutput probe;
        p.controller->addNode(&probe);
        if (gpu) {
            p.controller->addNode(&readBack);
            Dravel::Connect(in.outputNode()->imageOutput(), readBack.imageInput(0u));
            Dravel::Connect(readBack.imageOutput(), probe.imageInput(0u));
        } else {
            Dravel::Connect(in.outputNode()->imageOutput(), probe.imageInput(0u));
        }
        in.load32BitFloatImageData(pixel, one, float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA, 0);
        p.run(probe, *dynamic_cast<Dravel::EmitterInterface*>(in.inputNode()), BoundingRegion(BoundingRect(0, 0, 1, 1)));
        ASSERT_NE(probe.getImageCPU(), nullptr);
        // The last channel moves to the front and the others go one place back: (0.125, 0.25, 0.5,
        // 0.75) becomes (0.75, 0.125, 0.25, 0.5).
        expectNear(rgba(*probe.getImageCPU()), {0.75f, 0.125f, 0.25f, 0.5f}, 4e-3f, "graph side of the input");
        // probe and readBack live on the stack and are destroyed before the pipeline, so the
        // controller has to let go of them first.
        p.controller->removeAllNodes();
    }
    {
        Pipeline p(context(), gpu);
        ImageCPUInput source;
        CPU2GPU upload;
        // The host side is the CPU on both targets, so the adapter itself reads back from a GPU
        // pipeline and the test needs no node of its own after it.
        TNImageOutputAdapter out("dst", p.controller, gpu, false, true);
        p.controller->addNode(&source);
        if (gpu) {
            p.controller->addNode(&upload);
            Dravel::Connect(source.imageOutput(), upload.imageInput(0u));
            Dravel::Connect(upload.imageOutput(), out.inputNode()->imageInput(0u));
        } else {
            Dravel::Connect(source.imageOutput(), out.inputNode()->imageInput(0u));
        }
        source.load32BitFloatImageData(pixel, one, float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA, 0);
        p.run(*out.outputNode(), source, BoundingRegion(BoundingRect(0, 0, 1, 1)));
        ASSERT_NE(out.getImageCPU(), nullptr);
        // The first channel moves to the end: (0.125, 0.25, 0.5, 0.75) becomes (0.25, 0.5, 0.75,
        // 0.125).
        expectNear(rgba(*out.getImageCPU()), {0.25f, 0.5f, 0.75f, 0.125f}, 4e-3f, "host side of the output");
        // Only the test's own nodes are taken out by hand; the adapter removes the ones it made
        // when it is destroyed.
        p.controller->removeNode(&source);
        p.controller->removeNode(&upload);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, PermutationDirection, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "GPU" : "CPU"; });

TEST_F(FacadeLibraries, AdapterOperationsOutsideTheirSideThrow) {
    ControllerCPU controller;
    TNImageInputAdapter cpuIn("src", &controller, false, false, true);
    // The const reference selects the const overload of getImageCPU. That one returns null while
    // nothing is loaded, whereas the non-const one throws even though this adapter's host side is
    // the CPU.
    const TNImageInputAdapter& constIn = cpuIn;
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { cpuIn.setImageCPU(nullptr); }),
              "ImageCPU not supported for the input connector");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { cpuIn.getImageCPU(); }),
              "ImageCPU not supported for the input connector");
    EXPECT_EQ(constIn.getImageCPU(), nullptr);
    // Here the message is the name of the pointer that was found null, not a sentence about the
    // operation.
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { constIn.getImageGPU(); }), "gpuInputPtr_");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { cpuIn.releaseImageGPU(); }), "gpuInputPtr_");

    // The output adapter shares ownership of its controller, so the one on the stack above cannot
    // serve it.
    auto shared = boost::shared_ptr<LumetraController>(new ControllerCPU);
    TNImageOutputAdapter cpuOut("dst", shared, false, false, false);
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { cpuOut.getImageGPU(); }), "gpuOutputPtr_");
    EXPECT_EQ(cpuOut.getImageCPU(), nullptr);

    // The base's defaults name the operation.
    struct Bare : ImageInputAdapter {
        // Both nodes are null and nothing else of substance is overridden, so the calls below run
        // the base's own code: regionOfInterest stops at the missing input node,
        // outputPrecisionHintParameter at the missing output node.
        ImageFilter* inputNode() const override { return nullptr; }
        ImageFilter* outputNode() const override { return nullptr; }
        void setController(LumetraController&) override {}
    } bare;
    EXPECT_EQ(nodetest::messageOf<InternalException>(
                  [&] { bare.load32BitFloatImageData(nullptr, IntegerRect(), float2(), PIXEL_FORMAT_RGBA, 0); }),
              "load32BitFloatImageData not supported for the input connector");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { bare.regionOfInterest(); }), "Input node not set!");
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { bare.outputPrecisionHintParameter(); }),
              "Output node not set!");

    // The default adapter: GPU source, GPU permutation, no controller.
    TNImageInputAdapter defaults;
    // Host and pipeline are both on the GPU by default, hence no transfer node. The nodes are
    // built even though there is no controller for them to join.
    EXPECT_TRUE(is<ImageGPUInput>(defaults.inputNode()));
    EXPECT_EQ(defaults.transferNode(), nullptr);
    EXPECT_TRUE(is<NimbraFilterGPU>(defaults.swizzleNode()));
    EXPECT_EQ(defaults.inputNode()->controller(), nullptr);
}

} // namespace
