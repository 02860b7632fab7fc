// Kernel graphs: the graph compiler reads a graph document (XML) into the
// records through which hosts build the graph's pipeline. A bad document never
// throws: the graph comes back invalid with diagnostics at document lines.
#pragma once

#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <string>
#include <vector>

#include "tansic/GraphInfo.h"
#include "tansic/Info.h"

namespace QEL {
namespace Tansic {

class Graph {
public:
    Graph();
    ~Graph();

    // True when the document compiled without errors.
    bool isValid() const;
    const std::string& name() const { return interface_.name(); }
    const ErrorWarningInfoList& errorsAndWarnings() const { return diagnostics_; }
    const GraphInterface& graphInterface() const { return interface_; }
    // Embedded kernel texts; line() is the offset to add to a kernel line to
    // get its document line (the line before the text starts).
    const std::vector<KernelInfo>& embeddedKernelVector() const { return kernels_; }
    // Nodes and connections in document order.
    const std::vector<NodeInfo>& nodeVector() const { return nodes_; }
    const std::vector<ConnectionInfo>& connectionVector() const { return connections_; }
    // 1 for the "graph" root with the "vng" prefix, 2 for "qelg:graph"; 0 when
    // the document has neither.
    int dialect() const { return dialect_; }

private:
    friend class GraphCompiler;
    ErrorWarningInfoList diagnostics_;
    GraphInterface interface_;
    std::vector<KernelInfo> kernels_;
    std::vector<NodeInfo> nodes_;
    std::vector<ConnectionInfo> connections_;
    int dialect_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Graph& graph);

class GraphCompiler {
public:
    explicit GraphCompiler(const std::string& document);
    boost::shared_ptr<Graph> pGraph() const { return graph_; }

private:
    boost::shared_ptr<Graph> graph_;
};

} // namespace Tansic
} // namespace QEL
