/*
 * Appends caller-made filters to the stack, runs the stack for one region of interest, and empties
 * it with or without deleting the nodes.
 */
#include "lumetra/kavrin/KVFilterStackFacade.h"

#include "dravel/EmitterInterface.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"

namespace QEL {

KVFilterStackFacade::KVFilterStackFacade(OGL::Context* hostContext)
    : FilterStack(hostContext) {}

KVFilterStackFacade::~KVFilterStackFacade() = default;

void KVFilterStackFacade::pushBack(ImageFilterGPU* filter, const Dravel::NodeMetaData* metadata) {
    QEL_ENFORCE(filter != NULL);
    append(filter, metadata, false);
}

void KVFilterStackFacade::removeAllFilters() {
    unhookAll();
    OGL::ScopedContextWrapper restore;
    // GL objects are freed in whichever context is current, so the nodes are deleted with the
    // pipeline's context current.
    pipelineContext_->makeCurrent();
    for (FacadeNode* entry : stack_) delete entry;
    stack_.clear();
    rebuild_ = true;
}

void KVFilterStackFacade::tearDownTopology() {
    unhookAll();
    forgetEntries();
}

void KVFilterStackFacade::reset() {
    flush();
}

void KVFilterStackFacade::process(const BoundingRegion& regionOfInterest) {
    ImageFilter* pSource = prepareRun();
    bed_->computeRegions(regionOfInterest);
    // The source has to be an emitter as well, because emitting is what arms it
    // (KVTextureRECTInput is not ready before that).
    Dravel::EmitterInterface* pEmitter = dynamic_cast<Dravel::EmitterInterface*>(pSource);
    QEL_ENFORCE(pEmitter != NULL);
    pEmitter->emit();
    processBed();
}

} // namespace QEL
