#include "nimbra_filters/filters/SingleBlurNode.h"

#include <cmath>
#include <sstream>

#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "tansic/Kernel.h"

namespace QEL {

SingleBlurNode::SingleBlurNode()
    : NimbraFilterGPU("SingleBlurNode"), blurDirection_(0.0f) {
    std::ostringstream text;
    text << NimbraFilters::Embedded::SingleBlurVariant;
    Tansic::KernelFrontEndCompiler compiler(text.str(), boost::shared_ptr<const Tansic::FunctionLibrary>(),
                                            Tansic::Definitions());
    kernel_ = compiler.kernel();
    if (!kernel_ || !kernel_->isValid()) QEL_THROW_INTERNAL("pKernel_->isValid()");
    setKernel(kernel_);
    radius_ = Dravel::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, "radius");
    direction_ = Dravel::IntervalParameter<int>::create(0, 0, 1, "direction");
    registerParameter(radius_.get());
    registerParameter(direction_.get());
}

SingleBlurNode::~SingleBlurNode() = default;

void SingleBlurNode::preProcess() {
    const float radius = radius_->value();
    const int direction = direction_->value();
    if (!(radius == lastRadius_)) { // a NaN radius counts as changed
        lastRadius_ = radius;
        float sigma = 0.0f;
        gaussianBlurSupport(radius, support_, sigma);
        const float e = std::exp(-0.5f / (sigma * sigma));
        float gx = 1.0f, gy = e, t = 0.5f;
        const float gz = e * e;
        for (int k = 0; k < support_; ++k) {
            gx *= gy;
            gy *= gz;
            t += gx;
        }
        setInnerParameter<int>(this, "support", support_, "support");
        setInnerParameter<float2>(this, "att", float2(e, 0.5f / t), "att");
    }
    if (direction != lastDirection_) {
        lastDirection_ = direction;
        blurDirection_ = direction != 0 ? float4(0.0f, 1.0f, 0.0f, -1.0f) : float4(1.0f, 0.0f, -1.0f, 0.0f);
        setInnerParameter<float4>(this, "blurDirection", blurDirection_, "blurDirection");
    }
    Dravel::Node::preProcess();
}

} // namespace QEL
