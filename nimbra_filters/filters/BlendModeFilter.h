#pragma once
// Blends "SourceImage" (S) with "BackdropImage" (D) by one of the blend
// modes: one compiled kernel node per mode, the selected one wired between
// the proxies at each preProcess. Built for the GPU and for the CPU.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "nimbra_filters/filters/BlendModes.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

// The list "blendModeConfig" starts with: position -> mode.
const std::vector<BlendMode>& defaultBlendModeConfig();

// The mode that `type` selects in `config`; ParameterException when `type`
// is no position of the list or the entry there is no blend mode.
BlendMode selectedBlendMode(const std::vector<BlendMode>& config, int type);

template <class ImageFilterT, class NimbraFilterT, class ImageT, class ControllerT, class CompoundBaseT>
class BlendModeFilter : public ImageFilterT, public CompoundBaseT {
public:
    BlendModeFilter();
    ~BlendModeFilter() override;

    void setController(Dravel::AbstractController& controller) override;
    BoundingRegion needed(const BoundingRegion& region, std::string, const typename ImageFilterT::SourceDomainMap&) const override {
        return region;
    }
    BoundingRegion changed(const BoundingRegion& region, std::string, const typename ImageFilterT::SourceDomainMap&) const override {
        return region;
    }
    virtual bool willRunInHardware() const { return true; }

    std::size_t kernelNodeCount() const { return blendModeList_.size(); }

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    ConstImageInputProxy<ImageT> backdropProxy_;
    ConstImageInputProxy<ImageT> sourceProxy_;
    ConstImageOutputProxy<ImageT> blendedProxy_;
    boost::shared_ptr<Dravel::Parameter<int>> blendModeType_;
    boost::shared_ptr<Dravel::IntervalParameter<int>> compositeResult_;
    boost::shared_ptr<Dravel::Parameter<std::vector<BlendMode>>> blendModeConfig_;
    std::vector<std::unique_ptr<NimbraFilterT>> blendModeList_;
};

typedef BlendModeFilter<ImageFilterGPU, NimbraFilterGPU, ImageGPU, ControllerGPU, CompoundFilterBase<ControllerGPU>>
    BlendModeFilterGPU;
typedef BlendModeFilter<ImageFilter, NimbraFilterCPU, ImageCPU, Dravel::AbstractController, CompoundFilterBase<ControllerCPU>>
    BlendModeFilterCPU;

extern template class BlendModeFilter<ImageFilterGPU, NimbraFilterGPU, ImageGPU, ControllerGPU, CompoundFilterBase<ControllerGPU>>;
extern template class BlendModeFilter<ImageFilter, NimbraFilterCPU, ImageCPU, Dravel::AbstractController,
                                      CompoundFilterBase<ControllerCPU>>;

} // namespace QEL
