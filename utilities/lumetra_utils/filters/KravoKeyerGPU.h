#pragma once
// GPU chroma keyer: a matte from the difference in chromaticity between a
// front image and a reference image of the backing alone, spill removal, and
// optional choke, soften and remap passes of the matte.
//
// The passes run over a working rectangle: the compute region grown by what
// choke and soften read around a pixel (and, for soften, aligned to 8 pixels
// so every mip level is drawn and its texel grid does not depend on the
// region). `needed` asks the inputs for that rectangle, so a pixel of the
// output does not depend on the region of interest it was rendered for.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"
#include "pellor/ShaderProgramProxyOGL.h"
#include "qel_core/Regions.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/Texture.h"

namespace QEL {

class KravoKeyerGPU : public ImageFilterGPU {
public:
    KravoKeyerGPU();
    ~KravoKeyerGPU() override;

    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override { return hardware_; }

    // The pixel rectangle the passes render for a compute region.
    IntegerRect workingRect(const BoundingRegion& region) const;

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    Dravel::IntervalParameter<float>* addLevel(const char* name, float value);
    void compilePrograms();
    void createTableTexture(int width, int rows);
    void render(const IntegerRect& work, const IntegerRect& out);
    bool RenderOrtho2DGeometry(int level);

    Dravel::ConstInput<ImageGPU> front_;
    Dravel::ConstInput<ImageGPU> reference_;
    Dravel::ConstOutput<ImageGPU> output_;

    std::vector<boost::shared_ptr<Dravel::ParameterBase>> owned_;
    Dravel::IntervalParameter<float>* pStartThreshold_;
    Dravel::IntervalParameter<float>* pTransparency_;
    Dravel::IntervalParameter<float>* pHighlights_;
    Dravel::IntervalParameter<float>* pShadows_;
    Dravel::IntervalParameter<float>* pSensitivity_;
    Dravel::IntervalParameter<float>* pAlphaCurve_;
    Dravel::IntervalParameter<float>* pStartLevel_;
    Dravel::IntervalParameter<float>* pDesaturation_;
    Dravel::IntervalParameter<float>* pSpill_;
    Dravel::IntervalParameter<float>* pColorCurve_;
    Dravel::IntervalParameter<float>* pShrink_;
    Dravel::IntervalParameter<float>* pSoften_;
    Dravel::IntervalParameter<float>* pSharpen_;
    Dravel::IntervalParameter<float>* pSharpenRange_;
    Dravel::Parameter<bool>* pEnableRemap_;
    Dravel::Parameter<bool>* pShowMatte_;

    ShaderProgramProxyOGL keyer_, choke_, copy_, lerp_, lerp01_, box_, remap_, output_program_;
    std::unique_ptr<OGL::Framebuffer> framebuffer_;
    std::unique_ptr<OGL::Texture2D> table_;
    ImageGPU* pOutputImage_ = nullptr;
    int W_ = 0;
    int H_ = 0;
    bool hardware_ = true;
};

} // namespace QEL
