#include "nimbra_filters/filters/TwoPassChannelBlur.h"

#include <cmath>

#include "nimbra_filters/filters/BlurSupport.h"

namespace QEL {

namespace {
const std::string PremultiplyClientID_ = "MRVN Premultiply";
const std::string ChannelBlurClientID_ = "MRVN QEL SingleChannelBlur";
const std::string DirectionClientID_ = "direction";
const std::string DoUnpremultiplyClientID_ = "doUnpremultiply";
const std::string DoClampPixelsClientID_ = "doClampPixels";
const std::string RadiusClientID_ = "radius";
const std::string BoundaryClientID_ = "boundary";
const std::string RepeatEdgeClientID_ = "repeatEdgePixels";

struct BlurNodeSetup {
    const char* member;
    int direction;
    bool doUnpremultiply, doClampPixels;
};

// The messages name the member, as the construction and preProcess checks read.
std::string text(const char* pattern, const char* member) {
    std::string s = pattern;
    s.replace(s.find('@'), 1, member);
    return s;
}

void configure(ImageFilterGPU* node, const BlurNodeSetup& setup) {
    if (node == NULL) QEL_THROW_INTERNAL(text("pFilter = @.get()", setup.member));
    setInnerParameter<int>(node, DirectionClientID_, setup.direction,
                           text("pIntParam = dynamic_cast<Parameter<NimbraParameter::TypeINT> *>(@->parameter(DirectionClientID_))", setup.member).c_str());
    setInnerParameter<bool>(node, DoClampPixelsClientID_, setup.doClampPixels,
                            text("pBoolParam = dynamic_cast<Parameter<NimbraParameter::TypeBOOL> *>(@->parameter(DoClampPixelsClientID_))", setup.member).c_str());
    setInnerParameter<bool>(node, DoUnpremultiplyClientID_, setup.doUnpremultiply,
                            text("pBoolParam = dynamic_cast<Parameter<NimbraParameter::TypeBOOL> *>(@->parameter(DoUnpremultiplyClientID_))", setup.member).c_str());
}

void setPass(ImageFilterGPU* node, const char* member, const float4& radius, const float4& boundary, bool repeat) {
    setInnerParameter<float4>(node, RadiusClientID_, radius,
                              text("(pFloat4 = dynamic_cast<Parameter<NimbraParameter::TypeFLOAT4> *>(@->parameter(RadiusClientID_))) != NULL", member).c_str());
    setInnerParameter<float4>(node, BoundaryClientID_, boundary,
                              text("(pFloat4 = dynamic_cast<Parameter<NimbraParameter::TypeFLOAT4> *>(@->parameter(BoundaryClientID_))) != NULL", member).c_str());
    setInnerParameter<bool>(node, RepeatEdgeClientID_, repeat,
                            text("(pBool = dynamic_cast<Parameter<NimbraParameter::TypeBOOL> *>(@->parameter(RepeatEdgeClientID_))) != NULL", member).c_str());
}

float reachOf(const float4& radius) {
    float s = 0.0f;
    channelBlurSupport(radius, s);
    return s;
}
} // namespace

TwoPassChannelBlur::TwoPassChannelBlur()
    : ImageFilterGPU("TwoPassChannelBlur"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    apHorizBlurAlpha_ = createInnerNodeGPU(ChannelBlurClientID_);
    apVertBlurAlpha_ = createInnerNodeGPU(ChannelBlurClientID_);
    apPremultiply_ = createInnerNodeGPU(PremultiplyClientID_);
    apHorizBlur_ = createInnerNodeGPU(ChannelBlurClientID_);
    apVertBlur_ = createInnerNodeGPU(ChannelBlurClientID_);

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);

    configure(apHorizBlurAlpha_.get(), {"apHorizBlurAlpha_", 0, false, false});
    addNode(apHorizBlurAlpha_.get());
    configure(apVertBlurAlpha_.get(), {"apVertBlurAlpha_", 1, false, false});
    addNode(apVertBlurAlpha_.get());
    requireNode(apPremultiply_, "pFilter = apPremultiply_.get()");
    addNode(apPremultiply_.get());
    configure(apHorizBlur_.get(), {"apHorizBlur_", 0, false, false});
    addNode(apHorizBlur_.get());
    configure(apVertBlur_.get(), {"apVertBlur_", 1, true, true});
    addNode(apVertBlur_.get());

    apHorizBlurAlpha_->imageInput(0u)->connect(&inputProxy_.output());
    apVertBlurAlpha_->imageInput(0u)->connect(apHorizBlurAlpha_->imageOutput());
    apPremultiply_->imageInput(0u)->connect(apVertBlurAlpha_->imageOutput());
    apHorizBlur_->imageInput(0u)->connect(apPremultiply_->imageOutput());
    apVertBlur_->imageInput(0u)->connect(apHorizBlur_->imageOutput());
    outputProxy_.imageInput(0u)->connect(apVertBlur_->imageOutput());

