#include "nimbra_filters/filters/ChannelSwizzleGPU.h"

#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/KernelVariant.h"
#include "tansic/Kernel.h"

namespace QEL {

ChannelSwizzleGPU::ChannelSwizzleGPU(const char* name)
    : NimbraFilterGPU(name),
      pKernel_(compileKernelVariant({}, NimbraFilters::Embedded::ChannelSwap, __FILE__, __LINE__, "pKernel_->isValid()")) {
    setKernel(pKernel_);
}

ChannelSwizzleGPU::~ChannelSwizzleGPU() = default;

} // namespace QEL
