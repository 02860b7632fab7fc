#pragma once
// Edge-preserving bilateral smoothing as a compound filter ("MRVN Bilateral"):
// the image-flow library's fast bilateral node inside; on the GPU between
// premultiply and unpremultiply kernels, with the brute-force kernel in its
// place whenever the grid of the region would not fit the card.
#include <boost/shared_ptr.hpp>
#include <memory>

#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/nodes/CompoundFilterBase.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

// The outer parameters of both variants, and the region margin they imply.
struct BilateralParameters {
    BilateralParameters();
    void registerOn(Dravel::Node& node);
    // Copies the values onto an inner node, each clamped to the range that
    // node publishes (the outer ranges are wider than some inner ones).
    void copyTo(Dravel::Node* inner) const;
    // The margin of the spatial sigma `fast` (the grid node) runs with.
    BoundingRegion outset(const BoundingRegion& region, const Dravel::Node& fast) const;

    boost::shared_ptr<Dravel::IntervalParameter<float2>> spatialSigma;
    boost::shared_ptr<Dravel::IntervalParameter<float>> rangeSigma;
    boost::shared_ptr<Dravel::Parameter<bool>> colorize;
};

class CompoundBilateralGPU : public ImageFilterGPU, public CompoundFilterBase<ControllerGPU> {
public:
    CompoundBilateralGPU();
    ~CompoundBilateralGPU() override;

    void setController(Dravel::AbstractController& controller) override;
    void preProcess() override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;
    bool willRunInHardware() const override { return true; }

    // True while the fast grid node is wired (else the brute-force kernel).
    bool fastNodeWired() const { return fastWired_; }

protected:
    void internalProcess() override;

private:
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    InnerNodeGPU fastBilateralGPU_;
    InnerNodeGPU bruteForceBilateralGPU_;
    InnerNodeGPU preMultiply_;
    InnerNodeGPU unPreMultiply_;
    BilateralParameters parameters_;
    bool fastWired_ = true;
};

// The CPU fast node premultiplies by itself, so it is the only inner node.
class CompoundBilateralCPU : public ImageFilter, public CompoundFilterBase<ControllerCPU> {
public:
    CompoundBilateralCPU();
    ~CompoundBilateralCPU() override;

    void setController(Dravel::AbstractController& controller) override;
    void preProcess() override;
    BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                          const SourceDomainMap& sourceDomains) const override;
    BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                           const SourceDomainMap& sourceDomains) const override;

protected:
    void internalProcess() override;

private:
    ConstImageInputProxy<ImageCPU> inputProxy_;
    ConstImageOutputProxy<ImageCPU> outputProxy_;
    std::unique_ptr<ImageFilter> fastBilateralCPU;
    BilateralParameters parameters_;
};

} // namespace QEL
