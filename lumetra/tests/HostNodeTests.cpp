/*
 * Tests the CPU image source and sink that a host feeds and reads: when the source runs, who owns
 * an image at each moment, which pixel formats the loaders accept and which region is reported.
 * HostGraph joins one source to one sink; its run() computes regions, emits and processes in that
 * order. Several other tests use a bare source without a controller. Refusals are mostly checked
 * by their message, which failure() returns.
 */
#include <gtest/gtest.h>

#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "TestGraph.h"

using namespace lumetra_test;

namespace {

// The caller owns the new image until a node takes it over.
ImageCPU* makeImage(unsigned w = 4, unsigned h = 3) {
    return new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, w, h, float2(1, 1), 0, 0, 0, 0);
}

// Host source -> sink, under one controller.
struct HostGraph {
    // Members are destroyed in reverse order, so the bed goes first and the controller outlives
    // the nodes added to it.
    ControllerCPU controller;
    ImageCPUInput source;
    ImageCPUOutput sink;
    Bedding bed{controller};
    HostGraph() {
        controller.addNode(&source);
        controller.addNode(&sink);
        Dravel::Connect(source.imageOutput(), sink.imageInput(0u));
        // Planted last, when both nodes and their connection exist.
        bed.plantMasterTree(sink);
    }
    // The emit has to come before process: without one the source does not run and the sink keeps
    // its former result.
    void run() {
        bed.computeRegions(BoundingRegion::everywhere());
        source.emit();
        bed.process();
    }
};

} // namespace

TEST(ImageCPUInput, RunsOncePerEmit) {
    HostGraph g;
    EXPECT_FALSE(g.source.isReady());
    ImageCPU* image = makeImage();
    g.source.setImageCPUWithRegularOwnership(image);
    // Setting an image does not make the source ready; only an emit does.
    EXPECT_FALSE(g.source.isReady());
    g.run();
    // The source keeps sharing its image, so the sink's writable input gets a copy.
    ASSERT_NE(g.sink.getImageCPU(), nullptr);
    EXPECT_NE(g.sink.getImageCPU(), image);
    EXPECT_EQ(g.sink.getImageCPU()->width(), image->width());
    // An unchanged pointer after the next process shows that no new copy was made.
    const ImageCPU* before = g.sink.getImageCPU();
    g.bed.process(); // no emit: the source does not run
    EXPECT_EQ(g.sink.getImageCPU(), before);
}

