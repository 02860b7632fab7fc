#pragma once
#include "qel_core/Regions.h"

namespace QEL {

class ImageFilter;
class LumetraController;

// What a host uses to plant the sink of its graph, plan the regions and
// process. It neither owns nor deletes the controller or the nodes.
class Bedding {
public:
    explicit Bedding(LumetraController& controller);
    virtual ~Bedding();

    void plantMasterTree(ImageFilter& sink);
    ImageFilter* masterTree();
    const ImageFilter* masterTree() const;

    void computeRegions(const BoundingRegion& regionOfInterest);
    void propagatePixelSizes();
    void propagateDODs();
    void propagateROIs(const BoundingRegion& regionOfInterest);
    virtual void process();

    LumetraController* controller() { return pController_; }

private:
    LumetraController* pController_;
};

} // namespace QEL
