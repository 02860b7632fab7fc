#include "tansic/jit/Routines.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "qel_core/Half.h"

namespace QEL {
namespace Tansic {
namespace JIT {

namespace {

// The scalar routines the interpreter calls, called lane by lane so that
// results do not depend on which CPU path ran.
float fnSin(float x) {
    return std::sin(x);
}
float fnCos(float x) {
    return std::cos(x);
}
float fnTan(float x) {
    return std::tan(x);
}
float fnAsin(float x) {
    return std::asin(x);
}
float fnAcos(float x) {
    return std::acos(x);
}
float fnAtan(float x) {
    return std::atan(x);
}
float fnAtan2(float y, float x) {
    return std::atan2(y, x);
}
float fnPow(float x, float y) {
    return std::pow(x, y);
}
float fnExp(float x) {
    return std::exp(x);
}
float fnExp2(float x) {
    return std::exp2(x);
}
float fnLog(float x) {
    return std::log(x);
}
float fnLog2(float x) {
    return std::log2(x);
}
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

// The same routines over a vector of lanes held in memory: one call per
// vector instead of one per lane keeps the generated code short (the code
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

const Routine kRoutines[] = {
    {"tansic.sin", reinterpret_cast<void*>(&fnSin), reinterpret_cast<void*>(&eachLane<fnSin>), 1, false, false},
    {"tansic.cos", reinterpret_cast<void*>(&fnCos), reinterpret_cast<void*>(&eachLane<fnCos>), 1, false, false},
    {"tansic.tan", reinterpret_cast<void*>(&fnTan), reinterpret_cast<void*>(&eachLane<fnTan>), 1, false, false},
    {"tansic.asin", reinterpret_cast<void*>(&fnAsin), reinterpret_cast<void*>(&eachLane<fnAsin>), 1, false, false},
    {"tansic.acos", reinterpret_cast<void*>(&fnAcos), reinterpret_cast<void*>(&eachLane<fnAcos>), 1, false, false},
    {"tansic.atan", reinterpret_cast<void*>(&fnAtan), reinterpret_cast<void*>(&eachLane<fnAtan>), 1, false, false},
    {"tansic.atan2", reinterpret_cast<void*>(&fnAtan2), reinterpret_cast<void*>(&eachLane<fnAtan2>), 2, false, false},
    {"tansic.pow", reinterpret_cast<void*>(&fnPow), reinterpret_cast<void*>(&eachLane<fnPow>), 2, false, false},
    {"tansic.exp", reinterpret_cast<void*>(&fnExp), reinterpret_cast<void*>(&eachLane<fnExp>), 1, false, false},
    {"tansic.exp2", reinterpret_cast<void*>(&fnExp2), reinterpret_cast<void*>(&eachLane<fnExp2>), 1, false, false},
    {"tansic.log", reinterpret_cast<void*>(&fnLog), reinterpret_cast<void*>(&eachLane<fnLog>), 1, false, false},
    {"tansic.log2", reinterpret_cast<void*>(&fnLog2), reinterpret_cast<void*>(&eachLane<fnLog2>), 1, false, false},
    {"tansic.h2f", reinterpret_cast<void*>(&fnHalfToFloat), reinterpret_cast<void*>(&eachHalfToFloat), 1, true, false},
    {"tansic.f2h", reinterpret_cast<void*>(&fnFloatToHalf), reinterpret_cast<void*>(&eachFloatToHalf), 1, false, true},
};

} // namespace

std::span<const Routine> routines() {
    return kRoutines;
}

} // namespace JIT
} // namespace Tansic
} // namespace QEL
