#include <cstddef>

#include "lumetra/filters/CPU2GPU.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/EntryPoints.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/GL.h"
#include "utilities/lumetra_utils/sinks/DisplayTexture.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayCPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayGPU.h"

namespace QEL {

namespace {

// The OpenGL state a render changes, taken when it starts and put back when
// it ends (also when the upload throws): the view draws other things with
// the same context and must not inherit a bound or enabled texture, flat
// shading or our blend function.
class SavedDrawState {
public:
    explicit SavedDrawState(GLenum unit)
        : unit_(unit) {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
        glActiveTexture(unit_);
        texture2D_ = glIsEnabled(GL_TEXTURE_2D);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding2D_);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode_);
        glGetFloatv(GL_CURRENT_TEXTURE_COORDS, texCoord_);
        glGetIntegerv(GL_SHADE_MODEL, &shadeModel_);
        blend_ = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRGB_);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRGB_);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha_);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength_);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpackSkipPixels_);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &unpackSkipRows_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    }
    ~SavedDrawState() {
        glActiveTexture(unit_);
        glBindTexture(GL_TEXTURE_2D, GLuint(binding2D_));
        if (texture2D_)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode_);
        glMultiTexCoord4fv(unit_, texCoord_);
        glShadeModel(GLenum(shadeModel_));
        if (blend_)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        glBlendFuncSeparate(GLenum(blendSrcRGB_), GLenum(blendDstRGB_), GLenum(blendSrcAlpha_),
                            GLenum(blendDstAlpha_));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpackSkipPixels_);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, unpackSkipRows_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer_));
        glActiveTexture(GLenum(activeUnit_));
    }
    SavedDrawState(const SavedDrawState&) = delete;
    SavedDrawState& operator=(const SavedDrawState&) = delete;

private:
    GLenum unit_;
    GLint activeUnit_ = GL_TEXTURE0;
    GLboolean texture2D_ = GL_FALSE;
    GLint binding2D_ = 0;
    GLint envMode_ = GL_MODULATE;
    GLfloat texCoord_[4] = {0, 0, 0, 1};
    GLint shadeModel_ = GL_SMOOTH;
    GLboolean blend_ = GL_FALSE;
    GLint blendSrcRGB_ = GL_ONE, blendDstRGB_ = GL_ZERO, blendSrcAlpha_ = GL_ONE, blendDstAlpha_ = GL_ZERO;
    GLint unpackAlignment_ = 4, unpackRowLength_ = 0, unpackSkipPixels_ = 0, unpackSkipRows_ = 0;
    GLint unpackBuffer_ = 0;
};

// Blending on for the draw only, in BLEND_ALPHA mode.
void beginBlend(ImageDisplayBase::teBlendMode mode) {
    if (mode != ImageDisplayBase::BLEND_ALPHA) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void endBlend(ImageDisplayBase::teBlendMode mode) {
    if (mode == ImageDisplayBase::BLEND_ALPHA) glDisable(GL_BLEND);
}

} // namespace

unsigned int nextPowerOfTwo(unsigned int n) {
    unsigned int p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p < n ? n : p;
}

ImageDisplayBase::ImageDisplayBase(const char* name)
    : ImageFilter(name), environment_(GL_REPLACE), minFilter_(GL_LINEAR), magFilter_(GL_LINEAR),
      wrapMode_(GL_CLAMP_TO_BORDER) {}

ImageDisplayBase::~ImageDisplayBase() = default;

BoundingRegion ImageDisplayBase::boundingRegion(const ImageBase* image) const {
    if (!image) return BoundingRegion(0.0f, 0.0f, 0.0f, 0.0f);
    const float x0 = float(image->offsetX()), y0 = float(image->offsetY());
    return BoundingRegion(x0, y0, x0 + float(image->width()), y0 + float(image->height()));
}

