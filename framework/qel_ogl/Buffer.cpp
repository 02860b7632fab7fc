/*
 * Wraps an OpenGL buffer object from creation through data transfer to the release of its name.
 * The constructor checks its codes, notes the share group of the current context and allocates the
 * storage; the destructor hands the name back through that group. Creation and setSubData() put
 * the target's earlier binding back, whereas map() and unmap() leave this buffer bound. The enum
 * values double as indices into the tables of GL constants.
 */
#include "qel_ogl/Buffer.h"

#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"
#include "qel_ogl/GLState.h"
#include "qel_ogl/ShareGroup.h"

#include <cstdio>
#include <iterator>

namespace QEL::OGL {
namespace {

// Indexed by Buffer::Type, in step with kBindings, so a new type needs an entry in both at the
// same position.
const GLenum kTargets[] = {GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_PACK_BUFFER, GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER};
const GLenum kBindings[] = {GL_PIXEL_UNPACK_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING, GL_ARRAY_BUFFER_BINDING,
                            GL_ELEMENT_ARRAY_BUFFER_BINDING};
const GLenum kUsages[] = {GL_STREAM_DRAW, GL_STREAM_READ, GL_STREAM_COPY, GL_STATIC_DRAW, GL_STATIC_READ,
                          GL_STATIC_COPY, GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY};

// Binds a buffer for a scope and puts back the previous binding of the target.
class ScopedBufferBind {
public:
    // The type is not checked here; Type2GL() in the buffer's constructor has already refused bad
    // codes.
    ScopedBufferBind(Buffer::Type type, GLuint id)
        : target_(kTargets[type]) {
        glGetIntegerv(kBindings[type], &previous_);
        glBindBuffer(target_, id);
    }
    ~ScopedBufferBind() { glBindBuffer(target_, static_cast<GLuint>(previous_)); }

private:
    GLenum target_;
    GLint previous_ = 0;
};

} // namespace

GLenum Buffer::Type2GL(Type type) {
    if (type < 0 || type >= static_cast<int>(std::size(kTargets)))
        QEL_OGL_THROW_PARAMETER("Invalid buffer type code.");
    return kTargets[type];
}

GLenum Buffer::Usage2GL(Usage usage) {
    if (usage < 0 || usage >= static_cast<int>(std::size(kUsages)))
        QEL_OGL_THROW_PARAMETER("Invalid buffer usage code.");
    return kUsages[usage];
}

bool Buffer::isSupported() {
    return detail::pixelBuffersAvailable();
}

Buffer::Buffer(Type type, std::size_t size, const void* data, Usage usage)
    : type_(type), target_(Type2GL(type)), size_(size) {
    // Translated before the name is generated, so a bad usage throws with nothing to free.
    const GLenum glUsage = Usage2GL(usage);
    detail::requireCurrentContext();
    group_ = detail::currentShareGroup();
    glGenBuffers(1, &id_);
    ScopedBufferBind bind(type_, id_);
    // An older error left in the queue would otherwise be taken for a failure of glBufferData.
    detail::drainErrors();
    glBufferData(target_, static_cast<GLsizeiptr>(size), data, glUsage);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        // A constructor that throws gets no destructor call, so the name must be deleted here.
        glDeleteBuffers(1, &id_);
        id_ = 0;
        char message[96];
        std::snprintf(message, sizeof message, "Buffer of %zu bytes could not be created (OpenGL error 0x%04x).",
                      size, error);
        QEL_OGL_THROW_RESOURCE(message);
    }
}

Buffer::~Buffer() {
    detail::releaseName(group_, detail::NAME_BUFFER, id_);
}

void Buffer::bind() const {
    glBindBuffer(target_, id_);
}

void Buffer::unbind() const {
    glBindBuffer(target_, 0);
}

void* Buffer::map(GLenum access) {
    if (access != GL_READ_ONLY && access != GL_WRITE_ONLY && access != GL_READ_WRITE)
        QEL_OGL_THROW_PARAMETER("Invalid buffer access mode.");
    if (mapped_)
        QEL_OGL_THROW_INTERNAL("Enforce the buffer is not mapped already");
    if (size_ == 0)
        QEL_OGL_THROW_PARAMETER("An empty buffer cannot be mapped.");
    bind();
    void* pointer = glMapBuffer(target_, access);
    if (pointer == nullptr)
        QEL_OGL_THROW_RESOURCE("The buffer could not be mapped.");
    mapped_ = true;
    return pointer;
}

bool Buffer::unmap() {
    if (!mapped_)
        return true;
    bind();
    // Cleared whatever GL answers, since the buffer is unmapped even when its contents were lost.
    mapped_ = false;
    return glUnmapBuffer(target_) == GL_TRUE;
}

void Buffer::setSubData(std::size_t offset, std::size_t size, const void* data) {
    // Subtracting avoids the overflow that offset + size could hit: with size_ 100 and offset 40,
    // 60 bytes remain and 70 are refused.
    if (offset > size_ || size_ - offset < size)
        QEL_OGL_THROW_PARAMETER("Buffer range lies outside the buffer.");
    if (size == 0)
        return;
    if (data == nullptr)
        QEL_OGL_THROW_PARAMETER("No data to copy into the buffer.");
    ScopedBufferBind bind(type_, id_);
    glBufferSubData(target_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
}

void Buffer::bindDefaultUnpackBuffer() {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

void Buffer::bindDefaultPackBuffer() {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

} // namespace QEL::OGL
