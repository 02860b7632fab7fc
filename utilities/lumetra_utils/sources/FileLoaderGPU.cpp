#include "utilities/lumetra_utils/sources/FileLoaderGPU.h"

#include "dravel/controllers/AbstractController.h"
#include "qel_core/Exceptions.h"

namespace QEL {

FileLoaderGPU::FileLoaderGPU()
    : ImageFilterGPU("FileLoaderGPU") {
    setImageOutput(buffer_.imageOutput());
    if (!converter_.imageInput("InputImage")->canConnect(loader_.imageOutput()))
        QEL_THROW_INTERNAL("converter_.imageInput(\"InputImage\")->canConnect(loader_.imageOutput())");
    Dravel::Connect(loader_.imageOutput(), converter_.imageInput("InputImage"));
    if (!buffer_.imageInput(0u)->canConnect(converter_.imageOutput()))
        QEL_THROW_INTERNAL("buffer_.imageInput(0)->canConnect(converter_.imageOutput())");
    Dravel::Connect(converter_.imageOutput(), buffer_.imageInput(0u));
}

FileLoaderGPU::~FileLoaderGPU() = default;

void FileLoaderGPU::setController(Dravel::AbstractController& controller) {
    ImageFilterGPU::setController(controller);
    controller.addNode(&loader_);
    controller.addNode(&converter_);
    controller.addNode(&buffer_);
    controller.removeNode(this);
}

void FileLoaderGPU::emit() {
    const BoundingRegion region = computeRegionParameter().value();
    if (!region.isEmpty()) {
        loader_.computeRegionParameter().setValue(region);
        buffer_.computeRegionParameter().setValue(region);
        converter_.computeRegionParameter().setValue(region);
        computeRegionParameter().setValue(BoundingRegion());
    }
    const teOutputPrecisionHint hint = outputPrecisionHintParameter().value();
    loader_.outputPrecisionHintParameter().setValue(hint);
    buffer_.outputPrecisionHintParameter().setValue(hint);
    converter_.outputPrecisionHintParameter().setValue(hint);
    // A load stays to be uploaded until an upload of it succeeded: after a
    // failed one (a card that cannot hold the image) every frame tries
    // again and fails with the same reason, instead of the buffer handing
    // on nothing, or the image of an earlier load.
    if (uploadPending_ && converter_.uploads() != uploadsBefore_) uploadPending_ = false;
    if (loader_.hasBufferChanged()) uploadPending_ = true;
    if (uploadPending_) {
        uploadsBefore_ = converter_.uploads();
        loader_.emit();
    } else {
        buffer_.emit();
    }
}

} // namespace QEL
