#pragma once
// Scoped pieces of OpenGL state: each object makes its change when built and
// undoes it when destroyed. Undoing means the OpenGL default (disabled,
// default texture bound), not what was there before; only
// ScopedActiveTextureUnitRestore remembers anything. None owns the texture
// or program it names. Use them on the thread whose context is current.
#include "qel_core/Exceptions.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Texture.h"
#include "qel_ogl/TextureUnit.h"

namespace QEL {

class StateObject {
public:
    StateObject() = default;
    StateObject(const StateObject&) = delete;
    StateObject& operator=(const StateObject&) = delete;
    virtual ~StateObject() = default;
};

class ScopedProgramEnable : public StateObject {
public:
    explicit ScopedProgramEnable(OGL::Program* program)
        : program_(program) {
        QEL_ENFORCE(program_ != NULL);
        program_->enable();
    }
    ~ScopedProgramEnable() override { program_->disable(); }

private:
    OGL::Program* program_;
};

namespace detail {
inline OGL::TextureUnit::Unit unitOf(unsigned int unit) {
    return OGL::TextureUnit::Unit(unit);
}
} // namespace detail

class ScopedTexture1DEnablerNoActivation : public StateObject {
public:
    explicit ScopedTexture1DEnablerNoActivation(unsigned int unit)
        : unit_(unit) { detail::unitOf(unit_).enable1D(); }
    ~ScopedTexture1DEnablerNoActivation() override { detail::unitOf(unit_).disable1D(); }

private:
    unsigned int unit_;
};

class ScopedTexture1DEnablerWithActivation : public StateObject {
public:
    explicit ScopedTexture1DEnablerWithActivation(unsigned int unit)
        : unit_(unit) {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).enable1D();
    }
    ~ScopedTexture1DEnablerWithActivation() override {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).disable1D();
    }

private:
    unsigned int unit_;
};

class ScopedTexture2DEnabler : public StateObject {
public:
    explicit ScopedTexture2DEnabler(unsigned int unit)
        : unit_(unit) {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).enable2D();
    }
    ~ScopedTexture2DEnabler() override {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).disable2D();
    }

private:
    unsigned int unit_;
};

class ScopedTexture3DEnablerNoActivation : public StateObject {
public:
    explicit ScopedTexture3DEnablerNoActivation(unsigned int unit)
        : unit_(unit) { detail::unitOf(unit_).enable3D(); }
    ~ScopedTexture3DEnablerNoActivation() override { detail::unitOf(unit_).disable3D(); }

private:
    unsigned int unit_;
};

class ScopedTexture3DEnablerWithActivation : public StateObject {
public:
    explicit ScopedTexture3DEnablerWithActivation(unsigned int unit)
        : unit_(unit) {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).enable3D();
    }
    ~ScopedTexture3DEnablerWithActivation() override {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).disable3D();
    }

private:
    unsigned int unit_;
};

class ScopedTextureRECTEnabler : public StateObject {
public:
    explicit ScopedTextureRECTEnabler(unsigned int unit)
        : unit_(unit) {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).enableRECT();
    }
    ~ScopedTextureRECTEnabler() override {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).disableRECT();
    }

private:
    unsigned int unit_;
};

class ScopedTexture1DBind : public StateObject {
public:
    ScopedTexture1DBind(unsigned int unit, OGL::Texture1D* texture)
        : unit_(unit) { detail::unitOf(unit_).bind(texture); }
    ~ScopedTexture1DBind() override { detail::unitOf(unit_).bind1DDefault(); }

private:
    unsigned int unit_;
};

class ScopedTexture2DBind : public StateObject {
public:
    ScopedTexture2DBind(unsigned int unit, OGL::Texture2D* texture)
        : unit_(unit) { detail::unitOf(unit_).bind(texture); }
    ~ScopedTexture2DBind() override { detail::unitOf(unit_).bind2DDefault(); }

private:
    unsigned int unit_;
};

class ScopedTexture3DBind : public StateObject {
public:
    ScopedTexture3DBind(unsigned int unit, OGL::Texture3D* texture)
        : unit_(unit) { detail::unitOf(unit_).bind(texture); }
    ~ScopedTexture3DBind() override { detail::unitOf(unit_).bind3DDefault(); }

private:
    unsigned int unit_;
};

class ScopedTextureRECTBind : public StateObject {
public:
    ScopedTextureRECTBind(unsigned int unit, OGL::TextureRECT* texture)
        : unit_(unit) {
        detail::unitOf(unit_).bind(texture);
    }
    ~ScopedTextureRECTBind() override { detail::unitOf(unit_).bindRECTDefault(); }

private:
    unsigned int unit_;
};

class ScopedTexture1DBindUnbindWithActivation : public StateObject {
public:
    ScopedTexture1DBindUnbindWithActivation(unsigned int unit, OGL::Texture1D* texture)
        : unit_(unit) {
        detail::unitOf(unit_).bind(texture);
    }
    ~ScopedTexture1DBindUnbindWithActivation() override {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).bind1DDefault();
    }

private:
    unsigned int unit_;
};

class ScopedTexture3DBindUnbindWithActivation : public StateObject {
public:
    ScopedTexture3DBindUnbindWithActivation(unsigned int unit, OGL::Texture3D* texture)
        : unit_(unit) {
        detail::unitOf(unit_).bind(texture);
    }
    ~ScopedTexture3DBindUnbindWithActivation() override {
        OGL::TextureState::setActiveTexture(unit_);
        detail::unitOf(unit_).bind3DDefault();
    }

private:
    unsigned int unit_;
};

class ScopedActiveTextureUnitRestore : public StateObject {
public:
    ScopedActiveTextureUnitRestore()
        : unit_(OGL::TextureState::activeTexture()) {}
    ~ScopedActiveTextureUnitRestore() override { OGL::TextureState::setActiveTexture(unit_); }

private:
    unsigned int unit_;
};

class ScopedGLEnable : public StateObject {
public:
    explicit ScopedGLEnable(GLenum capability)
        : capability_(capability) { glEnable(capability_); }
    ~ScopedGLEnable() override { glDisable(capability_); }

private:
    GLenum capability_;
};

class ScopedGLEnableClientState : public StateObject {
public:
    explicit ScopedGLEnableClientState(GLenum array)
        : array_(array) { glEnableClientState(array_); }
    ~ScopedGLEnableClientState() override { glDisableClientState(array_); }

private:
    GLenum array_;
};

} // namespace QEL
