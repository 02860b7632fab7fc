// The pixel formats as the machine code reads and writes them: the element
// type, the channels stored, where each RGBA component comes from and goes.
#pragma once

namespace QEL {
namespace Tansic {
namespace JIT {

enum class Elem { U8,
                  U16,
                  F32,
                  F16 };

struct Format {
    Elem elem = Elem::F32;
    int stored = 0; // channels in memory
    int bpp = 0; // bytes per pixel
    int from[4]; // RGBA read: stored channel, or -1 for the constant alpha
    float alpha = 1.0f; // the constant alpha
    int to[4]; // stored channel j written from RGBA component to[j]
};

// The format of an image format code; Unsupported for one the code does not take.
Format formatOf(int f);

// The stored components the asked-for components come from.
void storedNeeded(const Format& f, const bool want[4], bool needStored[4]);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
