#pragma once
// Recolours an image by a 4x4 matrix on the GPU: dst = M * src, the colour
// taken as a column vector (RGBA). Hosts set "M"; nothing in the library
// creates this node.
#include <boost/shared_ptr.hpp>

#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

namespace QEL {

class LinearColorTransformGPU : public NimbraFilterGPU {
public:
    // The argument is not used: the node starts as "LinearColorTransformGPU"
    // and takes its kernel's name, "ChannelSwizzle".
    explicit LinearColorTransformGPU(const char* name = "LinearColorTransformGPU");
    ~LinearColorTransformGPU() override;

private:
    boost::shared_ptr<Tansic::Kernel> pKernel_;
};

} // namespace QEL
