#pragma once
// Motion blur along an angle: premultiply, then the directionalBlur kernel
// (which un-premultiplies). GPU only; the inner bed plans the regions.
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class DirectionalBlur : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    DirectionalBlur();
    ~DirectionalBlur() override;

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
    // The outer values on the inner node: the region questions come before
    // preProcess, so they copy them too.
    void copyParameters() const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apDirectionalBlur_;
    boost::shared_ptr<Dravel::Parameter<float>> direction_;
    boost::shared_ptr<Dravel::Parameter<float>> blurLength_;
};

} // namespace QEL
