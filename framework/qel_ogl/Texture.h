// Texture objects: 1D, 2D, 3D and rectangle textures with their upload,
// filter and wrap settings. Every operation leaves the texture bindings and the
// unpack state as it found them.
#pragma once

#include "qel_ogl/GL.h"
#include "qel_ogl/Object.h"
#include "qel_ogl/PixelUnpackParameters.h"

#include <cstddef>
#include <memory>

namespace QEL::OGL {

class Buffer;
namespace detail {
class ShareGroup;
}

class Texture : public Object {
public:
    // Pixel formats of client data (OpenGL's order of the pixel formats).
    enum Format {
        FORMAT_COLOR_INDEX = 0,
        FORMAT_RED = 1,
        FORMAT_GREEN = 2,
        FORMAT_BLUE = 3,
        FORMAT_ALPHA = 4,
        FORMAT_RGB = 5,
        FORMAT_BGR = 6,
        FORMAT_RGBA = 7,
        FORMAT_BGRA = 8,
        FORMAT_LUMINANCE = 9,
        FORMAT_LUMINANCE_ALPHA = 10,
        FORMAT_DEPTH_COMPONENT = 11,
    };

    // Component types of client data (OpenGL's order of the pixel types).
    enum Type {
        TYPE_UNSIGNED_BYTE = 0,
        TYPE_BYTE = 1,
        TYPE_BITMAP = 2,
        TYPE_UNSIGNED_SHORT = 3,
        TYPE_SHORT = 4,
        TYPE_UNSIGNED_INT = 5,
        TYPE_INT = 6,
        TYPE_FLOAT = 7,
        TYPE_UNSIGNED_BYTE_3_3_2 = 8,
        TYPE_UNSIGNED_BYTE_2_3_3_REV = 9,
        TYPE_UNSIGNED_SHORT_5_6_5 = 10,
        TYPE_UNSIGNED_SHORT_5_6_5_REV = 11,
        TYPE_UNSIGNED_SHORT_4_4_4_4 = 12,
        TYPE_UNSIGNED_SHORT_4_4_4_4_REV = 13,
        TYPE_UNSIGNED_SHORT_5_5_5_1 = 14,
        TYPE_UNSIGNED_SHORT_1_5_5_5_REV = 15,
        TYPE_UNSIGNED_INT_8_8_8_8 = 16,
        TYPE_UNSIGNED_INT_8_8_8_8_REV = 17,
        TYPE_UNSIGNED_INT_10_10_10_2 = 18,
        TYPE_UNSIGNED_INT_2_10_10_10_REV = 19,
        TYPE_HALF_FLOAT = 20,
    };

    // Storage formats: the sized formats of OpenGL 1.1, then the float formats.
    enum InternalFormat {
        IF_ALPHA = 0,
        IF_ALPHA4,
        IF_ALPHA8,
        IF_ALPHA12,
        IF_ALPHA16,
        IF_LUMINANCE = 5,
        IF_LUMINANCE4,
        IF_LUMINANCE8,
        IF_LUMINANCE12,
        IF_LUMINANCE16,
        IF_LUMINANCE_ALPHA = 10,
        IF_LUMINANCE4_ALPHA4,
        IF_LUMINANCE6_ALPHA2,
        IF_LUMINANCE8_ALPHA8,
        IF_LUMINANCE12_ALPHA4,
        IF_LUMINANCE12_ALPHA12,
        IF_LUMINANCE16_ALPHA16,
        IF_INTENSITY = 17,
        IF_INTENSITY4,
        IF_INTENSITY8,
        IF_INTENSITY12,
        IF_INTENSITY16,
        IF_R3_G3_B2 = 22,
        IF_RGB,
        IF_RGB4,
        IF_RGB5,
        IF_RGB8,
        IF_RGB10,
        IF_RGB12,
        IF_RGB16,
        IF_RGBA = 30,
        IF_RGBA2,
        IF_RGBA4,
        IF_RGB5_A1,
        IF_RGBA8,
        IF_RGB10_A2,
        IF_RGBA12,
        IF_RGBA16,
        IF_RGBA32F = 38,
        IF_RGB32F,
        IF_ALPHA32F,
        IF_INTENSITY32F,
        IF_LUMINANCE32F,
        IF_LUMINANCE_ALPHA32F,
        IF_RGBA16F = 44,
        IF_RGB16F,
        IF_ALPHA16F,
        IF_INTENSITY16F,
        IF_LUMINANCE16F,
        IF_LUMINANCE_ALPHA16F,
        IF_DEPTH_COMPONENT = 50,
        IF_DEPTH_COMPONENT16,
        IF_DEPTH_COMPONENT24,
        IF_DEPTH_COMPONENT32,
    };

    enum Filter {
        FILTER_NEAREST = 0,
        FILTER_LINEAR = 1,
        FILTER_NEAREST_MIPMAP_NEAREST = 2,
        FILTER_LINEAR_MIPMAP_NEAREST = 3,
        FILTER_NEAREST_MIPMAP_LINEAR = 4,
        FILTER_LINEAR_MIPMAP_LINEAR = 5,
    };

