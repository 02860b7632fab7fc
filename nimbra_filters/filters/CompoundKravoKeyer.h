#pragma once
// Chroma keyer for the GPU: a matte from the difference between a shot and a
// clean plate of its background, with spill suppression and optional choke,
// soften and sharpen stages on the matte. Each run rewires the inner graph
// for the stages that are on.
#include <boost/shared_ptr.hpp>
#include <memory>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/ConstTeeJointGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class CompoundKravoKeyer : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CompoundKravoKeyer();
    ~CompoundKravoKeyer() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    void preProcess() override;
    void internalProcess() override;
    void postProcess() override;

private:
    friend struct KravoKeyerInspector; // the tests look at the inner wiring

    typedef InnerNodeGPU Inner;
    typedef boost::shared_ptr<Dravel::IntervalParameter<float>> Value;

    // Disconnects every inner input, so a stage that is off keeps no
    // connection and lends none of its producers to the path.
    void disconnectAll();
    void wire();

    Inner keyerNimbraFilter_;
    Inner chokePass1NimbraFilter_;
    Inner chokePass2NimbraFilter_;
    Inner alphaMip1NimbraFilter_;
    Inner alphaMip2NimbraFilter_;
    Inner alphaMip3NimbraFilter_;
    Inner alphaMipInterpNimbraFilter_;
    Inner remapNimbraFilter_;
    ConstTeeJointGPU chokeTee_;
    ConstTeeJointGPU mipTee_;
    ConstTeeJointGPU softenTee_;
    Value startThreshold_, transparency_, highlights_, shadows_, sensitivity_, alphaCurve_, startLevel_, desaturation_, spill_,
        colorCurve_, shrink_, soften_, sharpen_, sharpenRange_;
    ConstImageInputProxy<ImageGPU> frontImageProxy_;
    ConstImageInputProxy<ImageGPU> referenceImageProxy_;
    ConstImageOutputProxy<ImageGPU> outputImageProxy_;
};

} // namespace QEL
