/*
 * Draws the image a display node received as textured quads in the current OpenGL context. On the
 * CPU side, processing swaps in the new image and advances a frame number under one lock; render
 * takes both together, uploads tiles only when the kept DisplayTexture lacks that frame, then
 * draws them. The GPU side uploads nothing and draws the texture the node already received. Both
 * renders put their state changes behind SavedDrawState, so the caller's state returns however
 * they end.
 */
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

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
        // The active unit is read before it is switched; the texture enable, binding, environment
        // and coordinates queried below are those of whichever unit is active.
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
        // The saved unit is selected first because binding, enable and environment go to the
        // active unit; the caller's own active unit comes back last.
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
        // glBlendFunc sets colour and alpha factors alike, while the caller may have had different
        // ones, so all four are put back.
        glBlendFuncSeparate(GLenum(blendSrcRGB_), GLenum(blendDstRGB_), GLenum(blendSrcAlpha_),
                            GLenum(blendDstAlpha_));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpackSkipPixels_);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, unpackSkipRows_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer_));
        glActiveTexture(GLenum(activeUnit_));
    }
    // A copy would restore the state twice, the second time over whatever had been set in between.
    SavedDrawState(const SavedDrawState&) = delete;
    SavedDrawState& operator=(const SavedDrawState&) = delete;

private:
    GLenum unit_;
    // The initial values are OpenGL's own defaults, so a query that writes nothing still leaves
    // something valid to restore.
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
    // Any other mode leaves blending as the caller had it, on or off.
    if (mode != ImageDisplayBase::BLEND_ALPHA) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void endBlend(ImageDisplayBase::teBlendMode mode) {
    if (mode == ImageDisplayBase::BLEND_ALPHA) glDisable(GL_BLEND);
}

} // namespace

// Smallest power of two not below n: 640 gives 1024, 512 stays 512, 0 gives 1. The shift stops at
// 0x80000000, since one more would wrap p to 0 and never end; a larger n is returned unchanged.
unsigned int nextPowerOfTwo(unsigned int n) {
    unsigned int p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p < n ? n : p;
}

ImageDisplayBase::ImageDisplayBase(const char* name)
    : ImageFilter(name), environment_(GL_REPLACE), minFilter_(GL_LINEAR), magFilter_(GL_LINEAR),
      wrapMode_(GL_CLAMP_TO_BORDER) {}

ImageDisplayBase::~ImageDisplayBase() = default;

// An image of 640 x 480 at offset (10, 20) covers (10, 20) to (650, 500); no image gives a
// zero-sized region at the origin.
BoundingRegion ImageDisplayBase::boundingRegion(const ImageBase* image) const {
    if (!image) return BoundingRegion(0.0f, 0.0f, 0.0f, 0.0f);
    const float x0 = float(image->offsetX()), y0 = float(image->offsetY());
    return BoundingRegion(x0, y0, x0 + float(image->width()), y0 + float(image->height()));
}

// Draws the image rectangle with texture coordinates from (0, 0) to (s, t), the part of the
// texture the image fills. The callback decides which texture unit receives them.
template <class TexCoord>
void ImageDisplayBase::drawQuad(const int2& offset, const size2& size, float s, float t, TexCoord texCoord) {
    const float x0 = float(offset.x), y0 = float(offset.y);
    const float x1 = x0 + float(size.x), y1 = y0 + float(size.y);
    const GLfloat vertices[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const GLfloat coords[4][2] = {{0.0f, 0.0f}, {s, 0.0f}, {s, t}, {0.0f, t}};
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        // Coordinates come before the vertex, which takes those current when it is issued.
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
        // Image and number change under the same lock, so held() never pairs a new image with an
        // old number.
        o_Image.swap(next);
        ++frame_;
    }
    input_.clearData();
    // the previous image goes here, outside the lock
}

// Hands out a copy of the pointer, so a caller goes on with one image while internalProcess swaps
// in the next.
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
    // Unlike boundingRegion, offset and size have no answer without an image and throw.
    if (!image.get()) QEL_THROW_INTERNAL("o_Image.hasData()");
    return image->offset();
}

size2 ImageDisplayCPU::size() const {
    const Dravel::ConstDataPointer<ImageCPU> image = held();
    if (!image.get()) QEL_THROW_INTERNAL("o_Image.hasData()");
    return image->size();
}

void ImageDisplayCPU::render() {
    // Keeps nothing between calls: the textures are uploaded, drawn and then deleted when this
    // temporary goes out of scope.
    DisplayTexture once;
    render(once);
}

