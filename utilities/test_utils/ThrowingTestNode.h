/*
 * Declares a CPU and a GPU image filter of the same shape: one image input, one image output and
 * an internalProcess that throws kThrowingTestMessage. Tests connect them between a source and a
 * sink and compare the caught text with that constant.
 */
#pragma once
// Nodes whose processing always fails: hosts and facades are checked with
// them for surviving a node that throws.
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilter.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"

namespace QEL_TEST {

// The text every throwing node fails with.
extern const char* const kThrowingTestMessage;

class ThrowingTestNode : public QEL::ImageFilter {
public:
    explicit ThrowingTestNode(const char* name);
    ~ThrowingTestNode() override;

    void setController(QEL::Dravel::AbstractController& controller) override;
    void flush() override;
    void disconnect() override;
    bool isReady() const override;
    QEL::BoundingRegion computeDomainOfDefinition() override;

protected:
    // Protected, so a test reaches it by processing the graph and not by a direct call.
    void internalProcess() override;

private:
    QEL::Dravel::ConstInput<QEL::ImageCPU> input_;
    QEL::Dravel::ConstOutput<QEL::ImageCPU> output_;
};

class ThrowingTestNodeGPU : public QEL::ImageFilterGPU {
public:
    explicit ThrowingTestNodeGPU(const char* name);
    ~ThrowingTestNodeGPU() override;

    void setController(QEL::Dravel::AbstractController& controller) override;
    void flush() override;
    void disconnect() override;
    bool isReady() const override;
    QEL::BoundingRegion computeDomainOfDefinition() override;
    // Answers true without asking the controller or looking at the input, so the answer holds
    // before any image has arrived.
    bool willRunInHardware() const override { return true; }

protected:
    void internalProcess() override;

private:
    QEL::Dravel::ConstInput<QEL::ImageGPU> input_;
    QEL::Dravel::ConstOutput<QEL::ImageGPU> output_;
};

} // namespace QEL_TEST
