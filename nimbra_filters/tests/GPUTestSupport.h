#pragma once
// GPU side of the kernel-node tests: lumetra's headless context fixture, and
// a graph that uploads pattern sources, runs one GPU node and reads its
// output back.
#include <gtest/gtest.h>

#include <memory>

#include "NodeTestSupport.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/CPU2GPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/tests/GPUTestSupport.h"

namespace nodetest {

using gputest::HeadlessGPU;

// sources -> CPU2GPU -> node -> GPU2CPU -> CPU sink, under a GPU controller.
class GPUGraph {
public:
    GPUGraph(OGL::Context& context, ImageFilter& node, const IntegerRect& domain,
             ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_RGBA32F,
             const std::vector<PixelFunction>& functions = {})
        : node_(node), bed_(context, controller_) {
        for (unsigned i = 0; i < node.numberOfImageInputs(); ++i) {
            sources_.push_back(std::make_unique<PatternSource>(domain, sourceFunction(functions, i), format));
            uploads_.push_back(std::make_unique<CPU2GPU>());
            controller_.addNode(sources_.back().get());
            controller_.addNode(uploads_.back().get());
            Dravel::Connect(sources_.back()->imageOutput(), uploads_.back()->imageInput(0u));
            Dravel::Connect(uploads_.back()->imageOutput(), node.imageInput(i));
        }
        controller_.addNode(&node_);
        controller_.addNode(&readBack_);
        controller_.addNode(&sink_);
        Dravel::Connect(node.imageOutput(), readBack_.imageInput(0u));
        Dravel::Connect(readBack_.imageOutput(), sink_.imageInput(0u));
        bed_.plantMasterTree(sink_);
    }
    ~GPUGraph() { controller_.removeAllNodes(); }

    RegionImage run(const BoundingRegion& roi) { return runGraph(bed_, sources_, node_, sink_, roi); }
    ControllerGPU& controller() { return controller_; }
    PatternSource& source(unsigned i) { return *sources_[i]; }

private:
    ImageFilter& node_;
    ControllerGPU controller_;
    std::vector<std::unique_ptr<PatternSource>> sources_;
    std::vector<std::unique_ptr<CPU2GPU>> uploads_;
    GPU2CPU readBack_;
    ImageCPUOutput sink_;
    Bedding bed_;
};

// The bound of the runtime agreement tests: float rounding carried through
// a kernel, CPU against Mesa.
inline float agreementTolerance() {
    return 2e-5f;
}

} // namespace nodetest
