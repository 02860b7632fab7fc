#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dravel/NodeFactory.h"
#include "dravel/NodeMetaData.h"

namespace QEL::Dravel {

// The one process-wide registry of node kinds. Every registration is kept;
// creation by client ID uses the most recent registration of that ID, so a
// later library can shadow an earlier one's kind.
class NodeLibrarian {
public:
    static NodeLibrarian& Instance();

    // Takes ownership of the metadata (and of the factory). Null metadata or a
    // null factory is refused with a QEL::ParameterException.
    void add(CreateNodeFunction createFunction, NodeMetaData* metadata);
    void add(NodeFactory* factory, NodeMetaData* metadata);

    Node* createNodeByClientID(const std::string& clientID, NodeTargetType target) const;
    Node* createNodeByMetadata(const NodeMetaData& metadata, NodeTargetType target) const;

    // Metadata of every registration, in registration order.
    std::vector<NodeMetaData> metaData() const;
    std::size_t size() const;
    void clearAll();

private:
    NodeLibrarian() = default;
    // Factories are shared: a creation runs the factory outside the lock and
    // keeps it alive while clearAll() may drop the entry.
    struct Entry {
        std::unique_ptr<NodeMetaData> metadata;
        std::shared_ptr<NodeFactory> factory;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace QEL::Dravel
