#pragma once
// Swaps red and blue on the GPU (RGBA to BGRA and back); no parameters.
// Nothing in the library creates this node.
#include <boost/shared_ptr.hpp>

#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

namespace QEL {

class ChannelSwizzleGPU : public NimbraFilterGPU {
public:
    // The node starts with `name` and takes its kernel's name, "ChannelSwizzle".
    explicit ChannelSwizzleGPU(const char* name);
    ~ChannelSwizzleGPU() override;

private:
    boost::shared_ptr<Tansic::Kernel> pKernel_;
};

} // namespace QEL
