#include "tansic/jit/Routines.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "qel_core/Half.h"
#include "tansic/backends/VMOps.h"
#include "tansic/jit/Unsupported.h"

namespace QEL {
namespace Tansic {
namespace JIT {

namespace {

using namespace VM;

// The half-float conversions of the image formats.
float fnHalfToFloat(std::uint32_t bits) {
    half h;
    const std::uint16_t b = static_cast<std::uint16_t>(bits);
    std::memcpy(static_cast<void*>(&h), &b, 2);
    return float(h);
}
std::uint32_t fnFloatToHalf(float f) {
    const half h(f);
    std::uint16_t b;
    std::memcpy(&b, static_cast<const void*>(&h), 2);
    return b;
}

// A routine over a vector of lanes held in memory: one call per vector
// instead of one per lane keeps the generated code short (the code
// generator's time grows with it) and the lanes' values in registers.
template <float (*F)(float)>
void eachLane(const float* a, const float*, float* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = F(a[l]);
}
template <float (*F)(float, float)>
void eachLane(const float* a, const float* b, float* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = F(a[l], b[l]);
}
void eachHalfToFloat(const std::uint32_t* a, const void*, float* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = fnHalfToFloat(a[l]);
}
void eachFloatToHalf(const float* a, const void*, std::uint32_t* r, std::int32_t n) {
    for (std::int32_t l = 0; l < n; ++l)
        r[l] = fnFloatToHalf(a[l]);
}

// The routine of one or two float arguments F, with its form over lanes.
template <auto F>
Routine overFloats(int op, const char* name) {
    return {op, name, reinterpret_cast<void*>(F), reinterpret_cast<void*>(&eachLane<F>),
            std::is_invocable_v<decltype(F), float> ? 1 : 2, false, false};
}

// The float forms of the standard library's functions, as the interpreter
// calls them, lane by lane, so that results do not depend on which CPU path
// ran.
const Routine kRoutines[] = {
    overFloats<+[](float x) { return std::sin(x); }>(OP_FSIN, "tansic.sin"),
    overFloats<+[](float x) { return std::cos(x); }>(OP_FCOS, "tansic.cos"),
    overFloats<+[](float x) { return std::tan(x); }>(OP_FTAN, "tansic.tan"),
    overFloats<+[](float x) { return std::asin(x); }>(OP_FASIN, "tansic.asin"),
    overFloats<+[](float x) { return std::acos(x); }>(OP_FACOS, "tansic.acos"),
    overFloats<+[](float x) { return std::atan(x); }>(OP_FATAN, "tansic.atan"),
    overFloats<+[](float y, float x) { return std::atan2(y, x); }>(OP_FATAN2, "tansic.atan2"),
    overFloats<+[](float x, float y) { return std::pow(x, y); }>(OP_FPOW, "tansic.pow"),
    overFloats<+[](float x) { return std::exp(x); }>(OP_FEXP, "tansic.exp"),
    overFloats<+[](float x) { return std::exp2(x); }>(OP_FEXP2, "tansic.exp2"),
    overFloats<+[](float x) { return std::log(x); }>(OP_FLOG, "tansic.log"),
    overFloats<+[](float x) { return std::log2(x); }>(OP_FLOG2, "tansic.log2"),
    {-1, "tansic.h2f", reinterpret_cast<void*>(&fnHalfToFloat), reinterpret_cast<void*>(&eachHalfToFloat), 1, true, false},
    {-1, "tansic.f2h", reinterpret_cast<void*>(&fnFloatToHalf), reinterpret_cast<void*>(&eachFloatToHalf), 1, false, true},
};

} // namespace

std::span<const Routine> routines() {
    return kRoutines;
}

const Routine& routineOf(int op) {
    for (const Routine& r : kRoutines)
        if (r.op == op && op >= 0)
            return r;
    throw Unsupported("no routine computes operation " + std::to_string(op));
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
