#pragma once
// One-pass GPU filters of the photo host's display path: a premultiplied
// image over a two-colour checkerboard, and high-dynamic-range colours mapped
// into 0..1.
#include <memory>

#include "dravel/parameters/Parameter.h"
#include "lumetra/geometry/SimpleFilterGPU.h"
#include "pellor/ShaderProgramProxyOGL.h"

namespace QEL {

class KVCheckerBoardGPU : public SimpleFilterGPU {
public:
    KVCheckerBoardGPU();
    ~KVCheckerBoardGPU() override;
    bool willRunInHardware() const override { return inHardware_; }

protected:
    void internalProcess() override;

private:
    ShaderProgramProxyOGL plain_;
    ShaderProgramProxyOGL gamma_;
    std::unique_ptr<Dravel::Parameter<float4>> colorA_;
    std::unique_ptr<Dravel::Parameter<float4>> colorB_;
    std::unique_ptr<Dravel::Parameter<float2>> checkerSize_;
    std::unique_ptr<Dravel::IntervalParameter<float>> compositeGamma_;
    bool inHardware_ = true;
};

class KVToneMappingGPU : public SimpleFilterGPU {
public:
    KVToneMappingGPU();
    ~KVToneMappingGPU() override;
    bool willRunInHardware() const override { return inHardware_; }

protected:
    void internalProcess() override;

private:
    ShaderProgramProxyOGL program_;
    std::unique_ptr<Dravel::Parameter<bool>> exposureGammaOrHDRCompression_;
    std::unique_ptr<Dravel::IntervalParameter<float>> exposure_;
    std::unique_ptr<Dravel::IntervalParameter<float>> gamma_;
    std::unique_ptr<Dravel::IntervalParameter<float3>> luminanceFactor_;
    bool inHardware_ = true;
};

} // namespace QEL
