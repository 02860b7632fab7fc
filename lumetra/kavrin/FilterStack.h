#pragma once
// What the two host filter-stack facades share: an ordered stack of GPU nodes
// (a source first, a sink last, each feeding the next through image input 0)
// run on an offscreen context that shares objects with the host's, through a
// GPU controller and a bed the facade owns.
#include <memory>
#include <vector>

#include "lumetra/nodes/ImageFilter.h"
#include "qel_core/Regions.h"

namespace QEL {

class Bedding;
class BufferGPU;
class ControllerGPU;
class ImageFilterGPU;
class KVBlitPipe;

namespace OGL {
class Context;
class ContextOffscreen;
} // namespace OGL

namespace Dravel {
class Node;
class NodeMetaData;
class ProcessingCallback;
} // namespace Dravel

namespace detail {

// One stack entry: owns its node, points at metadata that outlives it.
class FacadeNode {
public:
    FacadeNode(Dravel::Node* node, const Dravel::NodeMetaData* metadata)
        : node_(node), metadata_(metadata) {}
    FacadeNode(const FacadeNode&) = delete;
    FacadeNode& operator=(const FacadeNode&) = delete;
    ~FacadeNode();

    Dravel::Node* pNode() { return node_; }
    const Dravel::NodeMetaData* pMetaData() const { return metadata_; }

private:
    friend class FilterStack;
    Dravel::Node* node_;
    const Dravel::NodeMetaData* metadata_;
};

class FilterStack {
public:
    typedef FacadeNode FacadeNodeType;
    typedef std::vector<FacadeNode*> Stack;
    typedef Stack::iterator iterator;
    typedef Stack::const_iterator const_iterator;
    typedef Stack::reverse_iterator reverse_iterator;
    typedef Stack::const_reverse_iterator const_reverse_iterator;

    FilterStack(const FilterStack&) = delete;
    FilterStack& operator=(const FilterStack&) = delete;
    virtual ~FilterStack();

    // A GPU node of the registry for the metadata, appended.
    void pushBack(const Dravel::NodeMetaData* metadata);
    void setPrecisionHint(ImageFilter::teOutputPrecisionHint hint);
    void registerProcessingCallback(Dravel::ProcessingCallback* callback);
    void removeProcessingCallback(Dravel::ProcessingCallback* callback);
    bool isEmpty() const { return stack_.empty(); }

    iterator beginFilters() { return stack_.begin(); }
    iterator endFilters() { return stack_.end(); }
    const_iterator beginFilters() const { return stack_.begin(); }
    const_iterator endFilters() const { return stack_.end(); }
    reverse_iterator rbeginFilters() { return stack_.rbegin(); }
    reverse_iterator rendFilters() { return stack_.rend(); }
    const_reverse_iterator rbeginFilters() const { return stack_.rbegin(); }
    const_reverse_iterator rendFilters() const { return stack_.rend(); }

protected:
    // Makes the pipeline context sharing with `hostContext` (current in the host).
    explicit FilterStack(OGL::Context* hostContext);

    bool canAddFilter(Dravel::Node* node);
    void insert(ImageFilterGPU* position, ImageFilterGPU* filter);
    void remove(ImageFilterGPU* filter);
    void buildPipeline();
    void disconnectAllFilters();
    void removeFilterFromGraph(ImageFilterGPU* filterToRemove);
    void insertIntoGraph(ImageFilterGPU* filterToInsert, ImageFilterGPU* filterAfterInsert);

    // Checks and appends a node; `deleteRefused` for nodes the facade made.
    void append(Dravel::Node* node, const Dravel::NodeMetaData* metadata, bool deleteRefused);
    // Flushes, disconnects and unregisters every node; the stack is unchanged.
    void unhookAll();
    void flush();
    // Rewires when needed, plants the sink, checks the source; returns the source.
    ImageFilter* prepareRun();
    void processBed();
    // Takes the intermediate buffer out of graph and controller and deletes it.
    void dropBuffer();

    bool rebuild_ = false;
    Stack stack_;
    std::unique_ptr<OGL::ContextOffscreen> pipelineContext_;
    ControllerGPU* pPipelineController_ = nullptr;
    Bedding* bed_ = nullptr;
    BufferGPU* pBufferGPU_ = nullptr;

    // Empties the stack without deleting nodes and without asking the
    // controller; also the way out for an owner whose orderly tear-down failed.
    void forgetEntries() noexcept;

private:
    friend class QEL::KVBlitPipe;
};

} // namespace detail
} // namespace QEL
