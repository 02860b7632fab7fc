/*
 * Provides a source, an adding node and a sink that can be joined into a small graph passing Blobs
 * along. Each run is counted and, if a log is set, adds the node's name to it. The source and the
 * adding node then store a new Blob on their output and announce it, in that order, so the data is
 * there when the notice goes out.
 */
#pragma once
// Small nodes and data types for exercising the framework.
#include <atomic>
#include <string>
#include <vector>

#include "dravel/EmitterInterface.h"
#include "dravel/Node.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"

namespace dravel_test {

// Every construction, copies included, adds one to `live` and every destruction takes one off, so
// a count back at its starting value shows that no Blob was leaked.
struct Blob {
    static inline std::atomic<int> live{0};
    int value = 0;
    explicit Blob(int v = 0)
        : value(v) { ++live; }
    Blob(const Blob& o)
        : value(o.value) { ++live; }
    ~Blob() { --live; }
};

using namespace QEL::Dravel;

// Source: publishes a new Blob each emit.
class SourceNode : public Node, public EmitterInterface {
public:
    explicit SourceNode(std::string name, int value = 1)
        : Node(name), out_("out", this), value_(value) {
        addOutput(&out_);
    }
    void emit() override {
        // Must come before the request, because isReady refuses while the flag is set. The flag
        // starts out true, so the source is not ready until the first emit, and each run sets it
        // again.
        processed_ = false;
        requestUpdate();
    }
    bool isReady() const override { return Node::isReady() && !processed_; }
    ConstOutput<Blob> out_;
    int runs = 0;
    // Null turns logging off. Nodes given the same vector record their run order in it; the vector
    // belongs to the test and must outlive the runs.
    std::vector<std::string>* log = nullptr;

protected:
    void internalProcess() override {
        ++runs;
        if (log) log->push_back(name());
        out_.setData(boost::shared_ptr<Blob>(new Blob(value_)));
        out_.notifyConnectorDataAvailable();
        processed_ = true;
    }

private:
    int value_;
    bool processed_ = true;
};

// One input, one output: adds `delta`.
class AddNode : public Node {
public:
    explicit AddNode(std::string name, int delta = 1)
        : Node(name), in_("in", this), out_("out", this), delta_(delta) {
        addInput(&in_);
        addOutput(&out_);
    }
    ConstInput<Blob> in_;
    ConstOutput<Blob> out_;
    int runs = 0;
    std::vector<std::string>* log = nullptr;

protected:
    void internalProcess() override {
        ++runs;
        if (log) log->push_back(name());
        // The input is read before it is cleared: an arriving 5 with a delta of 1 leaves as a new
        // Blob of 6.
        out_.setData(boost::shared_ptr<Blob>(new Blob(in_.data().value + delta_)));
        in_.clearData();
        out_.notifyConnectorDataAvailable();
    }

private:
    int delta_;
};

// Sink keeping what arrives on a writable input.
class SinkNode : public Node {
public:
    explicit SinkNode(std::string name)
        : Node(name), in_("in", this) { addInput(&in_); }
    Input<Blob> in_;
    int runs = 0;
    std::vector<std::string>* log = nullptr;

protected:
    // The input is not cleared here, so a test can look at the Blob after the run.
    void internalProcess() override {
        ++runs;
        if (log) log->push_back(name());
    }
};

} // namespace dravel_test
