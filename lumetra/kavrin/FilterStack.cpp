/*
 * Keeps an ordered list of GPU nodes and turns it into a connected chain that runs on the stack's
 * own offscreen context. Adding a node registers it with the controller and marks the chain for
 * rewiring; the wiring itself waits until prepareRun(), which must come before processBed()
 * because it also plants the sink. A node can also be spliced into the live connections without
 * entering the list. Work that frees or uses GL objects happens inside a scope that gives the host
 * its context back afterwards.
 */
#include "lumetra/kavrin/FilterStack.h"

#include "dravel/EmitterInterface.h"
#include "dravel/NodeLibrarian.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/BufferGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"

namespace QEL::detail {

namespace {

// Null stands for both an unconnected input and a producer that is not a GPU node. The node must
// have an image input 0.
ImageFilterGPU* gpuFeederOf(ImageFilter& node) {
    Dravel::OutputConnector* out = node.imageInput(0u)->connectedOutput();
    return out ? dynamic_cast<ImageFilterGPU*>(out->node()) : nullptr;
}

// A sink has no image output, hence the extra test before asking for the consumer.
ImageFilterGPU* gpuConsumerOf(ImageFilter& node) {
    Dravel::InputConnector* in = node.imageOutput() ? node.imageOutput()->connectedInput() : nullptr;
    return in ? dynamic_cast<ImageFilterGPU*>(in->node()) : nullptr;
}

} // namespace

FacadeNode::~FacadeNode() {
    delete node_;
}

FilterStack::FilterStack(OGL::Context* hostContext) {
    // Declared outside the scope below, so that if a later step throws, the host's context is
    // restored before this one is destroyed.
    std::unique_ptr<OGL::ContextOffscreen> apPipelineContext;
    {
        OGL::ScopedContextWrapper restore;
        apPipelineContext = std::make_unique<OGL::ContextOffscreen>(hostContext);
        QEL_ENFORCE(apPipelineContext.get() != NULL);
        std::unique_ptr<ControllerGPU> apPipelineController = std::make_unique<ControllerGPU>();
        QEL_ENFORCE(apPipelineController.get() != NULL);
        apPipelineController->setContextGPU(*apPipelineContext);
        std::unique_ptr<Bedding> apBed = std::make_unique<Bedding>(*apPipelineContext, *apPipelineController);
        // The members take over only after everything that can throw is done. A constructor that
        // throws runs no destructor, so raw pointers stored earlier would leak.
        pipelineContext_ = std::move(apPipelineContext);
        pPipelineController_ = apPipelineController.release();
        bed_ = apBed.release();
    }
}

// Nodes and bed go before the controller (a node leaves its controller when
// deleted), all with the pipeline context current, so that nothing is freed
// in whatever context the host has current.
FilterStack::~FilterStack() {
    {
        OGL::ScopedContextWrapper restore;
        // An exception leaving a destructor would end the program, so the deletions go ahead even
        // when the context cannot be made current.
        try {
            pipelineContext_->makeCurrent();
        } catch (...) {
        }
        for (FacadeNode* entry : stack_) delete entry;
        stack_.clear();
        // The buffer is spliced into the connections and is not a stack entry, so the loop above
        // does not delete it.
        delete pBufferGPU_;
        pBufferGPU_ = nullptr;
        delete bed_;
        bed_ = nullptr;
        delete pPipelineController_;
        pPipelineController_ = nullptr;
    }
    // Outside the scope, so the host's context is current again before the pipeline context goes.
    pipelineContext_.reset();
}

void FilterStack::pushBack(const Dravel::NodeMetaData* metadata) {
    QEL_ENFORCE(metadata != NULL);
    Dravel::NodeLibrarian* pLibrarian = &Dravel::NodeLibrarian::Instance();
    QEL_ENFORCE(pLibrarian != NULL);
    Dravel::Node* node = pLibrarian->createNodeByMetadata(*metadata, Dravel::GPU_TARGET);
    if (!node) QEL_THROW_PARAMETER("metadata does not match any library node");
    append(node, metadata, true);
}

// With deleteRefused, the node is deleted on each failure path; without it, a refused node stays
// with the caller. After success the stack entry owns the node in both cases.
void FilterStack::append(Dravel::Node* node, const Dravel::NodeMetaData* metadata, bool deleteRefused) {
    std::unique_ptr<Dravel::Node> owned(deleteRefused ? node : nullptr);
    if (!canAddFilter(node)) QEL_THROW_PARAMETER("filter does not have the correct number of inputs and outputs");
    if (!pPipelineController_->addNode(node)) QEL_THROW_INTERNAL("bAdded");
    std::unique_ptr<FacadeNode> entry;
    try {
        // Reserving here means the push_back below cannot throw, so no failure can occur once
        // ownership has moved to the entry.
        stack_.reserve(stack_.size() + 1);
        entry = std::make_unique<FacadeNode>(node, metadata);
    } catch (...) {
        // Runs before unwinding deletes an owned node, so the controller is not left with a
        // dangling pointer.
        pPipelineController_->removeNode(node);
        throw;
    }
    owned.release();
    stack_.push_back(entry.release());
    rebuild_ = true;
}

// A node with one image input passes at once, which admits filters and sinks. Other nodes need a
// main output and no cloned outputs, as a source has. Position is not judged here: prepareRun()
// checks the first and last entries.
bool FilterStack::canAddFilter(Dravel::Node* node) {
    ImageFilter* filter = dynamic_cast<ImageFilter*>(node);
    if (!filter) return false;
    if (filter->numberOfImageInputs() == 1) return true;
    return filter->numberOfClonedImageOutputs() == 0 && filter->imageOutput() != nullptr;
}

void FilterStack::insert(ImageFilterGPU*, ImageFilterGPU*) {
    rebuild_ = true;
}

void FilterStack::remove(ImageFilterGPU*) {
    rebuild_ = true;
}

// Needs inputs that are still unconnected, so disconnectAllFilters() goes first. Entries A, B, C
// become A to B and B to C; a single entry has nothing to wire.
void FilterStack::buildPipeline() {
    if (stack_.size() < 2) return;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
        ImageFilter* pFilter = dynamic_cast<ImageFilter*>(stack_[i]->pNode());
        if (!pFilter) QEL_THROW_INTERNAL("pFilter");
        ImageFilter* pNextFilter = dynamic_cast<ImageFilter*>(stack_[i + 1]->pNode());
        if (!pNextFilter) QEL_THROW_INTERNAL("pNextFilter");
        if (!pNextFilter->imageInput(0u)->canConnect(pFilter->imageOutput()))
            QEL_THROW_INTERNAL("pNextFilter->imageInput(0)->canConnect(pFilter->imageOutput())");
        if (pNextFilter->imageInput(0u)->connectedOutput() != nullptr)
            QEL_THROW_INTERNAL("pNextFilter->imageInput(0)->connectedOutput() == 0");
        pNextFilter->imageInput(0u)->connect(pFilter->imageOutput());
    }
}

