/*
 * Checks that an image in main memory reports its layout correctly, refuses arguments it cannot
 * honour and keeps clear who owns the pixels. The tests share no state, so each builds its own
 * images and can run alone or in any order. They start with the per-format sizes, from which row
 * and total byte counts follow, then go through construction, empty images and refusals. The last
 * ones follow pixel memory through wrapping, copying, assignment and the typed accessors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pellor/ImageCPU.h"
#include "qel_core/Exceptions.h"

using namespace QEL;

namespace {

// Casting through this short name lets the tests pass plain integers, including ones the class
// must reject.
typedef ImageCPU::tePixelFormat F;

// Pixel size is bytes per channel times channels: format 5 has 6 bytes over 3 channels, so 2 bytes
// each. Rows with zeros pin down that the two queries answer 0 for an unsupported number, while
// the constructor throws for such numbers.
TEST(ImageCPU, FormatTable) {
    struct Case {
        int format;
        unsigned bytes, channels;
    } const cases[] = {
        {1, 3, 3},
        {2, 4, 4},
        {3, 3, 3},
        {4, 4, 4},
        {5, 6, 3},
        {6, 8, 4},
        {7, 12, 3},
        {8, 16, 4},
        {9, 1, 1},
        {10, 2, 1},
        {11, 4, 1},
        {12, 2, 2},
        {15, 6, 3},
        {16, 8, 4},
        {19, 0, 0},
        {0, 0, 0},
        {13, 0, 0},
        {14, 0, 0},
        {17, 0, 0},
        {18, 0, 0},
        {20, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageCPU::PixelSize(F(c.format)), c.bytes) << "format " << c.format;
        EXPECT_EQ(ImageCPU::ChannelCount(F(c.format)), c.channels) << "format " << c.format;
    }
}

TEST(ImageCPU, AllocatingConstructorKeepsEveryArgument) {
    // The allocation (32 x 24) is larger than the image (30 x 20), and width differs from height
    // throughout, so a mix-up between any of these values shows.
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA16F, 30, 20, float2(0.5f, 2.0f), -4, 7, 32, 24);
    EXPECT_EQ(image.pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA16F);
    EXPECT_EQ(image.width(), 30u);
    EXPECT_EQ(image.height(), 20u);
    EXPECT_EQ(image.size(), size2(30u, 20u));
    EXPECT_EQ(image.offset(), int2(-4, 7));
    EXPECT_EQ(image.offsetX(), -4);
    EXPECT_EQ(image.offsetY(), 7);
    EXPECT_EQ(image.pixelSize(), float2(0.5f, 2.0f));
    // Counts image pixels, 30 * 20, without the padding in the allocation.
    EXPECT_EQ(image.numberOfPixels(), 600u);
    EXPECT_EQ(image.domainOfDefinition(), IntegerRect(-4, 7, 30, 20));
    EXPECT_EQ(image.physicalSize(), size2(32u, 24u));
    EXPECT_EQ(image.allocatedWidth(), 32u);
    EXPECT_EQ(image.allocatedHeight(), 24u);
    EXPECT_EQ(image.rowLength(), 32u);
    // Row and total sizes follow the allocation: 32 pixels * 8 bytes = 256 per row, times 24 rows
    // = 6144 bytes.
    EXPECT_EQ(image.rowBytes(), 32u * 8u);
    EXPECT_EQ(image.byteCount(), 32u * 8u * 24u);
    EXPECT_TRUE(image.ownsPixels());
    ASSERT_NE(image.pixels(), nullptr);
    std::memset(image.pixels(), 0xab, image.byteCount()); // the whole allocation is writable

    // Allocation sizes of 0 mean the image's own size.
    ImageCPU tight(ImageCPU::PIXEL_FORMAT_RGB8, 5, 3, float2(1.0f), 0, 0, 0, 0);
    EXPECT_EQ(tight.physicalSize(), size2(5u, 3u));
    // 5 * 3 pixels * 3 bytes = 45, so rows are packed with no alignment padding.
    EXPECT_EQ(tight.byteCount(), 45u);
}

TEST(ImageCPU, EmptyImagesHaveNoStorage) {
    // The non-zero offset must not make the domain count as non-empty.
    ImageCPU empty(ImageCPU::PIXEL_FORMAT_RGBA8, 0, 0, float2(1.0f), 3, 4, 0, 0);
    EXPECT_EQ(empty.pixels(), nullptr);
    EXPECT_EQ(empty.byteCount(), 0u);
    EXPECT_TRUE(empty.domainOfDefinition().isEmpty());
    ImageCPU copy(empty);
    EXPECT_EQ(copy.pixels(), nullptr);
    // One zero dimension is enough to need no bytes, so a null pointer is accepted here despite
    // the height of 7.
    ImageCPU wrapped(ImageCPU::PIXEL_FORMAT_RGBA8, nullptr, 0, 7, float2(1.0f), 0, 0, 0, 0);
    EXPECT_EQ(wrapped.byteCount(), 0u);
}

// Bad arguments must give ParameterException, and sizes that cannot be stored ResourceException.
// The 2^30 x 2^20 case needs 2^54 bytes at 16 per pixel, which fits a 64-bit count, so there the
// failure comes from the allocation and not from the size arithmetic.
TEST(ImageCPU, RefusesWhatCannotBeBuilt) {
    auto make = [](int format, unsigned w, unsigned h, unsigned aw, unsigned ah) {
        ImageCPU image(F(format), w, h, float2(1.0f), 0, 0, aw, ah);
    };
    for (int format : {0, 13, 14, 17, 18, 19, 20, -1}) {
        EXPECT_THROW(make(format, 4, 4, 0, 0), ParameterException) << "format " << format;
    }
    EXPECT_THROW(make(4, 10, 10, 9, 10), ParameterException); // row length below the width
    EXPECT_THROW(make(4, 10, 10, 10, 9), ParameterException); // fewer rows than the height
    // Storage beyond the address space: refused before any allocation.
    EXPECT_THROW(make(8, 4000000000u, 4000000000u, 0, 0), ResourceException);
    // Nearly 2^32 squared times 16 is close to 2^68, so a 64-bit product would wrap unless
    // overflow is detected.
    EXPECT_THROW(make(8, 0xffffffffu, 0xffffffffu, 0, 0), ResourceException);
    try {
        make(8, 4000000000u, 4000000000u, 0, 0);
    } catch (const ResourceException& e) {
        EXPECT_NE(std::string(e.what()).find("4000000000 x 4000000000"), std::string::npos) << e.what();
    }
    // Representable, but more than any machine has.
    EXPECT_THROW(make(8, 1u << 30, 1u << 20, 0, 0), ResourceException);
    // With 2 x 2 pixels to hold, a null pointer is refused, unlike for an empty image.
    EXPECT_THROW(ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, nullptr, 2, 2, float2(1.0f), 0, 0, 0, 0),
                 ParameterException);
}

TEST(ImageCPU, WrapsWithoutCopyingAndCopiesOwnTheirPixels) {
    // 4 bytes * 6 pixels per row * 3 rows = 72 bytes, including two padding pixels per row.
    std::vector<unsigned char> buffer(4 * 6 * 3, 0);
    ImageCPU wrapped(ImageCPU::PIXEL_FORMAT_RGBA8, buffer.data(), 4, 3, float2(1.0f), 10, 20, 6, 3);
    EXPECT_EQ(wrapped.pixels(), buffer.data());
    EXPECT_FALSE(wrapped.ownsPixels());
    EXPECT_EQ(wrapped.rowLength(), 6u);
    // Writing to the buffer after wrapping shows that the image reads the caller's memory, which
    // must therefore outlive it.
    buffer[5] = 77;
    EXPECT_EQ(static_cast<const unsigned char*>(wrapped.pixels())[5], 77);

    ImageCPU copy(wrapped);
    EXPECT_TRUE(copy.ownsPixels());
    EXPECT_NE(copy.pixels(), buffer.data());
    // The copy keeps the padded layout, which is why the whole buffer can be compared byte for
    // byte below.
    EXPECT_EQ(copy.physicalSize(), wrapped.physicalSize());
    EXPECT_EQ(copy.offset(), int2(10, 20));
    EXPECT_EQ(std::memcmp(copy.pixels(), buffer.data(), buffer.size()), 0);
    buffer[5] = 1;
    EXPECT_EQ(static_cast<const unsigned char*>(copy.pixels())[5], 77);

    // Starts with a single byte of storage and different properties, so the assignment has to
    // replace both.
    ImageCPU other(ImageCPU::PIXEL_FORMAT_LUMINANCE8, 1, 1, float2(3.0f), 0, 0, 0, 0);
    other = copy;
    EXPECT_EQ(other.pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA8);
    EXPECT_EQ(other.pixelSize(), float2(1.0f));
    EXPECT_NE(other.pixels(), copy.pixels());
    EXPECT_EQ(std::memcmp(other.pixels(), copy.pixels(), copy.byteCount()), 0);
    // Releasing the old pixels before copying from the source would lose them here.
    other = other; // self-assignment keeps the pixels
    EXPECT_EQ(static_cast<const unsigned char*>(other.pixels())[5], 77);
}

// Accessors for other formats than the image's own still return the same address, so they only
// reinterpret the memory and the caller must choose the matching one.
TEST(ImageCPU, TypedAccessorsShareTheAddress) {
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA32F, 3, 3, float2(1.0f), 0, 0, 0, 0);
    const void* p = image.pixels();
    // The const reference selects the const versions of the accessors.
    const ImageCPU& c = image;
    const void* all[] = {
        image.pixels_BGR8(),
        image.pixels_BGRA8(),
        image.pixels_RGB8(),
        image.pixels_RGBA8(),
        image.pixels_RGB16(),
        image.pixels_RGBA16(),
        image.pixels_RGB16F(),
        image.pixels_RGBA16F(),
        image.pixels_RGB32F(),
        image.pixels_RGBA32F(),
        image.pixels_Luminance8(),
        image.pixels_Luminance16(),
        image.pixels_Luminance16F(),
        image.pixels_Luminance32F(),
        image.pixels_LuminanceAlpha8(),
        image.pixels_LuminanceAlpha16F(),
        image.pixels_LuminanceAlpha32F(),
        c.pixels_BGR8(),
        c.pixels_RGBA32F(),
        c.pixels_LuminanceAlpha16F(),
    };
    for (const void* q : all) EXPECT_EQ(q, p);
    image.pixels_RGBA32F()[4].g = 0.25f;
    // Pixel 4 starts at float 4 * 4 = 16 and g is its second channel, hence index 17.
    EXPECT_EQ(static_cast<const float*>(image.pixels())[17], 0.25f);
}

} // namespace
