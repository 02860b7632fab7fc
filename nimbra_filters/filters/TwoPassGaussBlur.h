#pragma once
// Separable Gaussian blur: premultiply, a horizontal and a vertical
// SingleBlur pass; the last pass un-premultiplies. GPU only.
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class TwoPassGaussBlur : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    TwoPassGaussBlur();
    ~TwoPassGaussBlur() override;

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
    void validateDeps() const;
    float2 outsets() const; // (SH, SV), masked by the axes

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apHorizBlur_;
    InnerNodeGPU apVertBlur_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> radiusX_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> radiusY_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> blurDimensions_;
    mutable float2 axisMask_;
};

} // namespace QEL
