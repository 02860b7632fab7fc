#pragma once
// Warps its input by a host's deformation map (one displacement per 4 x 4
// pixels), uploaded once by a deformation source inside the compound.
#include <boost/shared_ptr.hpp>
#include <memory>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "lumetra/sources/DeformationSource.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageGPU.h"

namespace QEL {

class CompoundLiquify : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    // `map` may be null (no deformation). A map whose size is negative, too
    // large to address, or not zero while it has no data is refused with
    // InternalException. The map is copied; the caller keeps it.
    explicit CompoundLiquify(DeformationMap* map = nullptr);
    ~CompoundLiquify() override;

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
    ConstImageInputProxy<ImageGPU> oInputImage_;
    ConstImageOutputProxy<ImageGPU> oOutputImage_;
    std::unique_ptr<ImageFilterGPU> apHybridLiquify_;
    std::unique_ptr<DeformationSource> oDeformationSource_;
    boost::shared_ptr<Dravel::Parameter<float>> distortion_;
    boost::shared_ptr<Dravel::Parameter<float2>> offset_;
};

} // namespace QEL
