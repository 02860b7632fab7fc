#pragma once
#include <functional>

#include "dravel/controllers/Controller.h"
#include "lumetra/graph/LumetraController.h"

namespace QEL {

namespace OGL {
class Context;
class Framebuffer;
} // namespace OGL

// Processes a graph with OpenGL on the caller's thread: one context (not
// owned) made current for the run, and one framebuffer object of that
// context that GPU nodes render into their output textures through.
class ControllerGPU : public Dravel::Controller, public LumetraController {
public:
    ControllerGPU();
    // Deletes the framebuffer object under its own context and puts back the
    // context that was current.
    ~ControllerGPU() override;

    // Attaches `context`: the previous framebuffer object is deleted under the
    // context that made it, then a new one is made in `context`, which stays current.
    void setContextGPU(OGL::Context& context);
    OGL::Context* contextGPU() { return pContext_; }
    const OGL::Context* contextGPU() const { return pContext_; }
    OGL::Framebuffer* framebuffer() { return pFramebuffer_; }
    const OGL::Framebuffer* framebuffer() const { return pFramebuffer_; }

    // Makes the context current, selects texture unit 0 with 2D texturing on,
    // and runs the graph. Without a context throws "Enforce pContext_ != NULL".
    void process() override;

    // Called on the processing thread between the bands in which kernel
    // nodes draw a long run (see the stop flag): a window can answer its
    // events there. It must not touch this graph; it may make another context
    // current. Empty: nothing is called.
    void setBetweenBands(std::function<void()> betweenBands) { betweenBands_ = std::move(betweenBands); }
    const std::function<void()>& betweenBands() const { return betweenBands_; }
    // Called the same way after each node of a run, the context made current
    // again after it: a run whose nodes are each long (a whole image's
    // upload, read-back and copies) can be answered between them. It must
    // not throw: a run broken off between two nodes leaves what the first
    // handed on unread, and the next run without it. Empty: nothing is called.
    void setBetweenNodes(std::function<void()> betweenNodes) { betweenNodes_ = std::move(betweenNodes); }
    void process(Dravel::Node& node) override;

private:
    OGL::Context* pContext_ = nullptr;
    OGL::Framebuffer* pFramebuffer_ = nullptr;
    std::function<void()> betweenBands_;
    std::function<void()> betweenNodes_;
};

} // namespace QEL
