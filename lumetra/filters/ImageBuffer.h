#pragma once
// What the CPU and GPU buffer nodes share: pass the input image through and
// keep it; when emitted, publish the kept image again without the nodes
// upstream running.
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/filters/ImageBufferInterface.h"

namespace QEL {

template <class Base, class Image>
class ImageBuffer : public Base, public virtual ImageBufferInterface {
public:
    explicit ImageBuffer(const char* name)
        : Base(name), input_("InputImage", this), output_("OutputImage", this) {
        this->addImageInput(&input_);
        this->setImageOutput(&output_);
    }

    // Passing: waits for input data. Emitted: ready while it keeps an image
    // and none of its outputs still holds one.
    bool isReady() const override {
        if (passing_) return Base::isReady();
        if (!kept_) return false;
        for (std::size_t i = 0; i < this->numberOfOutputs(); ++i)
            if (this->output(i)->hasData()) return false;
        return true;
    }

    // With nothing kept there is nothing to publish: the buffer stays passing.
    // Emitted, it would wait for a kept image that only passing can bring,
    // and refuse every later image.
    void emit() override {
        passing_ = !kept_;
        this->requestUpdate();
    }
    bool hasBufferChanged() override { return true; }
    IntegerRect bufferDOD() const override { return kept_ ? kept_->domainOfDefinition() : IntegerRect(); }
    bool hasData() const override { return kept_.get() != nullptr; }

protected:
    void internalProcess() override {
        if (passing_) kept_ = input_.dataPointer();
        output_.setData(kept_);
        output_.notifyConnectorDataAvailable();
        passing_ = true;
    }

private:
    bool passing_ = true;
    Dravel::ConstDataPointer<Image> kept_;
    Dravel::ConstInput<Image> input_;
    Dravel::ConstOutput<Image> output_;
};

} // namespace QEL
