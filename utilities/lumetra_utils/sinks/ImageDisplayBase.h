#pragma once
// Sink of the viewing graph: keeps the last image that reached it and draws
// it as one textured quad in the image's pixel coordinates, under whatever
// transformation the view has set up. render() leaves the OpenGL state as it
// found it.
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageBase.h"
#include "qel_core/Vectors.h"

namespace QEL {

class DisplayTexture;

class ImageDisplayBase : public ImageFilter {
public:
    enum teBlendMode {
        BLEND_ALPHA = 0, // blending on, (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)
        BLEND_NONE = 1 // the blend state is not touched
    };

    explicit ImageDisplayBase(const char* name = "ImageDisplay");
    ~ImageDisplayBase() override;

    void setEnvironment(unsigned int mode) { environment_ = mode; }
    unsigned int getEnvironment() const { return environment_; }
    void setFiltering(unsigned int minification, unsigned int magnification) {
        minFilter_ = minification;
        magFilter_ = magnification;
    }
    unsigned int getMinFilter() const { return minFilter_; }
    unsigned int getMagFilter() const { return magFilter_; }
    void setWrapMode(unsigned int mode) { wrapMode_ = mode; }
    unsigned int getWrapMode() const { return wrapMode_; }
    void setBlendMode(teBlendMode mode) { blendMode_ = mode; }
    teBlendMode blendMode() const { return blendMode_; }
    void setTextureUnit(unsigned int unit) { textureUnit_ = unit; }
    unsigned int getTextureUnit() const { return textureUnit_; }

    // The held image's rectangle in pixels; empty at the origin without one.
    virtual BoundingRegion boundingRegion() const = 0;
    // Draws the held image; nothing without one.
    virtual void render() = 0;
    // The same, for a caller that keeps a texture between draws (used by
    // nodes whose image is not a texture already).
    virtual void render(DisplayTexture& kept) {
        (void)kept;
        render();
    }
    virtual int2 offset() const = 0;
    virtual size2 size() const = 0;

protected:
    BoundingRegion boundingRegion(const ImageBase* image) const;
    // Draws the quad of an image placed at `offset` with `size`, texture
    // coordinates (0, 0) to (s, t) given through `texCoord`.
    template <class TexCoord>
    static void drawQuad(const int2& offset, const size2& size, float s, float t, TexCoord texCoord);

private:
    unsigned int environment_;
    unsigned int minFilter_;
    unsigned int magFilter_;
    unsigned int wrapMode_;
    teBlendMode blendMode_ = BLEND_NONE;
    unsigned int textureUnit_ = 0;
};

// The smallest power of two not below n (n itself when it is one; 1 for 0).
unsigned int nextPowerOfTwo(unsigned int n);

} // namespace QEL
