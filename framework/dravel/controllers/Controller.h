#pragma once
#include <atomic>

#include "dravel/controllers/AbstractController.h"

namespace QEL::Dravel {

// Runs a graph on the caller's thread: every pass runs, in node-list order,
// each node that is ready and has not run in this pass, until no such node is
// left (see README.md).
class Controller : public virtual AbstractController {
public:
    Controller() = default;
    ~Controller() override;

    void process(Node& node) override;
    void process() override;
    bool update(Node& node) override;
    unsigned threadsAvailable() const override { return 0; }
    // Ends the pass in progress after the node that is running.
    void stop() override { stopRequested_ = true; }

private:
    std::atomic<bool> stopRequested_{false};
};

} // namespace QEL::Dravel
