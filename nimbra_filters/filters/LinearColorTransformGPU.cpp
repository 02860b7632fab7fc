#include "nimbra_filters/filters/LinearColorTransformGPU.h"

#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/KernelVariant.h"
#include "tansic/Kernel.h"

namespace QEL {

LinearColorTransformGPU::LinearColorTransformGPU(const char*)
    : NimbraFilterGPU("LinearColorTransformGPU"),
      pKernel_(compileKernelVariant({}, NimbraFilters::Embedded::ColorMatrix, __FILE__, __LINE__, "pKernel_->isValid()")) {
    setKernel(pKernel_);
}

LinearColorTransformGPU::~LinearColorTransformGPU() = default;

} // namespace QEL
