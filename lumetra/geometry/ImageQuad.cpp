/*
 * Stores a rectangle as four corners and derives its position and size from corners 0 and 2.
 * Moving and resizing both go through set, which rewrites all four corners. Texture coordinates
 * sit in a second vector that is absent until created, and render pairs them with the vertices by
 * index.
 */
#include "lumetra/geometry/ImageQuad.h"

#include "qel_core/Exceptions.h"
#include "qel_ogl/GL.h"

namespace QEL {

// The four vertices have to exist before set runs, because it assigns them by index.
ImageQuad::ImageQuad(const float2& lowerLeft, const float2& size)
    : vertices_(4) {
    set(lowerLeft, size);
}

// The coordinates are copied into a vector of their own, so changing one quad leaves the other as
// it was.
ImageQuad::ImageQuad(const ImageQuad& other)
    : vertices_(other.vertices_),
      textureCoordinates_(other.textureCoordinates_ ? new std::vector<float2>(*other.textureCoordinates_) : nullptr) {}

ImageQuad& ImageQuad::operator=(const ImageQuad& other) {
    if (this != &other) {
        vertices_ = other.vertices_;
        textureCoordinates_.reset(other.textureCoordinates_ ? new std::vector<float2>(*other.textureCoordinates_)
                                                            : nullptr);
    }
    return *this;
}

ImageQuad::~ImageQuad() = default;

void ImageQuad::set(const float2& lowerLeft, const float2& rSize) {
    // The test is negated so that NaN, which fails every comparison, is refused too. A zero size
    // is accepted.
    if (!(0.f <= rSize.x && 0.f <= rSize.y)) QEL_THROW_INTERNAL("0.f <= rSize.x && 0.f <= rSize.y");
    const float x = lowerLeft.x, y = lowerLeft.y, w = rSize.x, h = rSize.y;
    vertices_[0] = float2(x, y);
    vertices_[1] = float2(x + w, y);
    vertices_[2] = float2(x + w, y + h);
    vertices_[3] = float2(x, y + h);
}

void ImageQuad::setLowerLeft(const float2& lowerLeft) {
    set(lowerLeft, size());
}

void ImageQuad::setSize(const float2& rSize) {
    if (!(rSize.x >= 0.f && rSize.y >= 0.f)) QEL_THROW_INTERNAL("rSize.x >= 0.f && rSize.y >= 0.f");
    set(lowerLeft(), rSize);
}

float2 ImageQuad::lowerLeft() const {
    return vertices_[0];
}

float2 ImageQuad::size() const {
    // The result can differ from the size given to set, as the far corner is rounded to float: x =
    // 16777216 with width 1 gives a width of 0. setLowerLeft carries such a rounded size along.
    return float2(vertices_[2].x - vertices_[0].x, vertices_[2].y - vertices_[0].y);
}

void ImageQuad::createTextureCoordinates() {
    QEL_CHECK(!hasTextureCoordinates());
    // Sizing by the vertices is what lets render use one index for both vectors.
    textureCoordinates_ = std::make_unique<std::vector<float2>>(vertices_.size(), float2(0.f, 0.f));
}

ImageQuad::iterator ImageQuad::textureCoordinatesBegin() {
    QEL_CHECK(hasTextureCoordinates());
    return textureCoordinates_->begin();
}

ImageQuad::iterator ImageQuad::textureCoordinatesEnd() {
    QEL_CHECK(hasTextureCoordinates());
    return textureCoordinates_->end();
}

ImageQuad::const_iterator ImageQuad::textureCoordinatesBegin() const {
    QEL_CHECK(hasTextureCoordinates());
    return textureCoordinates_->cbegin();
}

ImageQuad::const_iterator ImageQuad::textureCoordinatesEnd() const {
    QEL_CHECK(hasTextureCoordinates());
    return textureCoordinates_->cend();
}

void ImageQuad::render() const {
    glBegin(GL_QUADS);
    for (std::size_t i = 0; i < vertices_.size(); ++i) {
        // The coordinate goes first because glVertex2f emits the vertex with whatever coordinate
        // is current.
        if (textureCoordinates_) glMultiTexCoord2f(GL_TEXTURE0, (*textureCoordinates_)[i].x, (*textureCoordinates_)[i].y);
        glVertex2f(vertices_[i].x, vertices_[i].y);
    }
    glEnd();
}

} // namespace QEL
