#include "nimbra_filters/filters/CompoundDropShadow.h"

#include <cmath>

#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
const InnerParameterName DirectionClientID_{"direction", "DirectionClientID_"};
const InnerParameterName DoUnpremultiplyClientID_{"doUnpremultiply", "DoUnpremultiplyClientID_"};

BoundingRegion shifted(BoundingRegion r, const float2& d) {
    return r.translate(d);
}
} // namespace

CompoundDropShadow::CompoundDropShadow()
    : ImageFilterGPU("CompoundDropShadow"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    apHorizGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    apVertGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    apCompositeShadow_ = createInnerNodeGPU("MRVN QEL CompositeShadow");
    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);
    addNode(&teeJoint_);

    InnerChain inner(*this);
    inner.node(apHorizGauss_, "apHorizGauss_").fix(DirectionClientID_, 0).fix(DoUnpremultiplyClientID_, false).add();
    inner.node(apVertGauss_, "apVertGauss_").fix(DirectionClientID_, 1).fix(DoUnpremultiplyClientID_, false).add();
    inner.node(apCompositeShadow_, "apCompositeShadow_").add();

    InnerChain::chain(inputProxy_.imageOutput(), {&teeJoint_, apHorizGauss_.get(), apVertGauss_.get()});
    apCompositeShadow_->imageInput("src2")->connect(apVertGauss_->imageOutput());
    apCompositeShadow_->imageInput("src1")->connect(teeJoint_.clonedImageOutput(0));
    outputProxy_.imageInput(0u)->connect(apCompositeShadow_->imageOutput());

    shadowColor_ = Dravel::IntervalParameter<float3>::create(float3(0.0f), float3(0.0f), float3(1.0f), "Shadow_Color");
    opacity_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 1.0f, "Opacity");
    direction_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 360.0f, "Direction");
    distance_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, "Distance");
    softness_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, "Softness");
    shadowOnly_ = Dravel::Parameter<bool>::create(false, "Shadow_Only");
    for (Dravel::ParameterBase* p : std::initializer_list<Dravel::ParameterBase*>{
             shadowColor_.get(), opacity_.get(), direction_.get(), distance_.get(), softness_.get(), shadowOnly_.get()})
        registerParameter(p);
}

CompoundDropShadow::~CompoundDropShadow() {
    GetController()->removeAllNodes();
}

void CompoundDropShadow::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

int CompoundDropShadow::support() const {
    int s = 0;
    float sigma = 0.0f;
    gaussianBlurSupport(softness_->value(), s, sigma);
    return s;
}

float2 CompoundDropShadow::offset() const {
    const float theta = (90.0f - direction_->value()) * 0.017453292f;
    return float2(distance_->value() * std::cos(theta), -distance_->value() * std::sin(theta));
}

// The shadow at an output pixel reads the blurred alpha at the pixel minus
// the offset, bilinearly: the blur's support and one pixel more.
BoundingRegion CompoundDropShadow::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    const float s = float(support() + 1);
    return unite(shifted(outset(region, float2(s, s)), -offset()), region);
}

BoundingRegion CompoundDropShadow::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    const float s = float(support() + 1);
    return unite(shifted(outset(region, float2(s, s)), offset()), region);
}

bool CompoundDropShadow::willRunInHardware() const {
    return apHorizGauss_->willRunInHardware() && apVertGauss_->willRunInHardware() &&
           apCompositeShadow_->willRunInHardware();
}

void CompoundDropShadow::preProcess() {
    Dravel::Node::preProcess();
    setInnerParameter<float>(apHorizGauss_.get(), "radius", softness_->value(), "pHorizRadius != NULL");
    setInnerParameter<float>(apVertGauss_.get(), "radius", softness_->value(), "pVertRadius != NULL");
    setInnerParameter<float>(apCompositeShadow_.get(), "distance", distance_->value(), "pFloatParam != NULL");
    setInnerParameter<float>(apCompositeShadow_.get(), "angle", direction_->value(), "pFloatParam != NULL");
    setInnerParameter<float>(apCompositeShadow_.get(), "opacity", opacity_->value(), "pFloatParam != NULL");
    setInnerParameter<float3>(apCompositeShadow_.get(), "shadowColor", shadowColor_->value(), "pFloat3Param != NULL");
    setInnerParameter<bool>(apCompositeShadow_.get(), "shadowOnly", shadowOnly_->value(), "pBoolParam != NULL");
    propagatePrecisionHint(outputPrecisionHintParameter().value());
}

void CompoundDropShadow::internalProcess() {
    computeRegionsandProcess(BoundingRegion(regionOfInterest()));
}

void CompoundDropShadow::computeRegionsandProcess(const BoundingRegion& roi) {
    const float s = float(support());
    const float2 o = offset();
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    const BoundingRegion d0 = inputProxy_.domainOfDefinition();
    const BoundingRegion dh = outset(d0, float2(s, 0.0f));
    const BoundingRegion dv = outset(dh, float2(0.0f, s));
    const BoundingRegion dc = unite(shifted(dv, o), d0);
    // one pixel more than the offset region: the shadow is read bilinearly
    const BoundingRegion rv = outset(shifted(roi, -o), float2(1.0f, 1.0f));
    const BoundingRegion rh = outset(rv, float2(0.0f, s));
    apHorizGauss_->computeRegionParameter().setValue(intersect(dh, rh));
    apVertGauss_->computeRegionParameter().setValue(intersect(dv, rv));
    apCompositeShadow_->computeRegionParameter().setValue(intersect(dc, roi));
    emitAndProcess();
}

} // namespace QEL
