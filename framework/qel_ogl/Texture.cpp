/*
 * Turns the wrapper's enumerations into OpenGL values and creates, configures, fills and deletes
 * texture objects. The base constructor checks the size, allocates level 0 under a fresh name and
 * remembers the current share group, which the destructor needs to decide when that name may be
 * deleted. The four texture kinds add no GL calls for uploads: they fill unused dimensions with 0
 * or 1 and hand the region to one shared upload routine, which checks it completely before
 * touching GL state. Setters and uploads bind the texture for a scope only, so a context of the
 * texture's share group must be current on the calling thread.
 */
#include "qel_ogl/Texture.h"

#include "qel_ogl/Buffer.h"
#include "qel_ogl/ContextImpl.h"
#include "qel_ogl/Errors.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/GLState.h"
#include "qel_ogl/ShareGroup.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace QEL::OGL {
namespace {

// Indexed by Texture::Format, so the order must follow that enumeration. kFormatComponents runs
// parallel to it: a format added here needs its component count at the same index there.
const GLenum kFormats[] = {GL_COLOR_INDEX, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_RGB, GL_BGR,
                           GL_RGBA, GL_BGRA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_DEPTH_COMPONENT};
const unsigned int kFormatComponents[] = {1, 1, 1, 1, 1, 3, 3, 4, 4, 1, 2, 1};

// Indexed by Texture::Type and parallel to kTypeSizes, which must grow with it entry by entry.
const GLenum kTypes[] = {GL_UNSIGNED_BYTE, GL_BYTE, GL_BITMAP, GL_UNSIGNED_SHORT, GL_SHORT, GL_UNSIGNED_INT, GL_INT,
                         GL_FLOAT, GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_BYTE_2_3_3_REV, GL_UNSIGNED_SHORT_5_6_5,
                         GL_UNSIGNED_SHORT_5_6_5_REV, GL_UNSIGNED_SHORT_4_4_4_4, GL_UNSIGNED_SHORT_4_4_4_4_REV,
                         GL_UNSIGNED_SHORT_5_5_5_1, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_UNSIGNED_INT_8_8_8_8,
                         GL_UNSIGNED_INT_8_8_8_8_REV, GL_UNSIGNED_INT_10_10_10_2, GL_UNSIGNED_INT_2_10_10_10_REV,
                         GL_HALF_FLOAT};
// Bytes per component for plain types; bytes per pixel for packed types (negative).
const int kTypeSizes[] = {1, 1, 0, 2, 2, 4, 4, 4, -1, -1, -2, -2, -2, -2, -2, -2, -4, -4, -4, -4, 2};

// Indexed by Texture::InternalFormat. The depth formats have to stay last, at 50 to 53, because
// isDepth() tells them from colour formats by comparing the enumeration value.
const GLenum kInternalFormats[] = {
    GL_ALPHA,
    GL_ALPHA4,
    GL_ALPHA8,
    GL_ALPHA12,
    GL_ALPHA16,
    GL_LUMINANCE,
    GL_LUMINANCE4,
    GL_LUMINANCE8,
    GL_LUMINANCE12,
    GL_LUMINANCE16,
    GL_LUMINANCE_ALPHA,
    GL_LUMINANCE4_ALPHA4,
    GL_LUMINANCE6_ALPHA2,
    GL_LUMINANCE8_ALPHA8,
    GL_LUMINANCE12_ALPHA4,
    GL_LUMINANCE12_ALPHA12,
    GL_LUMINANCE16_ALPHA16,
    GL_INTENSITY,
    GL_INTENSITY4,
    GL_INTENSITY8,
    GL_INTENSITY12,
    GL_INTENSITY16,
    GL_R3_G3_B2,
    GL_RGB,
    GL_RGB4,
    GL_RGB5,
    GL_RGB8,
    GL_RGB10,
    GL_RGB12,
    GL_RGB16,
    GL_RGBA,
    GL_RGBA2,
    GL_RGBA4,
    GL_RGB5_A1,
    GL_RGBA8,
    GL_RGB10_A2,
    GL_RGBA12,
    GL_RGBA16,
    GL_RGBA32F,
    GL_RGB32F,
    GL_ALPHA32F_ARB,
    GL_INTENSITY32F_ARB,
    GL_LUMINANCE32F_ARB,
    GL_LUMINANCE_ALPHA32F_ARB,
    GL_RGBA16F,
    GL_RGB16F,
    GL_ALPHA16F_ARB,
    GL_INTENSITY16F_ARB,
    GL_LUMINANCE16F_ARB,
    GL_LUMINANCE_ALPHA16F_ARB,
    GL_DEPTH_COMPONENT,
    GL_DEPTH_COMPONENT16,
    GL_DEPTH_COMPONENT24,
    GL_DEPTH_COMPONENT32,
};

// Indexed by Texture::Filter. The two filters without mipmaps come first, which lets setFilter()
// recognise a mipmap filter as anything above FILTER_LINEAR.
const GLenum kFilters[] = {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                           GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR};
const GLenum kWraps[] = {GL_REPEAT, GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_MIRRORED_REPEAT};

// Works on any of the tables above, since std::size takes the length from the array type. An
// enumeration can hold a value cast from an arbitrary integer, so both ends are checked before
// indexing. With the 5 entries of kWraps, 4 gives GL_MIRRORED_REPEAT while 5 and -1 throw.
template <typename Table>
GLenum lookup(const Table& table, int value, const char* what) {
    if (value < 0 || value >= static_cast<int>(std::size(table))) {
        char message[96];
        std::snprintf(message, sizeof message, "Invalid %s code %d.", what, value);
        QEL_OGL_THROW_PARAMETER(message);
    }
    return table[value];
}

// glGetIntegerv wants a different enumerant for the binding than glBindTexture takes for the
// target. A new target needs a case here, or ScopedBind would save and restore the 2D binding in
// its place.
GLenum bindingQuery(GLenum target) {
    switch (target) {
    case GL_TEXTURE_1D:
        return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_3D:
        return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_RECTANGLE:
        return GL_TEXTURE_BINDING_RECTANGLE;
    default:
        return GL_TEXTURE_BINDING_2D;
    }
}

// 1D and 2D textures share one limit, so both take the default branch.
GLenum sizeLimitQuery(GLenum target) {
    switch (target) {
    case GL_TEXTURE_3D:
        return GL_MAX_3D_TEXTURE_SIZE;
    case GL_TEXTURE_RECTANGLE:
        return GL_MAX_RECTANGLE_TEXTURE_SIZE;
    default:
        return GL_MAX_TEXTURE_SIZE;
    }
}

// Binds a texture on the active unit for the length of a scope, then puts back
// whatever was bound there.
class ScopedBind {
public:
    // The active texture unit and the context must stay the same until the scope ends, because the
    // destructor restores the binding on whatever is active then.
    ScopedBind(GLenum target, GLuint id)
        : target_(target) {
        GLint previous = 0;
        glGetIntegerv(bindingQuery(target), &previous);
        previous_ = static_cast<GLuint>(previous);
        // Skips the bind when the texture is already in place; the destructor then merely binds
        // the same name again.
        if (previous_ != id)
            glBindTexture(target, id);
    }
    ~ScopedBind() { glBindTexture(target_, previous_); }

private:
    GLenum target_;
    GLuint previous_ = 0;
};

// Rests on the depth formats being the tail of the enumeration: a colour format added after them
// would be allocated with depth client data.
bool isDepth(Texture::InternalFormat f) {
    return f >= Texture::IF_DEPTH_COMPONENT;
}

// Each level halves the one before, rounding down but not below 1: a width of 5 gives 2 at level 1
// and 1 at levels 2 and 3. The shift needs a level from 0 to 31, so upload() checks the level
// before calling this.
unsigned int levelSize(unsigned int size, int level) {
    return std::max(1u, size >> level);
}

// Counts the levels of a full chain down to a single texel, led by the largest dimension. For 300
// x 20 x 1 the sizes run 300, 150, 75, 37, 18, 9, 4, 2, 1, which makes 9 levels.
int levelCount(unsigned int w, unsigned int h, unsigned int d) {
    unsigned int largest = std::max({w, h, d});
    int levels = 1;
    while (largest > 1) {
        largest >>= 1;
        ++levels;
    }
    return levels;
}

} // namespace

