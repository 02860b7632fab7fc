#pragma once
// Separable quadratic B-spline blur: premultiply, horizontal and vertical
// SinglePassFastBlur. GPU only.
#include "nimbra_filters/filters/TwoPassBlur.h"

namespace QEL {

class TwoPassFastBlur : public TwoPassBlur {
public:
    TwoPassFastBlur();
    ~TwoPassFastBlur() override;

protected:
    float2 reach() const override;
    BoundingRegion grown(const BoundingRegion& r, float dx, float dy) const override;
    void copyToPasses() override;

private:
    float2 radii() const; // as the inner passes get them

    boost::shared_ptr<Dravel::IntervalParameter<float4>> boundary_;
    boost::shared_ptr<Dravel::Parameter<bool>> repeatEdgePixels_;
};

} // namespace QEL
