#include "nimbra_filters/filters/CompoundUnsharpMask.h"

#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
const InnerParameterName DirectionID_{"direction", "DirectionID_"};
const InnerParameterName DoUnpremultiplyID_{"doUnpremultiply", "DoUnpremultiplyID_"};
const float kDefringeReach = 254.0f;
} // namespace

CompoundUnsharpMask::CompoundUnsharpMask()
    : ImageFilterGPU("CompoundUnsharpMask"), oInputImage_("InputImage", this), oOutputImage_("OutputImage", this) {
    apPremultiply_ = createInnerNodeGPU("MRVN Premultiply");
    apHorizDefringe_ = createInnerNodeGPU("MRVN QEL SingleDefringe");
    apVertDefringe_ = createInnerNodeGPU("MRVN QEL SingleDefringe");
    apHorizGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    apVertGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    apComposite_ = createInnerNodeGPU("MRVN QEL UnSharp");

    addImageInput(&oInputImage_.input());
    addNode(&oInputImage_);
    setImageOutput(&oOutputImage_.output());
    addNode(&oOutputImage_);
    addNode(&oTeeJoint_);

    InnerChain inner(*this);
    inner.node(apPremultiply_, "apPremultiply_").add();
    inner.node(apHorizDefringe_, "apHorizDefringe_").fix(DirectionID_, 0).add();
    inner.node(apVertDefringe_, "apVertDefringe_").fix(DirectionID_, 1).add();
    inner.node(apHorizGauss_, "apHorizGauss_").fix(DirectionID_, 0).fix(DoUnpremultiplyID_, false).add();
    inner.node(apVertGauss_, "apVertGauss_").fix(DirectionID_, 1).fix(DoUnpremultiplyID_, false).add();
    inner.node(apComposite_, "apComposite_").add();

    amount_ = Dravel::IntervalParameter<float>::create(1.0f, 0.0f, 5.0f, "amount");
    radius_ = Dravel::IntervalParameter<float2>::create(float2(0.0f), float2(0.0f), float2(50.0f), "radius");
    threshold_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 1.0f, "threshold");
    registerParameter(amount_.get());
    registerParameter(radius_.get());
    registerParameter(threshold_.get());

    using I = InnerChain;
    I::link(oTeeJoint_.imageInput(0), oInputImage_.imageOutput(),
            "ok = (oTeeJoint_.imageInput(0))->connect(oInputImage_.imageOutput())");
    I::link(apPremultiply_->imageInput(0), oTeeJoint_.imageOutput(),
            "ok = apPremultiply_->imageInput(0)->connect(oTeeJoint_.imageOutput())");
    I::link(apHorizDefringe_->imageInput(0), apPremultiply_->imageOutput(),
            "ok = apHorizDefringe_->imageInput(0)->connect(apPremultiply_->output(0))");
    I::link(apVertDefringe_->imageInput(0), apHorizDefringe_->imageOutput(),
            "ok = apVertDefringe_->imageInput(0)->connect(apHorizDefringe_->output(0))");
    I::link(apHorizGauss_->imageInput(0), apVertDefringe_->imageOutput(),
            "ok = apHorizGauss_->imageInput(0)->connect(apVertDefringe_->output(0))");
    I::link(apVertGauss_->imageInput(0), apHorizGauss_->imageOutput(),
            "ok = apVertGauss_->imageInput(0)->connect(apHorizGauss_->output(0))");
    I::link(apComposite_->imageInput("Blurred"), apVertGauss_->imageOutput(),
            "ok = apComposite_->imageInput(\"Blurred\")->connect(apVertGauss_->imageOutput())");
    I::link(apComposite_->imageInput("Original"), oTeeJoint_.clonedImageOutput(0),
            "ok = apComposite_->imageInput(\"Original\")->connect(oTeeJoint_.clonedImageOutput(0))");
    I::link(oOutputImage_.imageInput(0), apComposite_->imageOutput(),
            "ok = oOutputImage_.imageInput(0)->connect(apComposite_->imageOutput())");
}

CompoundUnsharpMask::~CompoundUnsharpMask() {
    GetController()->removeAllNodes();
}

void CompoundUnsharpMask::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

BoundingRegion CompoundUnsharpMask::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    int sh = 0, sv = 0;
    float sigma = 0.0f;
    gaussianBlurSupport(radius_->value().x, sh, sigma);
    gaussianBlurSupport(radius_->value().y, sv, sigma);
    return outset(region, float2(kDefringeReach + float(sh), kDefringeReach + float(sv)));
}

BoundingRegion CompoundUnsharpMask::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return region;
}

bool CompoundUnsharpMask::willRunInHardware() const {
    return apHorizGauss_->willRunInHardware() && apVertGauss_->willRunInHardware() && apComposite_->willRunInHardware();
}

void CompoundUnsharpMask::preProcess() {
    Dravel::Node::preProcess();
    setInnerParameter<float>(apHorizGauss_.get(), "radius", radius_->value().x, "pRadiusX != NULL");
    setInnerParameter<float>(apVertGauss_.get(), "radius", radius_->value().y, "pRadiusY != NULL");
    setInnerParameter<float>(apComposite_.get(), "amount", amount_->value(), "pAmount != NULL");
    setInnerParameter<float>(apComposite_.get(), "threshold", threshold_->value(), "pThreshold != NULL");
}

void CompoundUnsharpMask::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
