/*
 * Ties a rendering node to its GPU controller: setController() checks and caches the concrete
 * type, and controllerGPU() throws until that has succeeded.
 */
#include "lumetra/nodes/ImageFilterGPU.h"

#include "lumetra/controllers/ControllerGPU.h"

namespace QEL {

ImageFilterGPU::ImageFilterGPU(const char* name)
    : ImageFilter(name) {}

ImageFilterGPU::~ImageFilterGPU() = default;

void ImageFilterGPU::setController(Dravel::AbstractController& controller) {
    ImageFilter::setController(controller);
    // A failed cast stores null, so a refused controller also replaces the one cached before.
    pControllerGPU_ = dynamic_cast<ControllerGPU*>(&controller);
    QEL_ENFORCE(pControllerGPU_ != NULL);
}

ControllerGPU& ImageFilterGPU::controllerGPU() {
    QEL_ENFORCE(pControllerGPU_ != NULL);
    return *pControllerGPU_;
}

const ControllerGPU& ImageFilterGPU::controllerGPU() const {
    QEL_ENFORCE(pControllerGPU_ != NULL);
    return *pControllerGPU_;
}

} // namespace QEL
