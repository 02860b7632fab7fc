#include "lumetra/controllers/ControllerGPU.h"

#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/TextureUnit.h"

namespace QEL {

ControllerGPU::ControllerGPU() = default;

ControllerGPU::~ControllerGPU() {
    OGL::ScopedContextWrapper restore;
    if (pContext_ && pFramebuffer_) {
        try {
            pContext_->makeCurrent();
        } catch (const ExceptionBase&) {
            // The framebuffer object then dies with its context.
        }
        delete pFramebuffer_;
        pFramebuffer_ = nullptr;
    }
}

void ControllerGPU::setContextGPU(OGL::Context& context) {
    // A framebuffer object exists only in the context that made it: under any
    // other context its name means nothing, or another object.
    if (pFramebuffer_) {
        try {
            if (pContext_) pContext_->makeCurrent();
        } catch (const ExceptionBase&) {
        }
        delete pFramebuffer_;
        pFramebuffer_ = nullptr;
    }
    pContext_ = &context;
    context.makeCurrent();
    pFramebuffer_ = new OGL::Framebuffer;
}

void ControllerGPU::process() {
    QEL_ENFORCE(pContext_ != NULL);
    pContext_->makeCurrent();
    OGL::TextureState::setActiveTexture(0);
    OGL::TextureUnit::Unit(0).enable2D();
    Dravel::Controller::process();
}

void ControllerGPU::process(Dravel::Node& node) {
    Dravel::Controller::process(node);
    if (!betweenNodes_) return;
    betweenNodes_();
    pContext_->makeCurrent();
}

} // namespace QEL
