/*
 * Blurs an image with separate radii per channel by running a chain of inner nodes: alpha across
 * and down, premultiply, then colour across and down. The parameters sit on the outer node;
 * preProcess copies them into the passes, and internalProcess sets the regions and runs the chain.
 * Both the copied radii and the reaches come from horizontal() and vertical(), so the regions
 * match what the passes are told to blur. Domains grow from input to output, regions of interest
 * from output back to input.
 */
#include "nimbra_filters/filters/TwoPassChannelBlur.h"

#include <cmath>

#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
const std::string PremultiplyClientID_ = "MRVN Premultiply";
const std::string ChannelBlurClientID_ = "MRVN QEL SingleChannelBlur";
// Each pair holds the parameter's name on the inner node and the spelling of its constant:
// setPassValue sets by the first and uses the second only in its text.
const InnerParameterName DirectionClientID_{"direction", "DirectionClientID_"};
const InnerParameterName DoUnpremultiplyClientID_{"doUnpremultiply", "DoUnpremultiplyClientID_"};
const InnerParameterName DoClampPixelsClientID_{"doClampPixels", "DoClampPixelsClientID_"};
const InnerParameterName RadiusClientID_{"radius", "RadiusClientID_"};
const InnerParameterName BoundaryClientID_{"boundary", "BoundaryClientID_"};
const InnerParameterName RepeatEdgeClientID_{"repeatEdgePixels", "RepeatEdgeClientID_"};

// The preProcess texts: "(<cast>) != NULL".
template <class T>
void setPassValue(ImageFilterGPU* node, const char* member, const InnerParameterName& p, const char* variable,
                  const char* type, const T& value) {
    const std::string text = "(" + innerCastText(variable, type, member, p.constant) + ") != NULL";
    setInnerParameter<T>(node, p.name, value, text.c_str());
}

void setPass(ImageFilterGPU* node, const char* member, const float4& radius, const float4& boundary, bool repeat) {
    setPassValue(node, member, RadiusClientID_, "pFloat4", "FLOAT4", radius);
    setPassValue(node, member, BoundaryClientID_, "pFloat4", "FLOAT4", boundary);
    setPassValue(node, member, RepeatEdgeClientID_, "pBool", "BOOL", repeat);
}

// One reach stands for the whole radius vector, so reach() zeroes the channels a pass does not
// blur before asking; otherwise a large alpha radius could widen the colour passes' regions too.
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

    // Every blur pass gets its direction, clamping and un-premultiplying;
    // only the last colour pass clamps and un-premultiplies.
    InnerChain inner(*this);
    auto pass = [&inner](const InnerNodeGPU& node, const char* member, int direction, bool last) {
        inner.node(node, member)
            .fix(DirectionClientID_, direction)
            .fix(DoClampPixelsClientID_, last)
            .fix(DoUnpremultiplyClientID_, last)
            .add();
    };
    pass(apHorizBlurAlpha_, "apHorizBlurAlpha_", 0, false);
    pass(apVertBlurAlpha_, "apVertBlurAlpha_", 1, false);
    inner.node(apPremultiply_, "apPremultiply_").add();
    pass(apHorizBlur_, "apHorizBlur_", 0, false);
    pass(apVertBlur_, "apVertBlur_", 1, true);
    // Alpha must be blurred before the premultiply, so that colour is weighted by the blurred
    // alpha and the last pass divides by that same alpha.
    InnerChain::chain(&inputProxy_.output(), {apHorizBlurAlpha_.get(), apVertBlurAlpha_.get(), apPremultiply_.get(),
                                              apHorizBlur_.get(), apVertBlur_.get(), &outputProxy_});

    horizontalRadius_ = Dravel::IntervalParameter<float4>::create(float4(0.0f), float4(0.0f), float4(88.0f), "HorizontalRadius");
    verticalRadius_ = Dravel::IntervalParameter<float4>::create(float4(0.0f), float4(0.0f), float4(88.0f), "VerticalRadius");
    boundary_ = Dravel::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(0.0f), float4(1000.0f),
                                                          "boundary");
    repeatEdgePixels_ = Dravel::Parameter<bool>::create(false, "repeatEdgePixels");
    // 0 blurs along both axes, 1 zeroes the vertical radii and 2 the horizontal ones; see
    // horizontal() and vertical().
    blurDimensions_ = Dravel::IntervalParameter<int>::create(0, 0, 2, "Blur_Dimensions");
    registerParameter(horizontalRadius_.get());
    registerParameter(verticalRadius_.get());
    registerParameter(boundary_.get());
    registerParameter(repeatEdgePixels_.get());
    registerParameter(blurDimensions_.get());
}

