/*
 * Wires five inner GPU nodes into a fixed graph once, in the constructor: the input runs through
 * four one-dimensional blur passes, and a remap node takes the blurred result together with the
 * unblurred input. For each run, preProcess copies the choke and matte settings onto those nodes
 * and internalProcess runs the inner graph. The region methods grow a region by the reach of the
 * blurs, so margin and preProcess must derive the radius in the same way.
 */
#include "nimbra_filters/filters/AlphaChoker.h"

#include <algorithm>
#include <cmath>

#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

namespace {
InnerNodeGPU createChecked(const char* clientID, const char* castMessage) {
    return createCheckedInnerNodeGPU(clientID, "Enforce tempNode != NULL", castMessage);
}
} // namespace

AlphaChoker::AlphaChoker()
    : ImageFilterGPU("ImageFilterGPU"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    addImageInput(&inputProxy_.input());
    setImageOutput(&outputProxy_.output());
    apChoke.reset(new Dravel::IntervalParameter<float>(0.0f, -100.0f, 100.0f, "choke"));
    registerParameter(apChoke.get());
    apDisplayMatte.reset(new Dravel::Parameter<bool>(false, "showMatte"));
    registerParameter(apDisplayMatte.get());

    apGaussBlurH1 = createChecked("QEL Simple 1D Gauss Blur", "Enforce apGaussBlurH1.get() != NULL");
    apGaussBlurH2 = createChecked("QEL Simple 1D Gauss Blur", "Enforce apGaussBlurH2.get() != NULL");
    apGaussBlurV1 = createChecked("QEL Simple 1D Gauss Blur", "Enforce apGaussBlurV1.get() != NULL");
    apGaussBlurV2 = createChecked("QEL Simple 1D Gauss Blur", "Enforce apGaussBlurV2.get() != NULL");
    apAlphaValueRemap = createChecked("QEL Choke Alpha Remap", "Enforce apAlphaValueRemap.get() != NULL");

    addNode(&inputProxy_);
    addNode(&outputProxy_);
    for (ImageFilterGPU* n : {apGaussBlurH1.get(), apGaussBlurH2.get(), apGaussBlurV1.get(), apGaussBlurV2.get(),
                              apAlphaValueRemap.get()})
        addNode(n);

    // The clone made here is output 0 of clonedImageOutput below; it carries the unblurred input
    // past the blur chain to the remap node.
    inputProxy_.cloneImageOutput();
    InnerChain::chain(inputProxy_.imageOutput(),
                      {apGaussBlurH1.get(), apGaussBlurV1.get(), apGaussBlurH2.get(), apGaussBlurV2.get()});
    apAlphaValueRemap->imageInput("blurredSrc")->connect(apGaussBlurV2->imageOutput());
    apAlphaValueRemap->imageInput("src")->connect(inputProxy_.clonedImageOutput(0));
    outputProxy_.imageInput(0u)->connect(apAlphaValueRemap->imageOutput());

    // The directions are fixed here for good; preProcess changes only the radius of these nodes.
    setParameter<int>(apGaussBlurH1.get(), "direction", 0);
    setParameter<int>(apGaussBlurH2.get(), "direction", 0);
    setParameter<int>(apGaussBlurV1.get(), "direction", 1);
    setParameter<int>(apGaussBlurV2.get(), "direction", 1);
}

AlphaChoker::~AlphaChoker() {
    // The controller was handed raw pointers to member nodes. Members are destroyed after this
    // body, so the nodes must leave the controller first.
    GetController()->removeAllNodes();
}

void AlphaChoker::setController(Dravel::AbstractController& controller) {
    // The factory makes the choker for any target; a CPU graph learns here,
    // in plain words, that it cannot run it.
    if (dynamic_cast<ControllerGPU*>(&controller) == NULL)
        QEL_THROW_INTERNAL("AlphaChoker runs only under a GPU controller; this graph's controller is not one");
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

// Each pass reaches as far as its kernel asks (radius + 2, at most 50).
float AlphaChoker::margin() const {
    // The sign of choke does not matter for the reach. Two passes run along each axis, hence the
    // factor 2: choke -30 gives radius 15, 17 per pass and a margin of 34; choke 100 gives 52,
    // capped at 50, and a margin of 100.
    const float radius = std::fabs(apChoke->value()) * 0.5f;
    return 2.0f * std::min(std::ceil(radius) + 2.0f, 50.0f);
}

BoundingRegion AlphaChoker::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return outset(region, float2(margin()));
}

BoundingRegion AlphaChoker::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return outset(region, float2(margin()));
}

bool AlphaChoker::willRunInHardware() const {
    for (const InnerNodeGPU* n : {&apGaussBlurH1, &apGaussBlurH2, &apGaussBlurV1, &apGaussBlurV2, &apAlphaValueRemap})
        if (!(*n)->willRunInHardware()) return false;
    return true;
}

void AlphaChoker::preProcess() {
    Dravel::Node::preProcess();
    // Half the size of choke, as in margin(). If the two formulas drift apart, the blurs read
    // outside the region that needed() asked for.
    const float r = std::fabs(apChoke->value()) * 0.5f;
    for (ImageFilterGPU* n : {apGaussBlurH1.get(), apGaussBlurV1.get(), apGaussBlurH2.get(), apGaussBlurV2.get()})
        setParameter<float>(n, "radius", r);
    // The remap gets choke with its sign, which the blur radius has dropped.
    setParameter<float>(apAlphaValueRemap.get(), "choke", apChoke->value());
    setParameter<bool>(apAlphaValueRemap.get(), "showMatte", apDisplayMatte->value());
    propagatePrecisionHint(outputPrecisionHintParameter().value());
}

void AlphaChoker::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