namespace {

// One tile along an axis: the pixels it draws [own0, own1) and the pixels its
// texture holds [tex0, tex1), one more on each side that has a neighbour, so
// that linear filtering across a seam reads the same texels as one texture.
struct TileSpan {
    unsigned own0, own1, tex0, tex1;
};

// Cuts n pixels into spans whose textures fit the limit. For n = 10 and limit = 6 the step is 4:
// the tiles draw [0,4), [4,8), [8,10) and hold [0,5), [3,9), [7,10).
std::vector<TileSpan> tileSpans(unsigned n, unsigned limit) {
    if (n <= limit) return {{0, n, 0, n}};
    std::vector<TileSpan> spans;
    // Two pixels are left for the neighbours' texels. The limit must exceed 2, or the loop would
    // not advance; textureLimit gives at least 64.
    const unsigned step = limit - 2;
    // The last step is cut to what remains, so own0 lands exactly on n and cannot overflow.
    for (unsigned own0 = 0; own0 < n; own0 += std::min(step, n - own0)) {
        const unsigned own1 = own0 + std::min(step, n - own0);
        spans.push_back({own0, own1, own0 == 0 ? 0 : own0 - 1, std::min(n, own1 + 1)});
    }
    return spans;
}

// The largest texture side the current context takes (a power of two where
// textures must have such sides).
unsigned textureLimit(bool anySize) {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    unsigned side = limit >= 64 ? unsigned(limit) : 64; // the least OpenGL allows
    // Rounds down to a power of two: 100 gives nextPowerOfTwo(51) = 64, and 16384 stays 16384. A
    // tile side rounded up later therefore still fits the limit.
    if (!anySize) side = nextPowerOfTwo(side / 2 + 1);
    return side;
}

const char* glErrorName(GLenum error) {
    switch (error) {
    case GL_OUT_OF_MEMORY:
        return "out of memory";
    case GL_INVALID_VALUE:
        return "invalid value";
    case GL_INVALID_ENUM:
        return "invalid enum";
    case GL_INVALID_OPERATION:
        return "invalid operation";
    default:
        return "error";
    }
}

// Forgets errors of earlier calls, so that the next check reads the upload's.
void drainGLErrors() {
    // Bounded, because glGetError can keep returning errors, for instance when no context is
    // current.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Takes both texture corners, unlike drawQuad, because a tile's own pixels may start one texel
// inside its texture.
void drawTile(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y1);
    glEnd();
}

} // namespace