TwoPassChannelBlur::~TwoPassChannelBlur() {
    // The destructor body runs before the members are destroyed, so the controller lets go of the
    // nodes while the proxies and passes still exist.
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
    // x, y and z are the colour radii and w is the alpha radius: (4, 4, 4, 10) asks the alpha pass
    // about (0, 0, 0, 10) and the colour pass about (4, 4, 4, 0).
    const float4 h = horizontal(), v = vertical();
    return Reach{reachOf(float4(0.0f, 0.0f, 0.0f, h.w)), reachOf(float4(0.0f, 0.0f, 0.0f, v.w)),
                 reachOf(float4(h.x, h.y, h.z, 0.0f)), reachOf(float4(v.x, v.y, v.z, 0.0f))};
}

BoundingRegion TwoPassChannelBlur::grown(const BoundingRegion& r, float dx, float dy) const {
    BoundingRegion out = outsetWhole(r, dx, dy);
    // With repeated edges the passes take nothing from beyond the boundary, so the clip follows
    // each growth; clipping before it would let the region spill over again.
    if (repeatEdgePixels_->value()) out.intersect(regionOf(boundary_->value()));
    return out;
}

BoundingRegion TwoPassChannelBlur::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    const Reach s = reach();
    // Works back from the output: the colour reach is added first, then the alpha reach. Each is
    // rounded up by itself, so 3.2 for colour and 5.5 for alpha give 4 + 6 = 10, not 9.
    return grown(grown(region, std::ceil(s.colourH), std::ceil(s.colourV)), std::ceil(s.alphaH), std::ceil(s.alphaV));
}

BoundingRegion TwoPassChannelBlur::changed(const BoundingRegion& region, std::string name, const SourceDomainMap& map) const {
    // A blur spreads a pixel as far as it reads, so the growth used for needed serves here too.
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
    // All passes get the same boundary and edge setting, and grown() clips by these two values as
    // well; a change to one side must be made on the other.
    setPass(apHorizBlurAlpha_.get(), "apHorizBlurAlpha_", float4(0.0f, 0.0f, 0.0f, h.w), b, repeat);
    setPass(apVertBlurAlpha_.get(), "apVertBlurAlpha_", float4(0.0f, 0.0f, 0.0f, v.w), b, repeat);
    setPass(apHorizBlur_.get(), "apHorizBlur_", float4(h.x, h.y, h.z, 0.0f), b, repeat);
    setPass(apVertBlur_.get(), "apVertBlur_", float4(v.x, v.y, v.z, 0.0f), b, repeat);
}

void TwoPassChannelBlur::internalProcess() {
    computeRegionsandProcess(BoundingRegion(regionOfInterest()));
}

// Not an override of the base's computeRegionsAndProcess, whose name differs in one capital
// letter; it prepares the regions and then calls that one.
void TwoPassChannelBlur::computeRegionsandProcess(const BoundingRegion& roi) {
    const Reach s = reach();
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    // Each domain is the previous one grown along the axis just blurred. With alphaH 10 and alphaV
    // 5, the first pass widens the input's domain by 10 sideways and the second by 5 up and down.
    BoundingRegion d = grown(inputProxy_.domainOfDefinition(), s.alphaH, 0.0f);
    apHorizBlurAlpha_->setDomainOfDefinition(d);
    d = grown(d, 0.0f, s.alphaV);
    apVertBlurAlpha_->setDomainOfDefinition(d);
    // Premultiplying works pixel by pixel, so the domain stays as it is.
    apPremultiply_->setDomainOfDefinition(d);
    d = grown(d, s.colourH, 0.0f);
    apHorizBlur_->setDomainOfDefinition(d);
    d = grown(d, 0.0f, s.colourV);
    apVertBlur_->setDomainOfDefinition(d);
    outputProxy_.setDomainOfDefinition(d);

    outputProxy_.setRegionOfInterest(roi);
    apVertBlur_->setRegionOfInterest(roi);
    // From here the walk runs backwards: a pass must deliver what the next one reads, so the
    // vertical colour reach widens the region of the horizontal colour pass.
    BoundingRegion q = grown(roi, 0.0f, s.colourV);
    apHorizBlur_->setRegionOfInterest(q);
    q = grown(q, s.colourH, 0.0f);
    apPremultiply_->setRegionOfInterest(q);
    apVertBlurAlpha_->setRegionOfInterest(q);
    q = grown(q, 0.0f, s.alphaV);
    apHorizBlurAlpha_->setRegionOfInterest(q);
    q = grown(q, s.alphaH, 0.0f);
    inputProxy_.setRegionOfInterest(q);
    // Has to come last, since the inner nodes run with the domains and regions set above.
    CompoundFilterBase<ControllerGPU>::computeRegionsAndProcess();
}

} // namespace QEL
