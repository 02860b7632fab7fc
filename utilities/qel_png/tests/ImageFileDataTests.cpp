#include <gtest/gtest.h>

#include <cstring>

#include "utilities/qel_png/ImageFileData.h"

using QEL::ImageFileData;

namespace {
ImageFileData make(int w, int h, int c) {
    auto* p = new unsigned char[w * h * c];
    for (int i = 0; i < w * h * c; ++i) p[i] = static_cast<unsigned char>(i + 1);
    return ImageFileData(p, w, h, c);
}
} // namespace

TEST(ImageFileData, CopiesAreDeepAndAssignmentReplaces) {
    ImageFileData a = make(2, 2, 3);
    ImageFileData b(a);
    ASSERT_NE(b.pixels, a.pixels);
    EXPECT_EQ(0, std::memcmp(a.pixels, b.pixels, 12));
    ImageFileData c = make(1, 1, 4);
    c = a;
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.channels, 3);
    EXPECT_EQ(0, std::memcmp(a.pixels, c.pixels, 12));
    c = c; // self-assignment keeps everything
    EXPECT_EQ(0, std::memcmp(a.pixels, c.pixels, 12));
    ImageFileData empty;
    c = empty;
    EXPECT_EQ(c.pixels, nullptr);
    EXPECT_EQ(c.width, 0);
}

TEST(ImageFileData, ChannelConversionsAndSwizzle) {
    ImageFileData a = make(2, 1, 3); // 1 2 3 | 4 5 6
    a.convertTo4Channel();
    ASSERT_EQ(a.channels, 4);
    const unsigned char four[8] = {1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_EQ(0, std::memcmp(a.pixels, four, 8));
    a.convertTo4Channel(); // not 3 channels: unchanged
    EXPECT_EQ(0, std::memcmp(a.pixels, four, 8));
    a.swizzleRAndB();
    const unsigned char swapped[8] = {3, 2, 1, 255, 6, 5, 4, 255};
    EXPECT_EQ(0, std::memcmp(a.pixels, swapped, 8));
    a.convertTo3Channel();
    ASSERT_EQ(a.channels, 3);
    const unsigned char three[6] = {3, 2, 1, 6, 5, 4};
    EXPECT_EQ(0, std::memcmp(a.pixels, three, 6));
    ImageFileData none;
    none.swizzleRAndB(); // nothing to swap, nothing touched
    EXPECT_EQ(none.pixels, nullptr);
}

TEST(ImageFileData, SizesFromFilesAreCheckedBeforeUse) {
    struct Case {
        long long w, h;
        int c, bytes;
        bool fits;
    } cases[] = {
        {4000, 3000, 4, 1, true},
        {0, 10, 3, 1, false},
        {10, -1, 3, 1, false},
        {1ll << 31, 1, 3, 1, false},
        {1000000, 1000000, 4, 1, false}, // 4 TB
        {(1ll << 31) - 1, 1, 4, 4, false}, // one row beyond 2 GB
        {65536, 65536, 4, 4, true},
        {1ll << 20, 1ll << 20, 4, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QEL::checkedImageBytes(c.w, c.h, c.c, c.bytes) != 0, c.fits) << c.w << " x " << c.h;
    EXPECT_EQ(QEL::checkedImageBytes(3, 2, 4, 2), 48u);
}
