#include <gtest/gtest.h>

#include <limits>

#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"

using namespace QEL;

namespace {

const float2 kPixelSizes[] = {float2(1.0f), float2(0.5f), float2(2.0f), float2(0.3f), float2(1.0f / 3.0f),
                              float2(3.7f), float2(1.0f, 2.0f), float2(0.1f, 7.0f), float2(1e-3f), float2(1e3f)};

TEST(PixelSpace, PixelToWorldScalesCorners) {
    EXPECT_EQ(pixelToWorldSpace(IntegerRect(10, 20, 640, 480), float2(1.0f)), BoundingRect(10, 20, 650, 500));
    EXPECT_EQ(pixelToWorldSpace(IntegerRect(-2, 4, 3, 1), float2(0.5f, 2.0f)), BoundingRect(-1, 8, 0.5f, 10));
    const BoundingRect empty = pixelToWorldSpace(IntegerRect(0, 0, 0, 0), float2(1.0f));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.minimum(), float2(0.0f)); // from (0, 0) to (0, 0)
    EXPECT_EQ(empty.maximum(), float2(0.0f));
}

TEST(PixelSpace, RoundTripsOverAGrid) {
    for (float2 ps : kPixelSizes) {
        for (int x : {-100000, -17, -1, 0, 1, 3, 999, 123456}) {
            for (int y : {-5, 0, 7, 4099}) {
                for (unsigned w : {1u, 2u, 13u, 640u, 4096u}) {
                    for (unsigned h : {1u, 3u, 480u}) {
                        const IntegerRect r(x, y, w, h);
                        const BoundingRect world = pixelToWorldSpace(r, ps);
                        ASSERT_EQ(worldToPixelSpace(world, ps), r) << r << " at " << ps << " via " << world;
                    }
                }
            }
        }
    }
}

TEST(PixelSpace, WorldToPixelCoversTheRectangle) {
    struct Case {
        BoundingRect world;
        float2 ps;
        IntegerRect expected;
    } const cases[] = {
        {BoundingRect(0.5f, 0.5f, 10.5f, 4.5f), float2(1.0f), IntegerRect(0, 0, 11, 5)},
        {BoundingRect(-0.5f, -1.5f, 0.5f, 0.0f), float2(1.0f), IntegerRect(-1, -2, 2, 2)},
        {BoundingRect(0, 0, 1, 1), float2(0.25f), IntegerRect(0, 0, 4, 4)},
        {BoundingRect(0, 0, 10, 10), float2(3.0f), IntegerRect(0, 0, 4, 4)},
        {BoundingRect(0.01f, 0.01f, 0.02f, 0.02f), float2(1.0f), IntegerRect(0, 0, 1, 1)},
        {BoundingRect(), float2(1.0f), IntegerRect()},
        {BoundingRect(5, 5, 5, 9), float2(1.0f), IntegerRect()}, // no area: no pixels
    };
    for (const auto& c : cases) {
        const IntegerRect r = worldToPixelSpace(c.world, c.ps);
        EXPECT_EQ(r, c.expected) << c.world << " at " << c.ps;
        if (!c.world.isEmpty()) {
            BoundingRect cover = pixelToWorldSpace(r, c.ps);
            BoundingRect both = cover;
            both.include(c.world);
            EXPECT_EQ(both, cover) << "pixels must cover " << c.world;
        }
    }
}

TEST(PixelSpace, RefusesWhatHasNoPixelForm) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const BoundingRect unit(0, 0, 1, 1);
    for (float2 ps : {float2(0.0f), float2(-1.0f, 1.0f), float2(1.0f, nan), float2(inf)}) {
        EXPECT_THROW(worldToPixelSpace(unit, ps), ParameterException) << ps;
        EXPECT_THROW(pixelToWorldSpace(IntegerRect(0, 0, 1, 1), ps), ParameterException) << ps;
    }
    EXPECT_THROW(worldToPixelSpace(BoundingRect::infinitePlane(), float2(1.0f)), ParameterException);
    EXPECT_THROW(worldToPixelSpace(BoundingRect(0, 0, inf, 1), float2(1.0f)), ParameterException);
    EXPECT_THROW(worldToPixelSpace(BoundingRect(0, 0, 1e12f, 1), float2(1.0f)), ParameterException);
    EXPECT_THROW(worldToPixelSpace(BoundingRect(0, 0, 1, 1), float2(1e-30f)), ParameterException);
    EXPECT_THROW(worldToPixelSpace(BoundingRect(-3e9f, 0, -2.9e9f, 1), float2(1.0f)), ParameterException);
    try {
        worldToPixelSpace(BoundingRect::infinitePlane(), float2(1.0f));
    } catch (const ParameterException& e) {
        EXPECT_NE(std::string(e.what()).find("not finite"), std::string::npos) << e.what();
    }
    // The widest rectangle that still fits (floats near 2^31 are 256 apart).
    const IntegerRect widest = worldToPixelSpace(BoundingRect(-2147483648.0f, 0, 2147483392.0f, 1), float2(1.0f));
    EXPECT_EQ(widest, IntegerRect(-2147483647 - 1, 0, 4294967040u, 1));
    EXPECT_THROW(worldToPixelSpace(BoundingRect(-2147483648.0f, 0, 2147483648.0f, 1), float2(1.0f)),
                 ParameterException);
}

} // namespace
