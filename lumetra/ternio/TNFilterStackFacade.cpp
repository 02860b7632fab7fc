#include "lumetra/ternio/TNFilterStackFacade.h"

#include "dravel/EmitterInterface.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/BufferGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"

#include <memory>

namespace QEL {

namespace {

bool covers(const BoundingRect& outer, const BoundingRect& inner) {
    if (inner.isEmpty()) return true;
    if (outer.isEmpty()) return false;
    return outer.minimum().x <= inner.minimum().x && outer.minimum().y <= inner.minimum().y &&
           outer.maximum().x >= inner.maximum().x && outer.maximum().y >= inner.maximum().y;
}

BufferGPU* bufferFeeding(ImageFilterGPU& node) {
    Dravel::OutputConnector* out = node.imageInput(0u)->connectedOutput();
    return out ? dynamic_cast<BufferGPU*>(out->node()) : nullptr;
}

} // namespace

TNFilterStackFacade::TNFilterStackFacade(OGL::Context* hostContext)
    : FilterStack(hostContext) {}

TNFilterStackFacade::~TNFilterStackFacade() = default;

void TNFilterStackFacade::removeAllFilters() {
    unhookAll();
    OGL::ScopedContextWrapper restore;
    pipelineContext_->makeCurrent();
    // The buffer left the controller and its links with the rest: it goes too,
    // or a later reset would find it half out of the graph.
    delete pBufferGPU_;
    pBufferGPU_ = nullptr;
    for (FacadeNode* entry : stack_) delete entry;
    stack_.clear();
    rebuild_ = true;
}

void TNFilterStackFacade::reset() {
    {
        OGL::ScopedContextWrapper restore;
        pipelineContext_->makeCurrent();
        flush();
    }
    dropBuffer();
}

void TNFilterStackFacade::cleanAllNodes() {
    for (FacadeNode* entry : stack_) (void)entry->pNode()->hasDirtyParameters();
}

BufferGPU* TNFilterStackFacade::findBufferNodeInGraph() {
    Dravel::EmitterInterface* pEmitter = dynamic_cast<Dravel::EmitterInterface*>(stack_.front()->pNode());
    QEL_ENFORCE(pEmitter != NULL);
    if (pEmitter->hasBufferChanged()) {
        dropBuffer();
        return nullptr;
    }

    bool canReuseOldBuffer = false;
    const std::size_t last = stack_.size() - 1;
    std::size_t stop = last;
    for (std::size_t i = 1; i < last; ++i) {
        ImageFilterGPU* pFilter = dynamic_cast<ImageFilterGPU*>(stack_[i]->pNode());
        QEL_ENFORCE(pFilter != NULL);
        if (BufferGPU* pCheck = bufferFeeding(*pFilter)) {
            if (pCheck != pBufferGPU_) QEL_THROW_INTERNAL("pCheck == pBufferGPU_");
            canReuseOldBuffer = true;
        }
        if (pFilter->hasDirtyParameters()) {
            stop = i;
            break;
        }
    }
    if (stop == last) return nullptr;

    ImageFilterGPU* pFilter = dynamic_cast<ImageFilterGPU*>(stack_[stop]->pNode());
    QEL_ENFORCE(pFilter != NULL);
    if (BufferGPU* pCheck = bufferFeeding(*pFilter)) {
        if (pCheck != pBufferGPU_) QEL_THROW_INTERNAL("pCheck == pBufferGPU_");
        if (!canReuseOldBuffer) QEL_THROW_INTERNAL("canReuseOldBuffer");
        if (!pBufferGPU_->hasData()) QEL_THROW_INTERNAL("pBufferGPU_->hasData()");
        return pBufferGPU_;
    }

    if (pBufferGPU_ && !canReuseOldBuffer) dropBuffer();
    if (stop == 1) return nullptr;
    BufferGPU* old = pBufferGPU_;
    ImageFilterGPU* pFilterAfter = pFilter;
    QEL_ENFORCE(pFilterAfter != NULL);
    auto buffer = std::make_unique<BufferGPU>();
    insertIntoGraph(buffer.get(), pFilterAfter);
    if (!pPipelineController_->addNode(buffer.get())) {
        removeFilterFromGraph(buffer.get());
        QEL_THROW_INTERNAL("wasAdded");
    }
    pBufferGPU_ = buffer.release();
    return old;
}

void TNFilterStackFacade::process(const BoundingRegion& regionOfInterest) {
    ImageFilter* pSource = prepareRun();
    BufferGPU* old = findBufferNodeInGraph();
    bed_->computeRegions(regionOfInterest);
    cleanAllNodes();

    Dravel::EmitterInterface* pEmitter = nullptr;
    if (old) {
        const IntegerRect held = old->bufferDOD();
        const BoundingRect heldRect(float(held.offset().x), float(held.offset().y),
                                    float(held.offset().x) + float(held.size().x),
                                    float(held.offset().y) + float(held.size().y));
        if (old->hasData() && covers(heldRect, old->computeRegionParameter().value().boundingRect()))
            pEmitter = old;
    }
    if (!pEmitter) {
        pEmitter = dynamic_cast<Dravel::EmitterInterface*>(pSource);
        QEL_ENFORCE(pEmitter != NULL);
    }
    pEmitter->emit();
    processBed();

    if (old && old != pBufferGPU_) {
        removeFilterFromGraph(old);
        pPipelineController_->removeNode(old);
        OGL::ScopedContextWrapper restore;
        pipelineContext_->makeCurrent();
        delete old;
    }
}

} // namespace QEL
