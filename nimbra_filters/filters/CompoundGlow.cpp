/*
 * Builds two GPU glow filters, each an outer node that wraps a small inner graph of kernels. In
 * both, the source passes a tee: one branch is thresholded, premultiplied, blurred horizontally
 * then vertically and unpremultiplied, and the other carries the untouched source to the final
 * blend. The constructors fix the wiring once, so a run only copies outer parameter values onto
 * the inner nodes in preProcess() before internalProcess() renders the graph. GlowParameters holds
 * those outer values, and its margin() also drives the region functions, so blur radii and region
 * growth come from the same settings.
 */
#include "nimbra_filters/filters/CompoundGlow.h"

#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
const InnerParameterName DirectionID_{"direction", "DirectionID_"};
const InnerParameterName DoUnpremultiplyID_{"doUnpremultiply", "DoUnpremultiplyID_"};
} // namespace

// The flag selects the second glow's defaults and touches three parameters only. Intensity starts
// at 1 in 0..100 instead of 0 in 0..5, the midpoint starts at 0.5 instead of 0, and
// "Glow_Based_On" starts at 1 instead of 0.
GlowParameters::GlowParameters(bool second) {
    intensity = Dravel::IntervalParameter<float>::create(second ? 1.0f : 0.0f, 0.0f, second ? 100.0f : 5.0f, "Glow_Intensity");
    midpoint = Dravel::IntervalParameter<float>::create(second ? 0.5f : 0.0f, 0.0f, 1.0f, "A_&_B_Midpoint");
    phase = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 360.0f, "Color_Phase");
    loops = Dravel::IntervalParameter<float>::create(1.0f, 1.0f, 127.0f, "Color_Loops");
    colorA = Dravel::IntervalParameter<float3>::create(float3(1.0f), float3(0.0f), float3(1.0f), "Color_A");
    colorB = Dravel::IntervalParameter<float3>::create(float3(0.0f), float3(0.0f), float3(1.0f), "Color_B");
    looping = Dravel::IntervalParameter<int>::create(2, 0, 3, "Color_Looping");
    colors = Dravel::IntervalParameter<int>::create(0, 0, 2, "Glow_Colors");
    threshold = Dravel::IntervalParameter<float>::create(0.6f, 0.0f, 1.0f, "Glow_Threshold");
    basedOn = Dravel::IntervalParameter<int>::create(second ? 1 : 0, 0, 1, "Glow_Based_On");
    radius = Dravel::IntervalParameter<float>::create(10.0f, 0.0f, 100.0f, "Glow_radius");
    dimensions = Dravel::IntervalParameter<int>::create(0, 0, 2, "Glow_Dimensions");
    compositeOriginal = Dravel::IntervalParameter<int>::create(1, 0, 2, "Composite_Original");
    // The upper limit must stay the last index of glowOperationBlendModes(): 0..24 covers its 25
    // entries.
    operation = Dravel::IntervalParameter<int>::create(1, 0, 24, "Glow_Operation");
    deep32 = Dravel::Parameter<bool>::create(false, "deep32");
}

void GlowParameters::registerOn(Dravel::Node& node) const {
    // The node is handed raw pointers while the shared pointers in this struct own the parameters,
    // so the struct has to live as long as the node uses them. Both glows ensure this by holding
    // it as a member. The list repeats the creation order, and a new parameter must be added here
    // as well as in the constructor.
    for (Dravel::ParameterBase* p : std::initializer_list<Dravel::ParameterBase*>{
             intensity.get(), midpoint.get(), phase.get(), loops.get(), colorA.get(), colorB.get(), looping.get(), colors.get(),
             threshold.get(), basedOn.get(), radius.get(), dimensions.get(), compositeOriginal.get(), operation.get(),
             deep32.get()})
        node.registerParameter(p);
}

float2 GlowParameters::blurFactors() const {
    // The factors multiply both the radius and the margin. With dimensions 1 the result is (1, 0):
    // the vertical blur stays in the chain but gets radius 0, and the region does not grow in y.
    const int d = dimensions->value();
    return float2(d == 0 || d == 1 ? 1.0f : 0.0f, d == 0 || d == 2 ? 1.0f : 0.0f);
}

float2 GlowParameters::margin() const {
    int s = 0;
    float sigma = 0.0f;
    // The support is computed from the unscaled radius, and the factors then zero the axis that is
    // not blurred. If the support is 12 and dimensions is 2, the margin is (0, 12). Sigma is only
    // needed to make the call.
    gaussianBlurSupport(radius->value(), s, sigma);
    const float2 f = blurFactors();
    return float2(float(s) * f.x, float(s) * f.y);
}

