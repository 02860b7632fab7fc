// The GPU file loader: its members join the controller, an unchanged file is
// uploaded once, and the texture holds the file's pixels.
#include <gtest/gtest.h>

#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/tests/GPUTestSupport.h"
#include "pellor/ImageGPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderGPU.h"
#include "utilities/qel_png/tests/TestFiles.h"

using namespace QEL;
using namespace qelpng_test;

namespace {

class FileLoaderGPUTest : public gputest::HeadlessGPU {};

// GPU sink keeping what reaches it.
class KeepGPU : public ImageFilterGPU {
public:
    KeepGPU()
        : ImageFilterGPU("KeepGPU"), input_("InputImage", this) {
        addImageInput(&input_);
    }
    bool willRunInHardware() const override { return true; }
    const ImageGPU* image() const { return input_.dataPointer().get(); }
    int runs = 0;

protected:
    void internalProcess() override { ++runs; }

private:
    Dravel::ConstInput<ImageGPU> input_;
};

} // namespace

TEST_F(FileLoaderGPUTest, MembersJoinTheControllerAndTheFileIsUploadedOnce) {
    ControllerGPU controller;
    FileLoaderGPU loader;
    KeepGPU sink;
    Bedding bed(context(), controller);
    controller.addNode(&loader);
    controller.addNode(&sink);
    std::vector<const Dravel::Node*> nodes(controller.nodesBegin(), controller.nodesEnd());
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), &loader), 0);
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), &loader.inputNode()), 1);
    EXPECT_EQ(nodes.size(), 4u);
    ASSERT_TRUE(Dravel::Connect(loader.imageOutput(), sink.imageInput(0u)));
    bed.plantMasterTree(sink);

    const std::string file = testData("pngsuite/basn6a08.png");
    loader.loadImage(file, 0, float2(1, 1));
    EXPECT_EQ(loader.fileName(), file);
    EXPECT_EQ(loader.size(), size2(32, 32));
    EXPECT_TRUE(loader.hasBufferChanged());
    EXPECT_TRUE(loader.hasBufferChanged()); // always, for the GPU loader

    std::unique_ptr<ImageCPU> expected(FileLoaderCPU::LoadImageA(file, 0, float2(1, 1)));
    const ImageGPU* uploaded = nullptr;
    for (int frame = 0; frame < 3; ++frame) {
        bed.computeRegions(BoundingRegion::everywhere());
        loader.emit();
        bed.process();
        ASSERT_NE(sink.image(), nullptr) << "frame " << frame;
        if (frame == 0) uploaded = sink.image();
        EXPECT_EQ(sink.image(), uploaded) << "frame " << frame << " uploaded again";
        const std::vector<unsigned char> texels =
            gputest::readImage<unsigned char>(*sink.image(), 4, GL_RGBA, GL_UNSIGNED_BYTE);
        ASSERT_EQ(texels.size(), std::size_t(32) * 32 * 4);
        EXPECT_EQ(0, std::memcmp(texels.data(), expected->pixels(), texels.size())) << "frame " << frame;
    }
    // The CPU loader ran for the first frame only; later frames came from the buffer.
    EXPECT_FALSE(const_cast<FileLoaderCPU&>(loader.inputNode()).hasBufferChanged());
}
