#pragma once
// Hue, saturation and lightness, globally and per colour band, or colourise:
// an entry node encodes each pixel's hue and an adjustment, six band nodes
// add theirs, an exit node applies the sum. GPU only.
#include <array>
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/ConstTeeJointGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class ChainHueSat : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    ChainHueSat();
    ~ChainHueSat() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const override {
        return region;
    }
    BoundingRegion changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const override {
        return region;
    }
    bool willRunInHardware() const override;

    // The master saturation factor of a saturation change in percent.
    static float masterSaturationFactor(float percent);

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    void reconnectGraph();
    void applyPrecision();

    bool graphColorize_ = false;
    bool graphDeep32_ = false;
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apEntry_;
    InnerNodeGPU apColEntry_;
    std::array<InnerNodeGPU, 6> apRepeat_;
    std::array<boost::shared_ptr<Dravel::IntervalParameter<float3>>, 6> levels_;
    std::array<boost::shared_ptr<Dravel::IntervalParameter<float4>>, 6> ranges_;
    InnerNodeGPU apExit_;
    InnerNodeGPU apExitDeep32_;
    ConstTeeJointGPU teeJoint_;
    ImageFilterGPU* exitInUse_ = nullptr;
    boost::shared_ptr<Dravel::Parameter<bool>> deep32_;
    boost::shared_ptr<Dravel::Parameter<bool>> colorize_;
    boost::shared_ptr<Dravel::IntervalParameter<float3>> colLevel_;
    boost::shared_ptr<Dravel::IntervalParameter<float3>> masterLevel_;
};

} // namespace QEL
