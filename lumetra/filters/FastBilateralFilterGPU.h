#pragma once
// The bilateral grid on the GPU: every input pixel is drawn as a point into
// a grid texture (range slices side by side) with additive blending, the grid
// is blurred by three 7-tap passes and divided by its weight, and every
// output pixel reads it back with trilinear interpolation.
#include <boost/shared_ptr.hpp>
#include <memory>

#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"
#include "pellor/ShaderProgramProxyOGL.h"
#include "qel_ogl/GL.h"

namespace QEL {

namespace OGL {
class Buffer;
class Framebuffer;
class Texture2D;
} // namespace OGL

class FastBilateralFilterGPU : public ImageFilterGPU {
public:
    FastBilateralFilterGPU();
    ~FastBilateralFilterGPU() override;

    Dravel::Parameter<float2>& spatialSigma() { return *spSpatialSigma_; }
    const Dravel::Parameter<float2>& spatialSigma() const { return *spSpatialSigma_; }
    Dravel::Parameter<float>& rangeSigma() { return *spRangeSigma_; }
    const Dravel::Parameter<float>& rangeSigma() const { return *spRangeSigma_; }

    bool willRunInHardware() const override { return runsInHardware_; }
    // Whether the grid for a compute region fits the card's texture size (a
    // current context is needed). The grid covers the region and the margin
    // the node asks of its input.
    virtual bool gridFitsTextureLimits(const BoundingRegion& region) const;
    // The same test for a splatted area of width x height pixels.
    static bool gridFits(float width, float height, const float2& spatialSigma, float rangeSigma, int maxTextureSize);

    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;

    // Of the last run: grid cells along x, y and the range axis, and whether
    // the grid was kept in 32-bit float (else half float, scaled).
    int gridWidth() const { return gridWidth_; }
    int gridHeight() const { return gridHeight_; }
    int gridDepth() const { return gridDepth_; }
    bool floatGrid() const { return floatGrid_; }

protected:
    void internalProcess() override;

private:
    void registerShaderPrograms();
    ImageGPU::tePixelFormat outputFormat() const;
    std::unique_ptr<OGL::Buffer> copyInputToColorBuffer(const ImageGPU& input, int width, int height);
    OGL::Texture2D* newGridTexture();
    OGL::Texture2D* splatGrid(int width, int height, const OGL::Buffer& positions, const OGL::Buffer& colours);
    OGL::Texture2D* blurGridAlong(OGL::Texture2D* source, ShaderProgramProxyOGL& program, float dx, float dy);
    void sliceGrid(OGL::Texture2D* quotient, const ImageGPU& input, ImageGPU& output);
    void drawUnitQuad(int width, int height);

    boost::shared_ptr<Dravel::IntervalParameter<float2>> spSpatialSigma_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> spRangeSigma_;
    boost::shared_ptr<Dravel::Parameter<bool>> spColorize_;
    bool runsInHardware_ = true;
    Dravel::ConstInput<ImageGPU> input_;
    Dravel::ConstOutput<ImageGPU> output_;
    std::unique_ptr<OGL::Framebuffer> framebuffer_;
    ShaderProgramProxyOGL gridGrey_, gridLab_, sliceGrey_, sliceLab_, blur_, rangeBlurDivide_;
    int gridHeight_ = 0, gridWidth_ = 0, gridDepth_ = 0;
    float rangeSigmaValue_ = 0.0f, spatialX_ = 0.0f, spatialY_ = 0.0f;
    float2 phase_; // cell fraction between the grid's anchor and the splatted area's origin
    bool floatGrid_ = false;
};

} // namespace QEL
