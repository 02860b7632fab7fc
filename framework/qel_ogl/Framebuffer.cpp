/*
 * Renders into textures through framebuffer objects, using either the core GL entry points or the
 * EXT ones. The constructor picks the family once in core_, and every later call follows it, so a
 * name is never handed to the other set. Attaching, detaching and querying all bind the object
 * first and leave it bound, so a caller who needs another binding must set it afterwards. Attach
 * textures first, then call checkStatus before drawing.
 */
#include "qel_ogl/Framebuffer.h"

#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/Texture.h"

#include <cstdio>

namespace QEL::OGL {
namespace {

// epoxy_gl_version gives major * 10 + minor, so 30 means OpenGL 3.0. GL_ARB_framebuffer_object
// uses the same unsuffixed functions as the core, which is why either condition is enough.
bool coreFramebuffers() {
    return epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_framebuffer_object");
}

const char* statusName(GLenum status) {
    switch (status) {
    case GL_FRAMEBUFFER_COMPLETE:
        return "complete";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        return "incomplete attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        return "missing attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
        return "incomplete dimensions";
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
        return "incomplete formats";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
        return "incomplete draw buffer";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
        return "incomplete read buffer";
    case GL_FRAMEBUFFER_UNSUPPORTED:
        return "unsupported";
    // Codes without a case still reach the user, because checkStatus prints the number beside this
    // text.
    default:
        return "unknown status";
    }
}

} // namespace

bool Framebuffer::isSupported() {
    ExtensionManager* manager = ExtensionManager::Instance();
    return manager != nullptr && manager->supportsFramebufferObjects();
}

Framebuffer::Framebuffer()
    : owner_(NativeContext::current()), core_(coreFramebuffers()) {
    detail::requireCurrentContext();
    if (core_)
        glGenFramebuffers(1, &id_);
    else
        glGenFramebuffersEXT(1, &id_);
}

Framebuffer::~Framebuffer() {
    if (id_ == 0 || !NativeContext::current().sameContext(owner_))
        return;
    // The name must go back through the family of entry points that generated it.
    if (core_)
        glDeleteFramebuffers(1, &id_);
    else
        glDeleteFramebuffersEXT(1, &id_);
}

void Framebuffer::bind() const {
    if (core_)
        glBindFramebuffer(GL_FRAMEBUFFER, id_);
    else
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, id_);
}

// Binds name 0 and does not bring back a framebuffer object that was bound before bind().
void Framebuffer::unbind() const {
    if (core_)
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    else
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

// Turns an index into the GL enum after a range check: with a limit of 8, index 7 gives
// GL_COLOR_ATTACHMENT0 + 7 and index 8 throws.
GLenum Framebuffer::checkAttachment(unsigned int attachment) const {
    // Starting at 1 leaves attachment 0 usable if the query writes nothing.
    GLint count = 1;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &count);
    if (attachment >= static_cast<unsigned int>(count)) {
        char message[64];
        std::snprintf(message, sizeof message, "Colour attachment %u does not exist.", attachment);
        QEL_OGL_THROW_PARAMETER(message);
    }
    return GL_COLOR_ATTACHMENT0 + attachment;
}

void Framebuffer::attach(const Texture& texture, unsigned int attachment, int level, int layer) {
    const GLenum point = checkAttachment(attachment);
    // Arguments are checked before bind(), so a rejected call leaves the binding as it was.
    if (level < 0 || layer < 0)
        QEL_OGL_THROW_PARAMETER("Texture level and layer must not be negative.");
    bind();
    // The texture's target selects the call. Only 3D textures use `layer`; for other targets it is
    // ignored once it has passed the check.
    const GLenum target = texture.target();
    const GLuint id = texture.objectID();
    if (core_) {
        if (target == GL_TEXTURE_1D)
            glFramebufferTexture1D(GL_FRAMEBUFFER, point, target, id, level);
        else if (target == GL_TEXTURE_3D)
            glFramebufferTexture3D(GL_FRAMEBUFFER, point, target, id, level, layer);
        else
            glFramebufferTexture2D(GL_FRAMEBUFFER, point, target, id, level);
    } else {
        if (target == GL_TEXTURE_1D)
            glFramebufferTexture1DEXT(GL_FRAMEBUFFER_EXT, point, target, id, level);
        else if (target == GL_TEXTURE_3D)
            glFramebufferTexture3DEXT(GL_FRAMEBUFFER_EXT, point, target, id, level, layer);
        else
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, point, target, id, level);
    }
}

void Framebuffer::detach(unsigned int attachment) {
    const GLenum point = checkAttachment(attachment);
    bind();
    // Attaching texture 0 removes whatever is there, so GL_TEXTURE_2D here also serves for 1D and
    // 3D attachments.
    if (core_)
        glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
    else
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, point, GL_TEXTURE_2D, 0, 0);
}

GLenum Framebuffer::status() const {
    bind();
    return core_ ? glCheckFramebufferStatus(GL_FRAMEBUFFER) : glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
}

void Framebuffer::checkStatus() const {
    const GLenum s = status();
    if (s != GL_FRAMEBUFFER_COMPLETE) {
        char message[96];
        std::snprintf(message, sizeof message, "Framebuffer not complete: %s (0x%04x).", statusName(s), s);
        QEL_OGL_THROW_RESOURCE(message);
    }
}

} // namespace QEL::OGL