namespace {

// The part both glows share: the blurs' radii and the composite's colouring.
void copyShared(const GlowParameters& p, ImageFilterGPU* horiz, ImageFilterGPU* vert, ImageFilterGPU* composite) {
    const float2 f = p.blurFactors();
    // One radius serves both passes, scaled per axis: radius 10 with dimensions 1 gives 10
    // horizontally and 0 vertically.
    setInnerParameter<float>(horiz, "radius", p.radius->value() * f.x, "pHorizRadius != NULL");
    setInnerParameter<float>(vert, "radius", p.radius->value() * f.y, "pVertRadius != NULL");
    setInnerParameter<float>(composite, "scale", p.intensity->value(), "pFloatParam != NULL");
    setInnerParameter<float>(composite, "glowMidpoint", p.midpoint->value(), "pFloatParam != NULL");
    setInnerParameter<float>(composite, "glowPhase", p.phase->value(), "pFloatParam != NULL");
    setInnerParameter<float>(composite, "glowCycles", p.loops->value(), "pFloatParam != NULL");
    setInnerParameter<float3>(composite, "colorA", p.colorA->value(), "pFloat3Param != NULL");
    setInnerParameter<float3>(composite, "colorB", p.colorB->value(), "pFloat3Param != NULL");
    setInnerParameter<int>(composite, "glowRepeat", p.looping->value(), "pIntParam != NULL");
    // The same choice also goes to the threshold node in copyThreshold(), so both kernels work
    // with one colour setting. Change the two calls together.
    setInnerParameter<int>(composite, "glowColor", p.colors->value(), "pIntParam != NULL");
}

void copyThreshold(const GlowParameters& p, ImageFilterGPU* threshold) {
    setInnerParameter<float>(threshold, "threshold", p.threshold->value(), "pFloatParam != NULL");
    setInnerParameter<int>(threshold, "channel", p.basedOn->value(), "pIntParam != NULL");
    setInnerParameter<int>(threshold, "glowColor", p.colors->value(), "pIntParam != NULL");
    setInnerParameter<bool>(threshold, "deep32", p.deep32->value(), "deep32");
}

} // namespace

// Wires the graph whose composite kernel receives both the glow and the source, so no separate
// blend node is needed.
CompoundGlow::CompoundGlow()
    : ImageFilterGPU("CompoundGlow"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this), p_(false) {
    apPremultiply_ = createInnerNodeGPU("MRVN Premultiply");
    apUnpremultiply_ = createInnerNodeGPU("MRVN Unpremultiply");
    apHorizGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    apVertGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    apCompositeGlow_ = createInnerNodeGPU("MRVN QEL CompositeGlow");
    apChannelThreshold_ = createInnerNodeGPU("MRVN QEL ChannelThreshold");

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);
    InnerChain inner(*this);
    inner.node(apPremultiply_, "apPremultiply_").add();
    inner.node(apUnpremultiply_, "apUnpremultiply_").add();
    addNode(&teeJoint_);
    // Both passes use the same kernel and differ only in direction: 0 must stay on the node that
    // copyShared() gives the x radius, 1 on the one with the y radius. Their own unpremultiply
    // step is switched off because the chain unpremultiplies once, after the second pass.
    inner.node(apHorizGauss_, "apHorizGauss_").fix(DirectionID_, 0).fix(DoUnpremultiplyID_, false).add();
    inner.node(apVertGauss_, "apVertGauss_").fix(DirectionID_, 1).fix(DoUnpremultiplyID_, false).add();
    inner.node(apCompositeGlow_, "apCompositeGlow_").add();
    inner.node(apChannelThreshold_, "apChannelThreshold_").add();

    // The order matters: the threshold sees the source as it arrives, and premultiplying comes
    // before the blurs so that colour is weighted by alpha while neighbouring pixels are mixed.
    // Unpremultiplying closes the bracket after both passes.
    InnerChain::chain(inputProxy_.imageOutput(), {&teeJoint_, apChannelThreshold_.get(), apPremultiply_.get(),
                                                  apHorizGauss_.get(), apVertGauss_.get(), apUnpremultiply_.get()});
    // This kernel takes the finished glow as "src2" and the source as "src1". CompositeGlow2 takes
    // the glow as "src1", so the wiring of the two classes cannot be swapped.
    apCompositeGlow_->imageInput("src2")->connect(apUnpremultiply_->imageOutput());
    apCompositeGlow_->imageInput("src1")->connect(teeJoint_.clonedImageOutput(0));
    outputProxy_.imageInput(0u)->connect(apCompositeGlow_->imageOutput());

    p_.registerOn(*this);
}

