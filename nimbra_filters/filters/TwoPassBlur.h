#pragma once
// What the separable Gauss and fast blurs share: premultiply, a horizontal
// and a vertical pass of one kernel (the last pass un-premultiplies), the
// two radii and "Blur_Dimensions", and inner regions planned by hand. A
// kind gives the pass kernel, how far a pass reaches and what it is told.
#include <boost/shared_ptr.hpp>
#include <string>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class TwoPassBlur : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    ~TwoPassBlur() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    // Builds the chain and registers the radii (`horizontalName`,
    // `verticalName`) and "Blur_Dimensions"; a kind registers its own after.
    TwoPassBlur(const char* nodeName, const std::string& passClientID, const char* horizontalName,
                const char* verticalName);

    void preProcess() override;
    void internalProcess() override;

    // How far the passes read (x: the horizontal one, y: the vertical one).
    virtual float2 reach() const = 0;
    // `r` grown by (dx, dy); the plain outset unless the kind clips it.
    virtual BoundingRegion grown(const BoundingRegion& r, float dx, float dy) const;
    // Copies the outer values onto the passes, after the base node's preProcess.
    virtual void copyToPasses() = 0;

    // The radii with a switched-off axis at 0, as "Blur_Dimensions" selects.
    float2 axisMask() const;
    void setPassRadii(float horizontal, float vertical);

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apHorizBlur_;
    InnerNodeGPU apVertBlur_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> horizontalRadius_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> verticalRadius_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> blurDimensions_;

private:
    void computeRegionsandProcess(const BoundingRegion& roi);
};

} // namespace QEL
