#include "nimbra_filters/facade/FacadeSupport.h"

#include <ostream>
#include <sstream>

#include "dravel/NodeLibrarian.h"
#include "dravel/parameters/Parameter.h"
#include "dravel/parameters/ParameterSet.h"
#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"
#include "tansic/Info.h"

namespace QEL::facade {

Dravel::Node* createLibraryNode(const Dravel::NodeMetaData& metaData, Dravel::NodeTargetType target) {
    Dravel::NodeLibrarian& registry = Dravel::NodeLibrarian::Instance();
    if (Dravel::Node* node = registry.createNodeByMetadata(metaData, target)) return node;
    // A document names a node by name, namespace, vendor and version; the
    // registration also holds a description and client ID it need not repeat.
    const std::vector<Dravel::NodeMetaData> all = registry.metaData();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const Dravel::NodeMetaData& m = *it;
        if (m.name() != metaData.name() || m.nameSpace() != metaData.nameSpace() || m.vendor() != metaData.vendor())
            continue;
        if (metaData.hasVersion() && (!m.hasVersion() || m.version() != metaData.version())) continue;
        if (!metaData.clientID().empty() && m.clientID() != metaData.clientID()) continue;
        if (!metaData.description().empty() && m.description() != metaData.description()) continue;
        return registry.createNodeByMetadata(m, target);
    }
    return nullptr;
}

namespace {

template <class... T>
struct Renamer {
    static boost::shared_ptr<Dravel::ParameterBase> rename(const Dravel::ParameterBase&, const std::string&) {
        return {};
    }
};

template <class Head, class... Tail>
struct Renamer<Head, Tail...> {
    static boost::shared_ptr<Dravel::ParameterBase> rename(const Dravel::ParameterBase& p, const std::string& name) {
        if (auto* typed = dynamic_cast<const Dravel::Parameter<Head>*>(&p))
            return boost::shared_ptr<Dravel::ParameterBase>(
                new Dravel::Parameter<Head>(typed->value(), name, p.description()));
        return Renamer<Tail...>::rename(p, name);
    }
};

} // namespace

boost::shared_ptr<Dravel::ParameterBase> renamedClone(const Dravel::ParameterBase& parameter, const std::string& name) {
    return Renamer<bool, int, float, bool2, bool3, bool4, int2, int3, int4, float2, float3, float4, float2x2, float3x3,
                   float4x4>::rename(parameter, name);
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
    if (m.hasVersion()) os << " version " << m.version();
    if (!m.clientID().empty()) os << " clientID \"" << m.clientID() << "\"";
}

} // namespace QEL::facade