CompoundGlow::~CompoundGlow() {
    // The proxies, the tee and the inner nodes are members, destroyed after this body has run.
    // Emptying the inner controller first keeps it from holding pointers to nodes that are gone.
    GetController()->removeAllNodes();
}

void CompoundGlow::setController(Dravel::AbstractController& controller) {
    // The helper gets both the outer controller and the inner one, and runs before the base class
    // takes the outer controller over.
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

BoundingRegion CompoundGlow::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    // There is one image input, so its name is ignored. With a margin of (12, 0), a region
    // spanning x 0..100 needs source from -12 to 112 and keeps its y range.
    return outset(region, p_.margin());
}

BoundingRegion CompoundGlow::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    // Uses the same margin as needed(): a blur that reads 12 pixels away also carries a changed
    // pixel 12 pixels out.
    return outset(region, p_.margin());
}

bool CompoundGlow::willRunInHardware() const {
    // The answer is the conjunction of the two blurs, the composite and the threshold; the
    // premultiply and unpremultiply nodes are not asked.
    return apHorizGauss_->willRunInHardware() && apVertGauss_->willRunInHardware() &&
           apCompositeGlow_->willRunInHardware() && apChannelThreshold_->willRunInHardware();
}

void CompoundGlow::preProcess() {
    // The copies below have to be finished before internalProcess(), since the inner kernels read
    // their own parameters and not the outer ones.
    Dravel::Node::preProcess();
    copyShared(p_, apHorizGauss_.get(), apVertGauss_.get(), apCompositeGlow_.get());
    copyThreshold(p_, apChannelThreshold_.get());
    setInnerParameter<int>(apCompositeGlow_.get(), "Composite_Original", p_.compositeOriginal->value(), "pIntParam != NULL");
    // Here the operation number goes to the composite kernel itself, which does the blending.
    setInnerParameter<int>(apCompositeGlow_.get(), "glowOperation", p_.operation->value(), "pIntParam != NULL");
    setInnerParameter<bool>(apCompositeGlow_.get(), "deep32", p_.deep32->value(), "deep32");
    propagatePrecisionHint(outputPrecisionHintParameter().value());
}

// The inner bed plans every inner region from the kernels' own region
// functions, the blurs' margins included.
void CompoundGlow::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

// The position in the list is the operation number: 0 is BLEND_NONE, the default 1 is BLEND_NORMAL
// and 24 is BLEND_ALPHA_ADD. Inserting or reordering entries changes what existing settings mean.
// The list is a function-local static, built on first use, so the returned reference stays valid
// after the call.
const std::vector<BlendMode>& glowOperationBlendModes() {
    static const std::vector<BlendMode> list = {
        BLEND_NONE, BLEND_NORMAL, BLEND_ADD, BLEND_MULTIPLY, BLEND_DISSOLVE,
        BLEND_SCREEN, BLEND_OVERLAY, BLEND_SOFT_LIGHT, BLEND_HARD_LIGHT, BLEND_DARKEN,
        BLEND_LIGHTEN, BLEND_TN_DIFFERENCE, BLEND_HUE, BLEND_SATURATION, BLEND_COLOR,
        BLEND_LUMINOSITY, BLEND_COLOR_DODGE, BLEND_COLOR_BURN, BLEND_EXCLUSION, BLEND_STENCIL_ALPHA,
        BLEND_STENCIL_LUMA, BLEND_SILHOUETTE_ALPHA, BLEND_SILHOUETTE_LUMA, BLEND_LUMINESCENT_PREMULTIPLY, BLEND_ALPHA_ADD};
    return list;
}

