// Interpreter of ".vnj" programs, as the Zephra player runs them: one pixel
// at a time over images of RGBA floats. It takes only programs that the
// reader accepted, and never reads or writes outside its registers and images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tansic/bytecode/VnjReader.h"

namespace QEL {
namespace Tansic {
namespace Vnj {

// An image as the player holds it: RGBA floats, row by row from row 0; pixel
// (x, y) covers the world rectangle ((offsetX + x) * pixelSizeX, ...) to
// ((offsetX + x + 1) * pixelSizeX, ...).
struct Image {
    int width = 0, height = 0;
    int offsetX = 0, offsetY = 0;
    float pixelSizeX = 1.0f, pixelSizeY = 1.0f;
    std::vector<float> rgba;
};

class Interpreter {
public:
    // `program` must be one that read() returned.
    explicit Interpreter(const Program& program);

    // Sets a parameter from its scalars as a file stores them (bool 0 or 1);
    // false (nothing changed) for an unknown name, a wrong count or a bool
    // other than 0 or 1. Parameters not set keep their defaults.
    bool setParameter(const std::string& name, const std::vector<std::uint32_t>& scalars, std::string& error);

    // Computes every pixel of `output` (its size, offset and pixel size are
    // the caller's; its rgba is resized) from the inputs, in the program's
    // input order. False with the reason for a wrong number of inputs, an
    // image whose pixels do not match its size, or a program that indexes
    // outside its registers.
    bool run(const std::vector<Image>& inputs, Image& output, std::string& error) const;

    const Program& program() const { return program_; }

private:
    Program program_;
    std::vector<std::uint32_t> initial_; // the registers at the start of a run
};

} // namespace Vnj
} // namespace Tansic
} // namespace QEL
