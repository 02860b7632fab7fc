#pragma once
// The part of a kernel node that does not depend on where the pixels are
// computed: the kernel, its connectors and parameters, the per-frame
// functions and the regions they answer. `FilterBase` is the image node
// class, `Image` the image type of its connectors; the subclass compiles the
// per-pixel side through compilePixelFunctions.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/ParameterSet.h"
#include "nimbra_filters/nimbra/KernelNodeSupport.h"
#include "pellor/InputOutputImagePixelSizeSet.h"
#include "pellor/PixelSpace.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Regions.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/runtime/CPURuntime.h"

namespace QEL::NimbraNode {

template <class FilterBase, class Image>
class KernelFilter : public FilterBase {
public:
    using typename FilterBase::SourceDomainMap;

    ~KernelFilter() override {
        for (auto& input : inputs_) input.reset();
        output_.reset();
    }

    const Dravel::ParameterSet& parameterSet() const { return kernelParameters_; }
    const boost::shared_ptr<Tansic::Kernel>& kernel() const { return spKernel_; }

    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override {
        validateDependents();
        Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
        NimbraNode::watchPerFrame(*this, runtime);
        return runtime.needed(region, inputName, sourceDomains, kernelParameters_, dependents_,
                              *this->spPixelSizeSet());
    }
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override {
        validateDependents();
        Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
        NimbraNode::watchPerFrame(*this, runtime);
        return runtime.changed(region, inputName, sourceDomains, kernelParameters_, dependents_,
                               *this->spPixelSizeSet());
    }
    BoundingRegion generated() const override {
        validateDependents();
        Tansic::CPUPerFrameRuntime runtime(spFrameFunctions_);
        NimbraNode::watchPerFrame(*this, runtime);
        return runtime.generated(kernelParameters_, dependents_, *this->spPixelSizeSet());
    }

protected:
    // `className` names the node class in the errors of setKernel/resetKernel.
    KernelFilter(const char* name, const char* className)
        : FilterBase(name), className_(className) {}

    void setKernel(boost::shared_ptr<Tansic::Kernel> kernel) {
        if (spKernel_) QEL_THROW_PARAMETER(std::string("Trying to set new kernel on valid ") + className_);
        QEL_ENFORCE(kernel.get() != NULL);
        spKernel_ = std::move(kernel);
        NimbraParameter::initialize();
        this->setName(spKernel_->name());
        const Tansic::KernelInterface& intf = spKernel_->kernelInterface();
        for (const auto& entry : intf.inputMap()) {
            inputs_.push_back(std::make_unique<Dravel::ConstInput<Image>>(entry.first, this));
            this->addImageInput(inputs_.back().get());
            this->spPixelSizeSet()->setInputPixelSize(entry.first, float2(1.0f, 1.0f));
        }
        createKernelParameters(*spKernel_, kernelParameters_, *this);
        for (const auto& entry : intf.outputMap()) {
            output_ = std::make_unique<Dravel::ConstOutput<Image>>(entry.first, this);
            this->setImageOutput(output_.get());
            this->spPixelSizeSet()->setOutputPixelSize(entry.first, float2(1.0f, 1.0f));
        }
        spFrameFunctions_ = compileFrameFunctions(spKernel_);
        compilePixelFunctions(spKernel_);
    }

    // Swaps in a kernel of the same interface; connectors and parameters stay.
    void resetKernel(boost::shared_ptr<Tansic::Kernel> kernel) {
        if (!spKernel_) QEL_THROW_PARAMETER(std::string("Trying to reset kernel on invalid ") + className_);
        QEL_ENFORCE(kernel.get() != NULL);
        // Compile before swapping anything, so a kernel the back ends refuse
        // leaves the node as it was (compilePixelFunctions keeps the old
        // functions when it throws).
        auto frame = compileFrameFunctions(kernel);
        compilePixelFunctions(kernel);
        spKernel_ = std::move(kernel);
        spFrameFunctions_ = std::move(frame);
        // The new kernel computes its dependents its own way.
        dependentsState_.stale = true;
    }

