// What a graphics driver does with long loops. Some drivers (the software
// rasteriser among them) end a shader's loops after a number of rounds,
// counted over all loops of one run of the shader together, and go on after
// the loop as if it had ended by its test: the pixel comes out different,
// without an error.
#pragma once

#include <cstdint>
#include <string>

namespace QEL {
namespace Tansic {

// How far the probe counts: a driver that ends loops later is not found.
constexpr std::uint64_t kDriverLoopProbeRounds = std::uint64_t(1) << 20;

// The most rounds one loop of a shader runs on the current context's driver
// before the driver ends it; 0 when it ends none within
// kDriverLoopProbeRounds (or the probe could not be drawn). Learned once per
// driver by drawing one pixel with a counting shader; the context's state is
// as it was afterwards. A context must be current; safe from any thread.
std::uint64_t driverLoopLimit();

// "this graphics driver stops loops after 65,535 iterations: run it on the CPU"
std::string loopLimitMessage(std::uint64_t limit);

// 65535 as "65,535": the same in every locale.
std::string groupedDigits(std::uint64_t n);

} // namespace Tansic
} // namespace QEL
