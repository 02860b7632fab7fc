#pragma once
// Glow: the bright (or opaque) parts of the source, softly thresholded,
// blurred, coloured and laid over the source. CompoundGlow blends in its
// composite kernel; CompoundGlow2 colours there and blends with the
// blend-mode filter. GPU only.
#include <boost/shared_ptr.hpp>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/filters/ConstTeeJointGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "nimbra_filters/filters/BlendModes.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

// The outer parameters both glows share, created and registered in order.
struct GlowParameters {
    GlowParameters(bool second);
    void registerOn(Dravel::Node& node) const;
    // The blur factors of "Glow_Dimensions": 0 both axes, 1 x only, 2 y only.
    float2 blurFactors() const;
    // How far the blur reaches along each axis.
    float2 margin() const;

    boost::shared_ptr<Dravel::IntervalParameter<float>> intensity, midpoint, phase, loops;
    boost::shared_ptr<Dravel::IntervalParameter<float3>> colorA, colorB;
    boost::shared_ptr<Dravel::IntervalParameter<int>> looping, colors;
    boost::shared_ptr<Dravel::IntervalParameter<float>> threshold;
    boost::shared_ptr<Dravel::IntervalParameter<int>> basedOn;
    boost::shared_ptr<Dravel::IntervalParameter<float>> radius;
    boost::shared_ptr<Dravel::IntervalParameter<int>> dimensions, compositeOriginal, operation;
    boost::shared_ptr<Dravel::Parameter<bool>> deep32;
};

class CompoundGlow : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CompoundGlow();
    ~CompoundGlow() override;

    void setController(Dravel::AbstractController& controller) override;
    // The glow spreads the blurred matte by the blur's reach.
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU apPremultiply_;
    InnerNodeGPU apUnpremultiply_;
    InnerNodeGPU apHorizGauss_;
    InnerNodeGPU apVertGauss_;
    InnerNodeGPU apCompositeGlow_;
    InnerNodeGPU apChannelThreshold_;
    ConstTeeJointGPU teeJoint_;
    GlowParameters p_;
};

// Glow operation (0..24) -> blend mode of the second glow's blend node.
const std::vector<BlendMode>& glowOperationBlendModes();

class CompoundGlow2 : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CompoundGlow2();
    ~CompoundGlow2() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override;

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ConstTeeJointGPU teeJoint_;
    InnerNodeGPU pPremultiply_;
    InnerNodeGPU pUnpremultiply_;
    InnerNodeGPU pHorizGauss_;
    InnerNodeGPU pVertGauss_;
    InnerNodeGPU pCompositeGlow_;
    InnerNodeGPU pChannelThreshold_;
    InnerNodeGPU pBlendNode_;
    GlowParameters p_;
    bool blendNodeAdded_ = false;
};

} // namespace QEL
