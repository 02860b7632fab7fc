#pragma once
// Base of GPU nodes that compute their output in one render pass: one input
// image, one output image, and a quad drawn into the output texture through
// the GPU controller's framebuffer object. A subclass's internalProcess:
//   preRender();
//   bind and enable the input on unit 0, set its environment, wrap and filter;
//   enable its shader program and set the uniforms;
//   renderAndTearDown();
#include <memory>

#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/geometry/ImageQuad.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

namespace OGL {
class Framebuffer;
}

class SimpleFilterGPU : public ImageFilterGPU {
public:
    explicit SimpleFilterGPU(const char* name = "SimpleFilterGPU");
    ~SimpleFilterGPU() override;

    const ImageQuad& quad() const { return quad_; }

protected:
    // Makes the output image covering the compute region (world units) on
    // the output's pixel grid, renders into it through the framebuffer with a
    // projection over the whole texture, and places the quad and its texture
    // coordinates into the input image. An empty region gives a 0 x 0 image
    // and touches no OpenGL state. Hint 2 gives half-float output, the
    // default hint the input's precision, any other 8-bit.
    void preRender();
    // Draws the quad, detaches and unbinds, disables and unbinds the input
    // on unit 0, lets the input image go and publishes the output image. The
    // input image must not be used after it.
    void renderAndTearDown();

    const ImageGPU& inputImage() const { return input_.data(); }
    ImageGPU* outputImage() { return outputImage_.get(); }

    Dravel::ConstInput<ImageGPU> input_;
    Dravel::ConstOutput<ImageGPU> output_;

private:
    ImageGPU::tePixelFormat outputFormat() const;
    float2 outputImagePixelSize() const;

    OGL::Framebuffer* pFramebuffer_ = nullptr; // the controller's
    std::unique_ptr<ImageGPU> outputImage_;
    ImageQuad quad_;
};

} // namespace QEL
