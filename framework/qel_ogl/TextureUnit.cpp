/*
 * Binds textures and switches fixed-function texturing on a chosen unit, and reads or sets the
 * active unit. Calls on a Unit funnel through bindName or setEnabled, which hold a
 * ScopedActiveUnit for their one GL call, so the caller's active unit comes back afterwards;
 * TextureState::setActiveTexture changes it for good. The detail helpers work on the current
 * context, so one must be current before any of them runs.
 */
#include "qel_ogl/TextureUnit.h"

#include "qel_ogl/Errors.h"
#include "qel_ogl/GLState.h"
#include "qel_ogl/Texture.h"

#include <cstdio>

namespace QEL::OGL {

namespace detail {

void drainErrors() {
    // Bounded: a lost context can report errors forever.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Pixel buffers are core from OpenGL 2.1 and come by extension before that. Without them the
// binding query below would itself be a GL error, so ScopedUnpackState asks here first.
bool pixelBuffersAvailable() {
    return epoxy_gl_version() >= 21 || epoxy_has_gl_extension("GL_ARB_pixel_buffer_object") ||
           epoxy_has_gl_extension("GL_EXT_pixel_buffer_object");
}

ScopedUnpackState::ScopedUnpackState(GLuint unpackBuffer)
    : buffers_(pixelBuffersAvailable()), bound_(unpackBuffer) {
    // Saves the pixel store modes, so code inside the scope may set alignment or row length
    // freely; the destructor's pop must match this push.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    if (buffers_) {
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previous_);
        if (static_cast<GLuint>(previous_) != bound_)
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, bound_);
    }
}

ScopedUnpackState::~ScopedUnpackState() {
    // Uses the same test as the constructor, so a bind is undone just when one was made.
    if (buffers_ && static_cast<GLuint>(previous_) != bound_)
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previous_));
    glPopClientAttrib();
}

// Takes the larger of the fixed-function and the shader limit: with 8 and 96, unit 20 is accepted.
// The starting values 1 and 0 stand if a query fails, which leaves at least unit 0.
unsigned int textureUnitCount() {
    GLint fixed = 1, shader = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &fixed);
    if (epoxy_gl_version() >= 20)
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &shader);
    return static_cast<unsigned int>(fixed > shader ? fixed : shader);
}

// Here unit_ holds the GL enum, not the index, so it compares directly with what GL_ACTIVE_TEXTURE
// returns.
ScopedActiveUnit::ScopedActiveUnit(unsigned int unit)
    : unit_(GL_TEXTURE0 + unit) {
    // Checked before any state changes: a throwing constructor gets no destructor call, so there
    // must be nothing to restore.
    if (unit >= textureUnitCount()) {
        char message[64];
        std::snprintf(message, sizeof message, "Texture unit %u does not exist.", unit);
        QEL_OGL_THROW_PARAMETER(message);
    }
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previous_);
    if (static_cast<GLenum>(previous_) != unit_)
        glActiveTexture(unit_);
}

// Compares with unit_ without asking GL again, so code inside the scope must not leave another
// unit active.
ScopedActiveUnit::~ScopedActiveUnit() {
    if (static_cast<GLenum>(previous_) != unit_)
        glActiveTexture(static_cast<GLenum>(previous_));
}

} // namespace detail

namespace TextureUnit {

void Unit::bindName(GLenum target, GLuint name) const {
    detail::ScopedActiveUnit active(unit_);
    glBindTexture(target, name);
}

// These enables steer fixed-function texturing and belong to the active unit, hence the scope.
void Unit::setEnabled(GLenum target, bool on) const {
    detail::ScopedActiveUnit active(unit_);
    if (on)
        glEnable(target);
    else
        glDisable(target);
}

void Unit::bind(const Texture1D* texture) const {
    bindName(GL_TEXTURE_1D, texture ? texture->objectID() : 0);
}
void Unit::bind(const Texture2D* texture) const {
    bindName(GL_TEXTURE_2D, texture ? texture->objectID() : 0);
}
void Unit::bind(const Texture3D* texture) const {
    bindName(GL_TEXTURE_3D, texture ? texture->objectID() : 0);
}
void Unit::bind(const TextureRECT* texture) const {
    bindName(GL_TEXTURE_RECTANGLE, texture ? texture->objectID() : 0);
}
void Unit::bind1DDefault() const {
    bindName(GL_TEXTURE_1D, 0);
}
void Unit::bind2DDefault() const {
    bindName(GL_TEXTURE_2D, 0);
}
void Unit::bind3DDefault() const {
    bindName(GL_TEXTURE_3D, 0);
}
void Unit::bindRECTDefault() const {
    bindName(GL_TEXTURE_RECTANGLE, 0);
}

void Unit::enable1D() const {
    setEnabled(GL_TEXTURE_1D, true);
}
void Unit::disable1D() const {
    setEnabled(GL_TEXTURE_1D, false);
}
void Unit::enable2D() const {
    setEnabled(GL_TEXTURE_2D, true);
}
void Unit::disable2D() const {
    setEnabled(GL_TEXTURE_2D, false);
}
void Unit::enable3D() const {
    setEnabled(GL_TEXTURE_3D, true);
}
void Unit::disable3D() const {
    setEnabled(GL_TEXTURE_3D, false);
}
void Unit::enableRECT() const {
    setEnabled(GL_TEXTURE_RECTANGLE, true);
}
void Unit::disableRECT() const {
    setEnabled(GL_TEXTURE_RECTANGLE, false);
}

} // namespace TextureUnit

void TextureState::setActiveTexture(unsigned int unit) {
    if (unit >= detail::textureUnitCount()) {
        char message[64];
        std::snprintf(message, sizeof message, "Texture unit %u does not exist.", unit);
        QEL_OGL_THROW_PARAMETER(message);
    }
    glActiveTexture(GL_TEXTURE0 + unit);
}

// Turns the enum back into an index: GL_TEXTURE3 gives 3.
unsigned int TextureState::activeTexture() {
    GLint unit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    return static_cast<unsigned int>(unit) - GL_TEXTURE0;
}

} // namespace QEL::OGL
