// The interpreter of register programs: every instruction runs over a whole
// block of lanes, so dispatch is paid once per block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "tansic/backends/VMCode.h"

namespace QEL {
namespace Tansic {
namespace VM {

// One input image as the sampling instructions read it.
struct ImageView {
    const unsigned char* pixels = nullptr;
    int format = 0; // QEL::ImageCPU::tePixelFormat
    std::size_t rowBytes = 0;
    int bytesPerPixel = 0;
    int width = 0, height = 0;
    int offsetX = 0, offsetY = 0;
    float pixelSizeX = 1.0f, pixelSizeY = 1.0f;
};

struct Env {
    std::uint32_t* regs = nullptr; // nRegs * lanes, lane-minor
    const std::uint32_t* uniforms = nullptr;
    const ImageView* images = nullptr;
    int nImages = 0;
    const float* domains = nullptr; // x0 y0 x1 y1 per input (per-frame only)
    int nDomains = 0;
    // Polled at every backward jump; when it is set the program ends there
    // and `stopped` is set (the results of the block are then meaningless).
    const std::atomic<std::int32_t>* stop = nullptr;
    bool stopped = false;
    // When set, called on the running thread every kPollJumps backward jumps
    // (a loop that runs long): a caller answers a window there.
    const std::function<void()>* poll = nullptr;
    int pollCountdown = 0;
};

constexpr int kPollJumps = 1 << 16;

// Number of lanes of the per-pixel blocks.
constexpr int kBlockLanes = 128;

void executeBlock(const Code& code, Env& env); // kBlockLanes lanes
void executeSingle(const Code& code, Env& env); // one lane

// RGBA of one pixel of an image (no bounds check).
void loadPixel(const ImageView& img, int x, int y, float rgba[4]);
// Which RGBA components an image of n channels reads, and which it writes.
inline int channelComponent(int nChannels, int k) {
    return nChannels == 2 && k == 1 ? 3 : k;
}

} // namespace VM
} // namespace Tansic
} // namespace QEL
