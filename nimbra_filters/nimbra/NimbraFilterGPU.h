#pragma once
// A compiled kernel as a GPU image node: rendered with the kernel's GLSL
// program under a ControllerGPU, whose context is current while it runs.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/ParameterSet.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "nimbra_filters/nimbra/KernelNodeSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

namespace Tansic {
class Kernel;
class GLSLPerPixelCompiledFunctions;
class CPUPerFrameCompiledFunctions;
class GLSLPerPixelRuntime;
} // namespace Tansic

class NimbraFilterGPU : public ImageFilterGPU {
public:
    explicit NimbraFilterGPU(boost::shared_ptr<Tansic::Kernel> kernel);
    ~NimbraFilterGPU() override;

    const Dravel::ParameterSet& parameterSet() const { return kernelParameters_; }
    const boost::shared_ptr<Tansic::Kernel>& kernel() const { return spKernel_; }

    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    BoundingRegion generated() const override;
    bool willRunInHardware() const override;

protected:
    // A node of that name without kernel; the subclass calls setKernel.
    explicit NimbraFilterGPU(const char* name = "NimbraFilterGPU");
    void setKernel(boost::shared_ptr<Tansic::Kernel> kernel);
    // Swaps in a kernel of the same interface; connectors and parameters stay.
    void resetKernel(boost::shared_ptr<Tansic::Kernel> kernel);
    void internalProcess() override;

private:
    void initializeWithKernel();
    void validateDependents() const;

    boost::shared_ptr<Tansic::Kernel> spKernel_;
    boost::shared_ptr<const Tansic::GLSLPerPixelCompiledFunctions> spGLSLFunctions_;
    boost::shared_ptr<const Tansic::CPUPerFrameCompiledFunctions> spFrameFunctions_;
    boost::shared_ptr<Tansic::GLSLPerPixelRuntime> spRuntime_;
    Dravel::ParameterSet kernelParameters_;
    mutable Dravel::ParameterSet dependents_;
    mutable NimbraNode::DependentsState dependentsState_;

    std::vector<std::unique_ptr<Dravel::ConstInput<ImageGPU>>> inputs_;
    std::unique_ptr<Dravel::ConstOutput<ImageGPU>> output_;
};

// A kernel without image inputs (a generator): runs while emit() runs.
class NimbraFilterGPUEmitter : public NimbraFilterGPU, public virtual Dravel::EmitterInterface {
public:
    explicit NimbraFilterGPUEmitter(boost::shared_ptr<Tansic::Kernel> kernel);
    ~NimbraFilterGPUEmitter() override;
    void emit() override;
    bool isReady() const override { return ready_; }

private:
    bool ready_ = false;
};

} // namespace QEL
