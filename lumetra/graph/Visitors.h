#pragma once
#include <vector>

namespace QEL {

class ImageFilter;

// Graph-walk visitor; the node is null when the visited node is not an image node.
class Visitor {
public:
    virtual ~Visitor() = default;
    virtual void preVisitImageNode(ImageFilter* node) = 0;
    virtual void postVisitImageNode(ImageFilter* node) = 0;
};

// Collects the reached image nodes in post-visit order (producers first).
class DFSPostStackVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter*) override {}
    // Fails on a node that is not an image node: the passes that use the
    // stack call image-node operations on every entry.
    void postVisitImageNode(ImageFilter* node) override;
    std::vector<ImageFilter*>* stack() { return &stack_; }
    const std::vector<ImageFilter*>* stack() const { return &stack_; }

private:
    std::vector<ImageFilter*> stack_;
};

class PropagatePixelSizeVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter*) override {}
    void postVisitImageNode(ImageFilter* node) override;
};

class PropagateDODVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter*) override {}
    void postVisitImageNode(ImageFilter* node) override;
};

class PropagateROIVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter* node) override;
    void postVisitImageNode(ImageFilter*) override {}
};

} // namespace QEL
