#pragma once
#include "qel_core/Regions.h"

namespace QEL {

class ControllerGPU;
class ImageFilter;
class LumetraController;

namespace OGL {
class Context;
}

// What a host uses to plant the sink of its graph, plan the regions and
// process. It neither owns nor deletes the controller or the nodes.
class Bedding {
public:
    explicit Bedding(LumetraController& controller);
    // Attaches `context` to the controller when it is a ControllerGPU.
    Bedding(OGL::Context& context, LumetraController& controller);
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

    // The GPU controller's context; null for other controllers.
    OGL::Context* contextGPU();
    const OGL::Context* contextGPU() const;
    // Attaches the context when the controller is a ControllerGPU, else does nothing.
    void setContextGPU_DEPRECATED_1_0(OGL::Context& context);

private:
    LumetraController* pController_;
    ControllerGPU* pControllerGPU_; // the same controller, when it is a GPU one
};

} // namespace QEL
