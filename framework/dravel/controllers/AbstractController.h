#pragma once
#include <set>
#include <vector>

namespace QEL::Dravel {

class Node;

// Told about every node a controller has run.
class ProcessingCallback {
public:
    virtual ~ProcessingCallback() = default;
    virtual void nodeProcessed(Node& node) = 0;
};

// Root of the controllers: the node list and what every controller shares.
// Derived controllers that combine several bases derive from it virtually, so
// that one object has one node list.
class AbstractController {
public:
    enum teControllerStatus { IDLE = 0,
                              PROCESSING = 1,
                              STOPPED = 2 };
    typedef std::vector<Node*>::iterator NodeIterator;
    typedef std::vector<Node*>::const_iterator ConstNodeIterator;

    AbstractController() = default;
    AbstractController(const AbstractController&) = default;
    AbstractController& operator=(const AbstractController&) = default;
    virtual ~AbstractController();

    // Adds the node and becomes its controller, taking it out of the list of
    // the controller it had; false when it is null or already here. When the
    // node refuses this controller (setController throws), the exception
    // passes on and the node stays where it was.
    virtual bool addNode(Node* node);
    virtual bool removeNode(Node* node);
    virtual void removeAllNodes();
    // Runs one node on the calling thread.
    virtual void process(Node& node) = 0;
    // Runs the whole graph.
    virtual void process() = 0;
    // A changed source asks to run: it runs in the next process(). True when it is ready.
    virtual bool update(Node& node) = 0;
    // One more run of a node; here on the calling thread.
    virtual void reProcess(Node& node);
    virtual std::vector<Node*> findUnconnectedNodes() const;
    virtual teControllerStatus controllerStatus() const { return status_; }
    virtual void registerProcessingCallback(ProcessingCallback* callback);
    virtual void removeProcessingCallback(ProcessingCallback* callback);
    // Drops the data held by every connector of every node.
    virtual void flushGraph();
    virtual unsigned threadsAvailable() const = 0;
    virtual void stop() = 0;
    // Waits until every run requested with reProcess has finished.
    virtual void wait() {}

    NodeIterator nodesBegin() { return nodes_.begin(); }
    NodeIterator nodesEnd() { return nodes_.end(); }
    ConstNodeIterator nodesBegin() const { return nodes_.begin(); }
    ConstNodeIterator nodesEnd() const { return nodes_.end(); }
    std::size_t numberOfNodes() const { return nodes_.size(); }

protected:
    virtual void makeCallbacks(Node& node);
    void setStatus(teControllerStatus s) { status_ = s; }
    const std::vector<Node*>& nodes() const { return nodes_; }

private:
    std::vector<Node*> nodes_;
    std::set<ProcessingCallback*> callbacks_;
    teControllerStatus status_ = IDLE;
};

} // namespace QEL::Dravel
