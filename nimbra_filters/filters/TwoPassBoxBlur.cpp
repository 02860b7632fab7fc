#include "nimbra_filters/filters/TwoPassBoxBlur.h"

#include <algorithm>
#include <cmath>

#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
const std::string PremultiplyClientID_ = "MRVN Premultiply";
const std::string BoxBlurClientID_ = "MRVN QEL SingleBoxBlur";

template <class P>
P* accessor(ImageFilterGPU* node, const char* name, const char* message) {
    P* p = node ? dynamic_cast<P*>(node->parameter(name)) : nullptr;
    if (p == NULL) QEL_THROW_INTERNAL(message);
    return p;
}

InnerNodeGPU createChecked(const std::string& clientID, const char* castMessage) {
    return createCheckedInnerNodeGPU(clientID, "Enforce pNode != NULL", castMessage);
}
} // namespace

Dravel::IntervalParameter<int>* TwoPassBoxBlur::BlurDirection(ImageFilterGPU* node) {
    return accessor<Dravel::IntervalParameter<int>>(node, "direction", "Enforce pBlurDirection != NULL");
}
Dravel::IntervalParameter<float>* TwoPassBoxBlur::BlurRadius(ImageFilterGPU* node) {
    return accessor<Dravel::IntervalParameter<float>>(node, "radius", "Enforce pBlurRadius != NULL");
}
Dravel::Parameter<bool>* TwoPassBoxBlur::DoUnpremultiply(ImageFilterGPU* node) {
    return accessor<Dravel::Parameter<bool>>(node, "doUnpremultiply", "Enforce pDoUnpremultiply != NULL");
}
Dravel::IntervalParameter<int>* TwoPassBoxBlur::Iterations(ImageFilterGPU* node) {
    return accessor<Dravel::IntervalParameter<int>>(node, "iteration", "Enforce pIterations != NULL");
}
Dravel::Parameter<float4>* TwoPassBoxBlur::Boundary(ImageFilterGPU* node) {
    return accessor<Dravel::IntervalParameter<float4>>(node, "boundary", "Enforce pBoundary != NULL");
}
Dravel::Parameter<bool>* TwoPassBoxBlur::RepeatEdgePixels(ImageFilterGPU* node) {
    return accessor<Dravel::Parameter<bool>>(node, "repeatEdgePixels", "Enforce pRepeatEdgePixels != NULL");
}

TwoPassBoxBlur::TwoPassBoxBlur()
    : ImageFilterGPU("TwoPassBoxBlur"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    apPremultiply_ = createChecked(PremultiplyClientID_, "Enforce apPremultiply.get() != NULL");
    addNode(apPremultiply_.get());
    apHorizontalBlur_ = createChecked(BoxBlurClientID_, "Enforce apHorizontalBlur.get() != NULL");
    addNode(apHorizontalBlur_.get());
    apVerticalBlur_ = createChecked(BoxBlurClientID_, "Enforce apVerticalBlur.get() != NULL");
    addNode(apVerticalBlur_.get());

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);

    BlurDirection(apHorizontalBlur_.get())->setValue(0);
    DoUnpremultiply(apHorizontalBlur_.get())->setValue(false);
    BlurRadius(apHorizontalBlur_.get())->setValue(0.0f);
    BlurDirection(apVerticalBlur_.get())->setValue(1);
    DoUnpremultiply(apVerticalBlur_.get())->setValue(true);
    BlurRadius(apVerticalBlur_.get())->setValue(1.0f);

    InnerChain::chain(&inputProxy_.output(),
                      {apPremultiply_.get(), apHorizontalBlur_.get(), apVerticalBlur_.get(), &outputProxy_});

    horizontalRadius_.reset(new Dravel::IntervalParameter<float>(0.0f, 0.0f, 100.0f, "HorizontalRadius"));
    verticalRadius_.reset(new Dravel::IntervalParameter<float>(0.0f, 0.0f, 100.0f, "VerticalRadius"));
    iterations_.reset(new Dravel::IntervalParameter<int>(1, 1, 25, "Iterations"));
    blurDimensions_.reset(new Dravel::IntervalParameter<int>(0, 0, 2, "Blur_Dimensions"));
    // Every corner of the rectangle can move, x0 and y0 included.
    boundary_.reset(new Dravel::IntervalParameter<float4>(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(0.0f),
                                                          float4(1000.0f), "boundary"));
    repeatEdgePixels_.reset(new Dravel::Parameter<bool>(false, "repeatEdgePixels"));
    registerParameter(horizontalRadius_.get());
    registerParameter(verticalRadius_.get());
    registerParameter(iterations_.get());
    registerParameter(blurDimensions_.get());
    registerParameter(boundary_.get());
    registerParameter(repeatEdgePixels_.get());
}

