/*
 * Walks the node graph from the planted sink towards its sources and runs the region passes on the
 * way. Each walk stores its visitor in a shared slot and marks progress in the node colours, so
 * two walks on one controller must not overlap. Pixel sizes and domains are set in post-visit
 * order, producers first; regions of interest then use the same order reversed, and the compute
 * regions come last.
 */
#include "lumetra/graph/LumetraController.h"

#include <deque>

#include "lumetra/graph/Visitors.h"
#include "lumetra/nodes/ImageFilter.h"

namespace QEL {

LumetraController::~LumetraController() = default;

void LumetraController::colourAll(int colour) {
    for (auto it = nodesBegin(); it != nodesEnd(); ++it) (*it)->setColor(static_cast<Dravel::Node::teColor>(colour));
}

namespace {

// Resets the walk's visitor however the walk ends.
struct VisitorScope {
    Visitor*& slot;
    // A visitor must not start another walk on the same controller: the inner scope nulls the slot
    // when it ends and leaves the outer walk without a visitor.
    VisitorScope(Visitor*& s, Visitor* v)
        : slot(s) { slot = v; }
    ~VisitorScope() { slot = nullptr; }
};

ImageFilter* producerOf(const Dravel::InputConnector* input) {
    const Dravel::OutputConnector* pOutput = input->connectedOutput();
    QEL_ENFORCE(pOutput != NULL);
    Dravel::Node* pSource = pOutput->node();
    QEL_ENFORCE(pSource != NULL);
    return dynamic_cast<ImageFilter*>(pSource);
}

} // namespace

void LumetraController::depthFirstSearch(Visitor& visitor) {
    VisitorScope scope(pVisitor_, &visitor);
    colourAll(Dravel::Node::WHITE);
    QEL_ENFORCE(pVisitor_ != NULL);
    QEL_ENFORCE(pImageSink_ != NULL);
    depthFirstVisit(pImageSink_);
}

// Gray is set before descending, so a shared producer is visited once. If S feeds A and B, and
// both feed sink K, the post-visits run S, A, B, K: when B looks at S, it is no longer white.
void LumetraController::depthFirstVisit(Dravel::Node* node) {
    ImageFilter* image = dynamic_cast<ImageFilter*>(node);
    QEL_ENFORCE(pVisitor_ != NULL);
    pVisitor_->preVisitImageNode(image);
    node->setColor(Dravel::Node::GRAY);
    if (image) {
        for (unsigned i = 0; i < image->numberOfImageInputs(); ++i) {
            const Dravel::OutputConnector* pOutput = image->imageInput(i)->connectedOutput();
            QEL_ENFORCE(pOutput != NULL);
            Dravel::Node* pSource = pOutput->node();
            QEL_ENFORCE(pSource != NULL);
            if (pSource->color() == Dravel::Node::WHITE) depthFirstVisit(pSource);
        }
    }
    pVisitor_->postVisitImageNode(image);
}

void LumetraController::breadthFirstSearch(Visitor& visitor) {
    VisitorScope scope(pVisitor_, &visitor);
    QEL_ENFORCE(pVisitor_ != NULL);
    colourAll(Dravel::Node::WHITE);
    QEL_ENFORCE(pImageSink_ != NULL);
    std::deque<ImageFilter*> queue{pImageSink_};
    pImageSink_->setColor(Dravel::Node::GRAY);
    while (!queue.empty()) {
        ImageFilter* front = queue.front();
        pVisitor_->preVisitImageNode(front);
        for (unsigned i = 0; i < front->numberOfImageInputs(); ++i) {
            ImageFilter* source = producerOf(front->imageInput(i));
            if (source && source->color() == Dravel::Node::WHITE) {
                // Colouring on entry to the queue, not on removal, keeps a producer with two
                // waiting consumers from being queued twice.
                source->setColor(Dravel::Node::GRAY);
                queue.push_back(source);
            }
        }
        queue.pop_front();
        front->setColor(Dravel::Node::BLACK);
        pVisitor_->postVisitImageNode(front);
    }
}

void LumetraController::propagatePixelSizes() {
    PropagatePixelSizeVisitor visitor;
    depthFirstSearch(visitor);
}

void LumetraController::propagateDODs() {
    PropagateDODVisitor visitor;
    depthFirstSearch(visitor);
}

void LumetraController::propagateROIs(const BoundingRegion& regionOfInterest) {
    QEL_ENFORCE(pImageSink_ != NULL);
    DFSPostStackVisitor visitor;
    depthFirstSearch(visitor);
    const std::vector<ImageFilter*>& stack = *visitor.stack();
    // A pass that failed part-way may have left pushed regions behind.
    for (ImageFilter* node : stack) node->clearParentROIs();
    pImageSink_->setRegionOfInterest(regionOfInterest);
    // Reverse post-order puts each consumer before its producers: S, A, B, K is handled as K, B,
    // A, S, so S forms its union after both A and B have pushed their regions.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        (*it)->computeUnionOfParentROIs();
        (*it)->computeAndSetChildROIs();
    }
    determineComputeRegions();
}

// Covers the controller's image nodes, including those the walk did not reach. On one axis, a
// domain of 0 to 100 and an interest of 50 to 150 give 50 to 100.
void LumetraController::determineComputeRegions() {
    for (auto it = nodesBegin(); it != nodesEnd(); ++it) {
        if (auto* image = dynamic_cast<ImageFilter*>(*it)) {
            BoundingRegion region = image->domainOfDefinition();
            region.intersect(image->regionOfInterest());
            image->computeRegionParameter().setValue(region);
        }
    }
}

void LumetraController::computeRegions(const BoundingRegion& regionOfInterest) {
    propagatePixelSizes();
    propagateDODs();
    // Must stay last: its final step intersects with the domains set by the pass before.
    propagateROIs(regionOfInterest);
}

} // namespace QEL
