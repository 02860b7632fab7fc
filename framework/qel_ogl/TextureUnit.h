// Texture units: bindings and fixed-function enables per unit, and the active unit.
#pragma once

#include "qel_ogl/GL.h"

namespace QEL::OGL {

class Texture1D;
class Texture2D;
class Texture3D;
class TextureRECT;

namespace TextureUnit {

// Acts on unit `unit` without changing which unit is active. A unit the
// context does not have throws QEL::ParameterException.
class Unit {
public:
    explicit Unit(unsigned int unit)
        : unit_(unit) {}

    unsigned int unit() const { return unit_; }
    GLenum glUnit() const { return GL_TEXTURE0 + unit_; }

    // A null texture binds the default texture of that kind.
    void bind(const Texture1D* texture) const;
    void bind(const Texture2D* texture) const;
    void bind(const Texture3D* texture) const;
    void bind(const TextureRECT* texture) const;
    void bind(const Texture1D& texture) const { bind(&texture); }
    void bind(const Texture2D& texture) const { bind(&texture); }
    void bind(const Texture3D& texture) const { bind(&texture); }
    void bind(const TextureRECT& texture) const { bind(&texture); }
    void bind1DDefault() const;
    void bind2DDefault() const;
    void bind3DDefault() const;
    void bindRECTDefault() const;

    void enable1D() const;
    void disable1D() const;
    void enable2D() const;
    void disable2D() const;
    void enable3D() const;
    void disable3D() const;
    void enableRECT() const;
    void disableRECT() const;

private:
    void bindName(GLenum target, GLuint name) const;
    void setEnabled(GLenum target, bool on) const;

    unsigned int unit_;
};

} // namespace TextureUnit

class TextureState {
public:
    // Throws QEL::ParameterException for a unit the context does not have.
    static void setActiveTexture(unsigned int unit);
    static unsigned int activeTexture();
};

} // namespace QEL::OGL
