#pragma once
// Channel inversion as a kernel node that compiles one variant of the invert
// text per colour space (RGB, HSL, YIQ) and keeps every variant it compiled.
#include <boost/shared_ptr.hpp>
#include <map>

#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

namespace QEL {

class InvertSwitch : public NimbraFilterGPU {
public:
    explicit InvertSwitch(const char* name = "InvertSwitch");
    ~InvertSwitch() override;

    // Asked of the variant the current "channel" runs.
    bool willRunInHardware() const override;

    // 0 RGB for channels up to 3 (and 12 on, and negative ones), 1 HSL for 4
    // to 7, 2 YIQ for 8 to 11.
    static int colourSpaceOf(int channel);
    std::size_t compiledVariants() const { return variants_.size(); }

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    const boost::shared_ptr<Tansic::Kernel>& variant(int colourSpace) const;

    boost::shared_ptr<Dravel::Parameter<int>> channel_;
    int colourSpace_ = 0;
    int lastChannel_ = -1;
    mutable std::map<int, boost::shared_ptr<Tansic::Kernel>> variants_;
};

} // namespace QEL
