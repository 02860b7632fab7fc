#include <gtest/gtest.h>

#include <sstream>

#include "pellor/CPUProgressCallback.h"
#include "pellor/InputOutputImagePixelSizeSet.h"
#include "qel_core/Exceptions.h"

using namespace QEL;

namespace {

TEST(InputOutputImagePixelSizeSet, EntriesByName) {
    InputOutputImagePixelSizeSet set;
    EXPECT_FALSE(set.hasInput("src"));
    set.setInputPixelSize("src", float2(1.0f));
    set.setInputPixelSize("src", float2(2.0f, 3.0f)); // replaced
    set.setOutputPixelSize("dst", float2(0.5f));
    EXPECT_TRUE(set.hasInput("src"));
    EXPECT_FALSE(set.hasOutput("src"));
    EXPECT_EQ(set.inputPixelSize("src"), float2(2.0f, 3.0f));
    EXPECT_EQ(set.outputPixelSize("dst"), float2(0.5f));
    EXPECT_THROW(set.inputPixelSize("dst"), ParameterException);
    EXPECT_THROW(set.outputPixelSize("missing"), ParameterException);
    std::ostringstream os;
    os << set;
    EXPECT_EQ(os.str(), "  input src: (2, 3)\n  output dst: (0.5, 0.5)\n");
    set.clear();
    EXPECT_TRUE(set.inputs().empty() && set.outputs().empty());
}

struct CountingCallback : CPUProgressCallback {
    int calls = 0;
    bool progress(const ThreadID&, std::int32_t*) override { return ++calls < 2; }
    void reset() override { calls = 0; }
};

TEST(CPUProgressCallback, ProcessWideInstallation) {
    EXPECT_EQ(CPUProgressCallback::getCPUProgressCallback(), nullptr);
    CountingCallback callback;
    EXPECT_EQ(CPUProgressCallback::setCPUProgressCallback(&callback), nullptr);
    CPUProgressCallback* installed = CPUProgressCallback::getCPUProgressCallback();
    ASSERT_EQ(installed, &callback);
    std::int32_t scratch = 0;
    EXPECT_TRUE(installed->progress(ThreadID(), &scratch));
    EXPECT_FALSE(installed->progress(ThreadID(), &scratch));
    EXPECT_EQ(CPUProgressCallback::setCPUProgressCallback(nullptr), &callback);
    EXPECT_EQ(CPUProgressCallback::getCPUProgressCallback(), nullptr);
}

} // namespace
