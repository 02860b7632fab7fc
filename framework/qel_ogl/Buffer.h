// Buffer objects (pixel unpack/pack, vertex and index data).
#pragma once

#include "qel_ogl/GL.h"
#include "qel_ogl/Object.h"

#include <cstddef>
#include <memory>

namespace QEL::OGL {

namespace detail {
class ShareGroup;
}

class Buffer : public Object {
public:
    enum Type { TYPE_PIXEL_UNPACK = 0,
                TYPE_PIXEL_PACK = 1,
                TYPE_ARRAY = 2,
                TYPE_ELEMENT_ARRAY = 3 };
    enum Usage {
        USAGE_STREAM_DRAW = 0,
        USAGE_STREAM_READ,
        USAGE_STREAM_COPY,
        USAGE_STATIC_DRAW,
        USAGE_STATIC_READ,
        USAGE_STATIC_COPY,
        USAGE_DYNAMIC_DRAW,
        USAGE_DYNAMIC_READ,
        USAGE_DYNAMIC_COPY,
    };

    // A buffer of `size` bytes, filled from `data` when given. The binding of
    // its target is left as it was. Throws QEL::ResourceException when the
    // memory cannot be had.
    Buffer(Type type, std::size_t size, const void* data = nullptr, Usage usage = USAGE_STREAM_DRAW);
    ~Buffer() override;

    GLuint objectID() const { return id_; }
    Type type() const { return type_; }
    GLenum target() const { return target_; }
    std::size_t size() const { return size_; }

    void bind() const;
    // Binds no buffer to this buffer's target.
    void unbind() const;
    // Binds the buffer and maps it (GL_READ_ONLY, GL_WRITE_ONLY or GL_READ_WRITE).
    // Throws QEL::ResourceException when it cannot be mapped.
    void* map(GLenum access);
    // False when the contents were lost while mapped and must be written again.
    bool unmap();
    // Copies `size` bytes to `offset`; a range outside the buffer throws QEL::ParameterException.
    void setSubData(std::size_t offset, std::size_t size, const void* data);

    static void bindDefaultUnpackBuffer();
    static void bindDefaultPackBuffer();
    static GLenum Type2GL(Type type);
    static GLenum Usage2GL(Usage usage);
    static bool isSupported();

private:
    GLuint id_ = 0;
    std::shared_ptr<detail::ShareGroup> group_; // the name is deleted under a context of it
    Type type_;
    GLenum target_;
    std::size_t size_;
    bool mapped_ = false;
};

} // namespace QEL::OGL
