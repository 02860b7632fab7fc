/*
 * Deletes a view's kept textures only while the context that owns them is current, and forgets the
 * tiles and frame either way.
 */
#include "utilities/lumetra_utils/sinks/DisplayTexture.h"

#include "qel_ogl/GL.h"

namespace QEL {

DisplayTexture::~DisplayTexture() {
    release();
}

void DisplayTexture::release() {
    if (context_.sameContext(OGL::NativeContext::current()))
        for (const Tile& t : tiles_) {
            const GLuint id = t.id;
            if (id != 0) glDeleteTextures(1, &id);
        }
    tiles_.clear();
    node_.reset();
    frame_ = 0;
}

} // namespace QEL
