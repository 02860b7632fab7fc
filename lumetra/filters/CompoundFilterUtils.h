#pragma once
// Helpers every compound filter uses to reach its inner nodes.
#include <string>

#include "dravel/Node.h"
#include "dravel/parameters/Parameter.h"

namespace QEL {

// Sets the inner node's parameter `name`; it must hold a T (an interval
// parameter of T counts).
template <class T>
void setParameter(Dravel::Node* node, const std::string& name, T value) {
    auto* pParam = dynamic_cast<Dravel::Parameter<T>*>(node ? node->parameter(name) : nullptr);
    if (pParam == NULL) QEL_THROW_INTERNAL("pParam != NULL");
    pParam->setValue(value);
}

} // namespace QEL
