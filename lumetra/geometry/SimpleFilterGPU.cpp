#include "lumetra/geometry/SimpleFilterGPU.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "lumetra/controllers/ControllerGPU.h"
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

void SimpleFilterGPU::preRender() {
    BoundingRect rect;
    rect.include(computeRegionParameter().value());
    const ImageGPU::tePixelFormat format = outputPrecisionHintParameter().value() == PRECISION_HALF
                                               ? ImageGPU::PIXEL_FORMAT_RGBA16F
                                               : ImageGPU::PIXEL_FORMAT_RGBA8;
    const float2 pixelSize(1.0f, 1.0f);
    if (rect.isEmpty() || rect.area() == 0.0f) {
        outputImage_ = std::make_unique<ImageGPU>(int2(0, 0), size2(0u, 0u), format, pixelSize);
        return;
    }
    const double x0 = std::floor(rect.minimum().x), y0 = std::floor(rect.minimum().y);
    const double w = std::ceil(rect.width()), h = std::ceil(rect.height());
    // An unbounded or huge region has no texture; refuse it before converting.
    if (!(x0 >= INT_MIN && x0 <= INT_MAX && y0 >= INT_MIN && y0 <= INT_MAX && w <= UINT_MAX && h <= UINT_MAX))
        QEL_THROW_INTERNAL("The compute region of " + name() + " is too large for an image.");
    outputImage_ = std::make_unique<ImageGPU>(int2(int(x0), int(y0)), size2(unsigned(w), unsigned(h)), format,
                                              pixelSize);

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
    const float wi = float(std::max(1u, in.allocatedWidth())), hi = float(std::max(1u, in.allocatedHeight()));
    const float tx0 = float(out.offsetX() - in.offsetX()) / wi;
    const float tx1 = float(double(out.offsetX()) + out.width() - in.offsetX()) / wi;
    const float ty0 = float(out.offsetY() - in.offsetY()) / hi;
    const float ty1 = float(double(out.offsetY()) + out.height() - in.offsetY()) / hi;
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
