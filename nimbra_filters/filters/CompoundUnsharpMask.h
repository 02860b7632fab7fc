#pragma once
// Unsharp mask: each pixel moves away from a blurred copy of the image
// (premultiplied, defringed and blurred in two passes each), beyond a
// threshold. GPU only.
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/ConstTeeJointGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class CompoundUnsharpMask : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CompoundUnsharpMask();
    ~CompoundUnsharpMask() override;

    void setController(Dravel::AbstractController& controller) override;
    // The blurred copy reads the defringe's search and the blur's support
    // around each output pixel.
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    void preProcess() override;
    void internalProcess() override;
    void postProcess() override { ImageFilterGPU::postProcess(); }

private:
    ConstImageInputProxy<ImageGPU> oInputImage_;
    ConstTeeJointGPU oTeeJoint_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apHorizDefringe_;
    InnerNodeGPU apVertDefringe_;
    InnerNodeGPU apHorizGauss_;
    InnerNodeGPU apVertGauss_;
    InnerNodeGPU apComposite_;
    ConstImageOutputProxy<ImageGPU> oOutputImage_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> amount_;
    boost::shared_ptr<Dravel::IntervalParameter<float2>> radius_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> threshold_;
};

} // namespace QEL
