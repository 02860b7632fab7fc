/*
 * Forwards a host's graph calls to a controller that somebody else owns. A sink must be planted
 * first, because the region passes start from it; computeRegions() then runs the three propagate
 * passes in their required order, and process() runs the graph. The GPU view of the same
 * controller serves only the context calls.
 */
#include "lumetra/graph/Bedding.h"

#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/LumetraController.h"
#include "lumetra/nodes/ImageFilter.h"

namespace QEL {

// The cast happens once, here, so the controller must be fully constructed: called from a
// base-class constructor of the controller, it would yield null and the bed would treat a GPU
// controller as a plain one.
Bedding::Bedding(LumetraController& controller)
    : pController_(&controller), pControllerGPU_(dynamic_cast<ControllerGPU*>(&controller)) {}

Bedding::Bedding(OGL::Context& context, LumetraController& controller)
    : Bedding(controller) {
    if (pControllerGPU_) pControllerGPU_->setContextGPU(context);
}

Bedding::~Bedding() = default;

void Bedding::plantMasterTree(ImageFilter& sink) {
    QEL_ENFORCE(pController_ != NULL);
    pController_->setImageSink(sink);
}

ImageFilter* Bedding::masterTree() {
    QEL_ENFORCE(pController_ != NULL);
    return pController_->imageSink();
}

const ImageFilter* Bedding::masterTree() const {
    QEL_ENFORCE(pController_ != NULL);
    return pController_->imageSink();
}

void Bedding::computeRegions(const BoundingRegion& regionOfInterest) {
    QEL_ENFORCE(pController_ != NULL);
    pController_->computeRegions(regionOfInterest);
}

void Bedding::propagatePixelSizes() {
    QEL_ENFORCE(pController_ != NULL);
    pController_->propagatePixelSizes();
}

void Bedding::propagateDODs() {
    QEL_ENFORCE(pController_ != NULL);
    pController_->propagateDODs();
}

void Bedding::propagateROIs(const BoundingRegion& regionOfInterest) {
    QEL_ENFORCE(pController_ != NULL);
    pController_->propagateROIs(regionOfInterest);
}

void Bedding::process() {
    QEL_ENFORCE(pController_ != NULL);
    pController_->process();
}

OGL::Context* Bedding::contextGPU() {
    QEL_ENFORCE(pController_ != NULL);
    // A null result also covers a GPU controller that returns no context, so it does not prove the
    // controller type.
    return pControllerGPU_ ? pControllerGPU_->contextGPU() : nullptr;
}

const OGL::Context* Bedding::contextGPU() const {
    QEL_ENFORCE(pController_ != NULL);
    return pControllerGPU_ ? pControllerGPU_->contextGPU() : nullptr;
}

void Bedding::setContextGPU_DEPRECATED_1_0(OGL::Context& context) {
    QEL_ENFORCE(pController_ != NULL);
    if (pControllerGPU_) pControllerGPU_->setContextGPU(context);
}

} // namespace QEL
