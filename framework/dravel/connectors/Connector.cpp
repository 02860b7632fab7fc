/*
 * Keeps the two ends of a connection pointing at each other and passes notices along it. News of
 * waiting data goes from the output through its input to the input's node; news of taken data goes
 * to the output's own node. Both peer pointers change together and without a lock.
 */
#include "dravel/connectors/Connector.h"

#include "dravel/Node.h"

namespace QEL::Dravel {

Connector::~Connector() = default;

InputConnector::~InputConnector() {
    disconnect();
}

bool InputConnector::canConnect(const OutputConnector* output) const {
    return output != nullptr && output->datatype() == datatype();
}

bool InputConnector::connect(OutputConnector* output) {
    if (!canConnect(output)) return false;
    if (pOutput_ == output) return true;
    disconnect();
    // The output may still feed another input, which would otherwise keep a pointer to it that the
    // output's destructor could no longer clear.
    output->disconnect();
    pOutput_ = output;
    output->pInput_ = this;
    return true;
}

void InputConnector::disconnect() {
    if (pOutput_) {
        pOutput_->pInput_ = nullptr;
        pOutput_ = nullptr;
    }
}

bool InputConnector::dataAvailable() const {
    return pOutput_ != nullptr && pOutput_->hasData();
}

void InputConnector::notifyNodeDataAvailable() {
    if (Node* n = node()) n->inputDataAvailable(this);
}

OutputConnector::~OutputConnector() {
    disconnect();
}

void OutputConnector::disconnect() {
    if (pInput_) {
        pInput_->pOutput_ = nullptr;
        pInput_ = nullptr;
    }
}

void OutputConnector::notifyConnectorDataAvailable() const {
    if (pInput_) pInput_->notifyNodeDataAvailable();
}

void OutputConnector::notifyNodeDataRemoved() {
    if (Node* n = node()) n->updateDataRemoved(this);
}

bool Connect(OutputConnector* output, InputConnector* input) {
    return input != nullptr && input->connect(output);
}

} // namespace QEL::Dravel