void FilterStack::disconnectAllFilters() {
    for (FacadeNode* entry : stack_) entry->pNode()->disconnect();
}

void FilterStack::flush() {
    QEL_ENFORCE(pPipelineController_ != NULL);
    pPipelineController_->flushGraph();
}

// The flush comes first, while the nodes are still connected and registered.
void FilterStack::unhookAll() {
    flush();
    disconnectAllFilters();
    pPipelineController_->removeAllNodes();
}

void FilterStack::forgetEntries() noexcept {
    for (FacadeNode* entry : stack_) {
        // Nulling the pointer turns the entry's delete into a no-op, so the node survives for its
        // real owner.
        entry->node_ = nullptr;
        delete entry;
    }
    stack_.clear();
    rebuild_ = true;
}

ImageFilter* FilterStack::prepareRun() {
    QEL_ENFORCE(pPipelineController_ != NULL);
    // An empty stack has neither source nor sink to run.
    if (stack_.empty()) QEL_THROW_INTERNAL("the filter stack is empty");
    if (rebuild_) {
        disconnectAllFilters();
        buildPipeline();
        // Cleared only after the wiring succeeded; if buildPipeline() throws half-way, the next
        // run disconnects everything and starts again.
        rebuild_ = false;
    }
    ImageFilter* pSink = dynamic_cast<ImageFilter*>(stack_.back()->pNode());
    if (!pSink) QEL_THROW_INTERNAL("pSink");
    // Requiring a last node without output and a first node without inputs rejects a stack whose
    // source or sink was not added.
    if (pSink->imageOutput() != nullptr) QEL_THROW_INTERNAL("pSink->imageOutput() == 0");
    bed_->plantMasterTree(*pSink);
    ImageFilter* pSource = dynamic_cast<ImageFilter*>(stack_.front()->pNode());
    if (!pSource) QEL_THROW_INTERNAL("pSource");
    if (pSource->numberOfImageInputs() != 0) QEL_THROW_INTERNAL("pSource->numberOfImageInputs() == 0");
    return pSource;
}

void FilterStack::processBed() {
    OGL::ScopedContextWrapper restore;
    bed_->process();
}

void FilterStack::setPrecisionHint(ImageFilter::teOutputPrecisionHint hint) {
    // Stops before the last entry, the sink: with four entries, 0 to 2 get the hint. Writing i + 1
    // rather than size() - 1 avoids unsigned wrap-around on an empty stack.
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
        ImageFilter* pSource = dynamic_cast<ImageFilter*>(stack_[i]->pNode());
        if (!pSource) QEL_THROW_INTERNAL("pSource");
        auto* pParmPrecisionHint = dynamic_cast<Dravel::Parameter<ImageFilter::teOutputPrecisionHint>*>(
            pSource->parameter("OutputPrecisionHint"));
        if (!pParmPrecisionHint) QEL_THROW_INTERNAL("pParmPrecisionHint");
        pParmPrecisionHint->setValue(hint);
    }
}

