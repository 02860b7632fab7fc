/*
 * Declares the state an image node carries through planning and the virtual hooks by which a
 * filter describes how regions map between its inputs and its output. Computing and storing are
 * separate for domains: computeDomainOfDefinition() only returns a region, and
 * setDomainOfDefinition() must store it before consumers read it. Regions of interest are instead
 * stored directly by the merge of the pushed parent regions. Two exception types for colour
 * transforms and precision settings complete the header.
 */
#pragma once
#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "dravel/Node.h"
#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"

namespace QEL {

// A forward declaration is enough here, because the header only holds the set through a
// shared_ptr.
class InputOutputImagePixelSizeSet;

// Base of every image node: image inputs, one main image output plus cloned
// outputs for fan-out, and the regions the planning passes compute.
class ImageFilter : public Dravel::Node {
public:
    // 0 8-bit, 1 16-bit CPU, 2 half GPU, 3 float CPU, 4 the node's choice.
    enum teOutputPrecisionHint {
        PRECISION_8BIT = 0,
        PRECISION_16BIT = 1,
        PRECISION_HALF = 2,
        PRECISION_FLOAT = 3,
        // The parameter starts with this value, under which ImageGPUInput keeps the format its
        // load method asked for.
        PRECISION_DEFAULT = 4
    };

    // Maps the name of an image input to the stored domain of the node feeding it.
    typedef std::map<std::string, BoundingRegion> SourceDomainMap;

    explicit ImageFilter(const char* name = "ImageFilter");
    ~ImageFilter() override;

    void debugWrite(std::ostream& os) const override;
    void postProcess() override;

    // Maps a region of the output back to the part of the named input required to compute it. The
    // domains let an override take into account what the sources can deliver.
    virtual BoundingRegion needed(const BoundingRegion& region, std::string inputName,
                                  const SourceDomainMap& sourceDomains) const;
    // The opposite direction to needed(): maps a region of the named input to the output region it
    // affects.
    virtual BoundingRegion changed(const BoundingRegion& region, std::string inputName,
                                   const SourceDomainMap& sourceDomains) const;
    virtual BoundingRegion computeDomainOfDefinition();
    // Reads regionOfInterest(), so that must be settled before this is called.
    virtual void computeAndSetChildROIs();
    // The region the node produces by itself, apart from its inputs. Sources override it with the
    // bounds of their image.
    virtual BoundingRegion generated() const;
    virtual const BoundingRegion& domainOfDefinition() const { return domainOfDefinition_; }
    virtual const BoundingRegion& regionOfInterest() const { return regionOfInterest_; }
    virtual void setGeneratedRegion(const BoundingRegion& region) { generatedRegion_ = region; }

    void setDomainOfDefinition(const BoundingRegion& r) { domainOfDefinition_ = r; }
    void setRegionOfInterest(const BoundingRegion& r) { regionOfInterest_ = r; }

    // A consumer pushes the region it needs from this node.
    void setParentROI(const BoundingRegion& region);
    // Accepts either no pushed region or exactly one per image output, and throws otherwise.
    void computeUnionOfParentROIs();
    // Forgets regions pushed by a pass that did not finish.
    void clearParentROIs() { aParentROIs_.clear(); }
    std::size_t numberOfParentROIs() const { return aParentROIs_.size(); }

    Dravel::Parameter<BoundingRegion>& computeRegionParameter();
    const Dravel::Parameter<BoundingRegion>& computeRegionParameter() const;
    Dravel::Parameter<teOutputPrecisionHint>& outputPrecisionHintParameter();
    const Dravel::Parameter<teOutputPrecisionHint>& outputPrecisionHintParameter() const;

    // Image connectors.
    Dravel::OutputConnector* imageOutput() { return pImageOutput_; }
    const Dravel::OutputConnector* imageOutput() const { return pImageOutput_; }
    // Gives 0 or 1, as clones are not counted.
    unsigned numberOfImageOutputs_DEPRECATED_1_0() const { return pImageOutput_ ? 1u : 0u; }
    unsigned numberOfImageInputs() const { return static_cast<unsigned>(imageInputs_.size()); }
    Dravel::InputConnector* imageInput(unsigned index);
    const Dravel::InputConnector* imageInput(unsigned index) const;
    // Uses the node's general lookup by name and not imageInputs_, so it is not limited to
    // connectors added with addImageInput().
    Dravel::InputConnector* imageInput(const std::string& name) { return input(name); }
    const Dravel::InputConnector* imageInput(const std::string& name) const { return input(name); }
    // The node keeps ownership of the returned connector and deletes it in its destructor.
    Dravel::OutputConnector* cloneImageOutput();
    unsigned numberOfClonedImageOutputs() const { return static_cast<unsigned>(clonedOutputs_.size()); }
    Dravel::OutputConnector* clonedImageOutput(unsigned index);
    const Dravel::OutputConnector* clonedImageOutput(unsigned index) const;

    // Pixel sizes.
    void setOutputPixelSize(const float2& size);
    const float2& outputPixelSize() const { return outputPixelSize_; }
    bool usesDefaultOutputPixelSize() const { return useDefaultOutputPixelSize_; }
    void computePixelSizes();
    // The pixel sizes of this node's connectors, shared with kernel runtimes.
    const boost::shared_ptr<InputOutputImagePixelSizeSet>& pixelSizeSet() const { return spPixelSizeSet_; }

protected:
    // The connector is borrowed and must outlive its use by the node; the subclasses pass one of
    // their own members.
    void setImageOutput(Dravel::OutputConnector* output);
    void addImageInput(Dravel::InputConnector* input);
    const boost::shared_ptr<InputOutputImagePixelSizeSet>& spPixelSizeSet() const { return spPixelSizeSet_; }
    // The image node feeding image input `input` (checked).
    ImageFilter* sourceOf(const Dravel::InputConnector* input) const;
    SourceDomainMap sourceDomains() const;

private:
    // The number of regions a complete pass must push into this node.
    unsigned totalNumberOfAllImageOutputs() const { return (pImageOutput_ ? 1u : 0u) + numberOfClonedImageOutputs(); }

    BoundingRegion domainOfDefinition_;
    // Holds the pushes of the current pass only; merging empties it, even when the count is wrong.
    std::vector<BoundingRegion> aParentROIs_;
    BoundingRegion regionOfInterest_;
    boost::shared_ptr<Dravel::Parameter<BoundingRegion>> spComputeRegion_;
    boost::shared_ptr<Dravel::Parameter<teOutputPrecisionHint>> spOutputPrecision_;
    BoundingRegion generatedRegion_;
    float2 outputPixelSize_;
    // Turned off by setOutputPixelSize(); while true, outputPixelSize_ is only the fallback for
    // nodes without inputs.
    bool useDefaultOutputPixelSize_ = true;
    Dravel::OutputConnector* pImageOutput_ = nullptr;
    // Owned, unlike pImageOutput_ and the entries of imageInputs_.
    std::vector<Dravel::OutputConnector*> clonedOutputs_;
    std::vector<Dravel::InputConnector*> imageInputs_;
    boost::shared_ptr<InputOutputImagePixelSizeSet> spPixelSizeSet_;
};

// A colour transform that cannot run on the GPU.
class CLXGPUCompatibilityException : public ParameterException {
public:
    CLXGPUCompatibilityException() = default;
};

// High-dynamic-range processing asked for while the precision hint is not 2.
class HDRPrecisionNotSetException : public LogicalException {
public:
    HDRPrecisionNotSetException() = default;
};

} // namespace QEL