// This and the four conversions below need no current context: they only read the tables.
GLenum Texture::Format2GL(Format format) {
    return lookup(kFormats, format, "texture format");
}
GLenum Texture::Type2GL(Type type) {
    return lookup(kTypes, type, "pixel type");
}
GLenum Texture::InternalFormat2GL(InternalFormat format) {
    return lookup(kInternalFormats, format, "internal format");
}
GLenum Texture::Filter2GL(Filter filter) {
    return lookup(kFilters, filter, "texture filter");
}
GLenum Texture::Wrap2GL(Wrap wrap) {
    return lookup(kWraps, wrap, "texture wrap");
}

// Packed types hold a whole pixel in one value, so the format does not count:
// GL_UNSIGNED_SHORT_5_6_5 is 2 bytes. For plain types the size is multiplied by the components:
// RGB with unsigned shorts gives 3 * 2 = 6. A bitmap type gives 0, which upload() takes as a
// refusal.
unsigned int Texture::bytesPerPixel(Format format, Type type) {
    // Called for the range checks alone; the results are dropped. The two size tables are indexed
    // without a check afterwards.
    lookup(kFormats, format, "texture format");
    lookup(kTypes, type, "pixel type");
    const int size = kTypeSizes[type];
    if (size < 0)
        return static_cast<unsigned int>(-size);
    return kFormatComponents[format] * static_cast<unsigned int>(size);
}