    // Compiles the per-pixel functions of `kernel` for the node's connectors
    // and keeps them only when every step succeeded.
    virtual void compilePixelFunctions(const boost::shared_ptr<Tansic::Kernel>& kernel) = 0;

    // The output of one run: its connector name, pixel format, pixel size
    // and the pixels it covers.
    struct RunOutput {
        std::string name;
        typename Image::tePixelFormat format;
        float2 pixelSize;
        IntegerRect pixelRect;
    };

    // Hands each image input (connector and image) to `visit`, then plans
    // the output: `formatRule` picks the format from the precision hint, the
    // kernel's output channels and the first input's format; the output's
    // pixels are counted in its own pixel size, else the first input's.
    template <class Visit, class FormatRule>
    RunOutput planRun(Visit&& visit, FormatRule&& formatRule) {
        float2 pixelSize(1.0f, 1.0f);
        typename Image::tePixelFormat baseFormat = Image::PIXEL_FORMAT_RGBA8;
        for (unsigned i = 0; i < this->numberOfImageInputs(); ++i) {
            auto* pImageInput = dynamic_cast<Dravel::ConstInput<Image>*>(this->imageInput(i));
            QEL_ENFORCE(pImageInput != NULL);
            const Image& image = pImageInput->data();
            visit(*pImageInput, image);
            if (i == 0) {
                baseFormat = image.pixelFormat();
                pixelSize = image.pixelSize();
            }
        }

        const BoundingRect outRect = this->computeRegionParameter().value().boundingRect();
        // An unbounded region has no pixels.
        QEL_CHECK(outRect != BoundingRect::infinitePlane());

        QEL_ENFORCE(output_ != NULL);
        RunOutput out;
        out.name = output_->name();
        const int channels = outputChannels(*spKernel_, out.name);
        out.format = formatRule(this->outputPrecisionHintParameter().value(), channels, baseFormat);
        out.pixelSize = this->spPixelSizeSet()->hasOutput(out.name) ? this->spPixelSizeSet()->outputPixelSize(out.name)
                                                                    : pixelSize;
        out.pixelRect = worldToPixelSpace(outRect, out.pixelSize);
        return out;
    }

    void validateDependents() const {
        NimbraNode::validateDependents(kernelParameters_, dependents_, dependentsState_, spFrameFunctions_,
                                       *this->spPixelSizeSet(), *this);
    }

    boost::shared_ptr<Tansic::Kernel> spKernel_;
    boost::shared_ptr<const Tansic::CPUPerFrameCompiledFunctions> spFrameFunctions_;
    Dravel::ParameterSet kernelParameters_;
    mutable Dravel::ParameterSet dependents_;
    std::vector<std::unique_ptr<Dravel::ConstInput<Image>>> inputs_;
    std::unique_ptr<Dravel::ConstOutput<Image>> output_;

private:
    static boost::shared_ptr<const Tansic::CPUPerFrameCompiledFunctions>
    compileFrameFunctions(const boost::shared_ptr<Tansic::Kernel>& kernel) {
        Tansic::CPUPerFrameFunctionsBackEndCompiler compiler(kernel, Tansic::CPU_TARGET_BLOCK_INTERPRETER,
                                                             Tansic::CPU_EXECUTION_INTERPRETED);
        return compiler.perFrameCompiledFunctions();
    }

    const char* className_;
    mutable DependentsState dependentsState_;
};

// A kernel without image inputs (a generator): runs while emit() runs.
template <class KernelNode>
class KernelEmitter : public KernelNode, public virtual Dravel::EmitterInterface {
public:
    explicit KernelEmitter(boost::shared_ptr<Tansic::Kernel> kernel)
        : KernelNode(std::move(kernel)) {}
    void emit() override {
        struct Ready {
            bool& mark;
            explicit Ready(bool& m)
                : mark(m) { mark = true; }
            ~Ready() { mark = false; }
        } ready(ready_);
        this->process();
    }
    bool isReady() const override { return ready_; }

private:
    bool ready_ = false;
};

} // namespace QEL::NimbraNode
