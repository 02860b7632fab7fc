/*
 * Turns raw OpenGL values into the wrapper's enumerators and chooses how a 1D lookup table with
 * float data is stored. One template does the reverse search; the translators give it an
 * enumeration's size, its forward function and the message to throw. Translation comes first,
 * because escalate1D works on enumerators. No state is kept between calls, and an unknown value
 * ends in an exception, not in a default.
 */
#include "lumetra/filters/CLXGLMapping.h"

#include "qel_core/Exceptions.h"

namespace QEL::CLXGL {

namespace {

// The wrapper's enumerations are dense from 0; its own X2GL functions are the
// one source of the OpenGL values, read backwards here.
template <typename E, typename ToGL>
E fromGL(GLenum value, int count, ToGL toGL, const char* what) {
    // count is the caller's last enumerator plus one, so an enumerator added behind that last one
    // stays unfound until the caller names it instead.
    for (int i = 0; i < count; ++i)
        if (toGL(E(i)) == value)
            return E(i);
    QEL_THROW_INTERNAL(what);
}

} // namespace

OGL::Texture::Format format(GLenum value) {
    return fromGL<OGL::Texture::Format>(value, OGL::Texture::FORMAT_DEPTH_COMPONENT + 1, &OGL::Texture::Format2GL,
                                        "CLX is requesting an unsupported pixel format");
}

OGL::Texture::Type type(GLenum value) {
    return fromGL<OGL::Texture::Type>(value, OGL::Texture::TYPE_HALF_FLOAT + 1, &OGL::Texture::Type2GL,
                                      "CLX is requesting an unsupported pixel type");
}

OGL::Texture::InternalFormat internalFormat(GLenum value) {
    return fromGL<OGL::Texture::InternalFormat>(value, OGL::Texture::IF_DEPTH_COMPONENT32 + 1,
                                                &OGL::Texture::InternalFormat2GL,
                                                "CLX is requesting an unsupported internal format");
}

OGL::Texture::Filter filter(GLenum value) {
    return fromGL<OGL::Texture::Filter>(value, OGL::Texture::FILTER_LINEAR_MIPMAP_LINEAR + 1,
                                        &OGL::Texture::Filter2GL, "CLX is requesting an unsupported filter");
}

OGL::Texture::Wrap wrap(GLenum value) {
    return fromGL<OGL::Texture::Wrap>(value, OGL::Texture::WRAP_MIRRORED_REPEAT + 1, &OGL::Texture::Wrap2GL,
                                      "CLX is requesting an unsupported wrap mode");
}

OGL::Texture::InternalFormat escalate1D(OGL::Texture::InternalFormat format, OGL::Texture::Type type,
                                        OGL::Texture::Filter first, OGL::Texture::Filter second,
                                        bool floatTextures) {
    using T = OGL::Texture;
    // Without float data or float textures the format passes through as asked, even one that the
    // table below does not list.
    if (type != T::TYPE_FLOAT || !floatTextures)
        return format;
    const bool linear = first == T::FILTER_LINEAR || second == T::FILTER_LINEAR;
    struct Row {
        T::InternalFormat from[4];
        T::InternalFormat nearest, linear;
    };
    static const Row rows[] = {
        {{T::IF_ALPHA, T::IF_ALPHA8, T::IF_ALPHA32F, T::IF_ALPHA16F}, T::IF_ALPHA32F, T::IF_ALPHA16F},
        {{T::IF_LUMINANCE, T::IF_LUMINANCE8, T::IF_LUMINANCE32F, T::IF_LUMINANCE16F},
         T::IF_LUMINANCE32F,
         T::IF_LUMINANCE16F},
        {{T::IF_INTENSITY, T::IF_INTENSITY8, T::IF_INTENSITY32F, T::IF_INTENSITY16F},
         T::IF_INTENSITY32F,
         T::IF_INTENSITY16F},
        {{T::IF_RGB, T::IF_RGB8, T::IF_RGB32F, T::IF_RGB16F}, T::IF_RGB32F, T::IF_RGB16F},
        {{T::IF_RGBA, T::IF_RGBA8, T::IF_RGBA32F, T::IF_RGBA16F}, T::IF_RGBA32F, T::IF_RGBA16F},
    };
    // Formats that are already float match too, so the filters decide even there: IF_RGB32F with
    // one linear filter comes back as IF_RGB16F, and IF_RGB16F with two nearest filters as
    // IF_RGB32F.
    for (const Row& row : rows)
        for (T::InternalFormat f : row.from)
            if (f == format)
                return linear ? row.linear : row.nearest;
    QEL_THROW_INTERNAL("Requested internal format not supported");
}

} // namespace QEL::CLXGL