TwoPassBoxBlur::~TwoPassBoxBlur() {
    GetController()->removeAllNodes();
}

void TwoPassBoxBlur::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

void TwoPassBoxBlur::setSupport(float radius, float& support) const {
    const int it = iterations_->value();
    const int iRad = int(radius + 0.5f);
    if (it <= 1)
        support = float(std::min(iRad, 100));
    else if (it == 2)
        support = 2.0f * float(std::min(iRad, 50));
    else if (it == 3)
        support = 3.0f * float(std::min(iRad, 25));
    else if (it == 4)
        support = 4.0f * float(std::min(iRad, 25));
    else {
        const float sigma = std::min(std::sqrt(float(it) / 3.0f) * (radius + 0.5f), 46.598324f);
        support = float(int(std::ceil(2.146f * sigma)));
    }
}

float TwoPassBoxBlur::horizontalRadius() const {
    return blurDimensions_->value() == 2 ? 0.0f : horizontalRadius_->value();
}

float TwoPassBoxBlur::verticalRadius() const {
    return blurDimensions_->value() == 1 ? 0.0f : verticalRadius_->value();
}

// Outset by the passes' reach; with repeated edges nothing outside the
// boundary rectangle is read or written.
BoundingRegion TwoPassBoxBlur::grown(const BoundingRegion& r, float dx, float dy) const {
    BoundingRegion out = outsetWhole(r, dx, dy);
    if (repeatEdgePixels_->value()) out.intersect(regionOf(boundary_->value()));
    return out;
}

BoundingRegion TwoPassBoxBlur::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    float sh = 0.0f, sv = 0.0f;
    setSupport(horizontalRadius(), sh);
    setSupport(verticalRadius(), sv);
    return grown(region, sh, sv);
}

BoundingRegion TwoPassBoxBlur::changed(const BoundingRegion& region, std::string name, const SourceDomainMap& map) const {
    return needed(region, name, map);
}

bool TwoPassBoxBlur::willRunInHardware() const {
    return apHorizontalBlur_->willRunInHardware() && apVerticalBlur_->willRunInHardware();
}

void TwoPassBoxBlur::propagateExternalToInternalParameters() {
    BlurRadius(apHorizontalBlur_.get())->setValue(horizontalRadius());
    BlurRadius(apVerticalBlur_.get())->setValue(verticalRadius());
    Iterations(apHorizontalBlur_.get())->setValue(iterations_->value());
    Iterations(apVerticalBlur_.get())->setValue(iterations_->value());
    for (ImageFilterGPU* node : {apHorizontalBlur_.get(), apVerticalBlur_.get()}) {
        Boundary(node)->setValue(boundary_->value());
        RepeatEdgePixels(node)->setValue(repeatEdgePixels_->value());
    }
}

void TwoPassBoxBlur::preProcess() {
    Dravel::Node::preProcess();
    propagateExternalToInternalParameters();
}

void TwoPassBoxBlur::internalProcess() {
    computeRegionsandProcess(BoundingRegion(regionOfInterest()));
}

void TwoPassBoxBlur::computeRegionsandProcess(const BoundingRegion& roi) {
    float sh = 0.0f, sv = 0.0f;
    setSupport(horizontalRadius(), sh);
    setSupport(verticalRadius(), sv);
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    BoundingRegion r = inputProxy_.domainOfDefinition();
    apPremultiply_->setDomainOfDefinition(r);
    r = grown(r, sh, 0.0f);
    apHorizontalBlur_->setDomainOfDefinition(r);
    r = grown(r, 0.0f, sv);
    apVerticalBlur_->setDomainOfDefinition(r);
    outputProxy_.setDomainOfDefinition(r);
    BoundingRegion q = roi;
    outputProxy_.setRegionOfInterest(q);
    apVerticalBlur_->setRegionOfInterest(q);
    q = grown(q, 0.0f, sv);
    apHorizontalBlur_->setRegionOfInterest(q);
    q = grown(q, sh, 0.0f);
    apPremultiply_->setRegionOfInterest(q);
    inputProxy_.setRegionOfInterest(q);
    CompoundFilterBase<ControllerGPU>::computeRegionsAndProcess();
}

} // namespace QEL
