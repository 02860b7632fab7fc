#pragma once
// GPU tests of the built-in filters: the libraries started as a program
// starts them (so compounds find their inner kernels by client ID), and a
// compound or node run between pattern sources and a CPU sink.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "BlurReference.h"
#include "GPUTestSupport.h"
#include "RegionCheck.h"
#include "dravel/NodeLibrarian.h"
#include "lumetra/tests/LibraryTestSupport.h"
#include "nimbra_filters/Library.h"
#include "tansic/Library.h"

namespace filtertest {

using namespace QEL;
using namespace nodetest;

class FilterLibraryGPU : public libtest::LibraryHost {
protected:
    void SetUp() override {
        LibraryHost::SetUp();
        Tansic::Library::initialize();
        Lumetra::Library::initialize(context_.get(), VideoMemory::Configuration());
        NimbraFilters::Library::initialize();
    }
    void TearDown() override {
        if (NimbraFilters::Library::isInitialized()) NimbraFilters::Library::terminate();
        while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
        LibraryHost::TearDown();
    }

public:
    OGL::ContextOffscreen& context() { return *context_; }

    // A node of the registry by client ID (GPU target) of type T.
    template <class T = ImageFilter>
    std::unique_ptr<T> create(const std::string& clientID, Dravel::NodeTargetType target = Dravel::GPU_TARGET) {
        Dravel::Node* n = Dravel::NodeLibrarian::Instance().createNodeByClientID(clientID, target);
        T* t = dynamic_cast<T*>(n);
        if (!t) delete n;
        return std::unique_ptr<T>(t);
    }

    // Output of `node` for `roi` with one input per image input (functions by input index).
    RegionImage render(ImageFilter& node, const IntegerRect& domain, const BoundingRegion& roi,
                       const std::vector<PixelFunction>& inputs) {
        GPUGraph graph(context(), node, domain, ImageCPU::PIXEL_FORMAT_RGBA32F, inputs);
        return graph.run(roi);
    }

    // The region check on the GPU: a smaller region of interest gives the
    // same pixels as the whole render.
    ::testing::AssertionResult regionsAgreeGPU(ImageFilter& node, const IntegerRect& domain, const BoundingRegion& roi,
                                               const std::vector<PixelFunction>& inputs, float tolerance = 1e-5f) {
        return regionsAgree([&](const BoundingRegion& r) { return render(node, domain, r, inputs); },
                            blurref::worldOf(domain), roi, tolerance);
    }
};

// A plane of `f` over `domain` grown by `margin`, transparent outside `domain`:
// the reference sees what the graph's source gives.
inline blurref::Plane paddedPlane(const IntegerRect& domain, int margin, const PixelFunction& f) {
    const IntegerRect big(domain.x() - margin, domain.y() - margin, domain.width() + 2 * margin, domain.height() + 2 * margin);
    return blurref::planeOf(big, [&](int x, int y, int c) {
        const bool in = x >= domain.x() && y >= domain.y() && x < int(domain.endX()) && y < int(domain.endY());
        return in ? f(x, y, c) : 0.0f;
    });
}

} // namespace filtertest
