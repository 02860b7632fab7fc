#include "nimbra_filters/filters/RadialBlur.h"

#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

RadialBlur::RadialBlur()
    : ImageFilterGPU("CompoundRadialBlur"), inputProxy_("src", this), outputProxy_("dst", this) {
    apPremultiply_ = createInnerNodeGPU("MRVN Premultiply");
    apSpin_ = createInnerNodeGPU("MRVN QEL Radial Blur Spin");
    apZoom_ = createInnerNodeGPU("MRVN QEL Radial Blur Zoom");
    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);
    InnerChain(*this).node(apPremultiply_, "apPremultiply_").add();

    amount_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 1000.0f, "amount");
    center_ = Dravel::IntervalParameter<float2>::create(float2(0.0f), float2(-2048.0f), float2(2048.0f), "center");
    pBlurType_ = Dravel::IntervalParameter<int>::create(0, 0, 1, "blur_type");
    boundary_ = Dravel::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(-1000.0f),
                                                          float4(1000.0f), "boundary");
    registerParameter(amount_.get());
    registerParameter(center_.get());
    registerParameter(pBlurType_.get());
    pBlurType_->setValue(0);
    registerParameter(boundary_.get());
    connectGraph();
}

RadialBlur::~RadialBlur() {
    GetController()->removeAllNodes();
}

void RadialBlur::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

ImageFilterGPU* RadialBlur::blurFilter(int type) const {
    ImageFilterGPU* pFilter = type == 0 ? apSpin_.get() : type == 1 ? apZoom_.get()
                                                                    : nullptr;
    if (pFilter == NULL) QEL_THROW_INTERNAL("pFilter");
    return pFilter;
}

void RadialBlur::connectGraph() {
    ImageFilterGPU* n = blurFilter(pBlurType_->value());
    addNode(n);
    apPremultiply_->imageInput(0u)->connect(&inputProxy_.output());
    n->imageInput(0u)->connect(apPremultiply_->imageOutput());
    outputProxy_.imageInput(0u)->connect(n->imageOutput());
    currentBlurType_ = pBlurType_->value();
}

void RadialBlur::disconnectGraph() {
    ImageFilterGPU* n = blurFilter(currentBlurType_);
    n->disconnect();
    apPremultiply_->disconnect();
    removeNode(n);
}

void RadialBlur::validateDependents() const {
    ImageFilterGPU* n = blurFilter(pBlurType_->value());
    setInnerParameter<float>(n, "amount", amount_->value(), "pAmount != NULL");
    setInnerParameter<float2>(n, "center", center_->value(), "pCenter != NULL");
}

BoundingRegion RadialBlur::clampRegion(const BoundingRegion& inputDomain) const {
    const BoundingRect r = inputDomain.boundingRect();
    if (r.isFinite()) return BoundingRegion(r);
    return regionOf(boundary_->value());
}

BoundingRegion RadialBlur::needed(const BoundingRegion&, std::string inputName, const SourceDomainMap& sourceDomains) const {
    const auto it = sourceDomains.find(inputName);
    return clampRegion(it != sourceDomains.end() ? it->second : BoundingRegion::everywhere());
}

BoundingRegion RadialBlur::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return clampRegion(region);
}

bool RadialBlur::willRunInHardware() const {
    return apSpin_->willRunInHardware() && apZoom_->willRunInHardware();
}

void RadialBlur::preProcess() {
    Dravel::Node::preProcess();
    if (currentBlurType_ != pBlurType_->value()) {
        disconnectGraph();
        connectGraph();
        if (currentBlurType_ != pBlurType_->value()) QEL_THROW_INTERNAL("currentBlurType_ == pBlurType_->value()");
    }
    validateDependents();
}

void RadialBlur::internalProcess() {
    // The samples are clamped to the input image's rectangle.
    const BoundingRect input = clampRegion(inputProxy_.generated()).boundingRect();
    setInnerParameter<float4>(blurFilter(currentBlurType_), "boundary",
                              float4(input.minimum().x, input.minimum().y, input.maximum().x, input.maximum().y),
                              "pBoundary != NULL");
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
