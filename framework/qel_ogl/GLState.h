// Internal: small scoped pieces of OpenGL state that the wrappers change and
// put back, so that no wrapper call leaves state behind for its caller.
#pragma once

#include "qel_ogl/GL.h"

namespace QEL::OGL::detail {

// Clears errors left by earlier calls, so the next glGetError belongs to us.
void drainErrors();

// True when the current context has pixel buffer objects.
bool pixelBuffersAvailable();

// Saves the client pixel-store state and the unpack buffer binding, binds
// `unpackBuffer` (0: none, so pointers are client memory), and restores both.
class ScopedUnpackState {
public:
    explicit ScopedUnpackState(GLuint unpackBuffer = 0);
    ~ScopedUnpackState();
    ScopedUnpackState(const ScopedUnpackState&) = delete;
    ScopedUnpackState& operator=(const ScopedUnpackState&) = delete;

private:
    bool buffers_ = false;
    GLint previous_ = 0;
    GLuint bound_ = 0;
};

// Makes a texture unit active for a scope; the previously active unit returns.
// Throws QEL::ParameterException for a unit the context does not have.
class ScopedActiveUnit {
public:
    explicit ScopedActiveUnit(unsigned int unit);
    ~ScopedActiveUnit();
    ScopedActiveUnit(const ScopedActiveUnit&) = delete;
    ScopedActiveUnit& operator=(const ScopedActiveUnit&) = delete;

private:
    GLint previous_ = GL_TEXTURE0;
    GLenum unit_;
};

// Number of texture units the current context offers to shaders (at least the
// fixed-function ones).
unsigned int textureUnitCount();

} // namespace QEL::OGL::detail
