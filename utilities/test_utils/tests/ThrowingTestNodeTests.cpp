// The CPU throwing node in a whole graph: every run fails with the test
// message, and the graph can be run again once the failure is handled.
#include <gtest/gtest.h>

#include <memory>

#include "dravel/connectors/Connector.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "utilities/test_utils/ThrowingTestNode.h"

using namespace QEL;

namespace {

// A source, the throwing node and a sink in a row, under whichever controller type the test names.
template <class Controller>
struct ThrowingGraph {
    // Must stay declared before bed, which is initialised from it: members are constructed in
    // declaration order.
    Controller controller;
    ImageCPUInput source;
    QEL_TEST::ThrowingTestNode node{"ThrowingTestNode"};
    ImageCPUOutput sink;
    Bedding bed{controller};
    ThrowingGraph() {
        controller.addNode(&source);
        controller.addNode(&node);
        controller.addNode(&sink);
        Dravel::Connect(source.imageOutput(), node.imageInput(0u));
        Dravel::Connect(node.imageOutput(), sink.imageInput(0u));
        // Comes last because the tree is planted from the sink, and the connections above are what
        // lead from it back to the source.
        bed.plantMasterTree(sink);
    }
    // The message the run failed with, or "<none>".
    std::string run() {
        // Regions and the source's emit are repeated before each process(), so each run starts
        // from a freshly announced image.
        bed.computeRegions(BoundingRegion::everywhere());
        source.emit();
        try {
            bed.process();
        } catch (const InternalException& e) {
            return e.message();
        }
        // Differs from the expected message, so a run that doesn't throw fails the comparison in
        // checkFailsEveryRun.
        return "<none>";
    }
};

template <class Controller>
void checkFailsEveryRun() {
    ThrowingGraph<Controller> g;
    // The image is set once; each run() emits it again.
    g.source.setImageCPUWithRegularOwnership(
        new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, 8, 4, float2(1, 1), 0, 0, 0, 0));
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(g.run(), QEL_TEST::kThrowingTestMessage) << "run " << run;
        EXPECT_EQ(g.sink.getImageCPU(), nullptr) << "nothing reached the sink";
    }
}

} // namespace

TEST(ThrowingTestNode, EveryRunFailsWithTheTestMessage) {
    checkFailsEveryRun<ControllerCPU>();
    // With the thread pool, the exception must also reach the thread that called process(), since
    // that is where run() catches it.
    checkFailsEveryRun<ThreadPoolControllerCPU>();
}

TEST(ThrowingTestNode, ConnectorsAndDomainAreThoseOfAnImageNode) {
    QEL_TEST::ThrowingTestNode node("a name");
    EXPECT_EQ(node.name(), "a name");
    ASSERT_EQ(node.numberOfImageInputs(), 1u);
    // Looking up by index and by name must give the same connector object.
    EXPECT_EQ(node.imageInput(0u), node.imageInput("InputImage"));
    ASSERT_NE(node.imageOutput(), nullptr);
    EXPECT_EQ(node.imageOutput(), node.output("OutputImage"));
    EXPECT_FALSE(node.isReady()) << "an unconnected input is not ready";
}