TEST(ImageCPUInput, BufferChangedIsReportedOnce) {
    ImageCPUInput s;
    EXPECT_FALSE(s.hasBufferChanged());
    s.setImageCPU(makeImage());
    // Asking also clears the flag, so the second query returns false although nothing happened in
    // between.
    EXPECT_TRUE(s.hasBufferChanged());
    EXPECT_FALSE(s.hasBufferChanged());
    s.clear();
    std::vector<unsigned char> buffer(4 * 4 * 3);
    s.load8BitUnsignedImageData(buffer.data(), IntegerRect(0, 0, 4, 3), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    EXPECT_TRUE(s.hasBufferChanged());
}

TEST(ImageCPUInput, OwnershipRules) {
    ImageCPUInput s;
    ImageCPU* hostImage = makeImage();
    s.setImageCPU(hostImage);
    // The refused image never passes to the node, so the test still owns it and deletes it.
    ImageCPU* second = makeImage();
    EXPECT_EQ(failure([&] { s.setImageCPU(second); }), "ImageCPU already set on input");
    delete second;
    EXPECT_EQ(s.releaseImageCPU(), hostImage); // handed back, not deleted
    EXPECT_EQ(s.getImageCPU(), nullptr);
    // Releasing an empty source gives null and does not throw.
    EXPECT_EQ(s.releaseImageCPU(), nullptr);
    delete hostImage;

    // A node-owned image is replaced without complaint, then a host image may follow.
    s.setImageCPUWithRegularOwnership(makeImage());
    s.setImageCPUWithRegularOwnership(makeImage());
    s.setImageCPU(makeImage());
    // Only the last image comes back; the two set with regular ownership were left to the node.
    ImageCPU* taken = s.releaseImageCPU();
    delete taken;
}

TEST(ImageCPUInput, ReleaseWhileSharedKeepsTheImageSafe) {
    // A read-only consumer keeps the published image shared.
    ControllerCPU c;
    ImageCPUInput source;
    TestSink reader;
    c.addNode(&source);
    c.addNode(&reader);
    Dravel::Connect(source.imageOutput(), &reader.in());
    ImageCPU* hostImage = makeImage();
    source.setImageCPU(hostImage);
    source.emit();
    c.process();
    // The same address means the reader shares the host's image and did not get a copy.
    ASSERT_EQ(&reader.in().data(), hostImage);

    // The release is refused because the reader's input still refers to the image.
    EXPECT_EQ(failure([&] { source.releaseImageCPU(); }), "wasReleased");
    // Nothing dangles: the reader still holds a valid image, the source still owns it.
    EXPECT_EQ(reader.in().data().width(), 4u);
    EXPECT_EQ(source.getImageCPU(), hostImage);
    // Once the reader lets go, the host can take it back.
    reader.in().clearData();
    EXPECT_EQ(source.releaseImageCPU(), hostImage);
    delete hostImage;
}

TEST(ImageCPUInput, ClearDeletesANodeOwnedImage) {
    ImageCPUInput s;
    s.setImageCPUWithRegularOwnership(makeImage());
    s.clear(); // ASan reports a leak otherwise
    EXPECT_EQ(s.getImageCPU(), nullptr);
    // An empty source fails differently by accessor: width() gives a readable message, the arrow
    // operator the condition it enforces.
    EXPECT_EQ(failure([&] { s.width(); }), "No ImageCPU set yet.");
    EXPECT_EQ(failure([&] { s.operator->(); }), "Enforce spData_.get() != NULL");
}

TEST(ImageCPUInput, ReleasingAWrappedBufferIsRefused) {
    ImageCPUInput s;
    std::vector<float> buffer(4 * 4 * 3);
    s.load32BitFloatImageData(buffer.data(), IntegerRect(0, 0, 4, 3), float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    // The image only wraps the caller's vector and has no deleter, so there is no ownership to
    // hand over. The refusal leaves it set.
    EXPECT_EQ(failure([&] { s.releaseImageCPU(); }), "Enforce deleter != NULL");
    EXPECT_NE(s.getImageCPU(), nullptr);
}

TEST(ImageCPUInput, LoadersWrapWithTheRightFormat) {
    struct Case {
        int loader; // 8, 16, 32
        QEL::tePixelFormat order;
        ImageCPU::tePixelFormat expected; // UNDEFINED: refused
    };
    // BGRA is accepted at 8 bits only, so its 16 and 32 bit rows expect a refusal. The last row
    // passes an order value that the 8-bit loader does not accept.
    const Case cases[] = {
        {8, PIXEL_FORMAT_BGRA, ImageCPU::PIXEL_FORMAT_BGRA8},
        {8, PIXEL_FORMAT_RGBA, ImageCPU::PIXEL_FORMAT_RGBA8},
        {8, PIXEL_FORMAT_RGB, ImageCPU::PIXEL_FORMAT_RGB8},
        {8, PIXEL_FORMAT_LUMINANCE, ImageCPU::PIXEL_FORMAT_LUMINANCE8},
        {16, PIXEL_FORMAT_RGBA, ImageCPU::PIXEL_FORMAT_RGBA16},
        {16, PIXEL_FORMAT_RGB, ImageCPU::PIXEL_FORMAT_RGB16},
        {16, PIXEL_FORMAT_LUMINANCE, ImageCPU::PIXEL_FORMAT_LUMINANCE16},
        {16, PIXEL_FORMAT_BGRA, ImageCPU::PIXEL_FORMAT_UNDEFINED},
        {32, PIXEL_FORMAT_RGBA, ImageCPU::PIXEL_FORMAT_RGBA32F},
        {32, PIXEL_FORMAT_RGB, ImageCPU::PIXEL_FORMAT_RGB32F},
        {32, PIXEL_FORMAT_LUMINANCE, ImageCPU::PIXEL_FORMAT_LUMINANCE32F},
        {32, PIXEL_FORMAT_BGRA, ImageCPU::PIXEL_FORMAT_UNDEFINED},
        {8, static_cast<QEL::tePixelFormat>(7), ImageCPU::PIXEL_FORMAT_UNDEFINED},
    };
    // Sized for the largest case: 16 texels per row, 8 rows and 4 floats each make 512 floats. The
    // narrower loaders view the same memory as bytes or shorts.
    std::vector<float> buffer(16 * 8 * 4);
    // Offset (5, 6) and size 10 x 4, so the width is less than the row length of 16 and the two
    // cannot be confused.
    const IntegerRect r(5, 6, 10, 4);
    for (const Case& c : cases) {
        ImageCPUInput s;
        auto load = [&] {
            if (c.loader == 8)
                s.load8BitUnsignedImageData(reinterpret_cast<unsigned char*>(buffer.data()), r, float2(2, 2), c.order, 16);
            else if (c.loader == 16)
                s.load16BitUnsignedImageData(reinterpret_cast<unsigned short*>(buffer.data()), r, float2(2, 2), c.order, 16);
            else
                s.load32BitFloatImageData(buffer.data(), r, float2(2, 2), c.order, 16);
        };
        if (c.expected == ImageCPU::PIXEL_FORMAT_UNDEFINED) {
            EXPECT_THROW(load(), QEL::ParameterException) << c.loader << "/" << c.order;
            // A refused load leaves the source empty.
            EXPECT_EQ(s.getImageCPU(), nullptr);
            continue;
        }
        load();
        const ImageCPU* image = s.getImageCPU();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelFormat(), c.expected);
        EXPECT_EQ(image->pixels(), buffer.data()); // wrapped, not copied
        EXPECT_EQ(image->rowLength(), 16u);
        EXPECT_EQ(s.offset(), int2(5, 6));
        EXPECT_EQ(s.size(), size2(10u, 4u));
    }
    ImageCPUInput s;
    // The half-float loader is refused as such, even with null data.
    EXPECT_EQ(failure([&] {
                  s.load16BitFloatImageData(nullptr, r, float2(1, 1), PIXEL_FORMAT_RGBA, 0);
              }),
              "load16BitFloatImageData not supported for the CPU input connector");
}

TEST(ImageCPUInput, GeneratedRegion) {
    ImageCPUInput s;
    EXPECT_TRUE(s.generated().isEmpty());
    // 10 pixels of width 2 and 5 pixels of height 3 give a region of 20 x 15.
    auto* image = new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, 10, 5, float2(2, 3), 7, 7, 0, 0);
    s.setImageCPUWithRegularOwnership(image);
    EXPECT_EQ(s.generated(), rect(0, 0, 20, 15)); // the pixel offset plays no part
    // A region set by hand takes the place of the one derived from the image.
    s.setGeneratedRegion(rect(1, 1, 2, 2));
    EXPECT_EQ(s.generated(), rect(1, 1, 2, 2));
}

TEST(ImageCPUOutput, ReleaseHandsTheResultToTheHost) {
    HostGraph g;
    g.source.setImageCPU(makeImage());
    g.run();
    // Source still holds its (host) image; the sink's writable input got a copy.
    ASSERT_NE(g.sink.getImageCPU(), nullptr);
    EXPECT_NE(g.sink.getImageCPU(), g.source.getImageCPU());
    // Ownership of the copy passes to the test and the sink is left empty.
    ImageCPU* result = g.sink.releaseImageCPU();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(g.sink.getImageCPU(), nullptr);
    delete result;
    // The source's image is a separate object that the host supplied, so it is taken back and
    // deleted as well.
    delete g.source.releaseImageCPU();
}

TEST(HostSources, EmitWithoutControllerIsAClearError) {
    ImageCPUInput cpu;
    // The source was never added to a controller, and emit() reports that by throwing.
    EXPECT_THROW(cpu.emit(), QEL::InternalException);
}
