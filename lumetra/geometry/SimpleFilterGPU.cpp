#include "lumetra/geometry/SimpleFilterGPU.h"

#include <algorithm>
#include <cmath>

#include "lumetra/controllers/ControllerGPU.h"
#include "pellor/InputOutputImagePixelSizeSet.h"
#include "pellor/PixelSpace.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GL.h"

namespace QEL {

SimpleFilterGPU::SimpleFilterGPU(const char* name)
    : ImageFilterGPU(name), input_("InputImage", this), output_("OutputImage", this), quad_(float2(0, 0), float2(0, 0)) {
    addImageInput(&input_);
    setImageOutput(&output_);
    quad_.createTextureCoordinates();
}

SimpleFilterGPU::~SimpleFilterGPU() = default;

namespace {

// RGBA output of the input's channel precision (8-bit, half or float).
ImageGPU::tePixelFormat rgbaOfTheSamePrecision(ImageGPU::tePixelFormat input) {
    switch (input) {
    case ImageGPU::PIXEL_FORMAT_RGBA16F:
    case ImageGPU::PIXEL_FORMAT_RGB16F:
    case ImageGPU::PIXEL_FORMAT_LUMINANCE16F:
    case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F:
        return ImageGPU::PIXEL_FORMAT_RGBA16F;
    case ImageGPU::PIXEL_FORMAT_RGBA32F:
    case ImageGPU::PIXEL_FORMAT_RGB32F:
    case ImageGPU::PIXEL_FORMAT_LUMINANCE32F:
    case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F:
        return ImageGPU::PIXEL_FORMAT_RGBA32F;
    default:
        return ImageGPU::PIXEL_FORMAT_RGBA8;
    }
}

} // namespace

ImageGPU::tePixelFormat SimpleFilterGPU::outputFormat() const {
    switch (outputPrecisionHintParameter().value()) {
    case PRECISION_HALF:
        return ImageGPU::PIXEL_FORMAT_RGBA16F;
    // The node's choice: as precise as its input, so float stays float.
    case PRECISION_DEFAULT:
        return input_.hasData() ? rgbaOfTheSamePrecision(inputImage().pixelFormat()) : ImageGPU::PIXEL_FORMAT_RGBA8;
    default:
        return ImageGPU::PIXEL_FORMAT_RGBA8;
    }
}

float2 SimpleFilterGPU::outputImagePixelSize() const {
    // Planning put the output's pixel size into the set; without planning the
    // output keeps the input's grid.
    const InputOutputImagePixelSizeSet& sizes = *pixelSizeSet();
    if (sizes.hasOutput(output_.name())) return sizes.outputPixelSize(output_.name());
    return input_.hasData() ? inputImage().pixelSize() : outputPixelSize();
}

void SimpleFilterGPU::preRender() {
    BoundingRect rect;
    rect.include(computeRegionParameter().value());
    const ImageGPU::tePixelFormat format = outputFormat();
    const float2 pixelSize = outputImagePixelSize();
    // The compute region is in world units: the output covers every pixel of
    // the output's grid that it touches, the last column and row included.
    IntegerRect pixels;
    if (!rect.isEmpty() && rect.area() != 0.0f) {
        try {
            pixels = worldToPixelSpace(rect, pixelSize);
        } catch (const ParameterException& e) {
            // An unbounded or huge region has no texture.
            QEL_THROW_INTERNAL("The compute region of " + name() + " is too large for an image: " + e.message());
        }
    }
    if (pixels.isEmpty()) {
        outputImage_ = std::make_unique<ImageGPU>(int2(0, 0), size2(0u, 0u), format, pixelSize);
        return;
    }
    outputImage_ = std::make_unique<ImageGPU>(pixels.offset(), pixels.size(), format, pixelSize);

    pFramebuffer_ = controllerGPU().framebuffer();
    QEL_ENFORCE(pFramebuffer_ != NULL);
    pFramebuffer_->attach(*outputImage_->texture(), 0, 0);

    const double W = outputImage_->allocatedWidth(), H = outputImage_->allocatedHeight();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, W, 0.0, H, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, GLsizei(W), GLsizei(H));

    const ImageGPU& in = inputImage();
    const ImageGPU& out = *outputImage_;
    quad_.set(float2(0.f, 0.f), float2(float(out.width()), float(out.height())));
    // Output pixel edges in input pixels (through world space), relative to
    // the input's texture.
    const double sx = double(out.pixelSize().x) / in.pixelSize().x;
    const double sy = double(out.pixelSize().y) / in.pixelSize().y;
    const double wi = std::max(1u, in.allocatedWidth()), hi = std::max(1u, in.allocatedHeight());
    const float tx0 = float((out.offsetX() * sx - in.offsetX()) / wi);
    const float tx1 = float(((double(out.offsetX()) + out.width()) * sx - in.offsetX()) / wi);
    const float ty0 = float((out.offsetY() * sy - in.offsetY()) / hi);
    const float ty1 = float(((double(out.offsetY()) + out.height()) * sy - in.offsetY()) / hi);
    ImageQuad::iterator iTextureCoordinate = quad_.textureCoordinatesBegin();
    for (const float2& t : {float2(tx0, ty0), float2(tx1, ty0), float2(tx1, ty1), float2(tx0, ty1)})
        *iTextureCoordinate++ = t;
    if (!(iTextureCoordinate == quad_.textureCoordinatesEnd()))
        QEL_THROW_INTERNAL("iTextureCoordinate == o_Rectangle.textureCoordinatesEnd()");
}

void SimpleFilterGPU::renderAndTearDown() {
    QEL_ENFORCE(outputImage_ != NULL);
    if (outputImage_->width() != 0 && outputImage_->height() != 0) {
        quad_.render();
        pFramebuffer_->detach(0);
        pFramebuffer_->unbind();
    }
    inputImage().disable(0);
    inputImage().unbind();
    output_.setData(Dravel::makeReleasable(outputImage_.release()));
    // The pass is over: holding the input longer would keep a host from
    // taking its image back, and its texture from the pool.
    input_.clearData();
    output_.notifyConnectorDataAvailable();
}

} // namespace QEL
