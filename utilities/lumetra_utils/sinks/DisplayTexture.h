#pragma once
// A texture a view keeps between its draws of a CPU display node: a paint
// without a new frame draws what was uploaded before, and a new frame of the
// same size and format goes into the storage already there. It belongs to
// the context current at its first draw and is used only with that context.
#include <cstdint>
#include <memory>

#include "qel_ogl/Context.h"

namespace QEL {

class DisplayTexture {
public:
    DisplayTexture() = default;
    // Deletes the texture when its context is current; otherwise the texture
    // goes with its context.
    ~DisplayTexture();
    DisplayTexture(const DisplayTexture&) = delete;
    DisplayTexture& operator=(const DisplayTexture&) = delete;

    // Frames written into the texture so far.
    std::uint64_t uploads() const { return uploads_; }

private:
    friend class ImageDisplayCPU;

    OGL::NativeContext context_;
    unsigned int id_ = 0;
    // The storage: its size and the pixel layout it was made from.
    unsigned int width_ = 0, height_ = 0, format_ = 0, type_ = 0;
    // The frame it holds: the node's identity and that node's frame number.
    std::weak_ptr<const int> node_;
    std::uint64_t frame_ = 0;
    std::uint64_t uploads_ = 0;
};

} // namespace QEL
