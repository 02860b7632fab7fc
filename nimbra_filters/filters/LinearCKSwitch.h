#pragma once
// Linear colour key as a kernel node that compiles one variant of the key
// text per colour space, view mode and key operation, keeping every variant.
#include <boost/shared_ptr.hpp>
#include <map>

#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

namespace QEL {

class LinearCKSwitch : public NimbraFilterGPU {
public:
    explicit LinearCKSwitch(const char* name = "LinearCKSwitch");
    ~LinearCKSwitch() override;

    // The variant key: keyOperation + 10 view_mode + 100 color_space, each
    // first brought into the range its text tells apart (view mode 0 keyed,
    // 1 source, anything else the matte; colour space 0 RGB, 1 hue, anything
    // else YIQ; key operation 0 or not), so no two settings share a key.
    static int variantKey(int colourSpace, int viewMode, int keyOperation);
    int runningKey() const { return key_; }
    std::size_t compiledVariants() const { return variants_.size(); }

protected:
    void internalProcess() override;

private:
    boost::shared_ptr<Tansic::Kernel> variant(int key);

    boost::shared_ptr<Dravel::Parameter<int>> viewMode_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> keyOperation_;
    int key_ = 0;
    int colourSpace_ = 0;
    std::map<int, boost::shared_ptr<Tansic::Kernel>> variants_;
};

} // namespace QEL
