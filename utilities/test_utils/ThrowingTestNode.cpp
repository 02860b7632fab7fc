/*
 * Implements a CPU and a GPU image filter that take part in a graph like any other filter until
 * they are processed, when they throw an internal error with a shared message. Each constructor
 * registers one input and one output with its base class. The other overrides pass straight to the
 * base, so the failure comes from internalProcess alone.
 */
#include "utilities/test_utils/ThrowingTestNode.h"

#include "qel_core/Exceptions.h"

namespace QEL_TEST {

const char* const kThrowingTestMessage = "Throwing an exception in process() for testing purposes.";

ThrowingTestNode::ThrowingTestNode(const char* name)
    : ImageFilter(name), input_("InputImage", this), output_("OutputImage", this) {
    // The connectors are members handed over by address; registering them is what lets
    // imageInput(0u) and imageOutput() find them.
    addImageInput(&input_);
    setImageOutput(&output_);
}

ThrowingTestNode::~ThrowingTestNode() = default;

void ThrowingTestNode::setController(QEL::Dravel::AbstractController& controller) {
    ImageFilter::setController(controller);
}
void ThrowingTestNode::flush() {
    ImageFilter::flush();
}
void ThrowingTestNode::disconnect() {
    ImageFilter::disconnect();
}
bool ThrowingTestNode::isReady() const {
    return ImageFilter::isReady();
}
QEL::BoundingRegion ThrowingTestNode::computeDomainOfDefinition() {
    return ImageFilter::computeDomainOfDefinition();
}

void ThrowingTestNode::internalProcess() {
    // Throws before reading the input or setting the output, so no image is passed on.
    QEL_THROW_INTERNAL(kThrowingTestMessage);
}

ThrowingTestNodeGPU::ThrowingTestNodeGPU(const char* name)
    : ImageFilterGPU(name), input_("InputImage", this), output_("OutputImage", this) {
    addImageInput(&input_);
    setImageOutput(&output_);
}

ThrowingTestNodeGPU::~ThrowingTestNodeGPU() = default;

void ThrowingTestNodeGPU::setController(QEL::Dravel::AbstractController& controller) {
    ImageFilterGPU::setController(controller);
}
void ThrowingTestNodeGPU::flush() {
    ImageFilterGPU::flush();
}
void ThrowingTestNodeGPU::disconnect() {
    ImageFilterGPU::disconnect();
}
bool ThrowingTestNodeGPU::isReady() const {
    return ImageFilterGPU::isReady();
}
QEL::BoundingRegion ThrowingTestNodeGPU::computeDomainOfDefinition() {
    return ImageFilterGPU::computeDomainOfDefinition();
}

void ThrowingTestNodeGPU::internalProcess() {
    // Uses the same text as the CPU node, so one constant serves the tests of both.
    QEL_THROW_INTERNAL(kThrowingTestMessage);
}

} // namespace QEL_TEST
