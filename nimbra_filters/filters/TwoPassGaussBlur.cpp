#include "nimbra_filters/filters/TwoPassGaussBlur.h"

#include "nimbra_filters/filters/BlurSupport.h"

namespace QEL {

namespace {
const std::string PremultiplyClientID_ = "MRVN Premultiply";
const std::string SingleBlurClientID_ = "MRVN QEL SingleBlur";
const std::string DirectionClientID_ = "direction";
const std::string DoUnpremultiplyClientID_ = "doUnpremultiply";
const std::string RadiusClientID_ = "radius";
} // namespace

TwoPassGaussBlur::TwoPassGaussBlur()
    : ImageFilterGPU("TwoPassGaussBlur"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this),
      axisMask_(1.0f, 1.0f) {
    apPremultiply_ = createInnerNodeGPU(PremultiplyClientID_);
    apHorizBlur_ = createInnerNodeGPU(SingleBlurClientID_);
    apVertBlur_ = createInnerNodeGPU(SingleBlurClientID_);

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);

    requireNode(apPremultiply_, "pFilter = apPremultiply_.get()");
    addNode(apPremultiply_.get());
    requireNode(apHorizBlur_, "pFilter = apHorizBlur_.get()");
    setInnerParameter<int>(apHorizBlur_.get(), DirectionClientID_, 0,
                           "pIntParam = dynamic_cast<Parameter<NimbraParameter::TypeINT> *>(apHorizBlur_->parameter(DirectionClientID_))");
    setInnerParameter<bool>(apHorizBlur_.get(), DoUnpremultiplyClientID_, false,
                            "pBoolParam = dynamic_cast<Parameter<NimbraParameter::TypeBOOL> *>(apHorizBlur_->parameter(DoUnpremultiplyClientID_))");
    addNode(apHorizBlur_.get());
    requireNode(apVertBlur_, "pFilter = apVertBlur_.get()");
    setInnerParameter<int>(apVertBlur_.get(), DirectionClientID_, 1,
                           "pIntParam = dynamic_cast<Parameter<NimbraParameter::TypeINT> *>(apVertBlur_->parameter(DirectionClientID_))");
    setInnerParameter<bool>(apVertBlur_.get(), DoUnpremultiplyClientID_, true,
                            "pBoolParam = dynamic_cast<Parameter<NimbraParameter::TypeBOOL> *>(apVertBlur_->parameter(DoUnpremultiplyClientID_))");
    addNode(apVertBlur_.get());

    apPremultiply_->imageInput(0u)->connect(&inputProxy_.output());
    apHorizBlur_->imageInput(0u)->connect(apPremultiply_->imageOutput());
    apVertBlur_->imageInput(0u)->connect(apHorizBlur_->imageOutput());
    outputProxy_.imageInput(0u)->connect(apVertBlur_->imageOutput());

    radiusX_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, "RadiusX");
    radiusY_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, "RadiusY");
    blurDimensions_ = Dravel::IntervalParameter<int>::create(0, 0, 2, "Blur_Dimensions");
    registerParameter(radiusX_.get());
    registerParameter(radiusY_.get());
    registerParameter(blurDimensions_.get());
    axisMask_ = float2(1.0f, 1.0f);
}

TwoPassGaussBlur::~TwoPassGaussBlur() {
    GetController()->removeAllNodes();
}

void TwoPassGaussBlur::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

void TwoPassGaussBlur::validateDeps() const {
    const int dims = blurDimensions_->value();
    axisMask_ = float2(dims == 0 || dims == 1 ? 1.0f : 0.0f, dims == 0 || dims >= 2 ? 1.0f : 0.0f);
}

float2 TwoPassGaussBlur::outsets() const {
    validateDeps();
    int sh = 0, sv = 0;
    float sigma = 0.0f;
    gaussianBlurSupport(radiusX_->value(), sh, sigma);
    gaussianBlurSupport(radiusY_->value(), sv, sigma);
    return float2(float(sh) * axisMask_.x, float(sv) * axisMask_.y);
}

BoundingRegion TwoPassGaussBlur::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return outset(region, outsets());
}

BoundingRegion TwoPassGaussBlur::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return outset(region, outsets());
}

bool TwoPassGaussBlur::willRunInHardware() const {
    return apHorizBlur_->willRunInHardware() && apVertBlur_->willRunInHardware();
}

void TwoPassGaussBlur::preProcess() {
    Dravel::Node::preProcess();
    validateDeps();
    setInnerParameter<float>(apHorizBlur_.get(), RadiusClientID_, radiusX_->value() * axisMask_.x, "pHorizRadius != NULL");
    setInnerParameter<float>(apVertBlur_.get(), RadiusClientID_, radiusY_->value() * axisMask_.y, "pVertRadius != NULL");
}

void TwoPassGaussBlur::internalProcess() {
    computeRegionsandProcess(BoundingRegion(regionOfInterest()));
}

void TwoPassGaussBlur::computeRegionsandProcess(const BoundingRegion& roi) {
    const float2 o = outsets();
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    apPremultiply_->setDomainOfDefinition(inputProxy_.domainOfDefinition());
    apHorizBlur_->setDomainOfDefinition(outset(apPremultiply_->domainOfDefinition(), float2(o.x, 0.0f)));
    apVertBlur_->setDomainOfDefinition(outset(apHorizBlur_->domainOfDefinition(), float2(0.0f, o.y)));
    outputProxy_.setDomainOfDefinition(apVertBlur_->domainOfDefinition());
    outputProxy_.setRegionOfInterest(roi);
    apVertBlur_->setRegionOfInterest(outputProxy_.regionOfInterest());
    apHorizBlur_->setRegionOfInterest(outset(apVertBlur_->regionOfInterest(), float2(0.0f, o.y)));
    const BoundingRegion first = outset(apHorizBlur_->regionOfInterest(), float2(o.x, 0.0f));
    apPremultiply_->setRegionOfInterest(first);
    inputProxy_.setRegionOfInterest(first);
    CompoundFilterBase<ControllerGPU>::computeRegionsAndProcess();
}

} // namespace QEL
