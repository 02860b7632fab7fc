// The brightness and contrast lookup table against worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "utilities/lumetra_utils/filters/UtilityFiltersGPU.h"

namespace {

struct Entry {
    int index, value;
};
struct Case {
    float brightness, contrast;
    std::vector<Entry> entries;
};

int level(float v) {
    return int(std::trunc(200.0f * v - 100.0f));
}

} // namespace

TEST(BrightnessContrastTable, WorkedValues) {
    const Case cases[] = {
        {0.5f, 0.5f, {{0, 0}, {1, 1}, {127, 127}, {200, 200}, {255, 255}}},
        {0.75f, 0.5f, {{0, 50}, {127, 177}, {254, 255}}},
        {0.5f, 0.75f, {{0, 0}, {126, 125}, {127, 127}, {128, 129}, {200, 255}}},
        {0.5f, 0.25f, {{0, 63}, {127, 127}, {255, 191}}},
        {0.5f, 1.0f, {{0, 0}, {126, 0}, {127, 255}, {255, 255}}},
        {0.0f, 0.5f, {{0, 0}, {100, 0}, {101, 1}, {255, 155}}},
    };
    for (const Case& c : cases) {
        unsigned char table[256];
        QEL::BrightnessContrastTable(level(c.brightness), level(c.contrast), table);
        for (const Entry& e : c.entries)
            EXPECT_EQ(int(table[e.index]), e.value)
                << "brightness " << c.brightness << " contrast " << c.contrast << " entry " << e.index;
    }
    unsigned char identity[256];
    QEL::BrightnessContrastTable(0, 0, identity);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(int(identity[i]), i);
}
