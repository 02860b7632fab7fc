#pragma once
// A texture a view keeps between its draws of a CPU display node: a paint
// without a new frame draws what was uploaded before, and a new frame of the
// same size and format goes into the storage already there. A frame larger
// than the card's texture limit is kept in several textures, one a tile. It
// belongs to the context current at its first draw and is used only with
// that context.
#include <cstdint>
#include <memory>
#include <vector>

#include "qel_ogl/Context.h"

namespace QEL {

class DisplayTexture {
public:
    DisplayTexture() = default;
    // Deletes the textures when their context is current; otherwise they go
    // with their context.
    ~DisplayTexture();
    DisplayTexture(const DisplayTexture&) = delete;
    DisplayTexture& operator=(const DisplayTexture&) = delete;

    // Frames written into the texture so far.
    std::uint64_t uploads() const { return uploads_; }
    // Textures it holds now (one a tile of the frame).
    std::size_t textures() const { return tiles_.size(); }

private:
    friend class ImageDisplayCPU;

    // One texture and its storage's size.
    struct Tile {
        unsigned int id = 0, width = 0, height = 0;
    };
    // Deletes the textures (when their context is current) and forgets the frame.
    void release();

    OGL::NativeContext context_;
    std::vector<Tile> tiles_; // row by row, as the frame is cut
    // The pixel layout the storage was made from.
    unsigned int format_ = 0, type_ = 0;
    // The frame it holds: the node's identity and that node's frame number.
    std::weak_ptr<const int> node_;
    std::uint64_t frame_ = 0;
    std::uint64_t uploads_ = 0;
};

} // namespace QEL
