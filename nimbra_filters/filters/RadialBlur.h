#pragma once
// Radial blur around a centre, spinning (samples on an arc) or zooming
// (samples on the ray through the centre): premultiply, then the kernel of
// the chosen type. GPU only; the inner bed plans the regions.
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class RadialBlur : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    RadialBlur();
    ~RadialBlur() override;

    void setController(Dravel::AbstractController& controller) override;
    // The samples stay inside the input's rectangle (the "boundary"
    // parameter stands in for an input without a finite domain).
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

    int currentBlurType() const { return currentBlurType_; }

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    ImageFilterGPU* blurFilter(int type) const;
    void connectGraph();
    void disconnectGraph();
    void validateDependents() const;
    BoundingRegion clampRegion(const BoundingRegion& inputDomain) const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apSpin_;
    InnerNodeGPU apZoom_;
    int currentBlurType_ = 0;
    boost::shared_ptr<Dravel::IntervalParameter<float>> amount_;
    boost::shared_ptr<Dravel::IntervalParameter<float2>> center_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> pBlurType_;
    boost::shared_ptr<Dravel::IntervalParameter<float4>> boundary_;
};

} // namespace QEL
