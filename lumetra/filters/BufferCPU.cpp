/*
 * Passes images through while remembering the latest one, and after emit() replays it for one run
 * without reading the input. passing_ chooses between the two and is set again by
 * internalProcess().
 */
#include "lumetra/filters/BufferCPU.h"

namespace QEL {

BufferCPU::BufferCPU(const char* name) : ImageFilter(name), input_("InputImage", this), output_("OutputImage", this) {
    addImageInput(&input_);
    setImageOutput(&output_);
}

BufferCPU::~BufferCPU() = default;

void BufferCPU::emit() {
    passing_ = false;
    requestUpdate();
}

bool BufferCPU::isReady() const {
    if (passing_) return ImageFilter::isReady();
    if (!kept_) return false;
    // A replay waits until no output still holds data.
    for (std::size_t i = 0; i < numberOfOutputs(); ++i)
        if (output(i)->hasData()) return false;
    return true;
}

IntegerRect BufferCPU::bufferDOD() const { return kept_ ? kept_->domainOfDefinition() : IntegerRect(); }

void BufferCPU::internalProcess() {
    if (passing_) {
        kept_ = input_.dataPointer();
    } else if (!kept_) {
        // Nothing was kept, so drop the replay without output.
        passing_ = true;
        return;
    }
    output_.setData(kept_);
    output_.notifyConnectorDataAvailable();
    passing_ = true;
}

} // namespace QEL
