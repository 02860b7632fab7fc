#pragma once
// Helpers every compound filter uses to reach its inner nodes.
#include <string>

#include "dravel/Node.h"
#include "dravel/controllers/AbstractController.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"

namespace QEL {

// Sets the inner node's parameter `name`; it must hold a T (an interval
// parameter of T counts).
template <class T>
void setParameter(Dravel::Node* node, const std::string& name, T value) {
    auto* pParam = dynamic_cast<Dravel::Parameter<T>*>(node ? node->parameter(name) : nullptr);
    if (pParam == NULL) QEL_THROW_INTERNAL("pParam != NULL");
    pParam->setValue(value);
}

// A GPU compound filter's inner controller renders in the outer controller's
// context (with a framebuffer object of its own made there). The outer
// controller must have its context already.
inline void setControllerGPU(Dravel::AbstractController* outer, Dravel::AbstractController* inner) {
    auto* pControllerGPU = dynamic_cast<ControllerGPU*>(outer);
    if (pControllerGPU == NULL) QEL_THROW_INTERNAL("pControllerGPU");
    auto* pCompoundControllerGPU = dynamic_cast<ControllerGPU*>(inner);
    if (pCompoundControllerGPU == NULL) QEL_THROW_INTERNAL("pCompoundControllerGPU");
    QEL_ENFORCE(pControllerGPU->contextGPU() != NULL);
    pCompoundControllerGPU->setContextGPU(*pControllerGPU->contextGPU());
}

} // namespace QEL
