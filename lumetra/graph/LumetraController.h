#pragma once
#include "dravel/controllers/AbstractController.h"
#include "qel_core/Regions.h"

namespace QEL {

class ImageFilter;
class Visitor;
class Bedding;

// Region passes shared by every controller of the image-flow library: pixel
// sizes and domains of definition flow from the sources to the planted sink,
// regions of interest back, and every image node then gets
// "ComputeRegion" = domain of definition ∩ region of interest.
class LumetraController : public virtual Dravel::AbstractController {
public:
    LumetraController() = default;
    ~LumetraController() override;

protected:
    friend class Bedding;
    template <class C>
    friend class CompoundFilterBase;

    void setImageSink(ImageFilter& sink) { pImageSink_ = &sink; }
    ImageFilter* imageSink() { return pImageSink_; }
    const ImageFilter* imageSink() const { return pImageSink_; }

    void depthFirstSearch(Visitor& visitor);
    void depthFirstVisit(Dravel::Node* node);
    void breadthFirstSearch(Visitor& visitor);

    void propagatePixelSizes();
    void propagateDODs();
    void propagateROIs(const BoundingRegion& regionOfInterest);
    void computeRegions(const BoundingRegion& regionOfInterest);

private:
    void determineComputeRegions();
    void colourAll(int colour);

    Visitor* pVisitor_ = nullptr;
    ImageFilter* pImageSink_ = nullptr;
};

} // namespace QEL
