// The GPU throwing node under the GPU controller.
#include <gtest/gtest.h>

#include <vector>

#include "dravel/connectors/Connector.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/tests/GPUTestSupport.h"
#include "utilities/test_utils/ThrowingTestNode.h"

using namespace QEL;

using ThrowingTestNodeGPUTest = gputest::HeadlessGPU;

TEST_F(ThrowingTestNodeGPUTest, RunsInHardwareAndFailsEveryRun) {
    // Declared ahead of the nodes and the bed: locals are destroyed in reverse order, so the
    // controller outlives everything that was set up with it.
    ControllerGPU controller;
    ImageGPUInput source;
    QEL_TEST::ThrowingTestNodeGPU node("ThrowingTestNodeGPU");
    ImageGPUOutput sink;
    Bedding bed(context(), controller);
    controller.addNode(&source);
    controller.addNode(&node);
    controller.addNode(&sink);
    Dravel::Connect(source.imageOutput(), node.imageInput(0u));
    Dravel::Connect(node.imageOutput(), sink.imageInput(0u));
    bed.plantMasterTree(sink);
    EXPECT_TRUE(node.willRunInHardware());

    // 4 by 4 pixels of four RGBA bytes make 64 bytes, matching the rectangle and pixel format
    // given to the source below.
    const std::vector<unsigned char> bytes(4 * 4 * 4, 128);
    source.load8BitUnsignedImageData(bytes.data(), IntegerRect(0, 0, 4, 4), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    // The second pass shows that the first failure left the graph able to run, and fail, again.
    for (int run = 0; run < 2; ++run) {
        bed.computeRegions(BoundingRegion::everywhere());
        source.emit();
        gputest::expectThrowWith<InternalException>([&] { bed.process(); }, QEL_TEST::kThrowingTestMessage);
        // The node threw before setting its output, so the sink must hold no image.
        EXPECT_EQ(sink.getImageGPU(), nullptr);
    }
}
