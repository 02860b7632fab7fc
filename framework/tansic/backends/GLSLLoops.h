// How many rounds the loops of a kernel's GLSL run for one pixel. A graphics
// driver may end a shader's loops after so many rounds, counted over all
// loops of one run of the shader together; the GLSL runtime compares the
// two before a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace QEL {
namespace Tansic {

class Program;

class GLSLLoopRounds {
public:
    // Beyond any driver's count: a loop that may not end, or a product of
    // counts too large to hold.
    static constexpr std::uint64_t kMany = std::uint64_t(1) << 62;

    // A scalar of a parameter or dependent of the frame: component `component`
    // of `name`, as the runtime stores it (the bits of an int or a float).
    typedef std::function<std::uint32_t(const std::string& name, int component)> Values;

    // The loops reached from evaluatePixel.
    static GLSLLoopRounds of(const Program& program);

    bool hasLoops() const { return loops_ > 0; }
    // Whether every loop's count follows from constants, parameters and
    // dependents: a `for` loop whose int counter starts and ends at such
    // values, moves by such a step and is not written in the loop.
    bool knownBeforeFrame() const { return known_; }
    // With every count known: at most how many rounds the driver counts for
    // one pixel at these values, as it counts them: each round of a loop,
    // the last (whose test ends the loop) included, and the rounds of nested
    // loops each time; code a pixel skips (a branch, a loop's last round)
    // runs its loops once for the pixels beside it. Loops the driver unrolls
    // cost it nothing, so this is an upper bound. At most kMany.
    std::uint64_t rounds(const Values& values) const;

    struct Cost;

private:
    std::shared_ptr<const Cost> cost_;
    std::uint64_t loops_ = 0;
    bool known_ = true;
};

} // namespace Tansic
} // namespace QEL
