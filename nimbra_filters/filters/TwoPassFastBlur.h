#pragma once
// Separable quadratic B-spline blur: premultiply, horizontal and vertical
// SinglePassFastBlur. GPU only.
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class TwoPassFastBlur : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    TwoPassFastBlur();
    ~TwoPassFastBlur() override;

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
    void computeRegionsandProcess(const BoundingRegion& roi);
    float2 radii() const; // as the inner passes get them
    float2 supports() const;
    BoundingRegion grown(const BoundingRegion& r, float dx, float dy) const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apHorizBlur_;
    InnerNodeGPU apVertBlur_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> horizontalRadius_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> verticalRadius_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> blurDimensions_;
    boost::shared_ptr<Dravel::IntervalParameter<float4>> boundary_;
    boost::shared_ptr<Dravel::Parameter<bool>> repeatEdgePixels_;
};

} // namespace QEL
