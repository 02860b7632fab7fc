#include "nimbra_filters/filters/InnerChain.h"

namespace QEL {

std::string missingNodeText(const std::string& member) {
    return "pFilter = " + member + ".get()";
}

std::string innerCastText(const char* variable, const char* type, const std::string& member, const char* constant) {
    return std::string(variable) + " = dynamic_cast<Parameter<NimbraParameter::Type" + type + "> *>(" + member +
           "->parameter(" + constant + "))";
}

InnerChain& InnerChain::node(const InnerNodeGPU& node, const std::string& member) {
    return this->node(node, member, missingNodeText(member));
}

InnerChain& InnerChain::node(const InnerNodeGPU& node, const std::string& member, const std::string& missingText) {
    requireNode(node, missingText.c_str());
    current_ = node.get();
    member_ = member;
    return *this;
}

InnerChain& InnerChain::add() {
    compound_.addNode(current_);
    return *this;
}

void InnerChain::chain(Dravel::OutputConnector* from, std::initializer_list<ImageFilter*> nodes) {
    for (ImageFilter* n : nodes) {
        n->imageInput(0u)->connect(from);
        from = n->imageOutput();
    }
}

void InnerChain::link(Dravel::InputConnector* input, Dravel::OutputConnector* output, const char* message) {
    if (input == NULL || output == NULL || !input->connect(output)) QEL_THROW_INTERNAL(message);
}

} // namespace QEL
