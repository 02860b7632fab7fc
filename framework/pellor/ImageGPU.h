#pragma once
// An image in an OpenGL 2D texture taken from the texture pool (or made
// directly when there is no pool). The texture holds the image's pixels from
// texel (0, 0); its pixel (x, y) of the image plane is texel
// (x - offsetX, y - offsetY). An image without pixels has no texture.
//
// Every GL operation needs a context of the texture's share group current.
#include "pellor/ImageBase.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Texture.h"

namespace QEL {

class ImageGPU : public ImageBase {
public:
    // Fixed underlying type: any int read from a caller is a valid value to test.
    enum tePixelFormat : int {
        PIXEL_FORMAT_RGBA8 = 0,
        PIXEL_FORMAT_RGBA16F = 1,
        PIXEL_FORMAT_RGBA32F = 2,
        PIXEL_FORMAT_RGB8 = 3,
        PIXEL_FORMAT_RGB16F = 4,
        PIXEL_FORMAT_RGB32F = 5,
        PIXEL_FORMAT_LUMINANCE8 = 6,
        PIXEL_FORMAT_LUMINANCE16F = 7,
        PIXEL_FORMAT_LUMINANCE32F = 8,
        PIXEL_FORMAT_LUMINANCE_ALPHA8 = 9,
        PIXEL_FORMAT_LUMINANCE_ALPHA16F = 10,
        PIXEL_FORMAT_LUMINANCE_ALPHA32F = 11,
        PIXEL_FORMAT_UNDEFINED = 12
    };

    // Takes a texture of `size` for the format. An invalid format throws
    // ParameterException; a texture the card cannot make, ResourceException.
    ImageGPU(const int2& offset, const size2& size, tePixelFormat format, const float2& pixelSize);
    // Wraps a texture someone else made (a host's): the image covers the whole
    // texture and owns it until release() hands it back, which the wrapper's
    // maker must call before the image dies. A null texture throws ParameterException.
    ImageGPU(OGL::Texture2D* texture, const int2& offset, tePixelFormat format, const float2& pixelSize);
    // Deep copies: a texture of their own with the source's texels.
    ImageGPU(const ImageGPU& other);
    ImageGPU& operator=(const ImageGPU& other);
    // Gives the texture back to the pool (deletes it when there is none).
    ~ImageGPU() override;

    unsigned int allocatedWidth() const override;
    unsigned int allocatedHeight() const override;
    tePixelFormat pixelFormat() const { return format_; }

    OGL::Texture2D* texture() const { return pTexture_; }
    // Hands the texture over to the caller, who from now on owns it; the
    // image then has no texture and returns nothing to the pool.
    OGL::Texture2D* release();

    // Uploads client pixels covering the rectangle [offset, offset + size) of
    // the image plane; the part inside the image is written. `rowLength` is
    // pixels per row of the data, 0 for rows back to back. `format` and
    // `type` are OpenGL enumerants (GL_RGBA, GL_UNSIGNED_SHORT, ...); the data's
    // pixel size must be the image's. Bad arguments throw ParameterException.
    void copyImageData(const void* pixels, const int2& offset, const size2& size, const float2& pixelSize,
                       GLenum format, GLenum type, unsigned int rowLength);
    // The same with rows stored back to back.
    void copyImageData(const int2& offset, const size2& size, GLenum format, GLenum type, const void* pixels,
                       const float2& pixelSize);

    // Texture unit operations. Unit -1 means the active unit, left active.
    void bind(int unit) const;
    // Binds the default 2D texture on the unit of the last bind.
    void unbind() const;
    void enable(int unit) const;
    void disable(int unit) const;
    // Sampling state of the texture (OpenGL enumerants); the bindings stay as they were.
    void setWrap(GLenum s, GLenum t);
    void setFilter(GLenum minification, GLenum magnification);
    // Texture environment mode (GL_REPLACE, GL_MODULATE...) of the active unit.
    void setEnvironment(GLenum mode);

    static bool IsValidFormat(tePixelFormat format);
    // Storage format of a GPU format; ParameterException for an invalid one.
    static OGL::Texture::InternalFormat InternalFormat(tePixelFormat format);

private:
    void acquireTexture();
    void giveBackTexture();
    void copyTexelsFrom(const ImageGPU& other);

    tePixelFormat format_;
    OGL::Texture2D* pTexture_ = nullptr;
    mutable int boundUnit_ = -1;
};

} // namespace QEL
