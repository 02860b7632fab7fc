/*
 * Supplies the Gaussian reach and pass radii to TwoPassBlur, both scaled by an axis mask that is
 * refreshed on each use.
 */
#include "nimbra_filters/filters/TwoPassGaussBlur.h"

#include "nimbra_filters/filters/BlurSupport.h"

namespace QEL {

TwoPassGaussBlur::TwoPassGaussBlur()
    : TwoPassBlur("TwoPassGaussBlur", "MRVN QEL SingleBlur", "RadiusX", "RadiusY"), axisMask_(1.0f, 1.0f) {}

TwoPassGaussBlur::~TwoPassGaussBlur() = default;

void TwoPassGaussBlur::validateDeps() const {
    axisMask_ = axisMask();
}

float2 TwoPassGaussBlur::reach() const {
    validateDeps();
    int sh = 0, sv = 0;
    float sigma = 0.0f;
    gaussianBlurSupport(horizontalRadius_->value(), sh, sigma);
    gaussianBlurSupport(verticalRadius_->value(), sv, sigma);
    // The supports come from the unmasked radii, so the mask is applied here: supports 9 and 12
    // with mask (1, 0) give (9, 0).
    return float2(float(sh) * axisMask_.x, float(sv) * axisMask_.y);
}

void TwoPassGaussBlur::copyToPasses() {
    validateDeps();
    setPassRadii(horizontalRadius_->value() * axisMask_.x, verticalRadius_->value() * axisMask_.y);
}

} // namespace QEL
