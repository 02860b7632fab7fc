#pragma once
// Matte choker: blurs alpha (two horizontal and two vertical passes) and
// remaps the blurred alpha through a narrow window, keeping the colour.
// Runs under a GPU controller only.
#include <memory>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class AlphaChoker : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    AlphaChoker();
    ~AlphaChoker() override;

    // A controller that is not a GPU controller is refused with a
    // ParameterException saying so.
    void setController(Dravel::AbstractController& controller) override;
    // The four blur passes reach twice their radius along each axis.
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    float margin() const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apGaussBlurH1;
    InnerNodeGPU apGaussBlurH2;
    InnerNodeGPU apGaussBlurV1;
    InnerNodeGPU apGaussBlurV2;
    InnerNodeGPU apAlphaValueRemap;
    std::unique_ptr<Dravel::IntervalParameter<float>> apChoke;
    std::unique_ptr<Dravel::Parameter<bool>> apDisplayMatte;
};

} // namespace QEL
