#pragma once
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/filters/ImageBufferInterface.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

// Passes its input GPU image through and keeps it; when emitted, publishes
// the kept image again without the nodes upstream running.
class BufferGPU : public ImageFilterGPU, public ImageBufferInterface {
public:
    BufferGPU();
    ~BufferGPU() override;

    bool isReady() const override;
    bool willRunInHardware() const override { return true; }

    void emit() override;
    bool hasBufferChanged() override { return true; }
    IntegerRect bufferDOD() const override;
    bool hasData() const override { return kept_.get() != nullptr; }

protected:
    void internalProcess() override;

private:
    bool passing_ = true;
    Dravel::ConstDataPointer<ImageGPU> kept_;
    Dravel::ConstInput<ImageGPU> input_;
    Dravel::ConstOutput<ImageGPU> output_;
};

} // namespace QEL
