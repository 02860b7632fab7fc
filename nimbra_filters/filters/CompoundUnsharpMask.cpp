#include "nimbra_filters/filters/CompoundUnsharpMask.h"

#include "nimbra_filters/filters/BlurSupport.h"

namespace QEL {

namespace {
const std::string DirectionID_ = "direction";
const std::string DoUnpremultiplyID_ = "doUnpremultiply";
const float kDefringeReach = 254.0f;

void require(bool ok, const char* message) {
    if (!ok) QEL_THROW_INTERNAL(message);
}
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

    requireNode(apPremultiply_, "pFilter = apPremultiply_.get()");
    addNode(apPremultiply_.get());
    requireNode(apHorizDefringe_, "pFilter = apHorizDefringe_.get()");
    setInnerParameter<int>(apHorizDefringe_.get(), DirectionID_, 0,
                           "pIntParam = dynamic_cast<Parameter<NimbraParameter::TypeINT> *>(apHorizDefringe_->parameter(DirectionID_))");
    addNode(apHorizDefringe_.get());
    requireNode(apVertDefringe_, "pFilter = apVertDefringe_.get()");
    setInnerParameter<int>(apVertDefringe_.get(), DirectionID_, 1,
                           "pIntParam = dynamic_cast<Parameter<NimbraParameter::TypeINT> *>(apVertDefringe_->parameter(DirectionID_))");
    addNode(apVertDefringe_.get());
    requireNode(apHorizGauss_, "pFilter = apHorizGauss_.get()");
    setInnerParameter<int>(apHorizGauss_.get(), DirectionID_, 0,
                           "pIntParam = dynamic_cast<Parameter<NimbraParameter::TypeINT> *>(apHorizGauss_->parameter(DirectionID_))");
    setInnerParameter<bool>(apHorizGauss_.get(), DoUnpremultiplyID_, false,
                            "pBoolParam = dynamic_cast<Parameter<NimbraParameter::TypeBOOL> *>(apHorizGauss_->parameter(DoUnpremultiplyID_))");
    addNode(apHorizGauss_.get());
    requireNode(apVertGauss_, "pFilter = apVertGauss_.get()");
    setInnerParameter<int>(apVertGauss_.get(), DirectionID_, 1,
                           "pIntParam = dynamic_cast<Parameter<NimbraParameter::TypeINT> *>(apVertGauss_->parameter(DirectionID_))");
    setInnerParameter<bool>(apVertGauss_.get(), DoUnpremultiplyID_, false,
                            "pBoolParam = dynamic_cast<Parameter<NimbraParameter::TypeBOOL> *>(apVertGauss_->parameter(DoUnpremultiplyID_))");
    addNode(apVertGauss_.get());
    requireNode(apComposite_, "pFilter = apComposite_.get()");
    addNode(apComposite_.get());

    amount_ = Dravel::IntervalParameter<float>::create(1.0f, 0.0f, 5.0f, "amount");
    radius_ = Dravel::IntervalParameter<float2>::create(float2(0.0f), float2(0.0f), float2(50.0f), "radius");
    threshold_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 1.0f, "threshold");
    registerParameter(amount_.get());
    registerParameter(radius_.get());
    registerParameter(threshold_.get());

    bool ok = false;
    ok = (oTeeJoint_.imageInput(0))->connect(oInputImage_.imageOutput());
    require(ok, "ok = (oTeeJoint_.imageInput(0))->connect(oInputImage_.imageOutput())");
    ok = apPremultiply_->imageInput(0)->connect(oTeeJoint_.imageOutput());
    require(ok, "ok = apPremultiply_->imageInput(0)->connect(oTeeJoint_.imageOutput())");
    ok = apHorizDefringe_->imageInput(0)->connect(apPremultiply_->imageOutput());
    require(ok, "ok = apHorizDefringe_->imageInput(0)->connect(apPremultiply_->output(0))");
    ok = apVertDefringe_->imageInput(0)->connect(apHorizDefringe_->imageOutput());
    require(ok, "ok = apVertDefringe_->imageInput(0)->connect(apHorizDefringe_->output(0))");
    ok = apHorizGauss_->imageInput(0)->connect(apVertDefringe_->imageOutput());
    require(ok, "ok = apHorizGauss_->imageInput(0)->connect(apVertDefringe_->output(0))");
    ok = apVertGauss_->imageInput(0)->connect(apHorizGauss_->imageOutput());
    require(ok, "ok = apVertGauss_->imageInput(0)->connect(apHorizGauss_->output(0))");
    ok = apComposite_->imageInput("Blurred")->connect(apVertGauss_->imageOutput());
    require(ok, "ok = apComposite_->imageInput(\"Blurred\")->connect(apVertGauss_->imageOutput())");
    ok = apComposite_->imageInput("Original")->connect(oTeeJoint_.clonedImageOutput(0));
    require(ok, "ok = apComposite_->imageInput(\"Original\")->connect(oTeeJoint_.clonedImageOutput(0))");
    ok = oOutputImage_.imageInput(0)->connect(apComposite_->imageOutput());
    require(ok, "ok = oOutputImage_.imageInput(0)->connect(apComposite_->imageOutput())");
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
