#pragma once
#include "lumetra/filters/ImageBuffer.h"
#include "lumetra/nodes/ImageFilterGPU.h"
#include "pellor/ImageGPU.h"

namespace QEL {

// Buffer node for GPU images.
class BufferGPU : public ImageBuffer<ImageFilterGPU, ImageGPU> {
public:
    BufferGPU()
        : ImageBuffer("BufferGPU") {}
    bool willRunInHardware() const override { return true; }
};

} // namespace QEL
