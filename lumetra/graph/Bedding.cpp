#include "lumetra/graph/Bedding.h"

#include "lumetra/graph/LumetraController.h"
#include "lumetra/nodes/ImageFilter.h"

namespace QEL {

Bedding::Bedding(LumetraController& controller) : pController_(&controller) {}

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

} // namespace QEL
