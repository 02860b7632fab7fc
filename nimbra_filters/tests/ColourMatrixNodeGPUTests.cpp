// The colour-matrix and channel-swap nodes that compile their built-in text
// themselves: name, connectors, parameters, output against M x pixel, and
// the region check.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ColourCases.h"
#include "FilterTestSupport.h"
#include "nimbra_filters/filters/ChannelSwizzleGPU.h"
#include "nimbra_filters/filters/LinearColorTransformGPU.h"

using namespace nodetest;
using namespace blurref;
using namespace filtertest;

namespace {

class ColourMatrixNodes : public FilterLibraryGPU {};

struct Row {
    const char* label;
    std::function<std::unique_ptr<NimbraFilterGPU>()> make;
    bool hasMatrix; // "M" is set to `m`; otherwise `m` is the node's fixed permutation
    double m[4][4];
};

const Row kRows[] = {
    // the text gives "M" no default: a new node's matrix is zero
    {"transform at its default", [] { return std::make_unique<LinearColorTransformGPU>(); }, false,
     {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    {"transform, mixing matrix", [] { return std::make_unique<LinearColorTransformGPU>("ignored"); }, true,
     {{0.2, 0.5, 0.1, 0.0}, {-0.3, 1.0, 0.4, 0.1}, {0.0, 0.25, 0.75, 0.0}, {0.1, 0.0, 0.0, 0.9}}},
    {"transform, red and blue swapped", [] { return std::make_unique<LinearColorTransformGPU>(); }, true,
     {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
    {"swap", [] { return std::make_unique<ChannelSwizzleGPU>("ChannelSwizzleGPU"); }, false,
     {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
};

} // namespace

TEST_F(ColourMatrixNodes, RenderMatrixTimesPixel) {
    const Plane in = planeOf(caseDomain(), colours);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<NimbraFilterGPU> node = row.make();
        ASSERT_TRUE(node);
        EXPECT_EQ(node->name(), "ChannelSwizzle");
        ASSERT_EQ(node->numberOfImageInputs(), 1u);
        EXPECT_EQ(node->imageInput(0u)->name(), "src");
        ASSERT_TRUE(node->imageOutput());
        EXPECT_EQ(node->imageOutput()->name(), "dst");
        const bool isTransform = dynamic_cast<LinearColorTransformGPU*>(node.get()) != nullptr;
        // the matrix is the transform's only parameter beyond a node's own
        EXPECT_EQ(node->parameter("M") != nullptr, isTransform);
        if (row.hasMatrix) {
            float4x4 M;
            for (unsigned r = 0; r < 4; ++r)
                for (unsigned c = 0; c < 4; ++c) M(r, c) = float(row.m[r][c]);
            param<float4x4>(*node, "M").setValue(M);
        }
        EXPECT_TRUE(matches(render(*node, caseDomain(), worldOf(caseDomain()), {colours}),
                            colourref::colourMatrix(in, row.m), 2e-5));
        EXPECT_TRUE(regionsAgreeGPU(*node, caseDomain(), casePart(), {colours}));
    }
}

// Whatever name a node is built with, it takes its kernel's.
TEST_F(ColourMatrixNodes, TakeTheKernelsNameAndRunInHardware) {
    EXPECT_EQ(LinearColorTransformGPU("other").name(), "ChannelSwizzle");
    EXPECT_EQ(ChannelSwizzleGPU("other").name(), "ChannelSwizzle");
    EXPECT_TRUE(LinearColorTransformGPU().willRunInHardware());
    EXPECT_TRUE(ChannelSwizzleGPU("swap").willRunInHardware());
}
