// The file loader node: choice of format, refusals, its life cycle in a graph.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/tests/EXRLayout.h"
#include "utilities/qel_png/tests/TestFiles.h"

using namespace QEL;
using namespace qelpng_test;

namespace {

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const LogicalException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "<none>";
}

// Loader -> sink under one CPU controller.
struct LoaderGraph {
    ControllerCPU controller;
    FileLoaderCPU loader;
    ImageCPUOutput sink;
    Bedding bed{controller};
    LoaderGraph() {
        controller.addNode(&loader);
        controller.addNode(&sink);
        Dravel::Connect(loader.imageOutput(), sink.imageInput(0u));
        bed.plantMasterTree(sink);
    }
    void run(bool emit = true) {
        bed.computeRegions(BoundingRegion::everywhere());
        if (emit) loader.emit();
        bed.process();
    }
};

const std::string kRGB = testData("pngsuite/basn2c08.png");

} // namespace

TEST(FileLoaderCPU, FormatFollowsTheExtensionInAnyCase) {
    ScratchFolder dir;
    const std::vector<unsigned char> png = readBytes(kRGB);
    const std::vector<unsigned char> exr = readBytes(testData("openexr/TestImages_stripes.exr"));
    struct Case {
        const char* name;
        const std::vector<unsigned char>* bytes;
        ImageCPU::tePixelFormat format;
    } cases[] = {
        {"a.png", &png, ImageCPU::PIXEL_FORMAT_RGB8},
        {"b.PNG", &png, ImageCPU::PIXEL_FORMAT_RGB8},
        {"c.Png", &png, ImageCPU::PIXEL_FORMAT_RGB8},
        {"d.exr", &exr, ImageCPU::PIXEL_FORMAT_RGBA16F},
        {"e.EXR", &exr, ImageCPU::PIXEL_FORMAT_RGBA16F},
    };
    for (const Case& c : cases) {
        writeBytes(dir.path(c.name), *c.bytes);
        std::unique_ptr<ImageCPU> image(FileLoaderCPU::LoadImageA(dir.path(c.name), 0, float2(1, 1)));
        EXPECT_EQ(image->pixelFormat(), c.format) << c.name;
        EXPECT_EQ(image->offset(), int2(0, 0));
    }
    for (const char* name : {"", "a", "ab", "abc", "x.tif", "png", "a.pngx"})
        EXPECT_EQ(failure([&] { FileLoaderCPU::LoadImageA(name, 0, float2(1, 1)); }), "Unsupported image file format")
            << '"' << name << '"';
}

TEST(FileLoaderCPU, MissingFilesSaySo) {
    ScratchFolder dir;
    for (const char* name : {"gone.png", "gone.jpg", "gone.JPEG", "gone.exr"}) {
        const std::string text = failure([&] { FileLoaderCPU::LoadImageA(dir.path(name), 0, float2(1, 1)); });
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_EQ(text.find("nChannels"), std::string::npos) << text;
    }
    // A folder is not an image either.
    const std::string text = failure([&] { FileLoaderCPU::LoadImageA(dir.folder() + "/", 0, float2(1, 1)); });
    EXPECT_EQ(text, "Unsupported image file format");
}

TEST(FileLoaderCPU, ChannelRequests) {
    ScratchFolder dir;
    EXPECT_EQ(failure([&] { FileLoaderCPU::LoadImageA(dir.path("gone.jpg"), 4, float2(1, 1)); }),
              "Invalid channel count request for JPEG"); // before the file is looked at
    std::unique_ptr<ImageCPU> rgb(FileLoaderCPU::LoadImageA(kRGB, 0, float2(1, 1)));
    std::unique_ptr<ImageCPU> rgba(FileLoaderCPU::LoadImageA(kRGB, 4, float2(1, 1)));
    ASSERT_EQ(rgba->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA8);
    const auto* a = static_cast<const unsigned char*>(rgb->pixels());
    const auto* b = static_cast<const unsigned char*>(rgba->pixels());
    for (unsigned i = 0; i < rgb->width() * rgb->height(); ++i) {
        ASSERT_EQ(0, std::memcmp(a + i * 3, b + i * 4, 3));
        ASSERT_EQ(b[i * 4 + 3], 255);
    }
}

TEST(FileLoaderCPU, LifeCycle) {
    LoaderGraph g;
    EXPECT_FALSE(g.loader.isReady());
    g.loader.emit();
    EXPECT_FALSE(g.loader.isReady()); // nothing loaded
    EXPECT_EQ(failure([&] { g.loader.width(); }), "No file loaded yet.");
    EXPECT_EQ(failure([&] { g.loader.generated(); }), "No file loaded yet.");

    g.loader.loadImage(kRGB, 0, float2(1, 1));
    EXPECT_TRUE(g.loader.hasBufferChanged());
    EXPECT_FALSE(g.loader.hasBufferChanged());
    EXPECT_EQ(g.loader.size(), size2(32, 32));
    EXPECT_EQ(g.loader.channels(), 3u);
    g.run();
    ASSERT_NE(g.sink.getImageCPU(), nullptr);
    const ImageCPU* first = g.sink.getImageCPU();
    g.run(false); // without emit the loader does not publish again
    EXPECT_EQ(g.sink.getImageCPU(), first);
}

