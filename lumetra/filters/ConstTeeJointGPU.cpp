#include "lumetra/filters/ConstTeeJointGPU.h"

namespace QEL {

ConstTeeJointGPU::ConstTeeJointGPU()
    : ImageFilterGPU("TeeJointGPU"), input_("InputImage", this), outputA_("OutputImageA", this) {
    addImageInput(&input_);
    setImageOutput(&outputA_);
    pOutputB_ = dynamic_cast<Dravel::ConstOutput<ImageGPU>*>(cloneImageOutput());
    QEL_ENFORCE(pOutputB_ != NULL);
}

ConstTeeJointGPU::~ConstTeeJointGPU() = default;

void ConstTeeJointGPU::internalProcess() {
    // An unconnected output would keep the image (and its texture) to itself.
    for (Dravel::ConstOutput<ImageGPU>* output : {&outputA_, pOutputB_}) {
        if (!output->connectedInput()) continue;
        output->setData(input_.dataPointer());
        output->notifyConnectorDataAvailable();
    }
    // Consumers share the image now; holding it here too would only keep its
    // texture from the pool longer.
    input_.clearData();
}

void ConstTeeJointGPU::postProcess() {
    Dravel::Node::postProcess();
}

} // namespace QEL