template <class TexCoord>
void ImageDisplayBase::drawQuad(const int2& offset, const size2& size, float s, float t, TexCoord texCoord) {
    const float x0 = float(offset.x), y0 = float(offset.y);
    const float x1 = x0 + float(size.x), y1 = y0 + float(size.y);
    const GLfloat vertices[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const GLfloat coords[4][2] = {{0.0f, 0.0f}, {s, 0.0f}, {s, t}, {0.0f, t}};
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        texCoord(coords[i]);
        glVertex2fv(vertices[i]);
    }
    glEnd();
}

// ---------------------------------------------------------------- CPU

ImageDisplayCPU::ImageDisplayCPU()
    : ImageDisplayBase("ImageDisplayCPU"), input_("InputImage", this) {
    addImageInput(&input_);
    setWrapMode(GL_CLAMP);
}

ImageDisplayCPU::~ImageDisplayCPU() = default;

void ImageDisplayCPU::internalProcess() {
    Dravel::ConstDataPointer<ImageCPU> next = input_.dataPointer();
    {
        std::lock_guard<std::mutex> lock(imageLock_);
        o_Image.swap(next);
        ++frame_;
    }
    input_.clearData();
    // the previous image goes here, outside the lock
}

Dravel::ConstDataPointer<ImageCPU> ImageDisplayCPU::held(std::uint64_t* frame) const {
    std::lock_guard<std::mutex> lock(imageLock_);
    if (frame) *frame = frame_;
    return o_Image;
}

BoundingRegion ImageDisplayCPU::boundingRegion() const {
    return ImageDisplayBase::boundingRegion(held().get());
}

int2 ImageDisplayCPU::offset() const {
    const Dravel::ConstDataPointer<ImageCPU> image = held();
    if (!image.get()) QEL_THROW_INTERNAL("o_Image.hasData()");
    return image->offset();
}

size2 ImageDisplayCPU::size() const {
    const Dravel::ConstDataPointer<ImageCPU> image = held();
    if (!image.get()) QEL_THROW_INTERNAL("o_Image.hasData()");
    return image->size();
}

void ImageDisplayCPU::render() {
    DisplayTexture once;
    render(once);
}

void ImageDisplayCPU::render(DisplayTexture& kept) {
    std::uint64_t frame = 0;
    const Dravel::ConstDataPointer<ImageCPU> drawn = held(&frame);
    if (!drawn.get()) return;
    const ImageCPU& image = *drawn;
    if (image.width() == 0 || image.height() == 0) return;
    const OGL::NativeContext context = OGL::NativeContext::current();
    // A texture of another context cannot be drawn here: draw as one that keeps none.
    if (kept.id_ != 0 && !kept.context_.sameContext(context)) {
        render();
        return;
    }

    const OGL::ExtensionManager* extensions = OGL::ExtensionManager::Instance();
    const bool anySize = extensions && extensions->supportsNonPowerOfTwoTextures();
    const unsigned int textureWidth = anySize ? image.width() : nextPowerOfTwo(image.width());
    const unsigned int textureHeight = anySize ? image.height() : nextPowerOfTwo(image.height());
    const float s = float(image.width()) / float(textureWidth);
    const float t = float(image.height()) / float(textureHeight);

    ImageGPU::tePixelFormat gpuFormat = ImageGPU::PIXEL_FORMAT_UNDEFINED;
    unsigned int format = GL_LUMINANCE, type = GL_UNSIGNED_BYTE;
    MapImageCPUToGPU(image.pixelFormat(), gpuFormat, format, type);

    SavedDrawState saved(GL_TEXTURE0 + 0);
    const bool holdsFrame = kept.id_ != 0 && kept.node_.lock() == identity_ && kept.frame_ == frame;
    if (holdsFrame) {
        glBindTexture(GL_TEXTURE_2D, kept.id_);
    } else {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Padded rows are uploaded as they are stored.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.rowLength()));
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        const bool sameStorage = kept.id_ != 0 && kept.width_ == textureWidth && kept.height_ == textureHeight &&
                                 kept.format_ == format && kept.type_ == type;
        if (sameStorage) {
            // written in place: no allocation, no first touch of fresh memory
            glBindTexture(GL_TEXTURE_2D, kept.id_);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(image.width()), GLsizei(image.height()), format, type,
                            image.pixels());
        } else {
            // Another size or layout is a new texture, made after the old one
            // went, so that the driver can reuse the old storage's memory.
            GLuint id = kept.id_;
            if (id != 0) glDeleteTextures(1, &id);
            glGenTextures(1, &id);
            kept.id_ = id;
            kept.context_ = context;
            kept.width_ = textureWidth;
            kept.height_ = textureHeight;
            kept.format_ = format;
            kept.type_ = type;
            glBindTexture(GL_TEXTURE_2D, id);
            if (anySize) {
                glTexImage2D(GL_TEXTURE_2D, 0, 4, GLsizei(textureWidth), GLsizei(textureHeight), 0, format, type,
                             image.pixels());
            } else {
                glTexImage2D(GL_TEXTURE_2D, 0, 4, GLsizei(textureWidth), GLsizei(textureHeight), 0, format, type,
                             nullptr);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(image.width()), GLsizei(image.height()), format,
                                type, image.pixels());
            }
        }
        kept.node_ = identity_;
        kept.frame_ = frame;
        ++kept.uploads_;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(getWrapMode()));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(getWrapMode()));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(getMagFilter()));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(getMinFilter()));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLint(getEnvironment()));
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);

    beginBlend(blendMode());
    drawQuad(image.offset(), image.size(), s, t, [](const GLfloat* c) { glTexCoord2f(c[0], c[1]); });
    endBlend(blendMode());
}

