#pragma once
// Separable Gaussian blur with one radius per channel: alpha is blurred
// first on the straight input, then colour on the premultiplied result.
// GPU only.
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class TwoPassChannelBlur : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    TwoPassChannelBlur();
    ~TwoPassChannelBlur() override;

    void setController(Dravel::AbstractController& controller) override;
    void flush() override { ImageFilterGPU::flush(); }
    void disconnect() override { ImageFilterGPU::disconnect(); }
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    // The reach of each pass: alpha (horizontal, vertical), colour (horizontal, vertical).
    struct Reach {
        float alphaH, alphaV, colourH, colourV;
    };
    Reach reach() const;
    float4 horizontal() const; // radii as the passes get them
    float4 vertical() const;
    BoundingRegion grown(const BoundingRegion& r, float dx, float dy) const;
    void computeRegionsandProcess(const BoundingRegion& roi);

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apHorizBlurAlpha_;
    InnerNodeGPU apVertBlurAlpha_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apHorizBlur_;
    InnerNodeGPU apVertBlur_;
    boost::shared_ptr<Dravel::IntervalParameter<float4>> horizontalRadius_;
    boost::shared_ptr<Dravel::IntervalParameter<float4>> verticalRadius_;
    boost::shared_ptr<Dravel::IntervalParameter<float4>> boundary_;
    boost::shared_ptr<Dravel::Parameter<bool>> repeatEdgePixels_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> blurDimensions_;
};

} // namespace QEL
