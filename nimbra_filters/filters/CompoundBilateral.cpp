#include "nimbra_filters/filters/CompoundBilateral.h"

#include <algorithm>

#include "dravel/NodeLibrarian.h"
#include "lumetra/filters/BilateralFilterCPU.h"
#include "lumetra/filters/CompoundFilterUtils.h"
#include "lumetra/filters/FastBilateralFilterGPU.h"
#include "nimbra_filters/filters/InnerChain.h"
#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

const char* const kFastClientID = "MRVN Fast Bilateral";
const char* const kBruteForceClientID = "MRVN QEL Simple Bilateral";
const char* const kPremultiplyClientID = "MRVN Premultiply";
const char* const kUnpremultiplyClientID = "MRVN Unpremultiply";

// A value within the range `p` publishes, when it publishes one.
float clampedFor(const Dravel::ParameterBase* p, float v) {
    if (auto* ranged = dynamic_cast<const Dravel::IntervalParameter<float>*>(p))
        return std::min(std::max(v, ranged->minimum()), ranged->maximum());
    return v;
}

float2 clampedFor(const Dravel::ParameterBase* p, float2 v) {
    if (auto* ranged = dynamic_cast<const Dravel::IntervalParameter<float2>*>(p)) {
        const float2 lo = ranged->minimum(), hi = ranged->maximum();
        return float2(std::min(std::max(v.x, lo.x), hi.x), std::min(std::max(v.y, lo.y), hi.y));
    }
    return v;
}

} // namespace

// The published ranges are wider than the inner nodes': copyTo clamps.
BilateralParameters::BilateralParameters()
    : spatialSigma(Dravel::IntervalParameter<float2>::create(float2(10.0f, 10.0f), float2(1.0f, 1.0f),
                                                             float2(200.0f, 200.0f), "spatialSigma")),
      rangeSigma(Dravel::IntervalParameter<float>::create(0.15f, 0.02f, 2.0f, "rangeSigma")),
      colorize(Dravel::Parameter<bool>::create(false, "colorize")) {}

void BilateralParameters::registerOn(Dravel::Node& node) {
    node.registerParameter(spatialSigma.get());
    node.registerParameter(rangeSigma.get());
    node.registerParameter(colorize.get());
}

void BilateralParameters::copyTo(Dravel::Node* inner) const {
    auto* childParamFloat2 = dynamic_cast<Dravel::Parameter<float2>*>(inner->parameter("spatialSigma"));
    if (childParamFloat2 == NULL) QEL_THROW_INTERNAL("childParamFloat2 != NULL");
    childParamFloat2->setValue(clampedFor(childParamFloat2, spatialSigma->value()));
    auto* childParam = dynamic_cast<Dravel::Parameter<float>*>(inner->parameter("rangeSigma"));
    if (childParam == NULL) QEL_THROW_INTERNAL("childParam != NULL");
    childParam->setValue(clampedFor(childParam, rangeSigma->value()));
    auto* colorParam = dynamic_cast<Dravel::Parameter<bool>*>(inner->parameter("colorize"));
    if (colorParam == NULL) QEL_THROW_INTERNAL("colorParam != NULL");
    colorParam->setValue(colorize->value());
}

// The reach of the grid node, which covers the brute-force kernel's radius too.
BoundingRegion BilateralParameters::outset(const BoundingRegion& region, const Dravel::Node& fast) const {
    const float2 s = clampedFor(fast.parameter("spatialSigma"), spatialSigma->value());
    BoundingRegion r(region);
    r.outset(float2(float(bilateralGridReach(s.x)), float(bilateralGridReach(s.y))));
    return r;
}

CompoundBilateralGPU::CompoundBilateralGPU()
    : ImageFilterGPU("ImageFilterGPU"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    fastBilateralGPU_ = createInnerNodeGPU(kFastClientID);
    bruteForceBilateralGPU_ = createInnerNodeGPU(kBruteForceClientID);
    preMultiply_ = createInnerNodeGPU(kPremultiplyClientID);
    unPreMultiply_ = createInnerNodeGPU(kUnpremultiplyClientID);
    if (fastBilateralGPU_.get() == NULL) QEL_THROW_INTERNAL("fastBilateralGPU_.get() != NULL");
    if (bruteForceBilateralGPU_.get() == NULL) QEL_THROW_INTERNAL("bruteForceBilateralGPU_.get() != NULL");
    if (preMultiply_.get() == NULL) QEL_THROW_INTERNAL("preMultiply_.get() != NULL");
    if (unPreMultiply_.get() == NULL) QEL_THROW_INTERNAL("unPreMultiply_.get() != NULL");
    if (!dynamic_cast<FastBilateralFilterGPU*>(fastBilateralGPU_.get()))
        QEL_THROW_INTERNAL("dynamic_cast<FastBilateralFilterGPU*>(fastBilateralGPU_.get()) != NULL");

    parameters_.registerOn(*this);

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    addNode(preMultiply_.get());
    addNode(fastBilateralGPU_.get());
    addNode(unPreMultiply_.get());
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);

    InnerChain::chain(&inputProxy_.output(),
                      {preMultiply_.get(), fastBilateralGPU_.get(), unPreMultiply_.get(), &outputProxy_});
}

