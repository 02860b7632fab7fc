/*
 * Copies a host texture into another through a chain of optional filters: pre-composite transform,
 * checker board, tone mapping and final transform. The nodes are created once and owned by the
 * pipe; the on/off flags decide which of them rebuildGraph() lends to the facade's stack. A pipe
 * works either with rectangle or with 2D textures, fixed at construction. Because stack entries
 * would delete their nodes, the stack has to let go of them before the pipe deletes them. Source
 * textures stay the host's and are detached from their wrapper after a run.
 */
#include "lumetra/kavrin/KVBlitPipe.h"

#include "dravel/NodeLibrarian.h"
#include "dravel/NodeMetaData.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/Library.h"
#include "lumetra/filters/CLXFilterGPU.h"
#include "lumetra/filters/DisplayFiltersGPU.h"
#include "lumetra/kavrin/KVFilterStackFacade.h"
#include "lumetra/kavrin/KVTextureNodes.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "pellor/ImageGPU.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Texture.h"

namespace QEL {

namespace {

// The name and the client ID are separate arguments because they can differ, as for CLXFilterGPU
// with CLXTransformGPU2.
Dravel::NodeMetaData metaData(const char* name, const char* clientID) {
    return Dravel::NodeMetaData(name, "Lumetra", "Morvane", 1, "", clientID);
}

// A registry node of the expected class; anything else is deleted.
template <class T>
T* createNode(const Dravel::NodeMetaData& metadata, const char* check) {
    // The librarian returns a plain node that the caller owns, so a node of the wrong class is
    // deleted before the throw. The check text becomes the error message.
    Dravel::Node* node = Dravel::NodeLibrarian::Instance().createNodeByMetadata(metadata, Dravel::GPU_TARGET);
    if (!node) QEL_THROW_INTERNAL("Enforce node != NULL");
    T* typed = dynamic_cast<T*>(node);
    if (!typed) {
        delete node;
        QEL_THROW_INTERNAL(check);
    }
    return typed;
}

void setHint(ImageFilter* node, ImageFilter::teOutputPrecisionHint hint) {
    auto* pParmPrecisionHint =
        dynamic_cast<Dravel::Parameter<ImageFilter::teOutputPrecisionHint>*>(node->parameter("OutputPrecisionHint"));
    if (!pParmPrecisionHint) QEL_THROW_INTERNAL("pParmPrecisionHint");
    pParmPrecisionHint->setValue(hint);
}

} // namespace

// Stack entries keep a pointer to this metadata, so it must outlive them; a function-local static
// does, and its address stays the same. The accessors below follow the same pattern.
const Dravel::NodeMetaData& KVBlitPipe::rectInputMetaData() {
    static const Dravel::NodeMetaData m = metaData("KVTextureRECTInput", "KVTextureRECTInput");
    return m;
}
const Dravel::NodeMetaData& KVBlitPipe::rectOutputMetaData() {
    static const Dravel::NodeMetaData m = metaData("KVTextureRECTOutput", "KVTextureRECTOutput");
    return m;
}
const Dravel::NodeMetaData& KVBlitPipe::input2DMetaData() {
    static const Dravel::NodeMetaData m = metaData("ImageGPUInput", "ImageGPUInput");
    return m;
}
const Dravel::NodeMetaData& KVBlitPipe::output2DMetaData() {
    static const Dravel::NodeMetaData m = metaData("KVTexture2DOutput", "KVTexture2DOutput");
    return m;
}
const Dravel::NodeMetaData& KVBlitPipe::colourMetaData() {
    static const Dravel::NodeMetaData m = metaData("CLXFilterGPU", "CLXTransformGPU2");
    return m;
}
const Dravel::NodeMetaData& KVBlitPipe::checkerBoardMetaData() {
    static const Dravel::NodeMetaData m = metaData("KVCheckerBoardGPU", "MRVN QEL CheckerBoard GPU");
    return m;
}
const Dravel::NodeMetaData& KVBlitPipe::toneMappingMetaData() {
    static const Dravel::NodeMetaData m = metaData("KVToneMappingGPU", "MRVN QEL Tone Mapping GPU");
    return m;
}

KVBlitPipe::KVBlitPipe(OGL::Context* hostContext, bool usesTextureRect)
    : usesTextureRect_(usesTextureRect) {
    std::unique_ptr<KVFilterStackFacade> apFSF(new KVFilterStackFacade(hostContext));
    QEL_ENFORCE(apFSF.get() != NULL);
    pFacade_ = apFSF.release();
    // A throwing constructor runs no destructor, so the nodes made so far and the facade are freed
    // here. The nodes go first, because deleteNodes() needs the facade's context.
    try {
        pRECTInput_ = createNode<KVTextureRECTInput>(rectInputMetaData(), "Enforce apRECTInput.get() != NULL");
        pRECTOutput_ = createNode<KVTextureRECTOutput>(rectOutputMetaData(), "Enforce apRECTOutput.get() != NULL");
        p2DInput_ = createNode<ImageGPUInput>(input2DMetaData(), "Enforce ap2DInput.get() != NULL");
        p2DOutput_ = createNode<KVTexture2DOutput>(output2DMetaData(), "Enforce ap2DOutput.get() != NULL");
        pFinalCLXNode_ = createNode<CLXFilterGPU>(colourMetaData(), "Enforce apFinalCLXNode.get() != NULL");
        pPreCompositeCLXNode_ =
            createNode<CLXFilterGPU>(colourMetaData(), "Enforce apPreCompositeCLXNode.get() != NULL");
        pCheckerBoard_ = createNode<KVCheckerBoardGPU>(checkerBoardMetaData(), "Enforce apCheckerBoard.get() != NULL");
        pToneMap_ = createNode<KVToneMappingGPU>(toneMappingMetaData(), "Enforce apToneMap.get() != NULL");
    } catch (...) {
        deleteNodes();
        delete pFacade_;
        throw;
    }
}

// The order matters: the host's texture is detached first, the stack then gives up the nodes, the
// nodes are deleted, and the facade goes last because its context is needed to free them.
KVBlitPipe::~KVBlitPipe() {
    reclaimSourceTexture();
    try {
        pFacade_->tearDownTopology();
    } catch (...) {
        // The stack still names the pipe's nodes: it must not delete them as well.
        pFacade_->forgetEntries();
    }
    deleteNodes();
    delete pFacade_;
}

void KVBlitPipe::deleteNodes() noexcept {
    // With the pipeline context current: the nodes' GL objects are freed there.
    OGL::ScopedContextWrapper restore;
    if (pFacade_) {
        // Failure to switch is swallowed: this runs in the destructor and under noexcept, and the
        // nodes have to be deleted anyway.
        try {
            pFacade_->pipelineContext_->makeCurrent();
        } catch (...) {
        }
    }
    delete p2DInput_;
    delete p2DOutput_;
    delete pRECTOutput_;
    delete pRECTInput_;
    delete pPreCompositeCLXNode_;
    delete pFinalCLXNode_;
    delete pToneMap_;
    delete pCheckerBoard_;
    // Cleared so that a second call deletes nothing.
    p2DInput_ = nullptr;
    p2DOutput_ = nullptr;
    pRECTOutput_ = nullptr;
    pRECTInput_ = nullptr;
    pPreCompositeCLXNode_ = nullptr;
    pFinalCLXNode_ = nullptr;
    pToneMap_ = nullptr;
    pCheckerBoard_ = nullptr;
}

void KVBlitPipe::reclaimSourceTexture() noexcept {
    // Nothing to do in a rectangle pipe, as only the 2D process() puts an image into this node.
    if (!p2DInput_ || !p2DInput_->getImageGPU()) return;
    // The texture is the host's: detach it from the wrapper before anyone,
    // whoever still shares the wrapper, can free it with the image.
    const_cast<ImageGPU*>(p2DInput_->getImageGPU())->release();
    try {
        delete p2DInput_->releaseImageGPU();
    } catch (...) {
        // Still shared downstream: the node lets go, the last holder deletes
        // the now empty wrapper.
        p2DInput_->clear();
    }
}

// Builds the stack afresh from the flags. The nodes are reused between builds, so the old topology
// must be torn down before they are pushed again. In a 2D pipe with the checker board and the
// final transform on, the stack becomes ImageGPUInput, checker board, final transform,
// KVTexture2DOutput.
void KVBlitPipe::rebuildGraph() {
    pFacade_->tearDownTopology();
    if (usesTextureRect_)
        pFacade_->pushBack(pRECTInput_, &rectInputMetaData());
    else
        pFacade_->pushBack(p2DInput_, &input2DMetaData());
    // The push order is the processing order, so these four lines fix where each filter acts,
    // whatever order the host switched them on in.
    if (preCompositeTransformOn_) pFacade_->pushBack(pPreCompositeCLXNode_, &colourMetaData());
    if (checkerBoardOn_) pFacade_->pushBack(pCheckerBoard_, &checkerBoardMetaData());
    if (toneMappingOn_) pFacade_->pushBack(pToneMap_, &toneMappingMetaData());
    if (finalTransformOn_) pFacade_->pushBack(pFinalCLXNode_, &colourMetaData());
    if (usesTextureRect_)
        pFacade_->pushBack(pRECTOutput_, &rectOutputMetaData());
    else
        pFacade_->pushBack(p2DOutput_, &output2DMetaData());
    // Reached only when each push succeeded.
    graphDirty_ = false;
}

// Sets a flag instead of splicing a node, so calling it twice still gives one node in the chain.
// The other insert and remove methods work the same way.
void KVBlitPipe::insertPreCompositeCLXTransformNode() {
    preCompositeTransformOn_ = true;
    rebuildGraph();
}
void KVBlitPipe::removePreCompositeCLXTransformNode() {
    preCompositeTransformOn_ = false;
    rebuildGraph();
}
void KVBlitPipe::insertCheckerBoardNode() {
    checkerBoardOn_ = true;
    rebuildGraph();
}
void KVBlitPipe::removeCheckerBoardNode() {
    checkerBoardOn_ = false;
    rebuildGraph();
}
void KVBlitPipe::insertHDRTonemapNode() {
    // Tested before the flag changes, so a refused call leaves the graph as it was. setPrecision()
    // with half precision has to come first.
    if (precision_ != ImageFilter::PRECISION_HALF) throw HDRPrecisionNotSetException();
    toneMappingOn_ = true;
    rebuildGraph();
}
void KVBlitPipe::removeHDRTonemapNode() {
    toneMappingOn_ = false;
    rebuildGraph();
}
void KVBlitPipe::insertFinalCLXTransformNode() {
    finalTransformOn_ = true;
    rebuildGraph();
}
void KVBlitPipe::removeFinalCLXTransformNode() {
    finalTransformOn_ = false;
    rebuildGraph();
}

// An incompatible transform throws and leaves the previous one in place. No rebuild is needed: the
// node exists whether or not it is in the chain, so the transform can be set before the node is
// inserted.
void KVBlitPipe::setPreCompositeCLXTransform(CLXTransform transform) {
    if (!CLXFilterGPU::isCompatible(transform)) throw CLXGPUCompatibilityException();
    pPreCompositeCLXNode_->transform()->setValue(transform);
}

void KVBlitPipe::setFinalCLXTransform(CLXTransform transform) {
    if (!CLXFilterGPU::isCompatible(transform)) throw CLXGPUCompatibilityException();
    pFinalCLXNode_->transform()->setValue(transform);
}

void KVBlitPipe::setPrecision(ImageFilter::teOutputPrecisionHint precision) {
    precision_ = precision;
    propagatePrecisionHint();
}

// Writes to the pipe's nodes directly, not through the stack, so that nodes currently left out of
// the chain are covered too.
void KVBlitPipe::propagatePrecisionHint() {
    setHint(p2DInput_, precision_);
    setHint(pRECTInput_, precision_);
    setHint(pPreCompositeCLXNode_, precision_);
    setHint(pCheckerBoard_, precision_);
    setHint(pToneMap_, precision_);
    setHint(pFinalCLXNode_, ImageFilter::PRECISION_8BIT);
    setHint(p2DOutput_, ImageFilter::PRECISION_8BIT);
    setHint(pRECTOutput_, ImageFilter::PRECISION_8BIT);
}

// Runs the 2D chain once. The source is lent to the input node inside a temporary ImageGPU, and
// both textures remain the host's.
void KVBlitPipe::process(const BoundingRegion& regionOfInterest, OGL::Texture2D* source,
                         const BoundingRegion& sourceRegion, OGL::Texture2D* destination) {
    if (graphDirty_) rebuildGraph();
    pFacade_->setPrecisionHint(precision_);
    if (usesTextureRect_) QEL_THROW_INTERNAL("You must construct the class with usesTextureRect = false");
    QEL_ENFORCE(source != NULL);
    QEL_ENFORCE(destination != NULL);
    p2DInput_->setDomainOfDefinition(sourceRegion);
    p2DInput_->setGeneratedRegion(sourceRegion);
    auto wrapper = std::make_unique<ImageGPU>(source, int2(0, 0), KVTextureRECTInput::pixelFormatOf(*source),
                                              float2(1.f, 1.f));
    try {
        p2DInput_->setImageGPU(wrapper.get());
    } catch (...) {
        // This is ImageGPU::release(), which detaches the host's texture; without it, the
        // unique_ptr would free that texture along with the wrapper during unwinding.
        wrapper->release();
        throw;
    }
    // This one is unique_ptr::release(): the input node has accepted the wrapper, which must not
    // be deleted here as well.
    wrapper.release();
    p2DOutput_->setOutputTexture(destination);
    pFacade_->process(regionOfInterest);
    // Takes the texture back at once, so the host may delete it after the call. When the run
    // throws, this line is skipped and reset() or the destructor does it.
    reclaimSourceTexture();
}

// The rectangle variant hands the texture straight to its input node, so there is no wrapper to
// reclaim afterwards.
void KVBlitPipe::process(const BoundingRegion& regionOfInterest, OGL::TextureRECT* source,
                         const BoundingRegion& sourceRegion, OGL::TextureRECT* destination) {
    if (graphDirty_) rebuildGraph();
    pFacade_->setPrecisionHint(precision_);
    if (!usesTextureRect_) QEL_THROW_INTERNAL("You must construct the class with usesTextureRect = true");
    QEL_ENFORCE(source != NULL);
    QEL_ENFORCE(destination != NULL);
    pRECTInput_->setDomainOfDefinition(sourceRegion);
    pRECTInput_->setInputTexture(source);
    pRECTOutput_->setOutputTexture(destination);
    pFacade_->process(regionOfInterest);
}

void KVBlitPipe::registerProcessingCallback(Dravel::ProcessingCallback* callback) {
    pFacade_->registerProcessingCallback(callback);
}

void KVBlitPipe::removeProcessingCallback(Dravel::ProcessingCallback* callback) {
    pFacade_->removeProcessingCallback(callback);
}

void KVBlitPipe::reset() {
    pFacade_->reset();
    reclaimSourceTexture();
}

// Asks only the nodes now in the stack, so the answer reflects the last rebuild; an empty stack
// gives true.
bool KVBlitPipe::willRunInHardware() const {
    for (auto it = pFacade_->beginFilters(); it != pFacade_->endFilters(); ++it) {
        const ImageFilterGPU* filter = dynamic_cast<const ImageFilterGPU*>((*it)->pNode());
        QEL_ENFORCE(filter != NULL);
        if (!filter->willRunInHardware()) return false;
    }
    return true;
}

} // namespace QEL
