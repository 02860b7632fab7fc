// The colour engine describes its lookup textures with OpenGL values; the
// OpenGL wrapper takes its own enumerations. Every translation between the
// two, and the float escalation of 1D formats, lives here.
#pragma once

#include "qel_ogl/GL.h"
#include "qel_ogl/Texture.h"

namespace QEL::CLXGL {

// Throw QEL::InternalException for a value the wrapper has no name for.
OGL::Texture::Format format(GLenum value);
OGL::Texture::Type type(GLenum value);
OGL::Texture::InternalFormat internalFormat(GLenum value);
OGL::Texture::Filter filter(GLenum value);
OGL::Texture::Wrap wrap(GLenum value);

// The storage of a 1D lookup table: with float data on a card with float
// textures an unsized or 8-bit format becomes its 32-bit float form (16-bit
// when either filter is linear); any other format with float data throws
// QEL::InternalException "Requested internal format not supported".
OGL::Texture::InternalFormat escalate1D(OGL::Texture::InternalFormat format, OGL::Texture::Type type,
                                        OGL::Texture::Filter first, OGL::Texture::Filter second,
                                        bool floatTextures);

} // namespace QEL::CLXGL
