/*
 * Gives graph nodes their shared behaviour: lists of connectors and parameters that are not owned
 * here, and the fixed sequence of one run. A source reaches its controller through
 * requestUpdate(), while process() fetches inputs, does the derived node's work and clears
 * parameter change marks. Flushing and disconnecting are passed on to the connectors in the order
 * they were added. Lookups by name or index return null when nothing matches.
 */
#include "dravel/Node.h"

#include <algorithm>
#include <ostream>

#include "qel_core/Exceptions.h"
#include "dravel/connectors/Connector.h"
#include "dravel/controllers/AbstractController.h"
#include "dravel/parameters/ParameterBase.h"

namespace QEL::Dravel {

Node::Node(const std::string& name)
    : name_(name) {}

Node::~Node() {
    // The pointer is not owned, so a controller that is still set here must be alive.
    if (pController_) pController_->removeNode(this);
}

void Node::debugWrite(std::ostream& os) const {
    os << "Node \"" << name_ << "\"\n";
    for (const InputConnector* in : inputs_)
        os << "  input \"" << in->name() << "\"" << (in->connectedOutput() ? " connected" : "")
           << (in->hasData() ? " holding data" : "") << '\n';
    for (const OutputConnector* out : outputs_)
        os << "  output \"" << out->name() << "\"" << (out->connectedInput() ? " connected" : "")
           << (out->hasData() ? " holding data" : "") << '\n';
    for (const ParameterBase* p : parameters_) {
        os << "  parameter ";
        p->write(os);
        os << '\n';
    }
}

bool Node::requestUpdate() {
    if (!pController_) QEL_THROW_INTERNAL("emit() on a source node that belongs to no controller");
    return pController_->update(*this);
}

// Only stores the pointer; it does not add the node to the controller's own records.
void Node::setController(AbstractController& controller) {
    pController_ = &controller;
}

void Node::flush() {
    flushInputs();
    flushOutputs();
}

void Node::disconnect() {
    for (InputConnector* in : inputs_) in->disconnect();
    for (OutputConnector* out : outputs_) out->disconnect();
}

void Node::flushOutputs() {
    for (OutputConnector* out : outputs_) out->clearData();
}

void Node::flushInputs() {
    for (InputConnector* in : inputs_) in->flush();
}

// Stops at the first input without data; a node with no inputs falls through to true.
bool Node::isReady() const {
    for (const InputConnector* in : inputs_)
        if (!in->dataAvailable()) return false;
    return true;
}

void Node::updateDataRemoved(OutputConnector*) {}

void Node::process() {
    // Lowers the count in its destructor, so isProcessing() recovers even when a step throws. A
    // nested process() call raises it from 1 to 2, and the node counts as processing until the
    // outer call ends.
    struct Count {
        int& n;
        explicit Count(int& c)
            : n(c) { ++n; }
        ~Count() { --n; }
    } count(processingCount_);
    preProcess();
    internalProcess();
    // Not reached if an earlier step throws, so the parameters then keep their change marks.
    postProcess();
}

void Node::reProcess() {}

void Node::preProcess() {
    for (InputConnector* in : inputs_)
        if (in->dataAvailable()) in->fetchData();
}

void Node::internalProcess() {}

void Node::postProcess() {
    for (ParameterBase* p : parameters_) p->setClean();
}

void Node::addInput(InputConnector* input) {
    QEL_ENFORCE(input != NULL);
    inputs_.push_back(input);
}

void Node::addOutput(OutputConnector* output) {
    QEL_ENFORCE(output != NULL);
    outputs_.push_back(output);
}

InputConnector* Node::input(const std::string& name) const {
    // Names are not checked in addInput(), so with duplicates the first one added is found.
    for (InputConnector* in : inputs_)
        if (in->name() == name) return in;
    return nullptr;
}

InputConnector* Node::input(std::size_t index) const {
    return index < inputs_.size() ? inputs_[index] : nullptr;
}

OutputConnector* Node::output(const std::string& name) const {
    for (OutputConnector* out : outputs_)
        if (out->name() == name) return out;
    return nullptr;
}

OutputConnector* Node::output(std::size_t index) const {
    return index < outputs_.size() ? outputs_[index] : nullptr;
}

void Node::registerParameter(ParameterBase* parameter) {
    QEL_ENFORCE(parameter != NULL);
    // Checked before the push, so a refused parameter leaves the list unchanged.
    if (!hasUniqueName(parameter)) QEL_THROW_INTERNAL("Parameter name is not unique");
    parameters_.push_back(parameter);
}

ParameterBase* Node::parameter(const std::string& name) const {
    for (ParameterBase* p : parameters_)
        if (p->name() == name) return p;
    return nullptr;
}

bool Node::hasDirtyParameters() const {
    return std::any_of(parameters_.begin(), parameters_.end(), [](const ParameterBase* p) { return p->isDirty(); });
}

std::ostream& operator<<(std::ostream& os, const Node& node) {
    node.debugWrite(os);
    return os;
}

} // namespace QEL::Dravel
