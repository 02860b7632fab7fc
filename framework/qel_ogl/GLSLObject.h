// GLSL shaders and programs with typed uniform setters.
#pragma once

#include "qel_ogl/GL.h"
#include "qel_ogl/Object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace QEL::OGL {

namespace detail {
struct GLSLName;
}

// Copies of a GLSL object refer to the same GL object (no new one is made);
// the GL object is deleted once, when the last copy goes.
class GLSLObject : public Object {
public:
    GLSLObject(const GLSLObject& other);
    GLSLObject& operator=(const GLSLObject& other);
    ~GLSLObject() override;

    // The GL name; 0 until the object is created.
    GLuint objectID() const;

protected:
    GLSLObject();
    // Takes ownership of a freshly made name.
    void adopt(GLuint id, bool program);
    detail::GLSLName* name() const { return name_.get(); }

private:
    std::shared_ptr<detail::GLSLName> name_;
};

class Shader : public GLSLObject {
public:
    GLenum shaderType() const { return type_; }
    // Sets the source (count strings, with lengths or null-terminated when
    // `lengths` is null) and compiles it. On failure throws QEL::InternalException
    // carrying the compiler's log when `throwOnError`, else returns false.
    bool compile(GLsizei count, const GLchar* const* strings, const GLint* lengths, bool throwOnError = true);
    bool isCompiled() const;
    std::string infoLog() const;

protected:
    explicit Shader(GLenum type)
        : type_(type) {}

private:
    GLenum type_;
};

class VertexShader : public Shader {
public:
    VertexShader()
        : Shader(GL_VERTEX_SHADER) {}
};

class FragmentShader : public Shader {
public:
    FragmentShader()
        : Shader(GL_FRAGMENT_SHADER) {}
};

class Program : public GLSLObject {
public:
    // The GL program is made with the first shader, so an empty Program needs no context.
    Program();

    // Compile a shader from the strings and attach it; a compile error throws
    // QEL::InternalException with the log.
    void loadVertexShader(GLsizei count, const GLchar* const* strings, const GLint* lengths);
    void loadFragmentShader(GLsizei count, const GLchar* const* strings, const GLint* lengths);
    void attach(const Shader& shader);
    void detach(const Shader& shader);

    // Links the attached shaders. On failure throws QEL::InternalException with
    // the linker's log when `throwOnError`, else returns false.
    bool link(bool throwOnError = false);
    bool isLinked() const;
    // Changes with every successful link and is never shared with another
    // link in the process (0 when not linked): what was looked up in a
    // program, such as uniform locations, is valid while the stamp stays.
    std::uint64_t linkStamp() const;
    std::string infoLog() const;

    void enable() const;
    // Switches program use off (fixed function), whichever program was in use.
    void disable() const;

    // -1 when the program has no active uniform of that name.
    GLint uniformLocation(const char* name) const;

    // Typed uniform setters. They act on this program even when another one is
    // in use, and leave the program in use unchanged. Names the program does
    // not use are ignored, as OpenGL does; an unlinked program throws
    // QEL::InternalException.
    void setUniform(const char* name, GLint value) const;
    void setUniform(const char* name, GLfloat x) const;
    void setUniform(const char* name, GLfloat x, GLfloat y) const;
    void setUniform(const char* name, GLfloat x, GLfloat y, GLfloat z) const;
    void setUniform(const char* name, GLfloat x, GLfloat y, GLfloat z, GLfloat w) const;
    void setUniformMatrix3(const char* name, const GLfloat* values, bool transpose = false) const;
    void setUniformMatrix4(const char* name, const GLfloat* values, bool transpose = false) const;
    void setUniformSampler1D(const char* name, unsigned int unit) const;
    void setUniformSampler2D(const char* name, unsigned int unit) const;
    void setUniformSampler3D(const char* name, unsigned int unit) const;
    void setUniformSamplerRECT(const char* name, unsigned int unit) const;

    static bool isSupported();

private:
    void loadShader(Shader& shader, GLsizei count, const GLchar* const* strings, const GLint* lengths);
    void ensureCreated();
    template <typename Setter>
    void withUniform(const char* name, Setter setter) const;
};

} // namespace QEL::OGL
