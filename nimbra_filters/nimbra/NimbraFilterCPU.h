#pragma once
// A compiled kernel as a CPU image node. Under a thread-pool controller the
// output rows are split into slices that pool workers compute at the same
// time as the controller's thread.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/ReentrantNodeEngine.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/ParameterSet.h"
#include "lumetra/nodes/ImageFilter.h"
#include "nimbra_filters/nimbra/KernelNodeSupport.h"
#include "pellor/ImageCPU.h"
#include "qel_core/Regions.h"
#include "tansic/backends/CPUBackEnd.h"

namespace QEL {

namespace Tansic {
class Kernel;
class CPUPerPixelCompiledFunctions;
class CPUPerFrameCompiledFunctions;
class CPUInputOutputImageSet;
} // namespace Tansic

class NimbraFilterCPU : public ImageFilter {
public:
    explicit NimbraFilterCPU(boost::shared_ptr<Tansic::Kernel> kernel);
    ~NimbraFilterCPU() override;

    // One row slice of the current run (the controller's thread takes the
    // first, pool workers the others).
    void reProcess() override;

    const Dravel::ParameterSet& parameterSet() const { return kernelParameters_; }
    const boost::shared_ptr<Tansic::Kernel>& kernel() const { return spKernel_; }

    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    BoundingRegion generated() const override;

protected:
    explicit NimbraFilterCPU(const char* name = "NimbraFilterCPU");
    void setKernel(boost::shared_ptr<Tansic::Kernel> kernel);
    void resetKernel(boost::shared_ptr<Tansic::Kernel> kernel);
    void internalProcess() override;

private:
    void initializeWithKernel();
    void compileFrameFunctions();
    void compilePixelFunctions(const Tansic::CPUPixelFormatMap& inputs, const Tansic::CPUPixelFormatMap& outputs);
    void validateDependents() const;
    // Runs this thread's slice and waits for the other slices, also when
    // this thread's slice throws.
    void runSlices();

    boost::shared_ptr<Tansic::Kernel> spKernel_;
    boost::shared_ptr<const Tansic::CPUPerPixelCompiledFunctions> spPixelFunctions_;
    boost::shared_ptr<const Tansic::CPUPerFrameCompiledFunctions> spFrameFunctions_;
    Dravel::ParameterSet kernelParameters_;
    mutable Dravel::ParameterSet dependents_;
    mutable NimbraNode::DependentsState dependentsState_;
    IntegerRect pixelRect_;
    boost::shared_ptr<Tansic::CPUInputOutputImageSet> spImageSet_;
    Dravel::ReentrantNodeEngine sliceEngine_;
    boost::shared_ptr<ImageCPU> spOutputImage_;

    std::vector<std::unique_ptr<Dravel::ConstInput<ImageCPU>>> inputs_;
    std::unique_ptr<Dravel::ConstOutput<ImageCPU>> output_;
};

// A kernel without image inputs (a generator): runs while emit() runs.
class NimbraFilterCPUEmitter : public NimbraFilterCPU, public virtual Dravel::EmitterInterface {
public:
    explicit NimbraFilterCPUEmitter(boost::shared_ptr<Tansic::Kernel> kernel);
    ~NimbraFilterCPUEmitter() override;
    void emit() override;
    bool isReady() const override { return ready_; }

private:
    bool ready_ = false;
};

} // namespace QEL
