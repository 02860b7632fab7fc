#pragma once
// Separable iterated box blur (box, tent, quadratic, cubic, Gaussian for five
// or more boxes): premultiply, horizontal and vertical SingleBoxBlur. GPU only.
#include <memory>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class TwoPassBoxBlur : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    TwoPassBoxBlur();
    ~TwoPassBoxBlur() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

    static Dravel::IntervalParameter<int>* BlurDirection(ImageFilterGPU* node);
    static Dravel::IntervalParameter<float>* BlurRadius(ImageFilterGPU* node);
    static Dravel::Parameter<bool>* DoUnpremultiply(ImageFilterGPU* node);
    static Dravel::IntervalParameter<int>* Iterations(ImageFilterGPU* node);
    static Dravel::Parameter<float4>* Boundary(ImageFilterGPU* node);
    static Dravel::Parameter<bool>* RepeatEdgePixels(ImageFilterGPU* node);

    // Half-support in pixels of one pass of radius `radius` at the current
    // Iterations, rounded as the kernel rounds the radius.
    void setSupport(float radius, float& support) const;

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    void computeRegionsandProcess(const BoundingRegion& roi);
    void propagateExternalToInternalParameters();
    float horizontalRadius() const; // as the inner passes get them
    float verticalRadius() const;
    BoundingRegion grown(const BoundingRegion& r, float dx, float dy) const;

    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apHorizontalBlur_;
    InnerNodeGPU apVerticalBlur_;
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    std::unique_ptr<Dravel::IntervalParameter<float>> horizontalRadius_;
    std::unique_ptr<Dravel::IntervalParameter<float>> verticalRadius_;
    std::unique_ptr<Dravel::IntervalParameter<int>> iterations_;
    std::unique_ptr<Dravel::IntervalParameter<int>> blurDimensions_;
    std::unique_ptr<Dravel::IntervalParameter<float4>> boundary_;
    std::unique_ptr<Dravel::Parameter<bool>> repeatEdgePixels_;
};

} // namespace QEL
