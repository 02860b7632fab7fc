#pragma once
// A compiled kernel as a GPU image node: rendered with the kernel's GLSL
// program under a ControllerGPU, whose context is current while it runs.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "lumetra/nodes/ImageFilterGPU.h"
#include "nimbra_filters/nimbra/KernelFilter.h"
#include "pellor/ImageGPU.h"

namespace QEL {

namespace Tansic {
class Kernel;
class GLSLPerPixelCompiledFunctions;
class CPUPerFrameCompiledFunctions;
class GLSLPerPixelRuntime;
} // namespace Tansic

class NimbraFilterGPU : public NimbraNode::KernelFilter<ImageFilterGPU, ImageGPU> {
public:
    explicit NimbraFilterGPU(boost::shared_ptr<Tansic::Kernel> kernel);
    ~NimbraFilterGPU() override;

    bool willRunInHardware() const override;

protected:
    // A node of that name without kernel; the subclass calls setKernel.
    explicit NimbraFilterGPU(const char* name = "NimbraFilterGPU");
    void internalProcess() override;
    void compilePixelFunctions(const boost::shared_ptr<Tansic::Kernel>& kernel) override;

private:
    boost::shared_ptr<const Tansic::GLSLPerPixelCompiledFunctions> spGLSLFunctions_;
    boost::shared_ptr<Tansic::GLSLPerPixelRuntime> spRuntime_;
};

// A kernel without image inputs (a generator): runs while emit() runs.
class NimbraFilterGPUEmitter : public NimbraNode::KernelEmitter<NimbraFilterGPU> {
public:
    using KernelEmitter::KernelEmitter;
};

} // namespace QEL
