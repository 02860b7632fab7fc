#pragma once
// CPU bilateral nodes: the bilateral-grid node ("MRVN Fast Bilateral" on the
// CPU) and the direct one ("MRVN Simple Bilateral CPU").
#include <boost/shared_ptr.hpp>
#include <memory>

#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/filters/FastBilateralCPUFilter.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"

namespace QEL {

// How far a bilateral grid with spatial sigma `sigma` reaches from a pixel,
// in whole pixels: blur taps of three cells, half a cell of rounding on the
// splat and one cell of interpolation on the lookup.
int bilateralGridReach(float sigma);

class FastBilateralFilterCPUNode : public ImageFilter {
public:
    FastBilateralFilterCPUNode();
    ~FastBilateralFilterCPUNode() override;

    Dravel::Parameter<float2>& spatialSigma() { return *spatialSigma_; }
    const Dravel::Parameter<float2>& spatialSigma() const { return *spatialSigma_; }
    Dravel::Parameter<float>& rangeSigma() { return *rangeSigma_; }
    const Dravel::Parameter<float>& rangeSigma() const { return *rangeSigma_; }

    // The engine, for a host's halt callback. A halted run delivers nothing
    // and throws CPURuntimeException (early termination).
    FastBilateralCPUFilter& filter() { return *filter_; }

    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;

protected:
    void internalProcess() override;

private:
    std::unique_ptr<Dravel::IntervalParameter<float2>> spatialSigma_;
    std::unique_ptr<Dravel::IntervalParameter<float>> rangeSigma_;
    std::unique_ptr<Dravel::Parameter<bool>> colorize_;
    std::unique_ptr<FastBilateralCPUFilter> filter_;
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstOutput<ImageCPU> output_;
};

class SimpleBilateralFilterCPU : public ImageFilter {
public:
    SimpleBilateralFilterCPU();
    ~SimpleBilateralFilterCPU() override;

    Dravel::Parameter<float>& spatialSigma() { return *spatialSigma_; }
    const Dravel::Parameter<float>& spatialSigma() const { return *spatialSigma_; }
    Dravel::Parameter<float>& rangeSigma() { return *rangeSigma_; }
    const Dravel::Parameter<float>& rangeSigma() const { return *rangeSigma_; }

    // The window's half width: ceil(2.146 sigma) / 2 whole pixels.
    static int radius(float spatialSigma);

    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;

protected:
    void internalProcess() override;

private:
    std::unique_ptr<Dravel::IntervalParameter<float>> spatialSigma_;
    std::unique_ptr<Dravel::IntervalParameter<float>> rangeSigma_;
    std::unique_ptr<Dravel::Parameter<bool>> colorize_;
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstOutput<ImageCPU> output_;
};

} // namespace QEL
