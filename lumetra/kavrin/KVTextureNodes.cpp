/*
 * Moves pixels between host textures and the graph's GPU images by drawing textured quads through
 * a temporary framebuffer. The source draws a host rectangle texture into a newly made image and
 * publishes it on its output. Both sinks share one routine that draws the image they receive into
 * the host texture set on them. A texture has to be set on a node before it processes, and the
 * source additionally needs an emit for each run.
 */
#include "lumetra/kavrin/KVTextureNodes.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "lumetra/filters/GLStateUtils.h"
#include "lumetra/geometry/ImageQuad.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Texture.h"

namespace QEL {

namespace {

// A vector does not promise the order in which it destroys its elements, so releaseAll pops them
// from the back.
typedef std::vector<std::unique_ptr<StateObject>> StateList;

// Released last first.
void releaseAll(StateList& states) {
    while (!states.empty()) states.pop_back();
}

// Makes one unit equal one pixel with the origin at the lower left, so callers can place quads in
// pixels. Overwrites the viewport and both matrices.
void setOrtho(double width, double height) {
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The coordinates are given in corner order: lower left, lower right, upper right, upper left.
void drawQuad(const float2& lowerLeft, const float2& size, const float2 (&coordinates)[4]) {
    ImageQuad quad(lowerLeft, size);
    quad.createTextureCoordinates();
    ImageQuad::iterator t = quad.textureCoordinatesBegin();
    for (const float2& c : coordinates) *t++ = c;
    quad.render();
}

// Offset and size of a region in whole pixels: its minimum and its extent,
// truncated toward zero.
IntegerRect pixelRect(const BoundingRegion& region) {
    const BoundingRect r = region.boundingRect();
    if (r.isEmpty()) return IntegerRect();
    const int x = int(r.minimum().x), y = int(r.minimum().y);
    // The extent is taken before truncation, not from the truncated corners: a span from 2.6 to
    // 10.4 gives offset 2 and width 7.
    const float w = r.maximum().x - r.minimum().x, h = r.maximum().y - r.minimum().y;
    // Written as a negated conjunction so that NaN, which fails every comparison, also throws. The
    // upper bound rejects infinite regions and keeps the conversion to unsigned in range.
    if (!(w >= 0.f && h >= 0.f && w < 65536.f && h < 65536.f))
        QEL_THROW_INTERNAL("The region of a host texture node is not a finite rectangle.");
    return IntegerRect(x, y, unsigned(w), unsigned(h));
}

} // namespace

KVTextureRECTInput::KVTextureRECTInput()
    : ImageFilterGPU("KVTextureInput"), output_("OutputImage", this) {
    setImageOutput(&output_);
}

KVTextureRECTInput::~KVTextureRECTInput() = default;

// The done flag starts out true, so setting a texture alone does not make the node ready; emit has
// to clear the flag.
bool KVTextureRECTInput::isReady() const {
    return ImageFilterGPU::isReady() && inputTexture_ != nullptr && !done_;
}

// Reports the bounding rectangle because internalProcess copies that whole rectangle, whatever the
// shape of the domain.
BoundingRegion KVTextureRECTInput::generated() const {
    return BoundingRegion(domainOfDefinition().boundingRect());
}

// Keeps a plain pointer and requests no run. The texture has to stay alive until the run started
// by the next emit has read it.
void KVTextureRECTInput::setInputTexture(OGL::TextureRECT* texture) {
    inputTexture_ = texture;
    bufferChanged_ = true;
}

// The flag is cleared before the update request so that isReady can already answer true when the
// request is handled.
void KVTextureRECTInput::emit() {
    done_ = false;
    requestUpdate();
}

// Channel count and component type carry over unchanged, so the copy in internalProcess loses no
// precision.
ImageGPU::tePixelFormat KVTextureRECTInput::pixelFormatOf(const OGL::Texture& texture) {
    switch (texture.format()) {
    case OGL::Texture::IF_RGB8:
        return ImageGPU::PIXEL_FORMAT_RGB8;
    case OGL::Texture::IF_RGBA8:
        return ImageGPU::PIXEL_FORMAT_RGBA8;
    case OGL::Texture::IF_RGBA32F:
        return ImageGPU::PIXEL_FORMAT_RGBA32F;
    case OGL::Texture::IF_RGB32F:
        return ImageGPU::PIXEL_FORMAT_RGB32F;
    case OGL::Texture::IF_RGBA16F:
        return ImageGPU::PIXEL_FORMAT_RGBA16F;
    case OGL::Texture::IF_RGB16F:
        return ImageGPU::PIXEL_FORMAT_RGB16F;
    default:
        break;
    }
    QEL_THROW_INTERNAL("Unsupported texture format for the blitpipe");
}

void KVTextureRECTInput::internalProcess() {
    QEL_ENFORCE(inputTexture_ != NULL);
    // The domain of definition decides the size, not the compute region: the full domain is copied
    // even when less was asked for.
    const IntegerRect rect = pixelRect(domainOfDefinition());
    const ImageGPU::tePixelFormat format = pixelFormatOf(*inputTexture_);
    auto image = std::make_unique<ImageGPU>(rect.offset(), rect.size(), format, float2(1.f, 1.f));

    // An image without a texture skips the drawing but is still published; drawIntoHostTexture
    // then just clears its target.
    if (image->texture()) {
        const float W = float(rect.size().x), H = float(rect.size().y);
        const float x0 = float(rect.offset().x), y0 = float(rect.offset().y);
        StateList states;
        states.emplace_back(new ScopedTextureRECTEnabler(0));
        states.emplace_back(new ScopedTextureRECTBind(0, inputTexture_));
        // Texels map one to one onto pixels, so nearest filtering copies values without blending
        // neighbours.
        inputTexture_->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
        inputTexture_->setWrap(OGL::Texture::WRAP_CLAMP, OGL::Texture::WRAP_CLAMP);
        inputTexture_->setBorderColor(0.f, 0.f, 0.f, 0.f);

        OGL::Framebuffer framebuffer;
        framebuffer.attach(*image->texture(), 0, 0);
        setOrtho(W, H);
        glClearColor(0.f, 1.f, 1.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Rectangle textures are addressed in texels: host texel (x, y) lands
        // on pixel (x, y) of the image plane, wherever the rectangle starts.
        const float2 coordinates[4] = {float2(x0, y0), float2(x0 + W, y0), float2(x0 + W, y0 + H), float2(x0, y0 + H)};
        // With offset (10, 20) and size 100 x 50, the quad fills pixels 0 to 100 by 0 to 50 while
        // the coordinates run from 10 to 110 and 20 to 70.
        drawQuad(float2(0.f, 0.f), float2(W, H), coordinates);
        // Waits until the GPU has finished the copy before the framebuffer is taken apart and the
        // image is passed on.
        glFinish();
        framebuffer.detach(0);
        framebuffer.unbind();
        releaseAll(states);
    }

    // Ownership leaves the unique_ptr here, and the data is in place before the connector
    // announces it.
    output_.setData(Dravel::makeReleasable(image.release()));
    output_.notifyConnectorDataAvailable();
    done_ = true;
}

void detail::drawIntoHostTexture(ImageFilter& node, const ImageGPU& image, const OGL::Texture& target) {
    // The compute region must be set before the sink runs; its offset is a position in the
    // target's own pixels.
    const IntegerRect rect = pixelRect(node.computeRegionParameter().value());
    StateList states;
    states.emplace_back(new ScopedTexture2DEnabler(0));
    states.emplace_back(new ScopedTexture2DBind(0, image.texture()));
    if (image.texture()) {
        image.texture()->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
        image.texture()->setWrap(OGL::Texture::WRAP_CLAMP, OGL::Texture::WRAP_CLAMP);
        image.texture()->setBorderColor(0.f, 0.f, 0.f, 0.f);
    }

    OGL::Framebuffer framebuffer;
    framebuffer.attach(target, 0, 0);
    setOrtho(double(target.width()), double(target.height()));
    // Only what the quad leaves uncovered needs clearing.
    const bool covered = image.texture() && rect.offset().x <= 0 && rect.offset().y <= 0 &&
                         int64_t(rect.offset().x) + rect.size().x >= int64_t(target.width()) &&
                         int64_t(rect.offset().y) + rect.size().y >= int64_t(target.height());
    // On a 1920 x 1080 target, a rectangle of that size at (0, 0) skips the clear, while one at
    // (10, 0) leaves ten columns bare, so the target is first cleared to transparent black. The
    // sums are 64-bit so that offset plus size cannot overflow.
    if (!covered) {
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (image.texture() && rect.size().x != 0 && rect.size().y != 0) {
        // This image is bound as a 2D texture, so coordinates run from 0 to 1 instead of in
        // texels. The whole image is stretched over the rectangle, which is one to one just when
        // their sizes match.
        const float2 coordinates[4] = {float2(0.f, 0.f), float2(1.f, 0.f), float2(1.f, 1.f), float2(0.f, 1.f)};
        drawQuad(float2(float(rect.offset().x), float(rect.offset().y)),
                 float2(float(rect.size().x), float(rect.size().y)), coordinates);
    }
    glFinish();
    framebuffer.detach(0);
    framebuffer.unbind();
    releaseAll(states);
}

KVTexture2DOutput::KVTexture2DOutput()
    : ImageFilterGPU("KVTexture2DOutput"), input_("InputImage", this) {
    addImageInput(&input_);
}

KVTexture2DOutput::~KVTexture2DOutput() = default;

bool KVTexture2DOutput::willRunInHardware() const {
    return OGL::Framebuffer::isSupported() && OGL::Texture2D::isSupported();
}

void KVTexture2DOutput::internalProcess() {
    QEL_ENFORCE(outputTexture_ != NULL);
    detail::drawIntoHostTexture(*this, input_.data(), *outputTexture_);
    // Cleared after the draw, since the draw reads the image through this input.
    input_.clearData();
}

KVTextureRECTOutput::KVTextureRECTOutput()
    : ImageFilterGPU("KVTextureRECTOutput"), input_("InputImage", this) {
    addImageInput(&input_);
}

KVTextureRECTOutput::~KVTextureRECTOutput() = default;

// Differs from the 2D sink in asking for rectangle texture support beside framebuffer objects.
bool KVTextureRECTOutput::willRunInHardware() const {
    return OGL::Framebuffer::isSupported() && OGL::TextureRECT::isSupported();
}

// A null target is refused before any GL state is touched.
void KVTextureRECTOutput::internalProcess() {
    QEL_ENFORCE(outputTexture_ != NULL);
    detail::drawIntoHostTexture(*this, input_.data(), *outputTexture_);
    input_.clearData();
}

} // namespace QEL
