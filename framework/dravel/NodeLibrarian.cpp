/*
 * Stores node factories with their metadata and creates nodes from them, with one mutex guarding
 * the list. Lookups scan from the newest entry back, so later registrations win. They copy the
 * shared factory pointer under the lock and call the factory after releasing it.
 */
#include "dravel/NodeLibrarian.h"

#include "qel_core/Exceptions.h"

namespace QEL::Dravel {

NodeLibrarian& NodeLibrarian::Instance() {
    static NodeLibrarian instance;
    return instance;
}

void NodeLibrarian::add(CreateNodeFunction createFunction, NodeMetaData* metadata) {
    if (!createFunction) {
        // Ownership passed to this call, so the metadata is freed before the throw.
        delete metadata;
        throw QEL::ParameterException(__FILE__, __LINE__, "Node registration without a create function.");
    }
    add(new CreateNodeFunctionNodeFactory(createFunction), metadata);
}

void NodeLibrarian::add(NodeFactory* factory, NodeMetaData* metadata) {
    // Both pointers are wrapped before the checks, so whichever one is valid is freed when the
    // other is null.
    std::unique_ptr<NodeFactory> ownedFactory(factory);
    std::unique_ptr<NodeMetaData> ownedMetadata(metadata);
    if (!metadata) throw QEL::ParameterException(__FILE__, __LINE__, "Node registration without metadata.");
    if (!factory) throw QEL::ParameterException(__FILE__, __LINE__, "Node registration without a factory.");
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(Entry{std::move(ownedMetadata), std::move(ownedFactory)});
}

Node* NodeLibrarian::createNodeByClientID(const std::string& clientID, NodeTargetType target) const {
    std::shared_ptr<NodeFactory> factory;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->metadata->clientID() == clientID) {
                factory = it->factory;
                break;
            }
    }
    // With the mutex released, a factory may call back into the registry without deadlocking. Null
    // means either no match or a factory that returned null.
    return factory ? factory->create(target) : nullptr;
}

Node* NodeLibrarian::createNodeByMetadata(const NodeMetaData& metadata, NodeTargetType target) const {
    std::shared_ptr<NodeFactory> factory;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (*it->metadata == metadata) {
                factory = it->factory;
                break;
            }
    }
    return factory ? factory->create(target) : nullptr;
}

std::vector<NodeMetaData> NodeLibrarian::metaData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<NodeMetaData> result;
    result.reserve(entries_.size());
    // Copies the metadata, so the result stays valid after clearAll().
    for (const Entry& e : entries_) result.push_back(*e.metadata);
    return result;
}

std::size_t NodeLibrarian::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void NodeLibrarian::clearAll() {
    // Declared outside the locked block so the old entries are destroyed after the mutex is
    // released.
    std::vector<Entry> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(entries_);
    }
}

} // namespace QEL::Dravel
