#pragma once
// Re-entrant node writing its slice's rows: the pattern kernel nodes follow
// (take a slice, queue the next one through the controller, compute, and in
// internalProcess wait for the controller after the caller's own slice).
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dravel/Node.h"
#include "dravel/ReentrantNodeEngine.h"
#include "dravel/controllers/AbstractController.h"
#include "Gate.h"

namespace dravel_test {

class SliceNode : public QEL::Dravel::Node {
public:
    explicit SliceNode(int rows, int failRow = -1)
        : Node("slices"), out(rows, -1), rows_(rows), failRow_(failRow) {}
    std::vector<int> out;
    std::atomic<int> runs{0};
    std::atomic<int> inFlight{0}; // slices running right now
    // Test hooks for the slices run on workers (slice > 0).
    Gate* workerGate = nullptr;
    std::chrono::milliseconds workerDelay{0};
    bool callsWait = true;

    void reProcess() override {
        ++inFlight;
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{inFlight};
        ++runs;
        int slice = engine_.registerSliceBegin() - 1;
        unsigned threads = controller()->threadsAvailable();
        int first = 0, end = 0;
        engine_.calculateRowsAndSlices(first, end, slice, rows_, threads);
        if (threads > 0 && slice < engine_.numberOfSlices() - 1) controller()->reProcess(*this);
        if (slice > 0) {
            if (workerGate) workerGate->waitFor();
            if (workerDelay.count()) std::this_thread::sleep_for(workerDelay);
        }
        for (int y = first; y < end; ++y) {
            if (y == failRow_) throw std::runtime_error("row failed");
            out[y] += y * 3 + 1; // from -1 to 3y: a row computed twice shows
        }
    }

protected:
    void internalProcess() override {
        engine_.reset();
        reProcess();
        if (callsWait) controller()->wait();
    }

private:
    int rows_;
    int failRow_;
    QEL::Dravel::ReentrantNodeEngine engine_;
};

} // namespace dravel_test
