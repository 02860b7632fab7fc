#pragma once
// Structural check of a compiled kernel graph against the nodes built from
// it: connection ends that name no node or connector, inputs fed twice,
// cycles among node-to-node connections, and connectors left unconnected.
// Works on names alone and reports error diagnostics; changes nothing.
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "nimbra_filters/facade/NimbraGFacade.h"
#include "tansic/Info.h"

namespace QEL {

namespace Dravel {
class Node;
}
namespace Tansic {
class Graph;
}

class GraphAnalyzer {
public:
    typedef std::map<std::string, NimbraGFacade::FacadeNode> FacadeNodeMap;
    typedef std::map<std::string, const Dravel::Node*> NodeMap;

    // The whole analysis runs here.
    GraphAnalyzer(boost::shared_ptr<Tansic::Graph> graph, const FacadeNodeMap& nodes);
    // The same on a bare connection list and nodes by id.
    GraphAnalyzer(const std::vector<Tansic::ConnectionInfo>& connections, const NodeMap& nodes);
    ~GraphAnalyzer();

    bool isValid() const;
    const Tansic::ErrorWarningInfoList& errorsAndWarnings() const { return errorsAndWarnings_; }

private:
    void analyze(const std::vector<Tansic::ConnectionInfo>& connections, const NodeMap& nodes);

    boost::shared_ptr<Tansic::Graph> graph_;
    Tansic::ErrorWarningInfoList errorsAndWarnings_;
};

} // namespace QEL
