#pragma once
// Separable Gaussian blur: premultiply, a horizontal and a vertical
// SingleBlur pass; the last pass un-premultiplies. GPU only.
#include "nimbra_filters/filters/TwoPassBlur.h"

namespace QEL {

class TwoPassGaussBlur : public TwoPassBlur {
public:
    TwoPassGaussBlur();
    ~TwoPassGaussBlur() override;

protected:
    float2 reach() const override; // (SH, SV), masked by the axes
    void copyToPasses() override;

private:
    void validateDeps() const;

    mutable float2 axisMask_;
};

} // namespace QEL
