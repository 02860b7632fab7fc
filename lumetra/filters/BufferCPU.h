#pragma once
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/filters/ImageBufferInterface.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"

namespace QEL {

// Passes its input image through and keeps it; when emitted, publishes the
// kept image again without the nodes upstream running.
class BufferCPU : public ImageFilter, public virtual ImageBufferInterface {
public:
    explicit BufferCPU(const char* name = "BufferCPU");
    ~BufferCPU() override;

    bool isReady() const override;
    void postProcess() override { ImageFilter::postProcess(); }

    void emit() override;
    bool hasBufferChanged() override { return true; }
    IntegerRect bufferDOD() const override;
    bool hasData() const override { return kept_.get() != nullptr; }

protected:
    void internalProcess() override;

private:
    bool passing_ = true;
    Dravel::ConstDataPointer<ImageCPU> kept_;
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstOutput<ImageCPU> output_;
};

} // namespace QEL
