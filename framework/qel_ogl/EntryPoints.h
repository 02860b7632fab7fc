// OpenGL entry points exported by the wrapper library under fixed names, for
// code that calls OpenGL directly (uniforms by location, multi-texture
// coordinates, buffer and framebuffer objects). Each forwards to the current
// context's implementation.
#pragma once

#include "qel_ogl/GL.h"

extern "C" {

GLint _cgmGetUniformLocationARB(GLuint program, const GLchar* name);
void _cgmUniform1iARB(GLint location, GLint v0);
void _cgmUniform1fARB(GLint location, GLfloat v0);
void _cgmUniform4fARB(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3);
void _cgmUniformMatrix4fvARB(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value);
void _cgmMultiTexCoord2fv(GLenum target, const GLfloat* v);

void _cgmGenBuffersARB(GLsizei n, GLuint* buffers);
void _cgmDeleteBuffersARB(GLsizei n, const GLuint* buffers);
void _cgmBindBufferARB(GLenum target, GLuint buffer);
void _cgmBufferDataARB(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
void _cgmBufferSubDataARB(GLenum target, GLintptr offset, GLsizeiptr size, const void* data);
void* _cgmMapBufferARB(GLenum target, GLenum access);
GLboolean _cgmUnmapBufferARB(GLenum target);

void _cgmGenFramebuffersEXT(GLsizei n, GLuint* framebuffers);
void _cgmDeleteFramebuffersEXT(GLsizei n, const GLuint* framebuffers);
void _cgmBindFramebufferEXT(GLenum target, GLuint framebuffer);
void _cgmFramebufferTexture2DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level);
GLenum _cgmCheckFramebufferStatusEXT(GLenum target);
}