// Same branch layout as the first glow, but the composite kernel only colours the glow and a
// separate blend node lays it over the source.
CompoundGlow2::CompoundGlow2()
    : ImageFilterGPU("CompoundGlow2"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this), p_(true) {
    pPremultiply_ = createInnerNodeGPU("MRVN Premultiply");
    pUnpremultiply_ = createInnerNodeGPU("MRVN Unpremultiply");
    pHorizGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    pVertGauss_ = createInnerNodeGPU("MRVN QEL SingleBlur");
    pCompositeGlow_ = createInnerNodeGPU("MRVN QEL CompositeGlow2");
    pChannelThreshold_ = createInnerNodeGPU("MRVN QEL ChannelThreshold");
    pBlendNode_ = createInnerNodeGPU("MRVN QEL BlendMode");
    // These checks come before the first use of the nodes, as the wiring below dereferences all of
    // them.
    requireNode(pHorizGauss_, "pHorizGauss_.get()");
    requireNode(pVertGauss_, "pVertGauss_.get()");
    requireNode(pCompositeGlow_, "pCompositeGlow_.get()");
    requireNode(pChannelThreshold_, "pChannelThreshold_.get()");
    requireNode(pBlendNode_, "pBlendNode_.get()");
    requireNode(pPremultiply_, "pPremultiply_.get()");
    requireNode(pUnpremultiply_, "pUnpremultiply_.get()");

    addImageInput(&inputProxy_.input());
    setImageOutput(&outputProxy_.output());
    // The blend node is deliberately absent from this list, although its inputs and output are
    // connected below; preProcess() adds it.
    for (Dravel::Node* n : std::initializer_list<Dravel::Node*>{&inputProxy_, &outputProxy_, pPremultiply_.get(),
                                                                pUnpremultiply_.get(), pHorizGauss_.get(), pVertGauss_.get(),
                                                                pCompositeGlow_.get(), pChannelThreshold_.get(), &teeJoint_})
        addNode(n);

    InnerChain::chain(inputProxy_.imageOutput(), {&teeJoint_, pChannelThreshold_.get(), pPremultiply_.get(),
                                                  pHorizGauss_.get(), pVertGauss_.get(), pUnpremultiply_.get()});
    pCompositeGlow_->imageInput("src1")->connect(pUnpremultiply_->imageOutput());
    // The coloured glow is the blend source and the tee's clone of the input is the backdrop.
    // Swapping them would lay the picture over its glow.
    pBlendNode_->imageInput("SourceImage")->connect(pCompositeGlow_->imageOutput());
    pBlendNode_->imageInput("BackdropImage")->connect(teeJoint_.clonedImageOutput(0));
    outputProxy_.imageInput(0u)->connect(pBlendNode_->imageOutput());
    // The mode table is set once here; each run then only sends an index into it as
    // "blendModeType".
    setParameter<std::vector<BlendMode>>(pBlendNode_.get(), "blendModeConfig", glowOperationBlendModes());
    setParameter<int>(pHorizGauss_.get(), DirectionID_.name, 0);
    setParameter<bool>(pHorizGauss_.get(), DoUnpremultiplyID_.name, false);
    setParameter<int>(pVertGauss_.get(), DirectionID_.name, 1);
    setParameter<bool>(pVertGauss_.get(), DoUnpremultiplyID_.name, false);

    p_.registerOn(*this);
}

CompoundGlow2::~CompoundGlow2() {
    // As in the first glow, this must precede the destruction of the members the controller refers
    // to.
    GetController()->removeAllNodes();
}

void CompoundGlow2::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

// Computed from the current parameters, so the first frame has its margins.
BoundingRegion CompoundGlow2::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return outset(region, p_.margin());
}

BoundingRegion CompoundGlow2::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return outset(region, p_.margin());
}

bool CompoundGlow2::willRunInHardware() const {
    // The blend node has a say here too, so five nodes must agree.
    return pHorizGauss_->willRunInHardware() && pVertGauss_->willRunInHardware() && pCompositeGlow_->willRunInHardware() &&
           pChannelThreshold_->willRunInHardware() && pBlendNode_->willRunInHardware();
}

void CompoundGlow2::preProcess() {
    // The blend node is a compound itself: it joins the inner graph once the
    // inner controller has its context.
    if (!blendNodeAdded_) {
        // The flag makes this happen on the first run only; later runs would otherwise add the
        // same node again.
        addNode(pBlendNode_.get());
        blendNodeAdded_ = true;
    }
    Dravel::Node::preProcess();
    copyShared(p_, pHorizGauss_.get(), pVertGauss_.get(), pCompositeGlow_.get());
    setParameter<bool>(pCompositeGlow_.get(), "deep32", p_.deep32->value());
    copyThreshold(p_, pChannelThreshold_.get());
    // Unlike in CompoundGlow, these two settings go to the blend node and not to the composite
    // kernel. Operation 5, for example, selects BLEND_SCREEN from the table set in the
    // constructor.
    setParameter<int>(pBlendNode_.get(), "compositeResult", p_.compositeOriginal->value());
    setParameter<int>(pBlendNode_.get(), "blendModeType", p_.operation->value());
    propagatePrecisionHint(outputPrecisionHintParameter().value());
}

void CompoundGlow2::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
