#pragma once

namespace QEL::Dravel {

// Source nodes: emit() starts their data on its way.
class EmitterInterface {
public:
    EmitterInterface() = default;
    EmitterInterface(const EmitterInterface&) = default;
    virtual ~EmitterInterface() = default;
    virtual void emit() = 0;
    // Whether the source has new data since its last emit.
    virtual bool hasBufferChanged() { return true; }
};

} // namespace QEL::Dravel
