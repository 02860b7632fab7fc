#include "nimbra_filters/filters/TwoPassBlur.h"

#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
const std::string PremultiplyClientID_ = "MRVN Premultiply";
const InnerParameterName DirectionClientID_{"direction", "DirectionClientID_"};
const InnerParameterName DoUnpremultiplyClientID_{"doUnpremultiply", "DoUnpremultiplyClientID_"};
const std::string RadiusClientID_ = "radius";
} // namespace

TwoPassBlur::TwoPassBlur(const char* nodeName, const std::string& passClientID, const char* horizontalName,
                         const char* verticalName)
    : ImageFilterGPU(nodeName), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    apPremultiply_ = createInnerNodeGPU(PremultiplyClientID_);
    apHorizBlur_ = createInnerNodeGPU(passClientID);
    apVertBlur_ = createInnerNodeGPU(passClientID);

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);

    InnerChain inner(*this);
    inner.node(apPremultiply_, "apPremultiply_").add();
    inner.node(apHorizBlur_, "apHorizBlur_").fix(DirectionClientID_, 0).fix(DoUnpremultiplyClientID_, false).add();
    inner.node(apVertBlur_, "apVertBlur_").fix(DirectionClientID_, 1).fix(DoUnpremultiplyClientID_, true).add();
    InnerChain::chain(&inputProxy_.output(), {apPremultiply_.get(), apHorizBlur_.get(), apVertBlur_.get(), &outputProxy_});

    horizontalRadius_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, horizontalName);
    verticalRadius_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, verticalName);
    blurDimensions_ = Dravel::IntervalParameter<int>::create(0, 0, 2, "Blur_Dimensions");
    registerParameter(horizontalRadius_.get());
    registerParameter(verticalRadius_.get());
    registerParameter(blurDimensions_.get());
}

TwoPassBlur::~TwoPassBlur() {
    GetController()->removeAllNodes();
}

void TwoPassBlur::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

float2 TwoPassBlur::axisMask() const {
    const int dims = blurDimensions_->value();
    return float2(dims == 0 || dims == 1 ? 1.0f : 0.0f, dims == 0 || dims >= 2 ? 1.0f : 0.0f);
}

void TwoPassBlur::setPassRadii(float horizontal, float vertical) {
    setInnerParameter<float>(apHorizBlur_.get(), RadiusClientID_, horizontal, "pHorizRadius != NULL");
    setInnerParameter<float>(apVertBlur_.get(), RadiusClientID_, vertical, "pVertRadius != NULL");
}

BoundingRegion TwoPassBlur::grown(const BoundingRegion& r, float dx, float dy) const {
    return outset(r, float2(dx, dy));
}

BoundingRegion TwoPassBlur::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    const float2 s = reach();
    return grown(region, s.x, s.y);
}

BoundingRegion TwoPassBlur::changed(const BoundingRegion& region, std::string name, const SourceDomainMap& map) const {
    return needed(region, name, map);
}

// The premultiply node is not asked: it runs wherever the passes do.
bool TwoPassBlur::willRunInHardware() const {
    return apHorizBlur_->willRunInHardware() && apVertBlur_->willRunInHardware();
}

void TwoPassBlur::preProcess() {
    Dravel::Node::preProcess();
    copyToPasses();
}

void TwoPassBlur::internalProcess() {
    computeRegionsandProcess(BoundingRegion(regionOfInterest()));
}

void TwoPassBlur::computeRegionsandProcess(const BoundingRegion& roi) {
    const float2 s = reach();
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    apPremultiply_->setDomainOfDefinition(inputProxy_.domainOfDefinition());
    apHorizBlur_->setDomainOfDefinition(grown(apPremultiply_->domainOfDefinition(), s.x, 0.0f));
    apVertBlur_->setDomainOfDefinition(grown(apHorizBlur_->domainOfDefinition(), 0.0f, s.y));
    outputProxy_.setDomainOfDefinition(apVertBlur_->domainOfDefinition());
    outputProxy_.setRegionOfInterest(roi);
    apVertBlur_->setRegionOfInterest(outputProxy_.regionOfInterest());
    apHorizBlur_->setRegionOfInterest(grown(apVertBlur_->regionOfInterest(), 0.0f, s.y));
    const BoundingRegion first = grown(apHorizBlur_->regionOfInterest(), s.x, 0.0f);
    apPremultiply_->setRegionOfInterest(first);
    inputProxy_.setRegionOfInterest(first);
    CompoundFilterBase<ControllerGPU>::computeRegionsAndProcess();
}

} // namespace QEL