void ImageDisplayCPU::render(DisplayTexture& kept) {
    std::uint64_t frame = 0;
    // Image and number are taken once, so the upload, the record in `kept` and the drawing all
    // concern the same frame even if a new one arrives meanwhile.
    const Dravel::ConstDataPointer<ImageCPU> drawn = held(&frame);
    if (!drawn.get()) return;
    const ImageCPU& image = *drawn;
    // An empty image could lead to zero-sized textures and a division by zero in the coordinates.
    if (image.width() == 0 || image.height() == 0) return;
    const OGL::NativeContext context = OGL::NativeContext::current();
    // A texture of another context cannot be drawn here: draw as one that keeps none.
    if (!kept.tiles_.empty() && !kept.context_.sameContext(context)) {
        // The temporary used there starts without tiles, so this branch is not taken again.
        render();
        return;
    }

    const OGL::ExtensionManager* extensions = OGL::ExtensionManager::Instance();
    const bool anySize = extensions && extensions->supportsNonPowerOfTwoTextures();
    // A frame larger than the card's texture limit is drawn in tiles.
    const unsigned limit = textureLimit(anySize);
    const std::vector<TileSpan> columns = tileSpans(image.width(), limit);
    const std::vector<TileSpan> rows = tileSpans(image.height(), limit);
    const auto textureSide = [anySize](unsigned n) { return anySize ? n : nextPowerOfTwo(n); };

    ImageGPU::tePixelFormat gpuFormat = ImageGPU::PIXEL_FORMAT_UNDEFINED;
    unsigned int format = GL_LUMINANCE, type = GL_UNSIGNED_BYTE;
    MapImageCPUToGPU(image.pixelFormat(), gpuFormat, format, type);

    SavedDrawState saved(GL_TEXTURE0 + 0);
    // Each node counts its own frames, so two nodes may both be at frame 3: the identity must
    // match as well. The weak pointer of a node that is gone locks to null and matches no living
    // one.
    const bool holdsFrame = !kept.tiles_.empty() && kept.node_.lock() == identity_ && kept.frame_ == frame;
    if (!holdsFrame) {
        // With a buffer bound, OpenGL would take the pixel pointer as an offset into that buffer.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // Row length alone sets the distance between rows; an alignment of 4 would read 15-byte
        // rows as 16 bytes apart.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Padded rows are uploaded as they are stored; a tile from its corner.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.rowLength()));
        std::vector<DisplayTexture::Tile> wanted;
        // Row by row, the order in which the upload and drawing loops count through tiles_.
        for (const TileSpan& r : rows)
            for (const TileSpan& c : columns)
                wanted.push_back({0, textureSide(c.tex1 - c.tex0), textureSide(r.tex1 - r.tex0)});
        // Storage is reused when tile count, layout and every side agree. Where sides are powers
        // of two, frames 600 and 1000 pixels wide both fit a 1024 texture.
        bool sameStorage = kept.tiles_.size() == wanted.size() && kept.format_ == format && kept.type_ == type;
        // A differing count stops the loop before its first look, which keeps the index inside
        // kept.tiles_.
        for (std::size_t i = 0; sameStorage && i < wanted.size(); ++i)
            sameStorage = kept.tiles_[i].width == wanted[i].width && kept.tiles_[i].height == wanted[i].height;
        if (!sameStorage) {
            // Another size or layout is new textures, made after the old ones
            // went, so that the driver can reuse the old storage's memory.
            kept.release();
            for (DisplayTexture::Tile& t : wanted) {
                GLuint id = 0;
                glGenTextures(1, &id);
                t.id = id;
            }
            // Names and context are recorded before any upload, so that the release after a failed
            // one can delete the textures.
            kept.tiles_ = wanted;
            kept.context_ = context;
            kept.format_ = format;
            kept.type_ = type;
        }
        drainGLErrors();
        std::size_t i = 0;
        for (const TileSpan& r : rows)
            for (const TileSpan& c : columns) {
                const DisplayTexture::Tile& t = kept.tiles_[i++];
                const GLsizei w = GLsizei(c.tex1 - c.tex0), h = GLsizei(r.tex1 - r.tex0);
                // The pixel pointer stays at the image's start; the skips move the reading to the
                // tile's corner.
                glPixelStorei(GL_UNPACK_SKIP_PIXELS, GLint(c.tex0));
                glPixelStorei(GL_UNPACK_SKIP_ROWS, GLint(r.tex0));
                glBindTexture(GL_TEXTURE_2D, t.id);
                if (sameStorage) {
                    // written in place: no allocation, no first touch of fresh memory
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, type, image.pixels());
                } else if (GLsizei(t.width) == w && GLsizei(t.height) == h) {
                    // The internal format 4 is the old component count and means RGBA, whatever
                    // the layout of the source pixels.
                    glTexImage2D(GL_TEXTURE_2D, 0, 4, w, h, 0, format, type, image.pixels());
                } else {
                    // The texture is larger than the tile here: passing the pixels at once would
                    // read beyond the tile, so storage is made empty and its corner filled.
                    glTexImage2D(GL_TEXTURE_2D, 0, 4, GLsizei(t.width), GLsizei(t.height), 0, format, type, nullptr);
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, type, image.pixels());
                }
            }
        // A texture the driver refused would draw as white: the view is told why instead.
        const GLenum error = glGetError();
        // OpenGL keeps an error until it is read, so one check after the loop covers all tiles.
        if (error != GL_NO_ERROR) {
            // With no tiles left, the next draw starts with a fresh upload instead of taking the
            // frame as held.
            kept.release();
            char message[160];
            std::snprintf(message, sizeof message,
                          "The view cannot show the image of %u x %u pixels: OpenGL error 0x%04x (%s) in its upload.",
                          image.width(), image.height(), unsigned(error), glErrorName(error));
            QEL_THROW_RESOURCE(message);
        }
        // Recorded only once every tile is in place; uploads_ counts frames, not tiles.
        kept.node_ = identity_;
        kept.frame_ = frame;
        ++kept.uploads_;
    }
    // Set on every render, uploaded or not, because SavedDrawState undid it at the end of the last
    // one.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLint(getEnvironment()));
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);

    beginBlend(blendMode());
    const float x = float(image.offsetX()), y = float(image.offsetY());
    std::size_t i = 0;
    for (const TileSpan& r : rows)
        for (const TileSpan& c : columns) {
            const DisplayTexture::Tile& t = kept.tiles_[i++];
            glBindTexture(GL_TEXTURE_2D, t.id);
            // Wrap and filters belong to the texture object; setting them at each draw lets a
            // changed setting take effect without a new upload.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(getWrapMode()));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(getWrapMode()));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(getMagFilter()));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(getMinFilter()));
            const float w = float(t.width), h = float(t.height);
            // Only the tile's own pixels are drawn. A tile drawing [4,8) from a 6-wide texture
            // that holds [3,9) gets s from 1/6 to 5/6. The division is by the texture's side,
            // which may exceed the pixels held.
            drawTile(x + float(c.own0), y + float(r.own0), x + float(c.own1), y + float(r.own1),
                     float(c.own0 - c.tex0) / w, float(r.own0 - r.tex0) / h, float(c.own1 - c.tex0) / w,
                     float(r.own1 - r.tex0) / h);
        }
    endBlend(blendMode());
}

// ---------------------------------------------------------------- GPU

ImageDisplayGPU::ImageDisplayGPU()
    : ImageDisplayBase("ImageDisplayGPU"), input_("InputImage", this) {
    addImageInput(&input_);
}

ImageDisplayGPU::~ImageDisplayGPU() = default;

void ImageDisplayGPU::internalProcess() {
    // Replaced without a lock, unlike the CPU node's image, so this must not run at the same time
    // as render.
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
    // The allocated sides are divisors just below, so neither may be zero.
    if (!image.texture() || image.allocatedWidth() == 0 || image.allocatedHeight() == 0) return;
    // The texture may be larger than the image: 640 pixels in 1024 allocated give s = 0.625, which
    // keeps the unused part out of the quad.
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
    // The unit is named with each coordinate because plain glTexCoord sets only unit 0.
    drawQuad(image.offset(), image.size(), s, t, [unit](const GLfloat* c) { _cgmMultiTexCoord2fv(unit, c); });
    endBlend(blendMode());
    image.disable(-1);
}

} // namespace QEL
