#include "nimbra_filters/filters/TwoPassFastBlur.h"

#include "nimbra_filters/filters/BlurSupport.h"

namespace QEL {

namespace {
const std::string PremultiplyClientID_ = "MRVN Premultiply";
const std::string FastBlurClientID_ = "MRVN QEL SinglePassFastBlur";
const std::string DirectionClientID_ = "direction";
const std::string DoUnpremultiplyClientID_ = "doUnpremultiply";
const std::string RadiusClientID_ = "radius";
const std::string BoundaryClientID_ = "boundary";
const std::string RepeatEdgeClientID_ = "repeatEdgePixels";
} // namespace

TwoPassFastBlur::TwoPassFastBlur()
    : ImageFilterGPU("TwoPassFastBlur"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    apPremultiply_ = createInnerNodeGPU(PremultiplyClientID_);
    apHorizBlur_ = createInnerNodeGPU(FastBlurClientID_);
    apVertBlur_ = createInnerNodeGPU(FastBlurClientID_);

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

    horizontalRadius_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, "HorizontalRadius");
    verticalRadius_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, "VerticalRadius");
    blurDimensions_ = Dravel::IntervalParameter<int>::create(0, 0, 2, "Blur_Dimensions");
    boundary_ = Dravel::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(0.0f), float4(1000.0f),
                                                          "boundary");
    repeatEdgePixels_ = Dravel::Parameter<bool>::create(false, "repeatEdgePixels");
    registerParameter(horizontalRadius_.get());
    registerParameter(verticalRadius_.get());
    registerParameter(blurDimensions_.get());
    registerParameter(boundary_.get());
    registerParameter(repeatEdgePixels_.get());
}

TwoPassFastBlur::~TwoPassFastBlur() {
    GetController()->removeAllNodes();
}

void TwoPassFastBlur::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

float2 TwoPassFastBlur::radii() const {
    const int dims = blurDimensions_->value();
    return float2(dims == 0 || dims == 1 ? horizontalRadius_->value() : 0.0f,
                  dims == 0 || dims >= 2 ? verticalRadius_->value() : 0.0f);
}

float2 TwoPassFastBlur::supports() const {
    const float2 r = radii();
    float2 s;
    fastBlurSupport(r.x, s.x);
    fastBlurSupport(r.y, s.y);
    return s;
}

BoundingRegion TwoPassFastBlur::grown(const BoundingRegion& r, float dx, float dy) const {
    BoundingRegion out = outsetWhole(r, dx, dy);
    if (repeatEdgePixels_->value()) out.intersect(regionOf(boundary_->value()));
    return out;
}

BoundingRegion TwoPassFastBlur::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    const float2 s = supports();
    return grown(region, s.x, s.y);
}

BoundingRegion TwoPassFastBlur::changed(const BoundingRegion& region, std::string name, const SourceDomainMap& map) const {
    return needed(region, name, map);
}

bool TwoPassFastBlur::willRunInHardware() const {
    return apHorizBlur_->willRunInHardware() && apVertBlur_->willRunInHardware();
}

void TwoPassFastBlur::preProcess() {
    Dravel::Node::preProcess();
    const float2 r = radii();
    setInnerParameter<float>(apHorizBlur_.get(), RadiusClientID_, r.x, "pHorizRadius != NULL");
    setInnerParameter<float>(apVertBlur_.get(), RadiusClientID_, r.y, "pVertRadius != NULL");
    for (ImageFilterGPU* node : {apHorizBlur_.get(), apVertBlur_.get()}) {
        setInnerParameter<float4>(node, BoundaryClientID_, boundary_->value(), "pBoundary != NULL");
        setInnerParameter<bool>(node, RepeatEdgeClientID_, repeatEdgePixels_->value(), "pRepeatEdgePixels != NULL");
    }
}

void TwoPassFastBlur::internalProcess() {
    computeRegionsandProcess(BoundingRegion(regionOfInterest()));
}

void TwoPassFastBlur::computeRegionsandProcess(const BoundingRegion& roi) {
    const float2 s = supports();
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    apPremultiply_->setDomainOfDefinition(inputProxy_.domainOfDefinition());
    apHorizBlur_->setDomainOfDefinition(grown(inputProxy_.domainOfDefinition(), s.x, 0.0f));
    apVertBlur_->setDomainOfDefinition(grown(apHorizBlur_->domainOfDefinition(), 0.0f, s.y));
    outputProxy_.setDomainOfDefinition(apVertBlur_->domainOfDefinition());
    outputProxy_.setRegionOfInterest(roi);
    apVertBlur_->setRegionOfInterest(roi);
    apHorizBlur_->setRegionOfInterest(grown(roi, 0.0f, s.y));
    const BoundingRegion first = grown(apHorizBlur_->regionOfInterest(), s.x, 0.0f);
    apPremultiply_->setRegionOfInterest(first);
    inputProxy_.setRegionOfInterest(first);
    CompoundFilterBase<ControllerGPU>::computeRegionsAndProcess();
}

} // namespace QEL
