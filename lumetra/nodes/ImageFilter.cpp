/*
 * Implements the region planning, pixel sizes and output fan-out that image nodes share. Domains
 * travel downstream: a node asks the image node behind each input for its stored domain, maps it
 * with changed() and adds generated(). Needed regions travel upstream: computeAndSetChildROIs()
 * pushes needed() into the sources, and each source later merges its pushes with
 * computeUnionOfParentROIs(). So sources need their domains and pixel sizes before their consumers
 * compute theirs, while consumers must push their regions before a source merges. After
 * processing, postProcess() hands the main output's image on to the clones.
 */
#include "lumetra/nodes/ImageFilter.h"

#include <ostream>

#include "dravel/connectors/Outputs.h"
#include "pellor/ImageCPU.h"
#include "pellor/ImageGPU.h"
#include "pellor/InputOutputImagePixelSizeSet.h"

namespace QEL {

ImageFilter::ImageFilter(const char* name)
    : Dravel::Node(name),
      outputPixelSize_(1.0f, 1.0f),
      spPixelSizeSet_(new InputOutputImagePixelSizeSet) {
    // The parameters are registered by raw pointer, so these shared pointers must keep them alive
    // as long as the node may use them.
    spComputeRegion_ = Dravel::Parameter<BoundingRegion>::create(BoundingRegion(), "ComputeRegion");
    registerParameter(spComputeRegion_.get());
    spOutputPrecision_ =
        Dravel::Parameter<teOutputPrecisionHint>::create(PRECISION_DEFAULT, "OutputPrecisionHint");
    registerParameter(spOutputPrecision_.get());
}

ImageFilter::~ImageFilter() {
    // The clones were allocated by cloneImageOutput() and belong to this node. The main output is
    // not deleted, since setImageOutput() only borrows it.
    for (Dravel::OutputConnector* clone : clonedOutputs_) delete clone;
}

void ImageFilter::setImageOutput(Dravel::OutputConnector* output) {
    addOutput(output);
    pImageOutput_ = output;
}

void ImageFilter::addImageInput(Dravel::InputConnector* input) {
    addInput(input);
    // The order of calls sets the index, and index 0 matters: computePixelSizes() takes the
    // default output size from it.
    imageInputs_.push_back(input);
}

Dravel::InputConnector* ImageFilter::imageInput(unsigned iImageInput) {
    QEL_RANGE_CHECK(iImageInput < numberOfImageInputs());
    return imageInputs_[iImageInput];
}

const Dravel::InputConnector* ImageFilter::imageInput(unsigned iImageInput) const {
    QEL_RANGE_CHECK(iImageInput < numberOfImageInputs());
    return imageInputs_[iImageInput];
}

Dravel::OutputConnector* ImageFilter::clonedImageOutput(unsigned iImageOutput) {
    QEL_RANGE_CHECK(iImageOutput < numberOfClonedImageOutputs());
    return clonedOutputs_[iImageOutput];
}

const Dravel::OutputConnector* ImageFilter::clonedImageOutput(unsigned iImageOutput) const {
    QEL_RANGE_CHECK(iImageOutput < numberOfClonedImageOutputs());
    return clonedOutputs_[iImageOutput];
}

Dravel::Parameter<BoundingRegion>& ImageFilter::computeRegionParameter() {
    QEL_ENFORCE(spComputeRegion_.get() != NULL);
    return *spComputeRegion_;
}

const Dravel::Parameter<BoundingRegion>& ImageFilter::computeRegionParameter() const {
    QEL_ENFORCE(spComputeRegion_.get() != NULL);
    return *spComputeRegion_;
}

Dravel::Parameter<ImageFilter::teOutputPrecisionHint>& ImageFilter::outputPrecisionHintParameter() {
    QEL_ENFORCE(spOutputPrecision_.get() != NULL);
    return *spOutputPrecision_;
}

const Dravel::Parameter<ImageFilter::teOutputPrecisionHint>& ImageFilter::outputPrecisionHintParameter() const {
    QEL_ENFORCE(spOutputPrecision_.get() != NULL);
    return *spOutputPrecision_;
}

namespace {

// The output kinds an image output can be.
template <class F>
bool withImageOutput(Dravel::OutputConnector* output, F&& f) {
    // The cast finds the concrete connector type, so a generic f is compiled once for each image
    // kind. A null output fails both casts and gives false without f being called.
    if (auto* gpu = dynamic_cast<Dravel::ConstOutput<ImageGPU>*>(output)) {
        f(gpu);
        return true;
    }
    if (auto* cpu = dynamic_cast<Dravel::ConstOutput<ImageCPU>*>(output)) {
        f(cpu);
        return true;
    }
    return false;
}

} // namespace

// Copies the main output with its concrete type, which postProcess() relies on. Each clone also
// raises by one the number of regions computeUnionOfParentROIs() expects.
Dravel::OutputConnector* ImageFilter::cloneImageOutput() {
    QEL_ENFORCE(pImageOutput_ != NULL);
    Dravel::OutputConnector* clone = nullptr;
    withImageOutput(pImageOutput_, [&](auto* main) {
        using Output = std::remove_pointer_t<decltype(main)>;
        clone = new Output(*main);
    });
    if (!clone) QEL_THROW_INTERNAL("pOutputGPU != 0 || pOutputCPU != 0");
    addOutput(clone);
    clonedOutputs_.push_back(clone);
    return clone;
}

void ImageFilter::postProcess() {
    if (!clonedOutputs_.empty()) {
        bool known = withImageOutput(pImageOutput_, [&](auto* main) {
            using Output = std::remove_pointer_t<decltype(main)>;
            for (Dravel::OutputConnector* c : clonedOutputs_) {
                // An unconnected clone has nobody to hand the image to.
                if (!c->connectedInput()) continue;
                // The unchecked cast holds because cloneImageOutput() built the clone with the
                // main output's type. Switching the main output to the other image kind after
                // cloning would break it.
                static_cast<Output*>(c)->setData(main->data());
                // The data is set first, so that a consumer reacting to the notification finds the
                // image in place.
                c->notifyConnectorDataAvailable();
            }
        });
        if (!known) QEL_THROW_INTERNAL("pOutputGPU != 0 || pOutputCPU != 0");
    }
    Dravel::Node::postProcess();
}

// The identity suits filters whose output pixel depends on the same input pixel only. A filter
// that reads neighbours has to override this and return a larger region.
BoundingRegion ImageFilter::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return region;
}