TEST(FileLoaderCPU, AFailedLoadKeepsTheImageAndItsName) {
    ScratchFolder dir;
    LoaderGraph g;
    g.loader.loadImage(kRGB, 0, float2(1, 1));
    g.loader.hasBufferChanged();
    writeBytes(dir.path("broken.png"), readBytes(testData("pngsuite/xcrn0g04.png")));
    for (const std::string& bad : {dir.path("gone.png"), dir.path("broken.png"), dir.path("x.tif")}) {
        EXPECT_NE(failure([&] { g.loader.loadImage(bad, 0, float2(1, 1)); }), "<none>");
        EXPECT_EQ(g.loader.fileName(), kRGB);
        EXPECT_FALSE(g.loader.hasBufferChanged());
    }
    g.run();
    ASSERT_NE(g.sink.getImageCPU(), nullptr);
    EXPECT_EQ(g.sink.getImageCPU()->width(), 32u);
}

// Damaged EXRs that OpenEXR's core library would read as the repaired file
// are refused with their reason, and the loader goes on holding the image it
// had, pixel for pixel.
TEST(FileLoaderCPU, ADamagedEXRKeepsTheImageItHad) {
    ScratchFolder dir;
    LoaderGraph g;
    g.loader.loadImage(testData("openexr/TestImages_stripes.exr"), 0, float2(1, 1));
    g.loader.hasBufferChanged();
    g.run();
    ASSERT_NE(g.sink.getImageCPU(), nullptr);
    const ImageCPU& first = *g.sink.getImageCPU();
    const std::vector<unsigned char> before(static_cast<const unsigned char*>(first.pixels()),
                                            static_cast<const unsigned char*>(first.pixels()) + first.byteCount());
    struct Damage {
        const char* name;
        const char* source; // a larger image than the one held
        std::function<void(std::vector<unsigned char>&, const EXRLayout&)> patch;
    } damages[] = {
        {"first-offset-in-header.exr", "openexr/DisplayWindow_t01.exr",
         [](auto& b, const auto& l) { putLE64(b, l.tableEntry(0), 20); }},
        {"fourth-tile-past-the-end.exr", "openexr/MultiResolution_ColorCodedLevels.exr",
         [](auto& b, const auto& l) { putLE64(b, l.tableEntry(3), b.size() + 4096); }},
        {"line-order-9.exr", "openexr/DisplayWindow_t01.exr",
         [](auto& b, const auto& l) { b.at(l.attribute("lineOrder").at) = 9; }},
    };
    for (const Damage& d : damages) {
        std::vector<unsigned char> bytes = readBytes(testData(d.source));
        d.patch(bytes, EXRLayout(bytes));
        const std::string path = dir.path(d.name);
        writeBytes(path, bytes);
        try {
            g.loader.loadImage(path, 0, float2(1, 1));
            ADD_FAILURE() << d.name << " loaded";
        } catch (const ParameterException& e) {
            EXPECT_EQ(std::string(e.message()).rfind("Cannot read EXR file \"" + path + "\": ", 0), 0u) << e.message();
        }
        EXPECT_FALSE(g.loader.hasBufferChanged()) << d.name;
        EXPECT_EQ(g.loader.fileName(), testData("openexr/TestImages_stripes.exr"));
    }
    g.run();
    ASSERT_NE(g.sink.getImageCPU(), nullptr);
    const ImageCPU& held = *g.sink.getImageCPU();
    ASSERT_EQ(held.width(), 100u);
    ASSERT_EQ(held.height(), 50u);
    ASSERT_EQ(held.byteCount(), before.size());
    EXPECT_EQ(std::memcmp(held.pixels(), before.data(), before.size()), 0);
}

TEST(FileLoaderCPU, GeneratedRegionIsThePixelRectangleInWorldSpace) {
    ScratchFolder dir;
    QEL::ImageFileData data(new unsigned char[4 * 2 * 3](), 4, 2, 3);
    ASSERT_TRUE(QEL::savePNG(dir.path("small.png").c_str(), data));
    FileLoaderCPU loader;
    loader.loadImage(dir.path("small.png"), 0, float2(0.5f, 2.0f));
    const BoundingRect expected = pixelToWorldSpace(IntegerRect(0, 0, 4, 2), float2(0.5f, 2.0f));
    const BoundingRect r = loader.generated().boundingRect();
    EXPECT_EQ(r.minimum(), expected.minimum());
    EXPECT_EQ(r.maximum(), expected.maximum());
    EXPECT_EQ(loader.outputPixelSize(), float2(0.5f, 2.0f));
}
