#pragma once

namespace QEL::Dravel {

class Node;

// Which variant of a node kind a factory makes.
enum NodeTargetType { CPU_TARGET = 0,
                      GPU_TARGET = 1 };

class NodeFactory {
public:
    NodeFactory() = default;
    NodeFactory(const NodeFactory&) = default;
    virtual ~NodeFactory() = default;
    // A new node owned by the caller, or null when this variant is not made.
    virtual Node* create(NodeTargetType target) = 0;
};

typedef Node* (*CreateNodeFunction)(NodeTargetType target);

class CreateNodeFunctionNodeFactory : public NodeFactory {
public:
    explicit CreateNodeFunctionNodeFactory(CreateNodeFunction f)
        : create_(f) {}
    CreateNodeFunctionNodeFactory(const CreateNodeFunctionNodeFactory&) = default;
    CreateNodeFunctionNodeFactory& operator=(const CreateNodeFunctionNodeFactory&) = default;
    Node* create(NodeTargetType target) override { return create_ ? create_(target) : nullptr; }

private:
    CreateNodeFunction create_;
};

} // namespace QEL::Dravel
