#include "utilities/lumetra_utils/sinks/DisplayTexture.h"

#include "qel_ogl/GL.h"

namespace QEL {

DisplayTexture::~DisplayTexture() {
    if (id_ != 0 && context_.sameContext(OGL::NativeContext::current())) {
        const GLuint id = id_;
        glDeleteTextures(1, &id);
    }
}

} // namespace QEL
