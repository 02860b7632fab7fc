/*
 * Support code for the graph facade: it makes library nodes from partial metadata, clones
 * parameters under new names and prints parameters, metadata and locations. Node creation goes
 * through the process-wide NodeLibrarian; nothing here keeps state between calls.
 */
#include "nimbra_filters/facade/FacadeSupport.h"

#include <ostream>
#include <sstream>

#include "dravel/NodeLibrarian.h"
#include "dravel/parameters/Parameter.h"
#include "dravel/parameters/ParameterSet.h"
#include "tansic/Info.h"
#include "tansic/ValueTypes.h"

namespace QEL::facade {

Dravel::Node* createLibraryNode(const Dravel::NodeMetaData& metaData, Dravel::NodeTargetType target) {
    Dravel::NodeLibrarian& registry = Dravel::NodeLibrarian::Instance();
    if (Dravel::Node* node = registry.createNodeByMetadata(metaData, target)) return node;
    // A document names a node by name, namespace, vendor and version; the
    // registration also holds a description and client ID it need not repeat.
    const std::vector<Dravel::NodeMetaData> all = registry.metaData();
    // Walked from the back so that of several fitting registrations the last in the list wins.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const Dravel::NodeMetaData& m = *it;
        if (m.name() != metaData.name() || m.nameSpace() != metaData.nameSpace() || m.vendor() != metaData.vendor())
            continue;
        // A document version needs an equal registered one; without it any version passes, as with
        // an empty client ID or description.
        if (metaData.hasVersion() && (!m.hasVersion() || m.version() != metaData.version())) continue;
        if (!metaData.clientID().empty() && m.clientID() != metaData.clientID()) continue;
        if (!metaData.description().empty() && m.description() != metaData.description()) continue;
        // The registration's full metadata goes in, not the document's partial set. A null result
        // ends the search.
        return registry.createNodeByMetadata(m, target);
    }
    return nullptr;
}

boost::shared_ptr<Dravel::ParameterBase> renamedClone(const Dravel::ParameterBase& parameter, const std::string& name) {
    boost::shared_ptr<Dravel::ParameterBase> copy;
    // The visitor supplies the value type T; for a type it does not visit, copy stays empty.
    Tansic::visitParameterValue(&parameter, [&](auto tag, const auto& typed) {
        typedef typename decltype(tag)::type T;
        copy.reset(new Dravel::Parameter<T>(typed.value(), name, parameter.description()));
    });
    return copy;
}

std::string toString(const Tansic::LocationInfo& location) {
    std::ostringstream os;
    os << location;
    return os.str();
}

void writeParameters(std::ostream& os, const Dravel::ParameterSet& parameters) {
    for (const auto& p : parameters) os << *p << "\n";
}

void writeMetaData(std::ostream& os, const Dravel::NodeMetaData& m) {
    os << "\"" << m.name() << "\" namespace \"" << m.nameSpace() << "\" vendor \"" << m.vendor() << "\"";
    // Fields the metadata leaves unset are left out of the dump.
    if (m.hasVersion()) os << " version " << m.version();
    if (!m.clientID().empty()) os << " clientID \"" << m.clientID() << "\"";
}

} // namespace QEL::facade
