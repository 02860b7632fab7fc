#pragma once
// One Gaussian blur pass as a GPU kernel node whose tap count, weights and
// direction are computed on the host from "radius" and "direction".
#include <boost/shared_ptr.hpp>

#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

namespace QEL {

class SingleBlurNode : public NimbraFilterGPU {
public:
    SingleBlurNode();
    ~SingleBlurNode() override;

protected:
    void preProcess() override;

private:
    boost::shared_ptr<Tansic::Kernel> kernel_;
    boost::shared_ptr<Dravel::IntervalParameter<float>> radius_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> direction_;
    float lastRadius_ = -1.0f;
    int lastDirection_ = -1;
    int support_ = 0;
    float4 blurDirection_;
};

} // namespace QEL
