#pragma once
// Per-pixel random noise added to the image on the GPU, read from a
// 257 x 257 table of hashed bytes that the node builds on the CPU (rebuilt
// when the seed or the amount changes).
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class CompoundNoise : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CompoundNoise();
    ~CompoundNoise() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const override {
        return region;
    }
    BoundingRegion changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const override {
        return region;
    }
    bool willRunInHardware() const override;

    // The table of (seed, amount): 257 x 257 texels of four equal bytes.
    static std::vector<std::uint32_t> noiseTable(int seed, float amount);
    int tablesBuilt() const { return tablesBuilt_; }

protected:
    void preProcess() override;
    void internalProcess() override;
    void postProcess() override { ImageFilterGPU::postProcess(); }

private:
    void buildTable();

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU tableBasedNoiseNimbraNode_;
    std::unique_ptr<ImageGPUInput> noiseTableInputNode_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> colorNoise_, clipNoise_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> amount_;
    boost::shared_ptr<Dravel::Parameter<int>> frameTime_;
    std::vector<std::uint32_t> table_;
    int seed_ = 0;
    float tableAmount_ = 0.0f;
    int tablesBuilt_ = 0;
};

} // namespace QEL
