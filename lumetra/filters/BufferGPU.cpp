/*
 * Hands each GPU image on and keeps it, so that emit() can send it out once more without new
 * input. internalProcess() sets passing_ again after the replay, which makes emit() good for one
 * run.
 */
#include "lumetra/filters/BufferGPU.h"

namespace QEL {

BufferGPU::BufferGPU() : ImageFilterGPU("BufferGPU"), input_("InputImage", this), output_("OutputImage", this) {
    addImageInput(&input_);
    setImageOutput(&output_);
}

BufferGPU::~BufferGPU() = default;

void BufferGPU::emit() {
    passing_ = false;
    requestUpdate();
}

bool BufferGPU::isReady() const {
    if (passing_) return ImageFilterGPU::isReady();
    // With nothing kept, a replay never becomes ready.
    if (!kept_) return false;
    for (std::size_t i = 0; i < numberOfOutputs(); ++i)
        if (output(i)->hasData()) return false;
    return true;
}

IntegerRect BufferGPU::bufferDOD() const { return kept_ ? kept_->domainOfDefinition() : IntegerRect(); }

void BufferGPU::internalProcess() {
    if (passing_) {
        kept_ = input_.dataPointer();
    } else if (!kept_) {
        passing_ = true;
        return;
    }
    output_.setData(kept_);
    output_.notifyConnectorDataAvailable();
    passing_ = true;
}

} // namespace QEL
