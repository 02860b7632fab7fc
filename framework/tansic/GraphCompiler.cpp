#include "tansic/Graph.h"

namespace QEL {
namespace Tansic {

Graph::Graph() = default;
Graph::~Graph() = default;

bool Graph::isValid() const {
    return nErrors(diagnostics_) == 0;
}

GraphCompiler::GraphCompiler(const std::string&)
    : graph_(new Graph) {
    graph_->diagnostics_.push_back(ErrorWarningInfo(0, 1, "graph documents are not read yet", INFO_ERROR));
}

} // namespace Tansic
} // namespace QEL
