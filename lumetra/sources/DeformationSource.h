#pragma once
// GPU source turning a host's deformation map (a grid of two-float vectors)
// into a float luminance-alpha image, for a mesh-warping filter to read.
#include <cstdint>
#include <string>

#include "dravel/EmitterInterface.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"

// Filled and owned by the host: width x height pairs of floats, row after row.
struct DeformationMap {
    std::int32_t width;
    std::int32_t height;
    float* data;
};

namespace QEL {

class DeformationSource : public ImageFilterGPU, public virtual Dravel::EmitterInterface {
public:
    // The context of the graph must be current (the map is uploaded).
    DeformationSource(const std::string& name, DeformationMap* map);
    ~DeformationSource() override;

    bool isReady() const override;
    BoundingRegion generated() const override;
    bool willRunInHardware() const override { return true; }

    void emit() override;
    bool hasBufferChanged() override { return true; }

    // Uploads a copy of the map into a new image (a null map gives a 0 x 0
    // one), which is republished after the next emit(). A negative size is
    // refused with ParameterException and the held image stays.
    void setDeformationMap(DeformationMap* map);

    unsigned int width() const;
    unsigned int height() const;
    size2 size() const;

protected:
    void internalProcess() override;

private:
    const ImageGPU& held() const;

    bool processed_ = true;
    Dravel::ConstDataPointer<ImageGPU> holder_;
    Dravel::ConstOutput<ImageGPU> output_;
};

} // namespace QEL
