#pragma once
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

// Hands one GPU image, shared read-only, to two consumers: the main output
// "OutputImageA" and a clone of it (same name), the node's second output.
// An output left unconnected gets nothing.
class ConstTeeJointGPU : public ImageFilterGPU {
public:
    ConstTeeJointGPU();
    ~ConstTeeJointGPU() override;

    BoundingRegion needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const override {
        return region;
    }
    BoundingRegion changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const override {
        return region;
    }
    bool willRunInHardware() const override { return true; }

    Dravel::ConstOutput<ImageGPU>& outputA() { return outputA_; }
    Dravel::ConstOutput<ImageGPU>& outputB() { return *pOutputB_; }

protected:
    void internalProcess() override;
    // The tee hands the image to both outputs itself: the base's hand-over to
    // cloned outputs would notify the second consumer twice, and give it the
    // main output's (empty) data when only the second output is connected.
    void postProcess() override;

private:
    Dravel::ConstInput<ImageGPU> input_;
    Dravel::ConstOutput<ImageGPU> outputA_;
    Dravel::ConstOutput<ImageGPU>* pOutputB_ = nullptr; // owned by the base's clones
};

} // namespace QEL
