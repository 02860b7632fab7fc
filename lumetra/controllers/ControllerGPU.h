#pragma once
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
    using Dravel::Controller::process;

private:
    OGL::Context* pContext_ = nullptr;
    OGL::Framebuffer* pFramebuffer_ = nullptr;
};

} // namespace QEL
