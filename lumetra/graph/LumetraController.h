#pragma once
#include <atomic>
#include <cstdint>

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

    // A stop request for the runs of this graph: the flag belongs to the
    // caller, which sets it from any thread and clears it before the next
    // run (processing never clears it, so a request made just before a run
    // still stops it). Kernel nodes hand it to their runtimes, which look at
    // it between rows and in loops (on the GPU: between bands of rows) and
    // then throw CPURuntimeException EARLY_TERMINATION_REQUESTED. Null: runs
    // cannot be stopped.
    void setStopFlag(const std::atomic<std::int32_t>* stop) { pStopFlag_ = stop; }
    const std::atomic<std::int32_t>* stopFlag() const { return pStopFlag_; }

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
    const std::atomic<std::int32_t>* pStopFlag_ = nullptr;
};

} // namespace QEL
