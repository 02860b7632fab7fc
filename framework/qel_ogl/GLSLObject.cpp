/*
 * Compiles GLSL shaders, links them into programs and sets their uniforms. Wrapper copies share
 * one GLSLName, so the GL name, the link result and the stamp are common to them. GL objects are
 * made late: a shader at its first compile, a program at its first attach. The order is compile,
 * attach, link, then enable or set uniforms; without a successful link, enable and the uniform
 * setters throw. The setters go through withUniform, which finds the location and puts the program
 * in use just for the update.
 */
#include "qel_ogl/GLSLObject.h"

#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/ShareGroup.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace QEL::OGL {

namespace detail {

// One GL shader or program name, shared by the wrapper copies that refer to it.
struct GLSLName {
    GLuint id = 0;
    // Selects the kind of name the destructor releases, since GL deletes shaders and programs by
    // different calls.
    bool program = false;
    // Result of the latest link; linkStamp counts only while this is true.
    bool linked = false;
    std::uint64_t linkStamp = 0;
    ShareGroupPtr group; // the name is deleted under a context of it

    ~GLSLName() { releaseName(group, program ? NAME_PROGRAM : NAME_SHADER, id); }
};

} // namespace detail

namespace {

// GL's log length includes the terminating null, so a length of 1 is an empty log and 0 means
// there is none. Building the string from the pointer drops that terminator.
std::string shaderLog(GLuint id) {
    GLint length = 0;
    glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        return std::string();
    std::vector<GLchar> log(static_cast<size_t>(length));
    glGetShaderInfoLog(id, length, nullptr, log.data());
    return std::string(log.data());
}

std::string programLog(GLuint id) {
    GLint length = 0;
    glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        return std::string();
    std::vector<GLchar> log(static_cast<size_t>(length));
    glGetProgramInfoLog(id, length, nullptr, log.data());
    return std::string(log.data());
}

const char* stageName(GLenum type) {
    return type == GL_VERTEX_SHADER ? "vertex" : type == GL_FRAGMENT_SHADER ? "fragment"
                                                                            : "GLSL";
}

// Puts this program in use for a uniform update and the previous one back.
class ScopedProgramUse {
public:
    // glUniform* writes to the program in use, so the target has to be current during the update.
    // When it already is, both glUseProgram calls are skipped.
    explicit ScopedProgramUse(GLuint id)
        : id_(id) {
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous_);
        if (static_cast<GLuint>(previous_) != id_)
            glUseProgram(id_);
    }
    ~ScopedProgramUse() {
        if (static_cast<GLuint>(previous_) != id_)
            glUseProgram(static_cast<GLuint>(previous_));
    }

private:
    GLuint id_;
    GLint previous_ = 0;
};

} // namespace

// --- GLSLObject

GLSLObject::GLSLObject() = default;
// Object's copy constructor is private, so the base is default-constructed and only the shared
// name is copied.
GLSLObject::GLSLObject(const GLSLObject& other)
    : Object(), name_(other.name_) {}

// Drops this wrapper's share of its former name; if it was the last holder, that name is released
// here.
GLSLObject& GLSLObject::operator=(const GLSLObject& other) {
    name_ = other.name_;
    return *this;
}

GLSLObject::~GLSLObject() = default;

GLuint GLSLObject::objectID() const {
    return name_ ? name_->id : 0;
}

// Records the share group current at this moment, so it must run while the context that made `id`
// is still current. Other copies keep their earlier name, as only this wrapper's pointer is
// replaced.
void GLSLObject::adopt(GLuint id, bool program) {
    auto name = std::make_shared<detail::GLSLName>();
    name->id = id;
    name->program = program;
    name->group = detail::currentShareGroup();
    name_ = std::move(name);
}

// --- Shader