// Changes state of the active texture unit, not of a texture object, so it applies to whatever
// texture is used on that unit.
void Texture::setEnv_DEPRECATED_1_0(GLenum mode) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(mode));
}

Texture::Texture(GLenum target, InternalFormat format, unsigned int width, unsigned int height, unsigned int depth,
                 bool mipmaps)
    : target_(target), internalFormat_(format), width_(width), height_(height), depth_(depth), mipmaps_(mipmaps) {
    // Converted first, so that an invalid format throws before any GL call is made.
    const GLenum internal = InternalFormat2GL(format);
    detail::requireCurrentContext();
    // Stays 0 when the driver does not know the query, and then every texture with a nonzero
    // dimension is refused below.
    GLint limit = 0;
    glGetIntegerv(sizeLimitQuery(target), &limit);
    // Sizes that pass also fit a signed GLsizei, which the casts in the allocation calls and in
    // upload() depend on.
    if (width > static_cast<unsigned int>(limit) || height > static_cast<unsigned int>(limit) ||
        depth > static_cast<unsigned int>(limit)) {
        char message[128];
        std::snprintf(message, sizeof message, "Texture of %u x %u x %u exceeds the card's limit of %d.", width, height,
                      depth, limit);
        QEL_OGL_THROW_RESOURCE(message);
    }

    // Taken before the name is generated: should creating the group run out of memory, no texture
    // name is left behind.
    group_ = detail::currentShareGroup();
    glGenTextures(1, &id_);
    ScopedBind bind(target_, id_);
    // Errors left by earlier calls must not be mistaken for a failure of the allocation, which is
    // judged by glGetError() below.
    detail::drainErrors();
    // Storage only: any client format matching the storage's kind will do.
    const GLenum clientFormat = isDepth(format) ? GL_DEPTH_COMPONENT : GL_RGBA;
    const GLenum clientType = isDepth(format) ? GL_FLOAT : GL_UNSIGNED_BYTE;
    {
        detail::ScopedUnpackState unpack; // no unpack buffer may turn the null pointer into an offset
        switch (target_) {
        case GL_TEXTURE_1D:
            glTexImage1D(target_, 0, static_cast<GLint>(internal), static_cast<GLsizei>(width), 0, clientFormat,
                         clientType, nullptr);
            break;
        case GL_TEXTURE_3D:
            glTexImage3D(target_, 0, static_cast<GLint>(internal), static_cast<GLsizei>(width),
                         static_cast<GLsizei>(height), static_cast<GLsizei>(depth), 0, clientFormat, clientType,
                         nullptr);
            break;
        default:
            glTexImage2D(target_, 0, static_cast<GLint>(internal), static_cast<GLsizei>(width),
                         static_cast<GLsizei>(height), 0, clientFormat, clientType, nullptr);
            break;
        }
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        // A constructor that throws never reaches ~Texture(), so the name has to be deleted by
        // hand. Deleting a bound texture resets the binding to 0; ScopedBind still puts the
        // previous one back while the exception leaves.
        glDeleteTextures(1, &id_);
        id_ = 0;
        char message[96];
        std::snprintf(message, sizeof message, "Texture allocation failed (OpenGL error 0x%04x).", error);
        QEL_OGL_THROW_RESOURCE(message);
    }
    // OpenGL's default minification filter uses mipmaps; without them the
    // texture would be incomplete and sample as black.
    if (mipmaps_) {
        glTexParameteri(target_, GL_GENERATE_MIPMAP, GL_TRUE);
        glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else {
        glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// May run on a thread with no context or a foreign one. The name is deleted at once if its group
// is current, waits in the group otherwise, and is dropped when the group has no contexts left.
Texture::~Texture() {
    detail::releaseName(group_, detail::NAME_TEXTURE, id_);
}

// The null test matters because currentShareGroup() returns null without a context, and two null
// pointers would compare equal.
bool Texture::inCurrentShareGroup() const {
    return group_ != nullptr && detail::currentShareGroup() == group_;
}

// Binds by id_ without checking the share group: under a context of another group the same number
// may be a different texture.
void Texture::setParameter(GLenum name, GLint value) {
    ScopedBind bind(target_, id_);
    glTexParameteri(target_, name, value);
}

// All checks come before the bind, so a refused pair leaves both filters as they were.
void Texture::setFilter(Filter minification, Filter magnification) {
    const GLenum minFilter = Filter2GL(minification);
    const GLenum magFilter = Filter2GL(magnification);
    // Filters 2 to 5 choose between mipmap levels, which only makes sense when shrinking; OpenGL
    // accepts just nearest and linear for magnification.
    if (magnification > FILTER_LINEAR)
        QEL_OGL_THROW_PARAMETER("Magnification filters cannot use mipmaps.");
    if (target_ == GL_TEXTURE_RECTANGLE && minification > FILTER_LINEAR)
        QEL_OGL_THROW_PARAMETER("Rectangle textures have no mipmaps.");
    ScopedBind bind(target_, id_);
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
}

void Texture::setWrap(Wrap s) {
    const GLenum mode = Wrap2GL(s);
    // Repeating modes are not defined for rectangle textures, whose coordinates count texels
    // instead of running from 0 to 1.
    if (target_ == GL_TEXTURE_RECTANGLE && (s == WRAP_REPEAT || s == WRAP_MIRRORED_REPEAT))
        QEL_OGL_THROW_PARAMETER("Rectangle textures only clamp.");
    setParameter(GL_TEXTURE_WRAP_S, static_cast<GLint>(mode));
}

// The s mode is applied before t is checked, so a refused t leaves the new s in place.
void Texture::setWrap(Wrap s, Wrap t) {
    setWrap(s);
    const GLenum mode = Wrap2GL(t);
    if (target_ == GL_TEXTURE_RECTANGLE && (t == WRAP_REPEAT || t == WRAP_MIRRORED_REPEAT))
        QEL_OGL_THROW_PARAMETER("Rectangle textures only clamp.");
    setParameter(GL_TEXTURE_WRAP_T, static_cast<GLint>(mode));
}

void Texture::setWrap(Wrap s, Wrap t, Wrap r) {
    setWrap(s, t);
    setParameter(GL_TEXTURE_WRAP_R, static_cast<GLint>(Wrap2GL(r)));
}

void Texture::setBorderColor(float red, float green, float blue, float alpha) {
    // The border colour is a vector parameter, so it cannot go through setParameter(), which
    // passes a single integer.
    const GLfloat color[] = {red, green, blue, alpha};
    ScopedBind bind(target_, id_);
    glTexParameterfv(target_, GL_TEXTURE_BORDER_COLOR, color);
}

// Shared by all subImage() overloads. With a buffer the pixels come from `offset` bytes into it
// and `data` is ignored; without one `data` must point to client memory. Client memory carries no
// size, so the caller has to make sure it covers the region under the given unpack parameters.
void Texture::upload(int level, int x, int y, int z, unsigned int width, unsigned int height, unsigned int depth,
                     Format format, Type type, const void* data, const Buffer* buffer, std::size_t offset,
                     const PixelUnpackParameters& unpack) {
    const GLenum glFormat = Format2GL(format);
    const GLenum glType = Type2GL(type);
    const unsigned int pixelBytes = bytesPerPixel(format, type);
    if (pixelBytes == 0)
        QEL_OGL_THROW_PARAMETER("Bitmap uploads are not supported.");
    unpack.validate();

    // Without mipmaps only level 0 exists, so any other level is refused.
    const int levels = mipmaps_ ? levelCount(width_, height_, depth_) : 1;
    if (level < 0 || level >= levels)
        QEL_OGL_THROW_PARAMETER("Texture level out of range.");
    // The sum is formed in 64 bits because 32 would wrap: start 1 with extent 4294967295 would
    // come out as 0 and pass. For a texture 256 wide, level 2 is 64 wide, so x = 60 accepts a
    // width of 4 and refuses 5. The sign is tested before the cast, which would turn a negative
    // start into a huge number.
    const auto inside = [](int start, unsigned int extent, unsigned int size) {
        return start >= 0 && static_cast<unsigned long long>(start) + extent <= size;
    };
    if (!inside(x, width, levelSize(width_, level)) || !inside(y, height, levelSize(height_, level)) ||
        !inside(z, depth, levelSize(depth_, level)))
        QEL_OGL_THROW_PARAMETER("Texture region lies outside the texture.");
    // Placed after the range checks and before the data checks: an empty region must still lie
    // within the texture, but needs no pixels.
    if (width == 0 || height == 0 || depth == 0)
        return;

    const void* pixels = data;
    if (buffer != nullptr) {
        const std::size_t needed = unpack.byteCount(width, height, depth, pixelBytes);
        // Comparing the offset first keeps the unsigned subtraction from wrapping. With 100 bytes
        // and offset 40, 60 are left, so a region needing 61 is refused.
        if (offset > buffer->size() || buffer->size() - offset < needed)
            QEL_OGL_THROW_PARAMETER("The pixel buffer is smaller than the region to upload.");
        // While a pixel unpack buffer is bound, OpenGL reads the pointer argument as a byte offset
        // into that buffer.
        pixels = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset));
    } else if (data == nullptr) {
        QEL_OGL_THROW_PARAMETER("No pixel data to upload.");
    }

    ScopedBind bind(target_, id_);
    // Has to exist before unpack.apply(), so that the state it puts back at the end of the scope
    // is the caller's and not the one set for this upload.
    detail::ScopedUnpackState state(buffer ? buffer->objectID() : 0);
    unpack.apply();
    // The coordinates a target does not take are left out; the texture kinds pass them as start 0
    // and extent 1.
    switch (target_) {
    case GL_TEXTURE_1D:
        glTexSubImage1D(target_, level, x, static_cast<GLsizei>(width), glFormat, glType, pixels);
        break;
    case GL_TEXTURE_3D:
        glTexSubImage3D(target_, level, x, y, z, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                        static_cast<GLsizei>(depth), glFormat, glType, pixels);
        break;
    default:
        glTexSubImage2D(target_, level, x, y, static_cast<GLsizei>(width), static_cast<GLsizei>(height), glFormat,
                        glType, pixels);
        break;
    }
}

// --- kinds

Texture1D::Texture1D(InternalFormat format, unsigned int width, bool mipmaps)
    : Texture(GL_TEXTURE_1D, format, width, 1, 1, mipmaps) {
}

// Height and depth of 1 at position 0 pass the range checks on every level, since levelSize() does
// not go below 1.
void Texture1D::subImage(int level, int x, unsigned int width, Format format, Type type, const void* data,
                         const PixelUnpackParameters& unpack) {
    upload(level, x, 0, 0, width, 1, 1, format, type, data, nullptr, 0, unpack);
}

// The buffer overloads differ from the client memory ones only in passing a null `data` and the
// address of the buffer; that address is what makes upload() treat the source as an offset.
void Texture1D::subImage(int level, int x, unsigned int width, Format format, Type type, const Buffer& buffer,
                         std::size_t offset, const PixelUnpackParameters& unpack) {
    upload(level, x, 0, 0, width, 1, 1, format, type, nullptr, &buffer, offset, unpack);
}

bool Texture1D::isSupported() {
    return true;
}

Texture2D::Texture2D(InternalFormat format, unsigned int width, unsigned int height, bool mipmaps)
    : Texture(GL_TEXTURE_2D, format, width, height, 1, mipmaps) {
}

void Texture2D::subImage(int level, int x, int y, unsigned int width, unsigned int height, Format format, Type type,
                         const void* data, const PixelUnpackParameters& unpack) {
    upload(level, x, y, 0, width, height, 1, format, type, data, nullptr, 0, unpack);
}

void Texture2D::subImage(int level, int x, int y, unsigned int width, unsigned int height, Format format, Type type,
                         const Buffer& buffer, std::size_t offset, const PixelUnpackParameters& unpack) {
    upload(level, x, y, 0, width, height, 1, format, type, nullptr, &buffer, offset, unpack);
}

bool Texture2D::isSupported() {
    return true;
}

Texture3D::Texture3D(InternalFormat format, unsigned int width, unsigned int height, unsigned int depth, bool mipmaps)
    : Texture(GL_TEXTURE_3D, format, width, height, depth, mipmaps) {
}

void Texture3D::subImage(int level, int x, int y, int z, unsigned int width, unsigned int height, unsigned int depth,
                         Format format, Type type, const void* data, const PixelUnpackParameters& unpack) {
    upload(level, x, y, z, width, height, depth, format, type, data, nullptr, 0, unpack);
}

void Texture3D::subImage(int level, int x, int y, int z, unsigned int width, unsigned int height, unsigned int depth,
                         Format format, Type type, const Buffer& buffer, std::size_t offset,
                         const PixelUnpackParameters& unpack) {
    upload(level, x, y, z, width, height, depth, format, type, nullptr, &buffer, offset, unpack);
}

// Answers false as well when there is no extension manager to ask.
bool Texture3D::isSupported() {
    ExtensionManager* manager = ExtensionManager::Instance();
    return manager != nullptr && manager->supports3DTextures();
}

TextureRECT::TextureRECT(InternalFormat format, unsigned int width, unsigned int height)
    : Texture(GL_TEXTURE_RECTANGLE, format, width, height, 1, false) {
    // Runs once the base constructor has allocated the texture, as setWrap() needs its name and
    // target. Clamping to the edge is among the modes a rectangle texture allows.
    setWrap(WRAP_CLAMP_TO_EDGE, WRAP_CLAMP_TO_EDGE);
}

void TextureRECT::subImage(int x, int y, unsigned int width, unsigned int height, Format format, Type type,
                           const void* data, const PixelUnpackParameters& unpack) {
    // The level is fixed at 0, the only one a rectangle texture has.
    upload(0, x, y, 0, width, height, 1, format, type, data, nullptr, 0, unpack);
}

void TextureRECT::subImage(int x, int y, unsigned int width, unsigned int height, Format format, Type type,
                           const Buffer& buffer, std::size_t offset, const PixelUnpackParameters& unpack) {
    upload(0, x, y, 0, width, height, 1, format, type, nullptr, &buffer, offset, unpack);
}

bool TextureRECT::isSupported() {
    ExtensionManager* manager = ExtensionManager::Instance();
    return manager != nullptr && manager->supportsRectangleTextures();
}

} // namespace QEL::OGL