void FilterStack::registerProcessingCallback(Dravel::ProcessingCallback* callback) {
    QEL_ENFORCE(pPipelineController_ != NULL);
    pPipelineController_->registerProcessingCallback(callback);
}

void FilterStack::removeProcessingCallback(Dravel::ProcessingCallback* callback) {
    QEL_ENFORCE(pPipelineController_ != NULL);
    pPipelineController_->removeProcessingCallback(callback);
}

// Turns A to C into A to B to C, where C marks the place. Only connections change, not stack_, so
// a later rewiring from the stack does not include B.
void FilterStack::insertIntoGraph(ImageFilterGPU* pFilterToInsert, ImageFilterGPU* pFilterAfterInsert) {
    QEL_ENFORCE(pFilterToInsert != NULL);
    QEL_ENFORCE(pFilterAfterInsert != NULL);
    // Must be read before the disconnect, which removes the only link to the feeder.
    ImageFilterGPU* pBefore = gpuFeederOf(*pFilterAfterInsert);
    QEL_ENFORCE(pBefore != NULL);
    pFilterAfterInsert->imageInput(0u)->disconnect();

    if (pFilterToInsert->imageInput(0u)->connectedOutput() != nullptr)
        QEL_THROW_INTERNAL("pFilterToInsert->imageInput(0)->connectedOutput() == 0");
    if (pBefore->imageOutput()->connectedInput() != nullptr)
        QEL_THROW_INTERNAL("pBefore->imageOutput()->connectedInput() == 0");
    if (!pFilterToInsert->imageInput(0u)->canConnect(pBefore->imageOutput()))
        QEL_THROW_INTERNAL("pFilterToInsert->imageInput(0)->canConnect(pBefore->imageOutput())");
    pFilterToInsert->imageInput(0u)->connect(pBefore->imageOutput());

    if (pFilterAfterInsert->imageInput(0u)->connectedOutput() != nullptr)
        QEL_THROW_INTERNAL("pFilterAfterInsert->imageInput(0)->connectedOutput() == 0");
    if (pFilterToInsert->imageOutput()->connectedInput() != nullptr)
        QEL_THROW_INTERNAL("pFilterToInsert->imageOutput()->connectedInput() == 0");
    if (!pFilterAfterInsert->imageInput(0u)->canConnect(pFilterToInsert->imageOutput()))
        QEL_THROW_INTERNAL("pFilterAfterInsert->imageInput(0)->canConnect(pFilterToInsert->imageOutput())");
    pFilterAfterInsert->imageInput(0u)->connect(pFilterToInsert->imageOutput());
}

// The reverse of insertIntoGraph(): A to B to C becomes A to C. Both neighbours are looked up
// before either link is cut, since they are found through those links.
void FilterStack::removeFilterFromGraph(ImageFilterGPU* pFilterToRemove) {
    QEL_ENFORCE(pFilterToRemove != NULL);
    if (pFilterToRemove->imageInput(0u)->connectedOutput() == nullptr)
        QEL_THROW_INTERNAL("pFilterToRemove->imageInput(0)->connectedOutput() != 0");
    if (pFilterToRemove->imageOutput()->connectedInput() == nullptr)
        QEL_THROW_INTERNAL("pFilterToRemove->imageOutput()->connectedInput() != 0");
    ImageFilterGPU* pBefore = gpuFeederOf(*pFilterToRemove);
    QEL_ENFORCE(pBefore != NULL);
    ImageFilterGPU* pAfter = gpuConsumerOf(*pFilterToRemove);
    QEL_ENFORCE(pAfter != NULL);
    pFilterToRemove->imageInput(0u)->disconnect();
    pAfter->imageInput(0u)->disconnect();
    if (pBefore->imageOutput()->connectedInput() != nullptr)
        QEL_THROW_INTERNAL("pBefore->imageOutput()->connectedInput() == 0");
    if (pAfter->imageInput(0u)->connectedOutput() != nullptr)
        QEL_THROW_INTERNAL("pAfter->imageInput(0)->connectedOutput() == 0");
    if (!pAfter->imageInput(0u)->canConnect(pBefore->imageOutput()))
        QEL_THROW_INTERNAL("pAfter->imageInput(0)->canConnect(pBefore->imageOutput())");
    pAfter->imageInput(0u)->connect(pBefore->imageOutput());
}

void FilterStack::dropBuffer() {
    if (!pBufferGPU_) return;
    BufferGPU* buffer = pBufferGPU_;
    // Throws when the buffer is not wired between two GPU nodes; pBufferGPU_ is then still set and
    // the buffer still registered.
    removeFilterFromGraph(buffer);
    pPipelineController_->removeNode(buffer);
    pBufferGPU_ = nullptr;
    OGL::ScopedContextWrapper restore;
    // The buffer's GL objects belong to the pipeline context, so it must be current for the
    // delete.
    pipelineContext_->makeCurrent();
    delete buffer;
}

} // namespace QEL::detail
