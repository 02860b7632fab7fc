#pragma once
// The program's one-pass GPU filters, each with the input "InputImage" and
// the output "OutputImage": a box blur along one axis, a tint, brightness
// and contrast through a lookup table, and a colour filter.
#include <boost/shared_ptr.hpp>
#include <memory>

#include "dravel/parameters/Parameter.h"
#include "lumetra/geometry/SimpleFilterGPU.h"
#include "qel_core/Vectors.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Texture.h"

namespace QEL {

class ShaderProgramProxyOGL;

// Mean of 2r + 1 texels along x (or y), read through the border colour
// beyond the image. The fast path lets linear filtering average two texels
// per sample.
class DiscreteBoxBlurGPU : public SimpleFilterGPU {
public:
    DiscreteBoxBlurGPU();
    ~DiscreteBoxBlurGPU() override;

    Dravel::Parameter<int>* radius() { return pRadius_; }
    const Dravel::Parameter<int>* radius() const { return pRadius_; }
    Dravel::Parameter<bool>* verticalBlur() { return pVertical_; }
    const Dravel::Parameter<bool>* verticalBlur() const { return pVertical_; }
    Dravel::Parameter<bool>* fastAndSloppy() { return pFast_; }
    const Dravel::Parameter<bool>* fastAndSloppy() const { return pFast_; }

    void postProcess() override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override { return hardware_; }

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    boost::shared_ptr<Dravel::IntervalParameter<int>> spRadius_;
    Dravel::IntervalParameter<int>* pRadius_;
    boost::shared_ptr<Dravel::Parameter<bool>> spVertical_;
    Dravel::Parameter<bool>* pVertical_;
    boost::shared_ptr<Dravel::Parameter<bool>> spFast_;
    Dravel::Parameter<bool>* pFast_;
    OGL::Program exact_;
    OGL::Program fast_;
    bool hardware_ = true;
};

// colour + amount * ((black + (white - black) * L) - colour), alpha kept,
// with L = 0.299 R + 0.587 G + 0.114 B.
class TintGPU : public SimpleFilterGPU {
public:
    TintGPU();
    ~TintGPU() override;

    boost::shared_ptr<Dravel::Parameter<float3>> mapBlackTo() { return spBlack_; }
    boost::shared_ptr<const Dravel::Parameter<float3>> mapBlackTo() const { return spBlack_; }
    boost::shared_ptr<Dravel::Parameter<float3>> mapWhiteTo() { return spWhite_; }
    boost::shared_ptr<const Dravel::Parameter<float3>> mapWhiteTo() const { return spWhite_; }
    boost::shared_ptr<Dravel::Parameter<float>> tintAmount() { return spAmount_; }
    boost::shared_ptr<const Dravel::Parameter<float>> tintAmount() const { return spAmount_; }

    void postProcess() override;
    bool willRunInHardware() const override { return hardware_; }

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    boost::shared_ptr<Dravel::Parameter<float3>> spBlack_;
    Dravel::Parameter<float3>* pBlack_;
    boost::shared_ptr<Dravel::Parameter<float3>> spWhite_;
    Dravel::Parameter<float3>* pWhite_;
    boost::shared_ptr<Dravel::Parameter<float>> spAmount_;
    Dravel::Parameter<float>* pAmount_;
    bool hardware_ = true;

public:
    // The program every tint node shares, built by the first live node and
    // deleted with the last (guarded by a lock: nodes may be made on any thread).
    static ShaderProgramProxyOGL* p_ProgProxy;
};

// The 256-entry table of brightness B and contrast C (both -100 to 100).
void BrightnessContrastTable(int brightness, int contrast, unsigned char table[256]);

// Per-channel lookup through a 256-entry table built on the CPU.
class Brightness_ContrastGPU : public SimpleFilterGPU {
public:
    Brightness_ContrastGPU();
    ~Brightness_ContrastGPU() override;

    void postProcess() override;
    bool willRunInHardware() const override { return hardware_; }

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    boost::shared_ptr<Dravel::Parameter<float>> spBrightness_;
    Dravel::Parameter<float>* pBrightness_;
    boost::shared_ptr<Dravel::Parameter<float>> spContrast_;
    Dravel::Parameter<float>* pContrast_;
    OGL::Program program_;
    std::unique_ptr<OGL::Texture1D> lookup_;
    bool hardware_ = true;
};

// Multiplies the image by a colour. "Density" mixes between the image (0) and
// the fully filtered image (1); "PreserveLuminance" scales the filtered colour
// back to the luminance of the input pixel.
class ColorFilterGPU : public SimpleFilterGPU {
public:
    ColorFilterGPU();
    ~ColorFilterGPU() override;

    Dravel::IntervalParameter<float3>* color() { return pColor_; }
    const Dravel::IntervalParameter<float3>* color() const { return pColor_; }
    Dravel::IntervalParameter<float>* density() { return pDensity_; }
    const Dravel::IntervalParameter<float>* density() const { return pDensity_; }
    Dravel::Parameter<bool>* luminance() { return pLuminance_; }
    const Dravel::Parameter<bool>* luminance() const { return pLuminance_; }

    bool willRunInHardware() const override { return true; }

protected:
    void internalProcess() override;

private:
    boost::shared_ptr<Dravel::IntervalParameter<float3>> spColor_;
    Dravel::IntervalParameter<float3>* pColor_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> spDensity_;
    Dravel::IntervalParameter<float>* pDensity_;
    boost::shared_ptr<Dravel::Parameter<bool>> spLuminance_;
    Dravel::Parameter<bool>* pLuminance_;
};

} // namespace QEL
