/*
 * Wires an inner transform node between an input and an output proxy and keeps its "Transform"
 * parameter in step with two profile codes. The constructor builds the chain, setController lends
 * the inner controller the outer one's GL context, and each preProcess compares the codes with
 * those last built and replaces the transform when they differ. The compound owns one reference on
 * transform_, which it must give back itself because the handle is a raw one.
 */
#include "lumetra/filters/CLXProfileCodesFilterGPU.h"

#include "dravel/NodeLibrarian.h"
#include "lumetra/filters/CompoundFilterUtils.h"
#include "lumetra/yol/CLXClient.h"
#include "qel_core/Exceptions.h"

namespace QEL {

using YOL_T_NMT::AcquireCCLX;
using YOL_T_NMT::CCLX;

namespace {
constexpr CLX_ProfileCode kSRGB = 0x73524742;
}

CLXProfileCodesFilterGPU::CLXProfileCodesFilterGPU()
    : ImageFilterGPU("CLXProfileCodesFilterGPU"), inputProxy_("InputImage", this), outputProxy_("OutputImage", this) {
    addImageInput(&inputProxy_.input());
    setImageOutput(&outputProxy_.output());

    std::unique_ptr<Dravel::Parameter<CLX_ProfileCode>> apSrcProfile(
        new Dravel::Parameter<CLX_ProfileCode>(kSRGB, "srcProfile"));
    if (apSrcProfile.get() == NULL)
        QEL_THROW_INTERNAL("Enforce apSrcProfile.get() != NULL");
    srcProfile_ = std::move(apSrcProfile);
    registerParameter(srcProfile_.get());
    std::unique_ptr<Dravel::Parameter<CLX_ProfileCode>> apDstProfile(
        new Dravel::Parameter<CLX_ProfileCode>(kSRGB, "dstProfile"));
    if (apDstProfile.get() == NULL)
        QEL_THROW_INTERNAL("Enforce apDstProfile.get() != NULL");
    dstProfile_ = std::move(apDstProfile);
    registerParameter(dstProfile_.get());

    // This first transform stays with the compound: handedOver_ is still false, so the first
    // preProcess builds another and passes that one to the inner node, even when the codes have
    // not changed.
    transform_ = buildCLXTransformFromCodes(srcProfile_->value(), dstProfile_->value());
    builtSource_ = srcProfile_->value();
    builtDestination_ = dstProfile_->value();
    try {
        std::unique_ptr<Dravel::Node> node(
            Dravel::NodeLibrarian::Instance().createNodeByClientID("CLXTransformGPU2", Dravel::GPU_TARGET));
        if (!node)
            QEL_THROW_INTERNAL("Enforce node != NULL");
        // A failed cast leaves the node with its first owner, which frees it during the throw.
        // After a good cast two pointers own the same node until release(), so nothing that can
        // throw may come between them.
        std::unique_ptr<ImageFilterGPU> apTransformNode(dynamic_cast<ImageFilterGPU*>(node.get()));
        if (apTransformNode.get() == NULL)
            QEL_THROW_INTERNAL("Enforce apTransformNode.get() != NULL");
        node.release();
        clxTransformFilter_ = std::move(apTransformNode);

        addNode(clxTransformFilter_.get());
        addNode(&outputProxy_);
        addNode(&inputProxy_);
        clxTransformFilter_->imageInput(0u)->connect(inputProxy_.imageOutput());
        outputProxy_.imageInput(0u)->connect(clxTransformFilter_->imageOutput());
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the transform reference
        // has to be dropped here. The nodes leave the controller before the members they point to
        // are destroyed.
        if (transform_)
            CCLX().UnReferenceTransform()(transform_);
        transform_ = nullptr;
        GetController()->removeAllNodes();
        throw;
    }
}

CLXProfileCodesFilterGPU::~CLXProfileCodesFilterGPU() {
    if (transform_) {
        // A destructor must not let an exception out, so a failure to reach the engine ends here
        // and the teardown below still runs.
        try {
            AcquireCCLX();
            CCLX().UnReferenceTransform()(transform_);
        } catch (...) {
            // The engine is gone, and its transforms with it.
        }
    }
    // The controller was given plain pointers to the nodes, so they are taken out before the inner
    // node is freed.
    GetController()->removeAllNodes();
    clxTransformFilter_.reset();
}

CLXTransform CLXProfileCodesFilterGPU::buildCLXTransformFromCodes(CLX_ProfileCode source,
                                                                  CLX_ProfileCode destination) {
    return CLXOptimizedTransformFromCodes(source, destination, 3);
}

bool CLXProfileCodesFilterGPU::willRunInHardware() const {
    if (!clxTransformFilter_)
        QEL_THROW_INTERNAL("Enforce clxTransformFilter_ != NULL");
    return clxTransformFilter_->willRunInHardware();
}

void CLXProfileCodesFilterGPU::setController(Dravel::AbstractController& controller) {
    // The outer controller must be a ControllerGPU that already has its context; otherwise this
    // throws before the base class has taken the new controller.
    setControllerGPU(&controller, GetController());
    ImageFilterGPU::setController(controller);
}

void CLXProfileCodesFilterGPU::preProcess() {
    const CLX_ProfileCode source = srcProfile_->value(), destination = dstProfile_->value();
    if (!handedOver_ || source != builtSource_ || destination != builtDestination_) {
        // Build the new one before letting go of the old: the inner node's
        // parameter must never name a transform nobody holds.
        CLXTransform made = buildCLXTransformFromCodes(source, destination);
        // If the hand-over fails, only the new transform is released. The old one and the built
        // codes stay as they were, so the next preProcess tries again.
        try {
            setParameter<CLXTransform>(clxTransformFilter_.get(), "Transform", made);
        } catch (...) {
            if (made)
                CCLX().UnReferenceTransform()(made);
            throw;
        }
        if (transform_)
            CCLX().UnReferenceTransform()(transform_);
        transform_ = made;
        // The codes are recorded even when the transform came back null, so a pair that cannot be
        // built is not tried again on each run, only after a code changes.
        builtSource_ = source;
        builtDestination_ = destination;
        handedOver_ = true;
    }
    Dravel::Node::preProcess();
}

void CLXProfileCodesFilterGPU::internalProcess() {
    CompoundFilterBase<ControllerGPU>::internalProcess(BoundingRegion(regionOfInterest()));
}

} // namespace QEL
