#include "dravel/controllers/AbstractController.h"

#include <algorithm>

#include "dravel/Node.h"
#include "dravel/connectors/Connector.h"

namespace QEL::Dravel {

AbstractController::~AbstractController() {
    // Nodes may outlive their controller: leave them without a dangling pointer.
    for (Node* n : nodes_)
        if (n->pController_ == this) n->pController_ = nullptr;
}

bool AbstractController::addNode(Node* node) {
    if (!node || std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end()) return false;
    AbstractController* previous = node->pController_;
    nodes_.push_back(node);
    try {
        node->setController(*this);
    } catch (...) {
        // Refused (a GPU node under a CPU controller): neither list nor node
        // may keep a trace of the attempt.
        nodes_.pop_back();
        node->pController_ = nullptr;
        if (previous) {
            try {
                node->setController(*previous);
            } catch (...) {
            }
        }
        throw;
    }
    // A node runs under one controller: the one it leaves must not keep a
    // pointer that dangles once the node is destroyed.
    if (previous && previous != this) previous->removeNode(node);
    return true;
}

bool AbstractController::removeNode(Node* node) {
    auto it = std::find(nodes_.begin(), nodes_.end(), node);
    if (it == nodes_.end()) return false;
    nodes_.erase(it);
    if (node->pController_ == this) node->pController_ = nullptr;
    return true;
}

void AbstractController::removeAllNodes() {
    while (!nodes_.empty()) removeNode(nodes_.back());
}

void AbstractController::reProcess(Node& node) {
    node.reProcess();
}

std::vector<Node*> AbstractController::findUnconnectedNodes() const {
    std::vector<Node*> result;
    for (Node* n : nodes_) {
        bool unconnected = false;
        for (std::size_t i = 0; i < n->numberOfInputs(); ++i)
            if (!n->input(i)->connectedOutput()) unconnected = true;
        for (std::size_t i = 0; i < n->numberOfOutputs(); ++i)
            if (!n->output(i)->connectedInput()) unconnected = true;
        if (unconnected) result.push_back(n);
    }
    return result;
}

void AbstractController::registerProcessingCallback(ProcessingCallback* callback) {
    if (callback) callbacks_.insert(callback);
}

void AbstractController::removeProcessingCallback(ProcessingCallback* callback) {
    callbacks_.erase(callback);
}

void AbstractController::flushGraph() {
    for (Node* n : nodes_) n->flush();
}

void AbstractController::makeCallbacks(Node& node) {
    for (ProcessingCallback* c : callbacks_) c->nodeProcessed(node);
}

} // namespace QEL::Dravel