bool Shader::compile(GLsizei count, const GLchar* const* strings, const GLint* lengths, bool throwOnError) {
    if (count <= 0 || strings == nullptr)
        QEL_OGL_THROW_PARAMETER("A shader needs at least one source string.");
    for (GLsizei i = 0; i < count; ++i)
        if (strings[i] == nullptr)
            QEL_OGL_THROW_PARAMETER("A shader source string is null.");
    // A second compile reuses the GL shader, so copies and programs it is attached to see the new
    // source; such programs need another link to pick it up.
    if (objectID() == 0) {
        detail::requireCurrentContext();
        const GLuint id = glCreateShader(shaderType());
        if (id == 0)
            QEL_OGL_THROW_RESOURCE("The shader object could not be created.");
        adopt(id, false);
    }
    glShaderSource(objectID(), count, strings, lengths);
    glCompileShader(objectID());
    if (isCompiled())
        return true;
    // The shader object survives a failed compile, so after a false return infoLog() still gives
    // the reason.
    if (throwOnError)
        QEL_OGL_THROW_INTERNAL(std::string("GLSL ") + stageName(shaderType()) + " shader failed to compile:\n" +
                               infoLog());
    return false;
}

bool Shader::isCompiled() const {
    if (objectID() == 0)
        return false;
    GLint status = GL_FALSE;
    glGetShaderiv(objectID(), GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

std::string Shader::infoLog() const {
    return objectID() ? shaderLog(objectID()) : std::string();
}

// --- Program

Program::Program() = default;

bool Program::isSupported() {
    ExtensionManager* manager = ExtensionManager::Instance();
    return manager != nullptr && manager->supportsGLSL();
}

// Copies made while the program is still empty hold no name and do not share the one created here.
void Program::ensureCreated() {
    if (objectID() != 0)
        return;
    detail::requireCurrentContext();
    const GLuint id = glCreateProgram();
    if (id == 0)
        QEL_OGL_THROW_RESOURCE("The program object could not be created.");
    adopt(id, true);
}

// A compile error throws before attach, so the program is left unchanged by it.
void Program::loadShader(Shader& shader, GLsizei count, const GLchar* const* strings, const GLint* lengths) {
    shader.compile(count, strings, lengths, true);
    attach(shader);
    // The shader wrapper goes at the end of the call; OpenGL keeps the attached
    // shader until the program is deleted.
}

void Program::loadVertexShader(GLsizei count, const GLchar* const* strings, const GLint* lengths) {
    VertexShader shader;
    loadShader(shader, count, strings, lengths);
}

void Program::loadFragmentShader(GLsizei count, const GLchar* const* strings, const GLint* lengths) {
    FragmentShader shader;
    loadShader(shader, count, strings, lengths);
}

// Attaching has no effect on an already linked program until link() runs again.
void Program::attach(const Shader& shader) {
    if (shader.objectID() == 0)
        QEL_OGL_THROW_PARAMETER("Only a compiled shader can be attached.");
    ensureCreated();
    glAttachShader(objectID(), shader.objectID());
}

// Does nothing when either side has no GL object yet.
void Program::detach(const Shader& shader) {
    if (objectID() != 0 && shader.objectID() != 0)
        glDetachShader(objectID(), shader.objectID());
}

bool Program::link(bool throwOnError) {
    if (objectID() == 0) {
        if (throwOnError)
            QEL_OGL_THROW_INTERNAL("GLSL program failed to link:\nno shaders attached");
        return false;
    }
    glLinkProgram(objectID());
    GLint status = GL_FALSE;
    glGetProgramiv(objectID(), GL_LINK_STATUS, &status);
    // A failed relink clears the flag for every copy, and linkStamp() then returns 0 although the
    // old stamp is still stored.
    name()->linked = status == GL_TRUE;
    if (name()->linked) {
        // Process-wide so that a stamp is never given twice, even to a program
        // at the address or GL name of a deleted one; atomic for contexts on
        // several threads.
        static std::atomic<std::uint64_t> lastStamp{0};
        // The increment comes first, so stamps start at 1 and 0 stays free to mean "not linked".
        name()->linkStamp = ++lastStamp;
        return true;
    }
    if (throwOnError)
        QEL_OGL_THROW_INTERNAL("GLSL program failed to link:\n" + infoLog());
    return false;
}

std::uint64_t Program::linkStamp() const {
    return isLinked() ? name()->linkStamp : 0;
}

bool Program::isLinked() const {
    // name() is null until the object is created, so the objectID() test must come first.
    return objectID() != 0 && name()->linked;
}

std::string Program::infoLog() const {
    return objectID() ? programLog(objectID()) : std::string();
}

// The program stays in use until another is enabled or disable() is called, unlike the brief use
// in withUniform.
void Program::enable() const {
    if (!isLinked())
        QEL_OGL_THROW_INTERNAL("Enforce isLinked()");
    glUseProgram(objectID());
}

void Program::disable() const {
    glUseProgram(0);
}

// An unlinked program would raise a GL error in the lookup, so it gets -1 like an unknown name.
GLint Program::uniformLocation(const char* name) const {
    if (!isLinked() || name == nullptr)
        return -1;
    return glGetUniformLocation(objectID(), name);
}

// Common path of the uniform setters. The link check comes first, so an unlinked program throws
// even for a null or unknown name; on a linked one such names are quietly skipped without
// switching programs.
template <typename Setter>
void Program::withUniform(const char* uniform, Setter setter) const {
    if (!isLinked())
        QEL_OGL_THROW_INTERNAL("Enforce isLinked()");
    const GLint location = uniformLocation(uniform);
    if (location < 0)
        return;
    ScopedProgramUse use(objectID());
    setter(location);
}

void Program::setUniform(const char* n, GLint v) const {
    withUniform(n, [&](GLint l) { glUniform1i(l, v); });
}
void Program::setUniform(const char* n, GLfloat x) const {
    withUniform(n, [&](GLint l) { glUniform1f(l, x); });
}
void Program::setUniform(const char* n, GLfloat x, GLfloat y) const {
    withUniform(n, [&](GLint l) { glUniform2f(l, x, y); });
}
void Program::setUniform(const char* n, GLfloat x, GLfloat y, GLfloat z) const {
    withUniform(n, [&](GLint l) { glUniform3f(l, x, y, z); });
}
void Program::setUniform(const char* n, GLfloat x, GLfloat y, GLfloat z, GLfloat w) const {
    withUniform(n, [&](GLint l) { glUniform4f(l, x, y, z, w); });
}
// `values` holds nine floats in column order, or in row order when `transpose` is true. A null
// pointer throws before the link state is looked at.
void Program::setUniformMatrix3(const char* n, const GLfloat* values, bool transpose) const {
    if (values == nullptr)
        QEL_OGL_THROW_PARAMETER("No matrix values given.");
    withUniform(n, [&](GLint l) { glUniformMatrix3fv(l, 1, transpose ? GL_TRUE : GL_FALSE, values); });
}
void Program::setUniformMatrix4(const char* n, const GLfloat* values, bool transpose) const {
    if (values == nullptr)
        QEL_OGL_THROW_PARAMETER("No matrix values given.");
    withUniform(n, [&](GLint l) { glUniformMatrix4fv(l, 1, transpose ? GL_TRUE : GL_FALSE, values); });
}
// A sampler takes the plain unit number, 2 for GL_TEXTURE2, and GL accepts it only through the
// integer call. The cast selects that overload; an unsigned argument would be ambiguous between
// GLint and GLfloat.
void Program::setUniformSampler1D(const char* n, unsigned int unit) const {
    setUniform(n, static_cast<GLint>(unit));
}
void Program::setUniformSampler2D(const char* n, unsigned int unit) const {
    setUniform(n, static_cast<GLint>(unit));
}
void Program::setUniformSampler3D(const char* n, unsigned int unit) const {
    setUniform(n, static_cast<GLint>(unit));
}
void Program::setUniformSamplerRECT(const char* n, unsigned int unit) const {
    setUniform(n, static_cast<GLint>(unit));
}

} // namespace QEL::OGL
