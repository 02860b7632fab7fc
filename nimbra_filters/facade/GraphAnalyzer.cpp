#include "nimbra_filters/facade/GraphAnalyzer.h"

#include <unordered_map>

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
    std::vector<std::size_t> edges; // table indices of the nodes this one feeds
};

// The nodes in id order, and their indices by id: a graph may hold a
// hundred thousand nodes, so a connection end is not found by a scan.
struct Table {
    std::vector<AnalyzerNode> nodes;
    std::unordered_map<std::string, std::size_t> index;

    AnalyzerNode* find(const std::string& id) {
        const auto it = index.find(id);
        return it == index.end() ? nullptr : &nodes[it->second];
    }
};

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

    // Depth-first search over the edges from `start`; true when a cycle was
    // found (the search stops there). The path is kept on the heap: a chain
    // as long as the graph must not exhaust the stack.
    bool search(Table& table, std::size_t start) {
        std::vector<std::pair<std::size_t, std::size_t>> path; // node, its next edge
        table.nodes[start].state = 1;
        path.emplace_back(start, 0);
        while (!path.empty()) {
            AnalyzerNode& node = table.nodes[path.back().first];
            const std::size_t edge = path.back().second++;
            if (edge == node.edges.size()) {
                node.state = 2;
                path.pop_back();
                continue;
            }
            AnalyzerNode& to = table.nodes[node.edges[edge]];
            if (to.state == 1) return true;
            if (to.state == 0) {
                to.state = 1;
                path.emplace_back(node.edges[edge], 0);
            }
        }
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
    table.nodes.reserve(nodes.size());
    for (const auto& entry : nodes) {
        AnalyzerNode node;
        node.id = entry.first;
        if (const Dravel::Node* n = entry.second) {
            for (std::size_t i = 0; i < n->numberOfInputs(); ++i) addPort(node.inputs, n->input(i)->name());
            for (std::size_t i = 0; i < n->numberOfOutputs(); ++i) addPort(node.outputs, n->output(i)->name());
        }
        table.index.emplace(node.id, table.nodes.size());
        table.nodes.push_back(std::move(node));
    }

    for (const Tansic::ConnectionInfo& c : connections) {
        // A graph input straight to a graph output involves no node.
        if (c.from().isImage() && c.to().isImage()) continue;
        if (c.from().isImage()) {
            AnalyzerNode* to = table.find(c.to().node());
            if (!to) {
                analysis.error(c.to().node() + ": can't find node in graph");
                continue;
            }
            analysis.feedInput(*to, c.to().selection());
        } else if (c.to().isImage()) {
            AnalyzerNode* from = table.find(c.from().node());
            if (!from) {
                analysis.error(c.from().node() + ": can't find node in graph");
                continue;
            }
            analysis.useOutput(*from, c.from().selection());
        } else {
            // A missing node is a finding, not an internal error: a node the
            // build could not make must not turn into an exception here.
            AnalyzerNode* from = table.find(c.from().node());
            AnalyzerNode* to = table.find(c.to().node());
            if (!from) analysis.error(c.from().node() + ": can't find node in graph");
            if (!to) analysis.error(c.to().node() + ": can't find node in graph");
            if (!from || !to) continue;
            analysis.useOutput(*from, c.from().selection());
            // Every node-to-node target is tested here, once, so that a cycle
            // found early leaves no unwalked edge to report as unconnected.
            analysis.feedInput(*to, c.to().selection());
            from->edges.push_back(std::size_t(to - table.nodes.data()));
        }
    }

    for (std::size_t i = 0; i < table.nodes.size(); ++i) {
        if (table.nodes[i].state != 0) continue;
        if (analysis.search(table, i)) {
            analysis.error("no cycles allowed in graph");
            break;
        }
    }

    for (const AnalyzerNode& node : table.nodes) {
        for (const AnalyzerPort& p : node.inputs)
            if (!p.connected) analysis.error(node.id + "::" + p.name + " is not connected");
        for (const AnalyzerPort& p : node.outputs)
            if (!p.connected) analysis.error(node.id + "::" + p.name + " is not connected");
    }
}

} // namespace QEL
