#pragma once
// Filter stack of a motion-graphics host's plug-in. Keeps one buffer node in
// front of the earliest entry whose parameters changed, so that a run starts
// from the held image instead of the source.
#include "lumetra/kavrin/FilterStack.h"

namespace QEL {

class TNFilterStackFacade : public detail::FilterStack {
public:
    typedef detail::FacadeNode FacadeNode;

    explicit TNFilterStackFacade(OGL::Context* hostContext);
    ~TNFilterStackFacade() override;

    // Empties the stack and deletes its nodes and the intermediate buffer.
    void removeAllFilters();
    // Flushes the graph and drops the intermediate buffer.
    void reset();
    void process(const BoundingRegion& regionOfInterest);

private:
    BufferGPU* findBufferNodeInGraph();
    void cleanAllNodes();
};

} // namespace QEL
