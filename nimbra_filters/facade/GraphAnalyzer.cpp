#include "nimbra_filters/facade/GraphAnalyzer.h"

#include "dravel/Node.h"
#include "dravel/connectors/Connector.h"

namespace QEL {

namespace {

struct AnalyzerPort {
    std::string name;
    bool connected = false;
};

struct AnalyzerNode {
    std::string id;
    std::vector<AnalyzerPort> inputs;
    std::vector<AnalyzerPort> outputs;
    int state = 0; // 0 not visited, 1 on the search path, 2 finished
    std::vector<const Tansic::ConnectionInfo*> edges;
};

typedef std::vector<AnalyzerNode> Table;

// Cloned fan-out outputs carry their main output's name: list each name once.
void addPort(std::vector<AnalyzerPort>& ports, const std::string& name) {
    for (const AnalyzerPort& p : ports)
        if (p.name == name) return;
    ports.push_back(AnalyzerPort{name, false});
}

AnalyzerPort* findPort(std::vector<AnalyzerPort>& ports, const std::string& name) {
    for (AnalyzerPort& p : ports)
        if (p.name == name) return &p;
    return nullptr;
}

Table::iterator findNode(Table& table, const std::string& id) {
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->id == id) return it;
    return table.end();
}

class Analysis {
public:
    explicit Analysis(Tansic::ErrorWarningInfoList& out)
        : out_(out) {}

    void error(const std::string& text) { out_.push_back(Tansic::ErrorWarningInfo(0, 0, text, Tansic::INFO_ERROR)); }

    // Marks a node input as fed, reporting a missing port or a second feed.
    void feedInput(AnalyzerNode& node, const std::string& selection) {
        AnalyzerPort* port = findPort(node.inputs, selection);
        if (!port) {
            error(node.id + "::" + selection + " can't find input connector in node");
            return;
        }
        if (port->connected)
            error(node.id + "::" + selection + ": multiple connections to the same input are not allowed");
        port->connected = true;
    }

    void useOutput(AnalyzerNode& node, const std::string& selection) {
        AnalyzerPort* port = findPort(node.outputs, selection);
        if (!port)
            error(node.id + "::" + selection + " can't find output connector in node");
        else
            port->connected = true;
    }

    // Depth-first search over the edges; true when a cycle was found (the
    // search stops there).
    bool search(Table& table, AnalyzerNode& node) {
        node.state = 1;
        for (const Tansic::ConnectionInfo* edge : node.edges) {
            auto pos = findNode(table, edge->to().node());
            if (pos->state == 1) return true;
            if (pos->state == 0 && search(table, *pos)) return true;
        }
        node.state = 2;
        return false;
    }

private:
    Tansic::ErrorWarningInfoList& out_;
};

} // namespace

GraphAnalyzer::GraphAnalyzer(const std::vector<Tansic::ConnectionInfo>& connections, const NodeMap& nodes) {
    analyze(connections, nodes);
}

GraphAnalyzer::~GraphAnalyzer() = default;

bool GraphAnalyzer::isValid() const {
    return Tansic::nErrors(errorsAndWarnings_) == 0;
}

void GraphAnalyzer::analyze(const std::vector<Tansic::ConnectionInfo>& connections, const NodeMap& nodes) {
    Analysis analysis(errorsAndWarnings_);

    Table table;
    for (const auto& entry : nodes) {
        AnalyzerNode node;
        node.id = entry.first;
        if (const Dravel::Node* n = entry.second) {
            for (std::size_t i = 0; i < n->numberOfInputs(); ++i) addPort(node.inputs, n->input(i)->name());
            for (std::size_t i = 0; i < n->numberOfOutputs(); ++i) addPort(node.outputs, n->output(i)->name());
        }
        table.push_back(std::move(node));
    }

    for (const Tansic::ConnectionInfo& c : connections) {
        // A graph input straight to a graph output involves no node.
        if (c.from().isImage() && c.to().isImage()) continue;
        if (c.from().isImage()) {
            auto to = findNode(table, c.to().node());
            if (to == table.end()) {
                analysis.error(c.to().node() + ": can't find node in graph");
                continue;
            }
            analysis.feedInput(*to, c.to().selection());
        } else if (c.to().isImage()) {
            auto from = findNode(table, c.from().node());
            if (from == table.end()) {
                analysis.error(c.from().node() + ": can't find node in graph");
                continue;
            }
            analysis.useOutput(*from, c.from().selection());
        } else {
            // A missing node is a finding, not an internal error: a node the
            // build could not make must not turn into an exception here.
            auto from = findNode(table, c.from().node());
            auto to = findNode(table, c.to().node());
            if (from == table.end()) analysis.error(c.from().node() + ": can't find node in graph");
            if (to == table.end()) analysis.error(c.to().node() + ": can't find node in graph");
            if (from == table.end() || to == table.end()) continue;
            analysis.useOutput(*from, c.from().selection());
            // Every node-to-node target is tested here, once, so that a cycle
            // found early leaves no unwalked edge to report as unconnected.
            analysis.feedInput(*to, c.to().selection());
            from->edges.push_back(&c);
        }
    }

    for (AnalyzerNode& node : table) {
        if (node.state != 0) continue;
        if (analysis.search(table, node)) {
            analysis.error("no cycles allowed in graph");
            break;
        }
    }

    for (const AnalyzerNode& node : table) {
        for (const AnalyzerPort& p : node.inputs)
            if (!p.connected) analysis.error(node.id + "::" + p.name + " is not connected");
        for (const AnalyzerPort& p : node.outputs)
            if (!p.connected) analysis.error(node.id + "::" + p.name + " is not connected");
    }
}

} // namespace QEL
