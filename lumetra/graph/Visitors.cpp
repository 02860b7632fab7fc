/*
 * Applies one region step per visited node. Steps done in the post-visit can rely on the node's
 * producers being finished, while the region-of-interest step acts in the pre-visit, before the
 * walk goes on to the producers.
 */
#include "lumetra/graph/Visitors.h"

#include "lumetra/nodes/ImageFilter.h"

namespace QEL {

void DFSPostStackVisitor::postVisitImageNode(ImageFilter* pImageFilter) {
    QEL_ENFORCE(pImageFilter != NULL);
    stack_.push_back(pImageFilter);
}

void PropagatePixelSizeVisitor::postVisitImageNode(ImageFilter* pImageFilter) {
    QEL_ENFORCE(pImageFilter != NULL);
    pImageFilter->computePixelSizes();
}

void PropagateDODVisitor::postVisitImageNode(ImageFilter* pImageFilter) {
    QEL_ENFORCE(pImageFilter != NULL);
    pImageFilter->setDomainOfDefinition(pImageFilter->computeDomainOfDefinition());
}

void PropagateROIVisitor::preVisitImageNode(ImageFilter* pImageFilter) {
    QEL_ENFORCE(pImageFilter != NULL);
    pImageFilter->computeAndSetChildROIs();
}

} // namespace QEL