BoundingRegion ImageFilter::changed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    return region;
}

BoundingRegion ImageFilter::generated() const {
    return generatedRegion_;
}

// Throws when the input is unconnected or fed by a node that is not an ImageFilter, so every
// planning step that uses it needs a fully connected graph. The result is non-const because
// callers push regions into it.
ImageFilter* ImageFilter::sourceOf(const Dravel::InputConnector* input) const {
    const Dravel::OutputConnector* pOutput = input->connectedOutput();
    QEL_ENFORCE(pOutput != NULL);
    ImageFilter* pSource = dynamic_cast<ImageFilter*>(pOutput->node());
    QEL_ENFORCE(pSource != NULL);
    return pSource;
}

ImageFilter::SourceDomainMap ImageFilter::sourceDomains() const {
    SourceDomainMap map;
    // Entries are keyed by input name, so two image inputs sharing a name would collapse into one,
    // the later winning. The domain read is the one stored in the source, not a fresh computation.
    for (const Dravel::InputConnector* in : imageInputs_) map[in->name()] = sourceOf(in)->domainOfDefinition();
    return map;
}

BoundingRegion ImageFilter::computeDomainOfDefinition() {
    BoundingRegion result;
    if (!imageInputs_.empty()) {
        const SourceDomainMap map = sourceDomains();
        // With the default changed(), sources covering (0,0)-(10,10) and (5,5)-(20,20) give a
        // result that includes both.
        for (const auto& [name, domain] : map) result.include(changed(domain, name, map));
    }
    // A node without an image output, such as a sink, adds no region of its own.
    if (pImageOutput_) result.include(generated());
    return result;
}

void ImageFilter::computeAndSetChildROIs() {
    const SourceDomainMap map = sourceDomains();
    for (const Dravel::InputConnector* in : imageInputs_) {
        // One region is pushed for each input even if it is empty, because the source counts the
        // pushes against its outputs.
        BoundingRegion need = needed(regionOfInterest(), in->name(), map);
        sourceOf(in)->setParentROI(need);
    }
}

void ImageFilter::setParentROI(const BoundingRegion& region) {
    // Each image output may receive one region per pass. Leftovers from an unfinished pass also
    // count, which is why clearParentROIs() exists.
    if (aParentROIs_.size() >= totalNumberOfAllImageOutputs())
        QEL_THROW_INTERNAL("aParentROIs_.size() < totalNumberOfAllImageOutputs()");
    aParentROIs_.push_back(region);
}

void ImageFilter::computeUnionOfParentROIs() {
    // Without pushes the current region stays, so one given through setRegionOfInterest() survives
    // on a node that has no consumers.
    if (aParentROIs_.empty()) return;
    // A main output with two clones expects 3 regions; if only 2 arrived, this throws.
    if (aParentROIs_.size() != totalNumberOfAllImageOutputs()) {
        // Emptied before throwing, so that the next pass does not start with stale regions.
        aParentROIs_.clear();
        QEL_THROW_INTERNAL("aParentROIs_.size() == totalNumberOfAllImageOutputs()");
    }
    BoundingRegion roi;
    for (const BoundingRegion& r : aParentROIs_) roi.include(r);
    regionOfInterest_ = roi;
    aParentROIs_.clear();
}

void ImageFilter::setOutputPixelSize(const float2& size) {
    outputPixelSize_ = size;
    // From here on the forced size wins over the inputs; no method of the class turns the default
    // back on.
    useDefaultOutputPixelSize_ = false;
}

void ImageFilter::computePixelSizes() {
    InputOutputImagePixelSizeSet& set = *spPixelSizeSet_;
    for (const Dravel::InputConnector* in : imageInputs_) {
        ImageFilter* source = sourceOf(in);
        // Copies the size the source recorded for the connected output, so the source must have
        // run computePixelSizes() already.
        set.inputs()[in->name()] = source->spPixelSizeSet_->outputs()[in->connectedOutput()->name()];
    }
    if (!pImageOutput_) return;
    float2& out = set.outputs()[pImageOutput_->name()];
    // A forced size comes first, then the size of input 0, then the initial 1 x 1. With inputs of
    // 0.5 x 0.5 and 1 x 1 and nothing forced, the output gets 0.5 x 0.5.
    if (!useDefaultOutputPixelSize_)
        out = outputPixelSize_;
    else if (!imageInputs_.empty())
        out = set.inputs()[imageInputs_[0]->name()];
    else
        out = outputPixelSize_;
}

void ImageFilter::debugWrite(std::ostream& os) const {
    Dravel::Node::debugWrite(os);
    os << "  ROI: " << regionOfInterest() << '\n';
    os << "  DOD: " << domainOfDefinition() << '\n';
    if (useDefaultOutputPixelSize_)
        os << "  use the default output pixel size\n";
    else
        os << "  forced output pixel size " << outputPixelSize_ << '\n';
    os << "Pixel size set:\n"
       << *spPixelSizeSet_;
}

} // namespace QEL