// ---------------------------------------------------------------- GPU

ImageDisplayGPU::ImageDisplayGPU()
    : ImageDisplayBase("ImageDisplayGPU"), input_("InputImage", this) {
    addImageInput(&input_);
}

ImageDisplayGPU::~ImageDisplayGPU() = default;

void ImageDisplayGPU::internalProcess() {
    o_Image = input_.dataPointer();
    input_.clearData();
}

BoundingRegion ImageDisplayGPU::boundingRegion() const {
    return ImageDisplayBase::boundingRegion(o_Image.get());
}

int2 ImageDisplayGPU::offset() const {
    if (!o_Image.get()) QEL_THROW_INTERNAL("o_Image.hasData()");
    return o_Image->offset();
}

size2 ImageDisplayGPU::size() const {
    if (!o_Image.get()) QEL_THROW_INTERNAL("o_Image.hasData()");
    return o_Image->size();
}

ImageGPU::tePixelFormat ImageDisplayGPU::pixelFormat() const {
    if (!o_Image.get()) QEL_THROW_INTERNAL("o_Image.hasData()");
    return o_Image->pixelFormat();
}

void ImageDisplayGPU::render() {
    if (!o_Image.get()) return;
    ImageGPU& image = *o_Image;
    if (!image.texture() || image.allocatedWidth() == 0 || image.allocatedHeight() == 0) return;
    const float s = float(image.width()) / float(image.allocatedWidth());
    const float t = float(image.height()) / float(image.allocatedHeight());

    // The texture goes on the same unit its coordinates are given for.
    const GLenum unit = GL_TEXTURE0 + getTextureUnit();
    SavedDrawState saved(unit);
    glActiveTexture(unit);
    image.bind(-1);
    image.enable(-1);
    image.setEnvironment(getEnvironment());
    image.setFilter(getMinFilter(), getMagFilter());
    image.setWrap(getWrapMode(), getWrapMode());

    beginBlend(blendMode());
    drawQuad(image.offset(), image.size(), s, t, [unit](const GLfloat* c) { _cgmMultiTexCoord2fv(unit, c); });
    endBlend(blendMode());
    image.disable(-1);
}

} // namespace QEL
