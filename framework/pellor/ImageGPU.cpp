/*
 * Manages the life of one OpenGL texture per image and moves pixels into it. The constructors
 * either take a texture through acquireTexture or adopt one from the caller; giveBackTexture and
 * release are the two ways it leaves, and both clear pTexture_ so that it is handed on once.
 * Uploads clip the client rectangle to the image and describe the remaining part with unpack
 * parameters. OpenGL enumerants from callers are translated to the wrapper's enums before the
 * texture is touched, so an unknown one throws with nothing changed. A null pTexture_ is a normal
 * state that the methods check for.
 */
#include "pellor/ImageGPU.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/PixelUnpackParameters.h"
#include "qel_ogl/TextureUnit.h"

namespace QEL {

namespace {

// Searches by converting each wrapper value to its GL enumerant and comparing. The loop relies on
// the wrapper's values being consecutive between the two named ends; a format added outside them
// would not be found. The next three functions work the same way.
OGL::Texture::Format wrapperFormat(GLenum format) {
    for (int f = OGL::Texture::FORMAT_COLOR_INDEX; f <= OGL::Texture::FORMAT_DEPTH_COMPONENT; ++f)
        if (OGL::Texture::Format2GL(OGL::Texture::Format(f)) == format) return OGL::Texture::Format(f);
    QEL_THROW_PARAMETER("copyImageData: unknown pixel data format.");
}

OGL::Texture::Type wrapperType(GLenum type) {
    for (int t = OGL::Texture::TYPE_UNSIGNED_BYTE; t <= OGL::Texture::TYPE_HALF_FLOAT; ++t)
        if (OGL::Texture::Type2GL(OGL::Texture::Type(t)) == type) return OGL::Texture::Type(t);
    QEL_THROW_PARAMETER("copyImageData: unknown pixel data type.");
}

OGL::Texture::Wrap wrapperWrap(GLenum mode) {
    for (int w = OGL::Texture::WRAP_REPEAT; w <= OGL::Texture::WRAP_MIRRORED_REPEAT; ++w)
        if (OGL::Texture::Wrap2GL(OGL::Texture::Wrap(w)) == mode) return OGL::Texture::Wrap(w);
    QEL_THROW_PARAMETER("ImageGPU::setWrap: unknown wrap mode.");
}

OGL::Texture::Filter wrapperFilter(GLenum mode) {
    for (int f = OGL::Texture::FILTER_NEAREST; f <= OGL::Texture::FILTER_LINEAR_MIPMAP_LINEAR; ++f)
        if (OGL::Texture::Filter2GL(OGL::Texture::Filter(f)) == mode) return OGL::Texture::Filter(f);
    QEL_THROW_PARAMETER("ImageGPU::setFilter: unknown filter.");
}

// Client format and type that read and write a format's texels without loss.
void exactClientFormat(ImageGPU::tePixelFormat format, GLenum& clientFormat, GLenum& clientType) {
    // The arrays follow the numbering of tePixelFormat: three storage types for each channel
    // layout. PIXEL_FORMAT_RGB16F is 4, so 4 / 3 = 1 picks GL_RGB and 4 % 3 = 1 picks
    // GL_HALF_FLOAT. Renumbering the enum breaks this, and PIXEL_FORMAT_UNDEFINED (12) would index
    // past the first array, so the format must be valid.
    static const GLenum formats[] = {GL_RGBA, GL_RGB, GL_LUMINANCE, GL_LUMINANCE_ALPHA};
    static const GLenum types[] = {GL_UNSIGNED_BYTE, GL_HALF_FLOAT, GL_FLOAT};
    clientFormat = formats[format / 3];
    clientType = types[format % 3];
}

// epoxy reports the version as ten times the major plus the minor number, so 43 means OpenGL 4.3,
// where glCopyImageSubData became core.
bool canCopyImages() {
    return epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_copy_image");
}

} // namespace

// The range test relies on the valid formats being consecutive, with PIXEL_FORMAT_UNDEFINED after
// the last one.
bool ImageGPU::IsValidFormat(tePixelFormat format) {
    return format >= PIXEL_FORMAT_RGBA8 && format <= PIXEL_FORMAT_LUMINANCE_ALPHA32F;
}

// Also serves as the validity check of the constructors, which call it and ignore the result.
OGL::Texture::InternalFormat ImageGPU::InternalFormat(tePixelFormat format) {
    using T = OGL::Texture;
    switch (format) {
    case PIXEL_FORMAT_RGBA8:
        return T::IF_RGBA8;
    case PIXEL_FORMAT_RGBA16F:
        return T::IF_RGBA16F;
    case PIXEL_FORMAT_RGBA32F:
        return T::IF_RGBA32F;
    case PIXEL_FORMAT_RGB8:
        return T::IF_RGB8;
    case PIXEL_FORMAT_RGB16F:
        return T::IF_RGB16F;
    case PIXEL_FORMAT_RGB32F:
        return T::IF_RGB32F;
    case PIXEL_FORMAT_LUMINANCE8:
        return T::IF_LUMINANCE8;
    case PIXEL_FORMAT_LUMINANCE16F:
        return T::IF_LUMINANCE16F;
    case PIXEL_FORMAT_LUMINANCE32F:
        return T::IF_LUMINANCE32F;
    case PIXEL_FORMAT_LUMINANCE_ALPHA8:
        return T::IF_LUMINANCE8_ALPHA8;
    case PIXEL_FORMAT_LUMINANCE_ALPHA16F:
        return T::IF_LUMINANCE_ALPHA16F;
    case PIXEL_FORMAT_LUMINANCE_ALPHA32F:
        return T::IF_LUMINANCE_ALPHA32F;
    default:
        break;
    }
    QEL_THROW_PARAMETER("Invalid GPU pixel format.");
}

ImageGPU::ImageGPU(const int2& offset, const size2& size, tePixelFormat format, const float2& pixelSize)
    : ImageBase(size, offset, pixelSize), format_(format) {
    InternalFormat(format); // refuses invalid formats before anything is allocated
    acquireTexture();
}

// The base is initialised before the body can test for null, hence the 0 x 0 size in that case.
// pTexture_ is set last, so if the constructor throws, the caller still owns the texture.
ImageGPU::ImageGPU(OGL::Texture2D* texture, const int2& offset, tePixelFormat format, const float2& pixelSize)
    : ImageBase(texture ? size2(texture->width(), texture->height()) : size2(0u, 0u), offset, pixelSize),
      format_(format) {
    if (!texture) QEL_THROW_PARAMETER("ImageGPU: no texture to wrap.");
    InternalFormat(format);
    pTexture_ = texture;
}

ImageGPU::ImageGPU(const ImageGPU& other)
    : ImageBase(other), format_(other.format_) {
    acquireTexture();
    copyTexelsFrom(other);
}

// The copy is made first: if getting a texture or copying the texels throws, this image keeps its
// old content. Only then is the old texture given back and the new one taken over. release()
// empties the temporary, whose destructor would otherwise give back the texture now used here.
ImageGPU& ImageGPU::operator=(const ImageGPU& other) {
    if (this == &other) return *this;
    ImageGPU copy(other);
    giveBackTexture();
    ImageBase::operator=(copy);
    format_ = copy.format_;
    pTexture_ = copy.release();
    return *this;
}

ImageGPU::~ImageGPU() {
    giveBackTexture();
}

void ImageGPU::acquireTexture() {
    // An image without pixels keeps a null pTexture_, and the pool is not asked.
    if (width() == 0 || height() == 0) return;
    const OGL::Texture::InternalFormat internal = InternalFormat(format_);
    if (TexturePool* pool = TexturePool::Instance()) {
        pTexture_ = pool->getTexture2DFromPool(width(), height(), internal);
        if (!pTexture_) QEL_THROW_RESOURCE("No texture for the image: the card cannot allocate it.");
    } else {
        pTexture_ = new OGL::Texture2D(internal, width(), height());
    }
}

void ImageGPU::giveBackTexture() {
    OGL::Texture2D* texture = pTexture_;
    // Cleared before the texture is handed on, so a second call does nothing. This also makes the
    // destructor harmless after release().
    pTexture_ = nullptr;
    if (!texture) return;
    // The pool is looked up again here; the image does not remember where its texture came from,
    // so a wrapped texture that was not released goes the same way.
    if (TexturePool* pool = TexturePool::Instance())
        pool->returnTexture2DToPool(texture);
    else
        delete texture;
}

OGL::Texture2D* ImageGPU::release() {
    OGL::Texture2D* texture = pTexture_;
    pTexture_ = nullptr;
    return texture;
}

unsigned int ImageGPU::allocatedWidth() const {
    return pTexture_ ? pTexture_->width() : 0;
}
unsigned int ImageGPU::allocatedHeight() const {
    return pTexture_ ? pTexture_->height() : 0;
}

// Copies from texel (0, 0) the area common to both textures, whose sizes may differ, so neither is
// read or written outside its bounds. Does nothing when either image has no texture.
void ImageGPU::copyTexelsFrom(const ImageGPU& other) {
    if (!pTexture_ || !other.pTexture_) return;
    const GLsizei w = GLsizei(std::min(pTexture_->width(), other.pTexture_->width()));
    const GLsizei h = GLsizei(std::min(pTexture_->height(), other.pTexture_->height()));
    if (canCopyImages()) {
        glCopyImageSubData(other.pTexture_->objectID(), GL_TEXTURE_2D, 0, 0, 0, 0, pTexture_->objectID(),
                           GL_TEXTURE_2D, 0, 0, 0, 0, w, h, 1);
        return;
    }
    // Through client memory, in a client format that loses nothing.
    GLenum clientFormat, clientType;
    exactClientFormat(format_, clientFormat, clientType);
    const unsigned int bytes =
        OGL::Texture::bytesPerPixel(wrapperFormat(clientFormat), wrapperType(clientType));
    // glGetTexImage returns the whole level, so the buffer is sized for the full source texture
    // and not for w x h.
    std::vector<unsigned char> texels(std::size_t(other.pTexture_->width()) * other.pTexture_->height() * bytes);
    // The caller's 2D binding on the active unit is saved here and restored after the read.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, other.pTexture_->objectID());
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // With the default alignment of 4, a row of 5 RGB8 texels would take 16 bytes instead of 15,
    // and the read would run past the buffer. The push and pop around it keep the caller's pack
    // settings.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, clientFormat, clientType, texels.data());
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    OGL::PixelUnpackParameters unpack;
    // Rows in the buffer are as long as the source texture, even when only w texels of each are
    // uploaded.
    unpack.rowLength = int(other.pTexture_->width());
    pTexture_->subImage(0, 0, 0, unsigned(w), unsigned(h), wrapperFormat(clientFormat), wrapperType(clientType),
                        texels.data(), unpack);
}

// The pixel size, format and type are checked even when the data is empty; a null pointer is
// refused only when there are pixels to read. The pixel size must match exactly, as no resampling
// is done.
void ImageGPU::copyImageData(const void* pixels, const int2& offset, const size2& size, const float2& pixelSize,
                             GLenum format, GLenum type, unsigned int rowLength) {
    if (!(pixelSize == this->pixelSize()))
        QEL_THROW_PARAMETER("copyImageData: the data's pixel size differs from the image's.");
    const OGL::Texture::Format wFormat = wrapperFormat(format);
    const OGL::Texture::Type wType = wrapperType(type);
    if (size.x == 0 || size.y == 0) return;
    if (!pixels) QEL_THROW_PARAMETER("copyImageData: no pixel data.");
    const unsigned int rowPixels = rowLength == 0 ? size.x : rowLength;
    if (rowPixels < size.x) QEL_THROW_PARAMETER("copyImageData: row length shorter than the data's width.");
    if (rowPixels > unsigned(INT_MAX)) QEL_THROW_PARAMETER("copyImageData: row length too large.");

    // The part of the data inside the image, in 64-bit so no edge overflows.
    const std::int64_t x0 = std::max<std::int64_t>(offset.x, offsetX());
    const std::int64_t y0 = std::max<std::int64_t>(offset.y, offsetY());
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(offset.x) + size.x, std::int64_t(offsetX()) + width());
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(offset.y) + size.y, std::int64_t(offsetY()) + height());
    // Data wholly outside the image is not an error; nothing is uploaded.
    if (x1 <= x0 || y1 <= y0 || !pTexture_) return;

    OGL::PixelUnpackParameters unpack;
    unpack.rowLength = int(rowPixels);
    // The skips step over the data left of and above the image. For a 100 x 100 image at (0, 0)
    // and 50 x 20 data at (-10, 5), x runs from 0 to 40 and y from 5 to 25: 10 pixels of each row
    // are skipped, no rows, and 40 x 20 texels go to (0, 5).
    unpack.skipPixels = int(x0 - offset.x);
    unpack.skipRows = int(y0 - offset.y);
    pTexture_->subImage(0, int(x0 - offsetX()), int(y0 - offsetY()), unsigned(x1 - x0), unsigned(y1 - y0), wFormat,
                        wType, pixels, unpack);
}

