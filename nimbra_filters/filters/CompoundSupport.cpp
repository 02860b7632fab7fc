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

InnerNodeGPU createCheckedInnerNodeGPU(const std::string& clientID, const char* nullText, const char* castText) {
    std::unique_ptr<Dravel::Node> node(Dravel::NodeLibrarian::Instance().createNodeByClientID(clientID, Dravel::GPU_TARGET));
    if (node.get() == NULL) QEL_THROW_INTERNAL(nullText);
    auto* gpu = dynamic_cast<ImageFilterGPU*>(node.get());
    if (gpu == NULL) QEL_THROW_INTERNAL(castText);
    node.release();
    return InnerNodeGPU(gpu);
}

} // namespace QEL