    horizontalRadius_ = Dravel::IntervalParameter<float4>::create(float4(0.0f), float4(0.0f), float4(88.0f), "HorizontalRadius");
    verticalRadius_ = Dravel::IntervalParameter<float4>::create(float4(0.0f), float4(0.0f), float4(88.0f), "VerticalRadius");
    boundary_ = Dravel::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(0.0f), float4(1000.0f),
                                                          "boundary");
    repeatEdgePixels_ = Dravel::Parameter<bool>::create(false, "repeatEdgePixels");
    blurDimensions_ = Dravel::IntervalParameter<int>::create(0, 0, 2, "Blur_Dimensions");
    registerParameter(horizontalRadius_.get());
    registerParameter(verticalRadius_.get());
    registerParameter(boundary_.get());
    registerParameter(repeatEdgePixels_.get());
    registerParameter(blurDimensions_.get());
}

TwoPassChannelBlur::~TwoPassChannelBlur() {
    GetController()->removeAllNodes();
}

void TwoPassChannelBlur::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

float4 TwoPassChannelBlur::horizontal() const {
    return blurDimensions_->value() == 2 ? float4(0.0f) : horizontalRadius_->value();
}

float4 TwoPassChannelBlur::vertical() const {
    return blurDimensions_->value() == 1 ? float4(0.0f) : verticalRadius_->value();
}

// The colour passes read premultiplied pixels whose alpha the alpha passes
// made from pixels further out: the reaches add up.
TwoPassChannelBlur::Reach TwoPassChannelBlur::reach() const {
    const float4 h = horizontal(), v = vertical();
    return Reach{reachOf(float4(0.0f, 0.0f, 0.0f, h.w)), reachOf(float4(0.0f, 0.0f, 0.0f, v.w)),
                 reachOf(float4(h.x, h.y, h.z, 0.0f)), reachOf(float4(v.x, v.y, v.z, 0.0f))};
}

BoundingRegion TwoPassChannelBlur::grown(const BoundingRegion& r, float dx, float dy) const {
    BoundingRegion out = outsetWhole(r, dx, dy);
    if (repeatEdgePixels_->value()) out.intersect(regionOf(boundary_->value()));
    return out;
}

BoundingRegion TwoPassChannelBlur::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    const Reach s = reach();
    return grown(grown(region, std::ceil(s.colourH), std::ceil(s.colourV)), std::ceil(s.alphaH), std::ceil(s.alphaV));
}

BoundingRegion TwoPassChannelBlur::changed(const BoundingRegion& region, std::string name, const SourceDomainMap& map) const {
    return needed(region, name, map);
}

bool TwoPassChannelBlur::willRunInHardware() const {
    return apHorizBlur_->willRunInHardware() && apVertBlur_->willRunInHardware();
}

void TwoPassChannelBlur::preProcess() {
    Dravel::Node::preProcess();
    const float4 h = horizontal(), v = vertical();
    const float4 b = boundary_->value();
    const bool repeat = repeatEdgePixels_->value();
    setPass(apHorizBlurAlpha_.get(), "apHorizBlurAlpha_", float4(0.0f, 0.0f, 0.0f, h.w), b, repeat);
    setPass(apVertBlurAlpha_.get(), "apVertBlurAlpha_", float4(0.0f, 0.0f, 0.0f, v.w), b, repeat);
    setPass(apHorizBlur_.get(), "apHorizBlur_", float4(h.x, h.y, h.z, 0.0f), b, repeat);
    setPass(apVertBlur_.get(), "apVertBlur_", float4(v.x, v.y, v.z, 0.0f), b, repeat);
}

void TwoPassChannelBlur::internalProcess() {
    computeRegionsandProcess(BoundingRegion(regionOfInterest()));
}

void TwoPassChannelBlur::computeRegionsandProcess(const BoundingRegion& roi) {
    const Reach s = reach();
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    BoundingRegion d = grown(inputProxy_.domainOfDefinition(), s.alphaH, 0.0f);
    apHorizBlurAlpha_->setDomainOfDefinition(d);
    d = grown(d, 0.0f, s.alphaV);
    apVertBlurAlpha_->setDomainOfDefinition(d);
    apPremultiply_->setDomainOfDefinition(d);
    d = grown(d, s.colourH, 0.0f);
    apHorizBlur_->setDomainOfDefinition(d);
    d = grown(d, 0.0f, s.colourV);
    apVertBlur_->setDomainOfDefinition(d);
    outputProxy_.setDomainOfDefinition(d);

    outputProxy_.setRegionOfInterest(roi);
    apVertBlur_->setRegionOfInterest(roi);
    BoundingRegion q = grown(roi, 0.0f, s.colourV);
    apHorizBlur_->setRegionOfInterest(q);
    q = grown(q, s.colourH, 0.0f);
    apPremultiply_->setRegionOfInterest(q);
    apVertBlurAlpha_->setRegionOfInterest(q);
    q = grown(q, 0.0f, s.alphaV);
    apHorizBlurAlpha_->setRegionOfInterest(q);
    q = grown(q, s.alphaH, 0.0f);
    inputProxy_.setRegionOfInterest(q);
    CompoundFilterBase<ControllerGPU>::computeRegionsAndProcess();
}

} // namespace QEL