void ImageGPU::copyImageData(const int2& offset, const size2& size, GLenum format, GLenum type, const void* pixels,
                             const float2& pixelSize) {
    copyImageData(pixels, offset, size, pixelSize, format, type, 0);
}

// The unit is remembered for unbind(). An image without a texture binds texture 0 in the negative
// case.
void ImageGPU::bind(int unit) const {
    boundUnit_ = unit;
    if (unit < 0)
        glBindTexture(GL_TEXTURE_2D, pTexture_ ? pTexture_->objectID() : 0);
    else
        OGL::TextureUnit::Unit(unsigned(unit)).bind(pTexture_);
}

// After a bind to a negative unit, or none at all, this acts on the unit active now, so the active
// unit must not change between the two calls.
void ImageGPU::unbind() const {
    if (boundUnit_ < 0)
        glBindTexture(GL_TEXTURE_2D, 0);
    else
        OGL::TextureUnit::Unit(unsigned(boundUnit_)).bind2DDefault();
}

void ImageGPU::enable(int unit) const {
    if (unit < 0)
        glEnable(GL_TEXTURE_2D);
    else
        OGL::TextureUnit::Unit(unsigned(unit)).enable2D();
}

void ImageGPU::disable(int unit) const {
    if (unit < 0)
        glDisable(GL_TEXTURE_2D);
    else
        OGL::TextureUnit::Unit(unsigned(unit)).disable2D();
}

void ImageGPU::setWrap(GLenum s, GLenum t) {
    // Both modes are translated before either is applied, so a bad t does not leave s changed.
    // They are checked even without a texture.
    const OGL::Texture::Wrap ws = wrapperWrap(s), wt = wrapperWrap(t);
    if (pTexture_) pTexture_->setWrap(ws, wt);
}

void ImageGPU::setFilter(GLenum minification, GLenum magnification) {
    const OGL::Texture::Filter fMin = wrapperFilter(minification), fMag = wrapperFilter(magnification);
    if (pTexture_) pTexture_->setFilter(fMin, fMag);
}

void ImageGPU::setEnvironment(GLenum mode) {
    OGL::Texture::setEnv_DEPRECATED_1_0(mode);
}

} // namespace QEL
