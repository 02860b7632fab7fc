#pragma once
// A soft shadow of the source's alpha, offset by distance and direction,
// tinted and laid behind the source. GPU only.
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/ConstTeeJointGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class CompoundDropShadow : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CompoundDropShadow();
    ~CompoundDropShadow() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    int support() const;
    float2 offset() const;
    void computeRegionsandProcess(const BoundingRegion& roi);

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apHorizGauss_;
    InnerNodeGPU apVertGauss_;
    InnerNodeGPU apCompositeShadow_;
    ConstTeeJointGPU teeJoint_;
    boost::shared_ptr<Dravel::IntervalParameter<float3>> shadowColor_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> opacity_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> direction_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> distance_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> softness_;
    boost::shared_ptr<Dravel::Parameter<bool>> shadowOnly_;
};

} // namespace QEL
