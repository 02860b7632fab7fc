#pragma once
// Filter stack of a photo-editing host's plug-in: the host's own nodes or
// registry nodes, run on an offscreen context sharing the host's objects.
#include "lumetra/kavrin/FilterStack.h"

namespace QEL {

class KVFilterStackFacade : public detail::FilterStack {
public:
    typedef detail::FacadeNode FacadeNode;

    // `hostContext` is the context current in the host.
    explicit KVFilterStackFacade(OGL::Context* hostContext);
    ~KVFilterStackFacade() override;

    using FilterStack::pushBack;
    // Appends a node the caller made; the entry owns it from then on (take it
    // back with tearDownTopology). A refused node stays the caller's.
    void pushBack(ImageFilterGPU* filter, const Dravel::NodeMetaData* metadata);
    // Empties the stack and deletes its nodes.
    void removeAllFilters();
    // Empties the stack without deleting its nodes.
    void tearDownTopology();
    void reset();
    void process(const BoundingRegion& regionOfInterest);

protected:
    using FilterStack::insertIntoGraph;
    using FilterStack::removeFilterFromGraph;
};

} // namespace QEL
