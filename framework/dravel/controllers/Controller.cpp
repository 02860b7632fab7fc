/*
 * Runs a graph on the calling thread, sweeping the nodes that have not run yet until none is ready
 * or a stop is requested.
 */
#include "dravel/controllers/Controller.h"

#include <vector>

#include "dravel/Node.h"

namespace QEL::Dravel {

Controller::~Controller() = default;

void Controller::process(Node& node) {
    node.process();
    makeCallbacks(node);
}

void Controller::process() {
    stopRequested_ = false;
    setStatus(PROCESSING);
    struct Idle {
        Controller& c;
        ~Idle() { c.setStatus(c.stopRequested_ ? STOPPED : IDLE); }
    } idle{*this};

    // A copy: a node may add or remove nodes (compound filters do so in preProcess).
    std::vector<Node*> pending = nodes();
    bool ran = true;
    // A late node can make an earlier one ready: with B listed before A and fed by it, the first
    // sweep runs A, the second B.
    while (ran && !stopRequested_) {
        ran = false;
        for (auto it = pending.begin(); it != pending.end() && !stopRequested_;) {
            Node* n = *it;
            if (n->isReady()) {
                it = pending.erase(it);
                process(*n);
                ran = true;
            } else {
                ++it;
            }
        }
    }
}

bool Controller::update(Node& node) {
    return node.isReady();
}

} // namespace QEL::Dravel
