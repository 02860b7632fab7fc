// Converts a GPU image between two coded colour profiles: an inner
// second-generation colour node, made by client ID, between the compound's
// proxies; the compound builds the transform from its two codes and hands it
// to the inner node.
#pragma once

#include "clx/CLX.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"

#include <memory>

namespace QEL {

class CLXProfileCodesFilterGPU : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CLXProfileCodesFilterGPU();
    ~CLXProfileCodesFilterGPU() override;

    Dravel::Parameter<CLX_ProfileCode>* srcProfile() { return srcProfile_.get(); }
    const Dravel::Parameter<CLX_ProfileCode>* srcProfile() const { return srcProfile_.get(); }
    Dravel::Parameter<CLX_ProfileCode>* dstProfile() { return dstProfile_.get(); }
    const Dravel::Parameter<CLX_ProfileCode>* dstProfile() const { return dstProfile_.get(); }

    // The optimised transform between the two codes with intent 3, owned by
    // the caller; null when a profile or the transform cannot be made.
    static CLXTransform buildCLXTransformFromCodes(CLX_ProfileCode source, CLX_ProfileCode destination);

    bool willRunInHardware() const override;
    void setController(Dravel::AbstractController& controller) override;
    void preProcess() override;

    // The inner colour node (for tests).
    ImageFilterGPU* innerNode() const { return clxTransformFilter_.get(); }
    CLXTransform currentTransform() const { return transform_; }

protected:
    void internalProcess() override;

private:
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    std::unique_ptr<Dravel::Parameter<CLX_ProfileCode>> srcProfile_;
    std::unique_ptr<Dravel::Parameter<CLX_ProfileCode>> dstProfile_;
    std::unique_ptr<ImageFilterGPU> clxTransformFilter_;
    CLXTransform transform_ = nullptr;
    CLX_ProfileCode builtSource_ = 0, builtDestination_ = 0;
    bool handedOver_ = false; // the first preProcess always hands a transform over
};

} // namespace QEL
