#include "nimbra_filters/filters/DirectionalBlur.h"

#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

DirectionalBlur::DirectionalBlur()
    : ImageFilterGPU("CompoundDirectionalBlur"), inputProxy_("src", this), outputProxy_("dst", this) {
    apPremultiply_ = createInnerNodeGPU("MRVN Premultiply");
    apDirectionalBlur_ = createInnerNodeGPU("MRVN QEL Motion Blur");
    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);
    InnerChain inner(*this);
    inner.node(apPremultiply_, "apPremultiply_").add();
    inner.node(apDirectionalBlur_, "apDirectionalBlur_").add();
    InnerChain::chain(&inputProxy_.output(), {apPremultiply_.get(), apDirectionalBlur_.get(), &outputProxy_});

    direction_ = Dravel::Parameter<float>::create(0.0f, "Direction");
    blurLength_ = Dravel::Parameter<float>::create(0.0f, "Blur_Length");
    registerParameter(direction_.get());
    registerParameter(blurLength_.get());
}

DirectionalBlur::~DirectionalBlur() {
    GetController()->removeAllNodes();
}

void DirectionalBlur::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

void DirectionalBlur::copyParameters() const {
    Dravel::Parameter<float>* direction = innerParameter<float>(apDirectionalBlur_.get(), "Direction");
    Dravel::Parameter<float>* length = innerParameter<float>(apDirectionalBlur_.get(), "Blur_Length");
    if (direction == NULL || length == NULL) QEL_THROW_INTERNAL("pDirection != NULL && pBlurLength != NULL");
    if (direction->value() != direction_->value()) direction->setValue(direction_->value());
    if (length->value() != blurLength_->value()) length->setValue(blurLength_->value());
}

BoundingRegion DirectionalBlur::needed(const BoundingRegion& region, std::string name, const SourceDomainMap& map) const {
    copyParameters();
    return apDirectionalBlur_->needed(region, name, map);
}

BoundingRegion DirectionalBlur::changed(const BoundingRegion& region, std::string name, const SourceDomainMap& map) const {
    copyParameters();
    return apDirectionalBlur_->changed(region, name, map);
}

bool DirectionalBlur::willRunInHardware() const {
    return apDirectionalBlur_->willRunInHardware();
}

void DirectionalBlur::preProcess() {
    Dravel::Node::preProcess();
    copyParameters();
}

void DirectionalBlur::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
