#pragma once
#include "dravel/EmitterInterface.h"
#include "qel_core/Regions.h"

namespace QEL {

// Buffer nodes: sources that re-publish the last image they passed.
class ImageBufferInterface : public virtual Dravel::EmitterInterface {
public:
    // The kept image's own pixel rectangle, empty when none is kept.
    virtual IntegerRect bufferDOD() const = 0;
    virtual bool hasData() const = 0;
};

} // namespace QEL
