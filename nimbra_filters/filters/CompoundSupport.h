#pragma once
// What the built-in compound filters share: making their inner nodes from
// the registry, reaching the inner parameters, and handing the outer GPU
// context to the inner controller.
#include <memory>
#include <string>

#include "dravel/Node.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/filters/CompoundFilterUtils.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "qel_core/Exceptions.h"

namespace QEL {

typedef std::unique_ptr<ImageFilterGPU> InnerNodeGPU;

// A new GPU node of a built-in kind; empty when the registry has none or it
// is not a GPU image node.
InnerNodeGPU createInnerNodeGPU(const std::string& clientID);
// The same, checked: InternalException `nullText` when the registry has no
// such kind, `castText` when it is not a GPU image node.
InnerNodeGPU createCheckedInnerNodeGPU(const std::string& clientID, const char* nullText, const char* castText);

// The inner node's parameter `name` holding a T, or null.
template <class T>
Dravel::Parameter<T>* innerParameter(Dravel::Node* node, const std::string& name) {
    return node ? dynamic_cast<Dravel::Parameter<T>*>(node->parameter(name)) : nullptr;
}

// Sets an inner parameter; InternalException `message` when it is missing.
template <class T>
void setInnerParameter(Dravel::Node* node, const std::string& name, const T& value, const char* message) {
    Dravel::Parameter<T>* p = innerParameter<T>(node, name);
    if (p == NULL) QEL_THROW_INTERNAL(message);
    p->setValue(value);
}

inline void requireNode(const InnerNodeGPU& node, const char* message) {
    if (!node) QEL_THROW_INTERNAL(message);
}

// The value of a registered outer parameter.
template <class P>
auto valueOf(const boost::shared_ptr<P>& p) {
    return p->value();
}

} // namespace QEL
