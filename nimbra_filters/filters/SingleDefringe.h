#pragma once
// Defringe along one axis as a kernel node that compiles its own text,
// named after the node. Passes pixels through until "enable" is set.
#include <boost/shared_ptr.hpp>
#include <string>

#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

namespace QEL {

class SingleDefringe : public NimbraFilterGPU {
public:
    SingleDefringe();
    // `name` becomes the kernel's name in the text, so it must be an
    // identifier (ParameterException otherwise); `direction` 0 horizontal.
    SingleDefringe(const std::string& name, int direction);
    ~SingleDefringe() override;

private:
    void build(const std::string& name);

    int direction_;
    boost::shared_ptr<Tansic::Kernel> pKernel_;
};

} // namespace QEL