    enum Wrap {
        WRAP_REPEAT = 0,
        WRAP_CLAMP = 1,
        WRAP_CLAMP_TO_EDGE = 2,
        WRAP_CLAMP_TO_BORDER = 3,
        WRAP_MIRRORED_REPEAT = 4,
    };

    // Wrapper values to OpenGL enumerants; a value outside the enumeration
    // throws QEL::ParameterException.
    static GLenum Format2GL(Format format);
    static GLenum Type2GL(Type type);
    static GLenum InternalFormat2GL(InternalFormat format);
    static GLenum Filter2GL(Filter filter);
    static GLenum Wrap2GL(Wrap wrap);
    // Bytes per pixel of client data; 0 for combinations that are not byte sized (bitmaps).
    static unsigned int bytesPerPixel(Format format, Type type);

    // Fixed-function texture environment mode of the active unit (GL_REPLACE, GL_MODULATE...).
    static void setEnv_DEPRECATED_1_0(GLenum mode);

    ~Texture() override;

    GLuint objectID() const { return id_; }
    GLenum target() const { return target_; }
    InternalFormat format() const { return internalFormat_; }
    unsigned int width() const { return width_; }
    unsigned int height() const { return height_; }
    unsigned int depth() const { return depth_; }
    bool hasMipmaps() const { return mipmaps_; }
    // True when a context of the texture's share group is current, so that its
    // name means this texture here.
    bool inCurrentShareGroup() const;

    void setFilter(Filter minification, Filter magnification);
    void setWrap(Wrap s);
    void setWrap(Wrap s, Wrap t);
    void setWrap(Wrap s, Wrap t, Wrap r);
    void setBorderColor(float red, float green, float blue, float alpha);

protected:
    // Allocates level 0 of the given size. Throws QEL::ResourceException when the
    // size exceeds the card's limit or memory runs out.
    Texture(GLenum target, InternalFormat format, unsigned int width, unsigned int height, unsigned int depth,
            bool mipmaps);

    // Uploads a region; `data` is client memory, or an offset when `buffer` is given.
    void upload(int level, int x, int y, int z, unsigned int width, unsigned int height, unsigned int depth,
                Format format, Type type, const void* data, const Buffer* buffer, std::size_t offset,
                const PixelUnpackParameters& unpack);

private:
    void setParameter(GLenum name, GLint value);

    GLuint id_ = 0;
    std::shared_ptr<detail::ShareGroup> group_; // the name is deleted under a context of it
    GLenum target_;
    InternalFormat internalFormat_;
    unsigned int width_, height_, depth_;
    bool mipmaps_;
};

class Texture1D : public Texture {
public:
    // `mipmaps`: lower levels are generated from level 0 whenever it changes.
    Texture1D(InternalFormat format, unsigned int width, bool mipmaps = false);
    void subImage(int level, int x, unsigned int width, Format format, Type type, const void* data,
                  const PixelUnpackParameters& unpack = PixelUnpackParameters());
    void subImage(int level, int x, unsigned int width, Format format, Type type, const Buffer& buffer,
                  std::size_t offset, const PixelUnpackParameters& unpack = PixelUnpackParameters());
    static bool isSupported();
};

class Texture2D : public Texture {
public:
    Texture2D(InternalFormat format, unsigned int width, unsigned int height, bool mipmaps = false);
    void subImage(int level, int x, int y, unsigned int width, unsigned int height, Format format, Type type,
                  const void* data, const PixelUnpackParameters& unpack = PixelUnpackParameters());
    // Uploads from a pixel unpack buffer, starting `offset` bytes into it.
    void subImage(int level, int x, int y, unsigned int width, unsigned int height, Format format, Type type,
                  const Buffer& buffer, std::size_t offset,
                  const PixelUnpackParameters& unpack = PixelUnpackParameters());
    static bool isSupported();
};

class Texture3D : public Texture {
public:
    Texture3D(InternalFormat format, unsigned int width, unsigned int height, unsigned int depth, bool mipmaps = false);
    void subImage(int level, int x, int y, int z, unsigned int width, unsigned int height, unsigned int depth,
                  Format format, Type type, const void* data,
                  const PixelUnpackParameters& unpack = PixelUnpackParameters());
    void subImage(int level, int x, int y, int z, unsigned int width, unsigned int height, unsigned int depth,
                  Format format, Type type, const Buffer& buffer, std::size_t offset,
                  const PixelUnpackParameters& unpack = PixelUnpackParameters());
    static bool isSupported();
};

// Rectangle textures: texel coordinates, no mipmaps, clamping wrap modes only.
class TextureRECT : public Texture {
public:
    TextureRECT(InternalFormat format, unsigned int width, unsigned int height);
    void subImage(int x, int y, unsigned int width, unsigned int height, Format format, Type type, const void* data,
                  const PixelUnpackParameters& unpack = PixelUnpackParameters());
    void subImage(int x, int y, unsigned int width, unsigned int height, Format format, Type type,
                  const Buffer& buffer, std::size_t offset,
                  const PixelUnpackParameters& unpack = PixelUnpackParameters());
    static bool isSupported();
};

} // namespace QEL::OGL
