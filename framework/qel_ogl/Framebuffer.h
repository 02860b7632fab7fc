// Framebuffer objects for rendering into textures.
#pragma once

#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Object.h"

namespace QEL::OGL {

class Texture;

// A framebuffer object belongs to the context that made it: other contexts,
// even sharing ones, cannot see it, and the same name there means another
// object. It is therefore deleted only while its own context is current; a
// framebuffer destroyed elsewhere leaves its name to die with its context.
class Framebuffer : public Object {
public:
    Framebuffer();
    ~Framebuffer() override;

    GLuint objectID() const { return id_; }
    const NativeContext& owner() const { return owner_; }

    void bind() const;
    // Binds the window system's framebuffer again.
    void unbind() const;
    // Binds this framebuffer and attaches level `level` of `texture` as colour
    // attachment `attachment` (layer `layer` of a 3D texture).
    void attach(const Texture& texture, unsigned int attachment = 0, int level = 0, int layer = 0);
    // Binds this framebuffer and removes colour attachment `attachment`.
    void detach(unsigned int attachment = 0);

    // Completeness of this framebuffer (binds it).
    GLenum status() const;
    bool isComplete() const { return status() == GL_FRAMEBUFFER_COMPLETE; }
    // Throws QEL::ResourceException naming the status unless complete.
    void checkStatus() const;

    static bool isSupported();

private:
    GLenum checkAttachment(unsigned int attachment) const;

    GLuint id_ = 0;
    NativeContext owner_;
    bool core_ = true; // core (ARB) entry points, or those of EXT_framebuffer_object
};

} // namespace QEL::OGL
