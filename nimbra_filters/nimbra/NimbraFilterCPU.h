#pragma once
// A compiled kernel as a CPU image node. Under a thread-pool controller the
// output rows are split into slices that pool workers compute at the same
// time as the controller's thread.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "dravel/ReentrantNodeEngine.h"
#include "lumetra/nodes/ImageFilter.h"
#include "nimbra_filters/nimbra/KernelFilter.h"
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

class NimbraFilterCPU : public NimbraNode::KernelFilter<ImageFilter, ImageCPU> {
public:
    explicit NimbraFilterCPU(boost::shared_ptr<Tansic::Kernel> kernel);
    ~NimbraFilterCPU() override;

    // One row slice of the current run (the controller's thread takes the
    // first, pool workers the others).
    void reProcess() override;

protected:
    explicit NimbraFilterCPU(const char* name = "NimbraFilterCPU");
    void internalProcess() override;
    void compilePixelFunctions(const boost::shared_ptr<Tansic::Kernel>& kernel) override;

private:
    void compilePixelFunctions(const Tansic::CPUPixelFormatMap& inputs, const Tansic::CPUPixelFormatMap& outputs);
    // Runs this thread's slice and waits for the other slices, also when
    // this thread's slice throws.
    void runSlices();

    boost::shared_ptr<const Tansic::CPUPerPixelCompiledFunctions> spPixelFunctions_;
    IntegerRect pixelRect_;
    boost::shared_ptr<Tansic::CPUInputOutputImageSet> spImageSet_;
    Dravel::ReentrantNodeEngine sliceEngine_;
    boost::shared_ptr<ImageCPU> spOutputImage_;
};

// A kernel without image inputs (a generator): runs while emit() runs.
class NimbraFilterCPUEmitter : public NimbraNode::KernelEmitter<NimbraFilterCPU> {
public:
    using KernelEmitter::KernelEmitter;
};

} // namespace QEL
