#pragma once
#include "lumetra/filters/ImageBuffer.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"

namespace QEL {

// Buffer node for CPU images.
class BufferCPU : public ImageBuffer<ImageFilter, ImageCPU> {
public:
    explicit BufferCPU(const char* name = "BufferCPU")
        : ImageBuffer(name) {}
};

} // namespace QEL
