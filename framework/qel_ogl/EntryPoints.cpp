/*
 * Exports C functions that hand their arguments and results unchanged to OpenGL through epoxy,
 * which looks the real functions up for the context in use, so one must be current on the calling
 * thread. Uniform, texture coordinate and buffer calls go to the core functions despite the ARB in
 * their names, so programs are core program names. Framebuffer calls pick between core and EXT
 * each time. Nothing is stored here.
 */
#include "qel_ogl/EntryPoints.h"

// Framebuffer calls go to the core (ARB) functions when the context has them;
// the EXT ones remain for contexts that only offer EXT_framebuffer_object.
namespace {
// epoxy reports the version as major times ten plus minor: 3.0 gives 30 and passes, 2.1 gives 21
// and needs the extension. Asking on each call keeps the answer right when another context becomes
// current, and keeps creating, binding and deleting within one family of functions.
bool coreFramebuffers() {
    return epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_framebuffer_object");
}
} // namespace

extern "C" {

// Gives -1 for a name that is not an active uniform; the uniform setters silently ignore that
// location.
GLint _cgmGetUniformLocationARB(GLuint program, const GLchar* name) {
    return glGetUniformLocation(program, name);
}
void _cgmUniform1iARB(GLint location, GLint v0) {
    glUniform1i(location, v0);
}
void _cgmUniform1fARB(GLint location, GLfloat v0) {
    glUniform1f(location, v0);
}
void _cgmUniform4fARB(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3) {
    glUniform4f(location, v0, v1, v2, v3);
}
// count is the number of matrices, each taking 16 floats from value.
void _cgmUniformMatrix4fvARB(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
    glUniformMatrix4fv(location, count, transpose, value);
}
void _cgmMultiTexCoord2fv(GLenum target, const GLfloat* v) {
    glMultiTexCoord2fv(target, v);
}

void _cgmGenBuffersARB(GLsizei n, GLuint* buffers) {
    glGenBuffers(n, buffers);
}
void _cgmDeleteBuffersARB(GLsizei n, const GLuint* buffers) {
    glDeleteBuffers(n, buffers);
}
void _cgmBindBufferARB(GLenum target, GLuint buffer) {
    glBindBuffer(target, buffer);
}
// Null data reserves the storage and leaves its contents undefined.
void _cgmBufferDataARB(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    glBufferData(target, size, data, usage);
}
void _cgmBufferSubDataARB(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
    glBufferSubData(target, offset, size, data);
}
void* _cgmMapBufferARB(GLenum target, GLenum access) {
    return glMapBuffer(target, access);
}
// GL_FALSE means the contents were lost while mapped and must be written again.
GLboolean _cgmUnmapBufferARB(GLenum target) {
    return glUnmapBuffer(target);
}

void _cgmGenFramebuffersEXT(GLsizei n, GLuint* framebuffers) {
    if (coreFramebuffers())
        glGenFramebuffers(n, framebuffers);
    else
        glGenFramebuffersEXT(n, framebuffers);
}
void _cgmDeleteFramebuffersEXT(GLsizei n, const GLuint* framebuffers) {
    if (coreFramebuffers())
        glDeleteFramebuffers(n, framebuffers);
    else
        glDeleteFramebuffersEXT(n, framebuffers);
}
void _cgmBindFramebufferEXT(GLenum target, GLuint framebuffer) {
    if (coreFramebuffers())
        glBindFramebuffer(target, framebuffer);
    else
        glBindFramebufferEXT(target, framebuffer);
}
void _cgmFramebufferTexture2DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
    if (coreFramebuffers())
        glFramebufferTexture2D(target, attachment, textarget, texture, level);
    else
        glFramebufferTexture2DEXT(target, attachment, textarget, texture, level);
}
GLenum _cgmCheckFramebufferStatusEXT(GLenum target) {
    return coreFramebuffers() ? glCheckFramebufferStatus(target) : glCheckFramebufferStatusEXT(target);
}
}
