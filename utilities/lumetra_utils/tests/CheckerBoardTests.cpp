// The CPU generator and its checkerboard: readiness around emit(), image
// reuse between runs, the pattern, every pixel format without an overrun,
// and a stripe of 0 refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "dravel/connectors/Connector.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "qel_core/Half.h"
#include "utilities/lumetra_utils/sources/CheckerBoardCPU.h"

using namespace QEL;

namespace {

struct Graph {
    ControllerCPU controller;
    CheckerBoardCPU board;
    ImageCPUOutput sink;
    Bedding bed{controller};
    Graph() {
        controller.addNode(&board);
        controller.addNode(&sink);
        Dravel::Connect(board.imageOutput(), sink.imageInput(0u));
        bed.plantMasterTree(sink);
    }
    void run() {
        bed.computeRegions(BoundingRegion::everywhere());
        board.emit();
        bed.process();
    }
};

const std::uint8_t* pixel(const ImageCPU& image, unsigned x, unsigned y) {
    return static_cast<const std::uint8_t*>(image.pixels()) + (std::size_t(y) * image.rowLength() + x) * image.bytesPerPixel();
}

} // namespace

TEST(CheckerBoardCPU, DefaultsPatternAndReadiness) {
    Graph g;
    EXPECT_FALSE(g.board.isReady()) << "not ready before the first emit";
    EXPECT_EQ(g.board.generated(), BoundingRegion(0, 0, 256, 256));
    g.run();
    EXPECT_FALSE(g.board.isReady()) << "not ready again until the next emit";
    const ImageCPU* image = g.sink.getImageCPU();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 256u);
    EXPECT_EQ(image->height(), 256u);
    EXPECT_EQ(image->pixelFormat(), ImageCPU::PIXEL_FORMAT_BGRA8);
    EXPECT_EQ(image->pixelSize(), float2(1, 1));
    const std::uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(pixel(*image, 0, 0), white, 4), 0);
    EXPECT_EQ(std::memcmp(pixel(*image, 1, 0), black, 4), 0);
    EXPECT_EQ(std::memcmp(pixel(*image, 1, 1), white, 4), 0);

    // Stripe 8: the first 8 x 8 block is colour 1, the next one colour 2;
    // colours use their low byte.
    g.board.checkerboardStripeSize()->setValue(8);
    g.board.color1()->setValue(511);
    g.board.color2()->setValue(0x180);
    g.board.offsetX()->setValue(10);
    g.run();
    image = g.sink.getImageCPU();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixel(*image, 7, 7)[0], 255);
    EXPECT_EQ(pixel(*image, 8, 7)[0], 0x80);
    EXPECT_EQ(pixel(*image, 8, 8)[0], 255);
    EXPECT_EQ(g.board.generated(), BoundingRegion(10, 0, 256, 256));
    EXPECT_EQ(image->offsetX(), 0) << "the offsets move only the generated region";
}

TEST(CheckerBoardCPU, RunsWithoutChangesHandOnTheSameImage) {
    Graph g;
    g.run();
    const boost::shared_ptr<ImageCPU> first = g.board.currentImage();
    g.run();
    EXPECT_EQ(g.board.currentImage(), first);
    g.board.color1()->setValue(7);
    g.run();
    EXPECT_NE(g.board.currentImage(), first);
}

TEST(CheckerBoardCPU, StripeZeroIsRefused) {
    Graph g;
    g.board.checkerboardStripeSize()->setValue(0);
    bool refused = false;
    try {
        g.run();
    } catch (const ParameterException& e) {
        refused = std::string(e.message()).find("PixelStripe") != std::string::npos;
    }
    EXPECT_TRUE(refused);
}

TEST(CheckerBoardCPU, EveryFormatIsFilledInItsOwnLayout) {
    // Small formats once wrote 4 bytes per pixel past their buffer.
    struct Case {
        ImageCPU::tePixelFormat format;
        float first[4]; // channel values of pixel (0, 0) and of (1, 0) follow
        float second[4];
    };
    const Case cases[] = {
        {ImageCPU::PIXEL_FORMAT_LUMINANCE8, {1}, {0}},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, {1, 1}, {0, 1}},
        {ImageCPU::PIXEL_FORMAT_RGB8, {1, 1, 1}, {0, 0, 0}},
        {ImageCPU::PIXEL_FORMAT_BGR8, {1, 1, 1}, {0, 0, 0}},
        {ImageCPU::PIXEL_FORMAT_RGBA8, {1, 1, 1, 1}, {0, 0, 0, 1}},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE16, {1}, {0}},
        {ImageCPU::PIXEL_FORMAT_RGB16, {1, 1, 1}, {0, 0, 0}},
        {ImageCPU::PIXEL_FORMAT_RGBA16, {1, 1, 1, 1}, {0, 0, 0, 1}},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE32F, {1}, {0}},
        {ImageCPU::PIXEL_FORMAT_RGB32F, {1, 1, 1}, {0, 0, 0}},
        {ImageCPU::PIXEL_FORMAT_RGBA32F, {1, 1, 1, 1}, {0, 0, 0, 1}},
        {ImageCPU::PIXEL_FORMAT_RGB16F, {1, 1, 1}, {0, 0, 0}},
        {ImageCPU::PIXEL_FORMAT_RGBA16F, {1, 1, 1, 1}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Graph g;
        g.board.pixelFormat()->setValue(c.format);
        g.board.width()->setValue(5);
        g.board.height()->setValue(3);
        g.run();
        const ImageCPU* image = g.sink.getImageCPU();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->pixelFormat(), c.format);
        const unsigned n = ImageCPU::ChannelCount(c.format), bytes = image->bytesPerPixel() / n;
        auto value = [&](unsigned x, unsigned ch) -> float {
            const std::uint8_t* p = pixel(*image, x, 0) + ch * bytes;
            if (bytes == 1) return *p / 255.0f;
            if (bytes == 4) {
                float f;
                std::memcpy(&f, p, 4);
                return f;
            }
            std::uint16_t s;
            std::memcpy(&s, p, 2);
            if (c.format == ImageCPU::PIXEL_FORMAT_RGB16F || c.format == ImageCPU::PIXEL_FORMAT_RGBA16F) {
                half h;
                h.setBits(s);
                return float(h);
            }
            return s / 65535.0f;
        };
        for (unsigned ch = 0; ch < n; ++ch) {
            EXPECT_FLOAT_EQ(value(0, ch), c.first[ch]) << "channel " << ch;
            EXPECT_FLOAT_EQ(value(1, ch), c.second[ch]) << "channel " << ch;
        }
    }
}