CompoundBilateralGPU::~CompoundBilateralGPU() {
    GetController()->removeAllNodes();
}

void CompoundBilateralGPU::setController(Dravel::AbstractController& controller) {
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

void CompoundBilateralGPU::preProcess() {
    Dravel::Node::preProcess();
    parameters_.copyTo(fastBilateralGPU_.get());
    parameters_.copyTo(bruteForceBilateralGPU_.get());

    auto* fast = static_cast<FastBilateralFilterGPU*>(fastBilateralGPU_.get());
    const bool fits = fast->gridFitsTextureLimits(computeRegionParameter().value());
    if (fits && !fastWired_) {
        bruteForceBilateralGPU_->imageInput(0u)->disconnect();
        unPreMultiply_->imageInput(0u)->disconnect();
        fastBilateralGPU_->imageInput(0u)->connect(preMultiply_->imageOutput());
        unPreMultiply_->imageInput(0u)->connect(fastBilateralGPU_->imageOutput());
        removeNode(bruteForceBilateralGPU_.get());
        addNode(fastBilateralGPU_.get());
        fastWired_ = true;
    } else if (!fits && fastWired_) {
        fastBilateralGPU_->imageInput(0u)->disconnect();
        unPreMultiply_->imageInput(0u)->disconnect();
        bruteForceBilateralGPU_->imageInput(0u)->connect(preMultiply_->imageOutput());
        unPreMultiply_->imageInput(0u)->connect(bruteForceBilateralGPU_->imageOutput());
        removeNode(fastBilateralGPU_.get());
        addNode(bruteForceBilateralGPU_.get());
        fastWired_ = false;
    }
    propagatePrecisionHint(outputPrecisionHintParameter().value());
}

BoundingRegion CompoundBilateralGPU::needed(const BoundingRegion& region, std::string,
                                            const SourceDomainMap&) const {
    return parameters_.outset(region, *fastBilateralGPU_);
}

BoundingRegion CompoundBilateralGPU::changed(const BoundingRegion& region, std::string,
                                             const SourceDomainMap&) const {
    return parameters_.outset(region, *fastBilateralGPU_);
}

void CompoundBilateralGPU::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(computeRegionParameter().value());
}

CompoundBilateralCPU::CompoundBilateralCPU()
    : ImageFilter("ImageFilter"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    Dravel::Node* pNode = Dravel::NodeLibrarian::Instance().createNodeByClientID(kFastClientID, Dravel::CPU_TARGET);
    QEL_ENFORCE(pNode != NULL);
    fastBilateralCPU.reset(dynamic_cast<ImageFilter*>(pNode));
    if (!fastBilateralCPU) delete pNode;
    QEL_ENFORCE(fastBilateralCPU.get() != NULL);

    parameters_.registerOn(*this);

    addImageInput(&inputProxy_.input());
    addNode(&inputProxy_);
    addNode(fastBilateralCPU.get());
    setImageOutput(&outputProxy_.output());
    addNode(&outputProxy_);

    InnerChain::chain(&inputProxy_.output(), {fastBilateralCPU.get(), &outputProxy_});
}

CompoundBilateralCPU::~CompoundBilateralCPU() {
    GetController()->removeAllNodes();
}

void CompoundBilateralCPU::setController(Dravel::AbstractController& controller) {
    Dravel::Node::setController(controller);
}

void CompoundBilateralCPU::preProcess() {
    Dravel::Node::preProcess();
    parameters_.copyTo(fastBilateralCPU.get());
    propagatePrecisionHint(outputPrecisionHintParameter().value());
}

BoundingRegion CompoundBilateralCPU::needed(const BoundingRegion& region, std::string,
                                            const SourceDomainMap&) const {
    return parameters_.outset(region, *fastBilateralCPU);
}

BoundingRegion CompoundBilateralCPU::changed(const BoundingRegion& region, std::string,
                                             const SourceDomainMap&) const {
    return parameters_.outset(region, *fastBilateralCPU);
}

void CompoundBilateralCPU::internalProcess() {
    CompoundFilterBase<ControllerCPU>::internalProcess(computeRegionParameter().value());
}

} // namespace QEL
