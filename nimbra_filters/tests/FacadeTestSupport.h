#pragma once
// Shared pieces of the facade and adapter tests: the libraries started on a
// headless context (the channel permutation is a registered kernel), host
// pixel buffers, and read-back of what an adapter hands the host.
#include <gtest/gtest.h>

#include <vector>

#include "GPUTestSupport.h"
#include "NodeTestSupport.h"
#include "lumetra/tests/LibraryTestSupport.h"
#include "nimbra_filters/Library.h"
#include "pellor/ImageGPU.h"
#include "tansic/Library.h"
#include "utilities/test_utils/ThrowingTestNode.h"

namespace facadetest {

using namespace QEL;

class FacadeLibraries : public libtest::LibraryHost {
protected:
    void SetUp() override {
        LibraryHost::SetUp();
        Tansic::Library::initialize();
        Lumetra::Library::initialize(context_.get(), VideoMemory::Configuration());
        NimbraFilters::Library::initialize();
        // The program registers its test nodes itself; the facade finds them
        // by the metadata a document names.
        Dravel::NodeLibrarian::Instance().add(
            [](Dravel::NodeTargetType) -> Dravel::Node* { return new QEL_TEST::ThrowingTestNode("ThrowingTestNode"); },
            new Dravel::NodeMetaData("ThrowingTestNode", "QEL Test", "Morvane", 1, "", "ThrowingTestNode"));
    }
    void TearDown() override {
        context_->makeCurrent();
        if (NimbraFilters::Library::isInitialized()) NimbraFilters::Library::terminate();
        while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
        LibraryHost::TearDown();
    }
    OGL::ContextOffscreen& context() { return *context_; }
};

// A host buffer of RGBA floats over a width x height rectangle: channel c of
// pixel (x, y) is the pattern value of that place.
struct HostImage {
    int width = 0, height = 0;
    std::vector<float> pixels;
    HostImage(int w, int h, int seed = 1)
        : width(w), height(h), pixels(std::size_t(w) * h * 4) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) pixels[(std::size_t(y) * w + x) * 4 + c] = nodetest::pattern(x, y, c, seed);
    }
    float at(int x, int y, int c) const { return pixels[(std::size_t(y) * width + x) * 4 + c]; }
    IntegerRect rect() const { return IntegerRect(0, 0, unsigned(width), unsigned(height)); }
};

// RGBA floats of a CPU image, whatever its format.
inline std::vector<float> rgba(const ImageCPU& image) {
    nodetest::RegionImage r = nodetest::toRegionImage(image);
    EXPECT_EQ(r.channels, 4u);
    return r.pixels;
}

// RGBA floats of the image's own width x height corner of its texture.
inline std::vector<float> rgba(const ImageGPU& image) {
    std::vector<float> all = gputest::readImage<float>(image, 4, GL_RGBA, GL_FLOAT);
    std::vector<float> out;
    for (unsigned y = 0; y < image.height(); ++y)
        for (unsigned x = 0; x < image.width() * 4; ++x) out.push_back(all[std::size_t(y) * image.allocatedWidth() * 4 + x]);
    return out;
}

inline void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
                       const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int reported = 0;
    for (std::size_t i = 0; i < got.size() && reported < 5; ++i)
        if (std::abs(got[i] - want[i]) > tolerance) {
            ADD_FAILURE() << what << ": value " << i << " (pixel " << i / 4 << ", channel " << i % 4 << ") is "
                          << got[i] << ", expected " << want[i];
            ++reported;
        }
}

} // namespace facadetest
