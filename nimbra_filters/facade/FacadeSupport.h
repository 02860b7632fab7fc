#pragma once
// Helpers of the graph facade: parameter names qualified by node id, library
// nodes by the metadata a graph document names, and text forms for dumps.
#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <string>
#include <vector>

#include "dravel/NodeFactory.h"
#include "dravel/NodeMetaData.h"

namespace QEL {

namespace Dravel {
class Node;
class ParameterBase;
class ParameterSet;
} // namespace Dravel
namespace Tansic {
class Graph;
class LocationInfo;
} // namespace Tansic

namespace facade {

extern const std::string nameSeparator; // "::"
// prefix::name, or the name alone for an empty prefix.
std::string qualifiedParameterName(const std::string& prefix, const std::string& name);
// The name without a leading "prefix::"; unchanged otherwise.
std::string unqualifiedParameterName(const std::string& prefix, const std::string& name);

// A registered node for the metadata: the exact registration first; else
// the latest one that agrees on name, namespace and vendor and on every
// field the document did give (version, client ID, description). Null when
// none does; the caller owns the node.
Dravel::Node* createLibraryNode(const Dravel::NodeMetaData& metaData, Dravel::NodeTargetType target);

// A copy of a kernel-typed parameter under another name (value and
// description kept); empty for other types.
boost::shared_ptr<Dravel::ParameterBase> renamedClone(const Dravel::ParameterBase& parameter,
                                                      const std::string& name);

std::string toString(const Tansic::LocationInfo& location);
void writeParameters(std::ostream& os, const Dravel::ParameterSet& parameters);
void writeMetaData(std::ostream& os, const Dravel::NodeMetaData& metaData);

// Graph queries of the facade (defined with the graph side).
bool graphChannelCount(const Tansic::Graph& graph, const std::string& imageName, int& count);
const std::vector<std::string>& graphOrderedImageParameters(const Tansic::Graph& graph);
const std::vector<std::string>& graphOrderedParameters(const Tansic::Graph& graph);
void writeGraph(std::ostream& os, const Tansic::Graph& graph);

} // namespace facade
} // namespace QEL
