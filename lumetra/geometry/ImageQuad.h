#pragma once
// A four-vertex screen rectangle (lower-left, lower-right, upper-right,
// upper-left) with optional texture coordinates, drawn as one GL_QUADS.
#include <memory>
#include <vector>

#include "qel_core/Vectors.h"

namespace QEL {

class ImageQuad {
public:
    typedef std::vector<float2>::iterator iterator;
    typedef std::vector<float2>::const_iterator const_iterator;

    ImageQuad(const float2& lowerLeft, const float2& size);
    ImageQuad(const ImageQuad& other);
    ImageQuad& operator=(const ImageQuad& other);
    virtual ~ImageQuad();

    // A negative size throws "0.f <= rSize.x && 0.f <= rSize.y".
    void set(const float2& lowerLeft, const float2& size);
    // Moves the quad, keeping its size.
    void setLowerLeft(const float2& lowerLeft);
    // Resizes it, keeping its lower-left corner; a negative (or NaN) size
    // throws "rSize.x >= 0.f && rSize.y >= 0.f".
    void setSize(const float2& size);
    float2 lowerLeft() const;
    float2 size() const;

    unsigned int numberOfVertices() const { return static_cast<unsigned int>(vertices_.size()); }
    bool hasTextureCoordinates() const { return textureCoordinates_ != nullptr; }
    // One (0, 0) per vertex; throws "!hasTextureCoordinates()" when they exist.
    void createTextureCoordinates();

    iterator verticesBegin() { return vertices_.begin(); }
    iterator verticesEnd() { return vertices_.end(); }
    const_iterator verticesBegin() const { return vertices_.begin(); }
    const_iterator verticesEnd() const { return vertices_.end(); }
    // Without texture coordinates these throw "hasTextureCoordinates()".
    iterator textureCoordinatesBegin();
    iterator textureCoordinatesEnd();
    const_iterator textureCoordinatesBegin() const;
    const_iterator textureCoordinatesEnd() const;

    // Immediate mode: texture coordinate (unit 0) then vertex, per vertex.
    virtual void render() const;

private:
    std::vector<float2> vertices_;
    std::unique_ptr<std::vector<float2>> textureCoordinates_;
};

} // namespace QEL
