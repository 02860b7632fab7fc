#include "nimbra_filters/filters/CompoundSupport.h"

#include "dravel/NodeLibrarian.h"

namespace QEL {

InnerNodeGPU createInnerNodeGPU(const std::string& clientID) {
    std::unique_ptr<Dravel::Node> node(Dravel::NodeLibrarian::Instance().createNodeByClientID(clientID, Dravel::GPU_TARGET));
    if (auto* gpu = dynamic_cast<ImageFilterGPU*>(node.get())) {
        node.release();
        return InnerNodeGPU(gpu);
    }
    return InnerNodeGPU();
}

} // namespace QEL
