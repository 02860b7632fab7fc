#pragma once
#include "lumetra/nodes/ImageFilter.h"

namespace QEL {

class ControllerGPU;

// Base of every node that renders with OpenGL: it runs only under a
// ControllerGPU, whose context is current while it processes.
class ImageFilterGPU : public ImageFilter {
public:
    explicit ImageFilterGPU(const char* name = "ImageFilterGPU");
    ~ImageFilterGPU() override;

    // The framework's assignment first; then a controller that is not a
    // ControllerGPU throws "Enforce pControllerGPU_ != NULL".
    void setController(Dravel::AbstractController& controller) override;
    ControllerGPU& controllerGPU();
    const ControllerGPU& controllerGPU() const;

    // Whether the node's work runs on the card (false when, say, its shader
    // program could not be built).
    virtual bool willRunInHardware() const = 0;

private:
    ControllerGPU* pControllerGPU_ = nullptr;
};

} // namespace QEL
