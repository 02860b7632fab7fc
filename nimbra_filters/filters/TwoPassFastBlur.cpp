/*
 * Supplies the fast blur's own part of TwoPassBlur: the radii per axis, how far they reach, the
 * clipping of regions to a boundary and the copying of parameters into the passes. Both reach()
 * and copyToPasses() start from radii(), which keeps regions and passes in step.
 */
#include "nimbra_filters/filters/TwoPassFastBlur.h"

#include "nimbra_filters/filters/BlurSupport.h"

namespace QEL {

namespace {
const std::string BoundaryClientID_ = "boundary";
const std::string RepeatEdgeClientID_ = "repeatEdgePixels";
} // namespace

TwoPassFastBlur::TwoPassFastBlur()
    : TwoPassBlur("TwoPassFastBlur", "MRVN QEL SinglePassFastBlur", "HorizontalRadius", "VerticalRadius") {
    boundary_ = Dravel::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(0.0f), float4(1000.0f),
                                                          "boundary");
    repeatEdgePixels_ = Dravel::Parameter<bool>::create(false, "repeatEdgePixels");
    registerParameter(boundary_.get());
    registerParameter(repeatEdgePixels_.get());
}

TwoPassFastBlur::~TwoPassFastBlur() = default;

float2 TwoPassFastBlur::radii() const {
    const float2 mask = axisMask();
    // The mask only switches an axis on or off and does not scale it: radii 6 and 9 with mask (1,
    // 0) give (6, 0).
    return float2(mask.x != 0.0f ? horizontalRadius_->value() : 0.0f, mask.y != 0.0f ? verticalRadius_->value() : 0.0f);
}

float2 TwoPassFastBlur::reach() const {
    const float2 r = radii();
    float2 s;
    fastBlurSupport(r.x, s.x);
    fastBlurSupport(r.y, s.y);
    return s;
}

BoundingRegion TwoPassFastBlur::grown(const BoundingRegion& r, float dx, float dy) const {
    BoundingRegion out = outsetWhole(r, dx, dy);
    // Clipped after growing, so that with repeated edges no region extends past the boundary.
    if (repeatEdgePixels_->value()) out.intersect(regionOf(boundary_->value()));
    return out;
}

void TwoPassFastBlur::copyToPasses() {
    const float2 r = radii();
    setPassRadii(r.x, r.y);
    for (ImageFilterGPU* node : {apHorizBlur_.get(), apVertBlur_.get()}) {
        setInnerParameter<float4>(node, BoundaryClientID_, boundary_->value(), "pBoundary != NULL");
        setInnerParameter<bool>(node, RepeatEdgeClientID_, repeatEdgePixels_->value(), "pRepeatEdgePixels != NULL");
    }
}

} // namespace QEL
