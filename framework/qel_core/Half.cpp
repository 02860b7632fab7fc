#include "qel_core/Half.h"

#include <array>
#include <bit>
#include <ostream>

namespace QEL {

namespace {

constexpr std::array<unsigned short, 512> makeELut() {
    std::array<unsigned short, 512> lut{};
    for (int i = 0; i < 512; ++i) {
        int e = i & 0xff;
        int s = (i & 0x100) << 7;
        if (e >= 113 && e <= 142) lut[i] = static_cast<unsigned short>(s | ((e - 112) << 10));
    }
    return lut;
}

constexpr std::uint32_t halfToFloatBits(std::uint32_t h) {
    std::uint32_t s = (h & 0x8000u) << 16;
    std::uint32_t e = (h >> 10) & 0x1f;
    std::uint32_t m = h & 0x3ff;
    if (e == 0) {
        if (m == 0) return s;
        // Subnormal half: normalise into a float, which has the range for it.
        int shift = 0;
        while (!(m & 0x400)) {
            m <<= 1;
            ++shift;
        }
        m &= 0x3ff;
        return s | (static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23) | (m << 13);
    }
    if (e == 31) {
        if (m == 0) return s | 0x7f800000u;
        return s | 0x7fc00000u | (m << 13); // quiet NaN, payload kept
    }
    return s | ((e + 127 - 15) << 23) | (m << 13);
}

constexpr std::array<std::uint32_t, 65536> makeToFloat() {
    std::array<std::uint32_t, 65536> t{};
    for (std::uint32_t h = 0; h < 65536; ++h) t[h] = halfToFloatBits(h);
    return t;
}

constexpr std::array<std::uint32_t, 65536> toFloatTable = makeToFloat();
constexpr std::array<unsigned short, 512> eLutTable = makeELut();

} // namespace

// Spelled out from the constexpr table so that the definition is constant
// initialised: other libraries may convert halves during static start-up.
constinit const unsigned short half::eLut[1 << 9] = {
#define QEL_E(i) eLutTable[i]
#define QEL_E8(i) QEL_E(i), QEL_E(i + 1), QEL_E(i + 2), QEL_E(i + 3), QEL_E(i + 4), QEL_E(i + 5), QEL_E(i + 6), QEL_E(i + 7)
#define QEL_E64(i) QEL_E8(i), QEL_E8(i + 8), QEL_E8(i + 16), QEL_E8(i + 24), QEL_E8(i + 32), QEL_E8(i + 40), QEL_E8(i + 48), QEL_E8(i + 56)
    QEL_E64(0), QEL_E64(64), QEL_E64(128), QEL_E64(192), QEL_E64(256), QEL_E64(320), QEL_E64(384), QEL_E64(448)
#undef QEL_E64
#undef QEL_E8
#undef QEL_E
};

unsigned short half::convert(int i) {
    const std::uint32_t u = static_cast<std::uint32_t>(i);
    const std::uint32_t s = (u >> 16) & 0x8000u;
    const int e = static_cast<int>((u >> 23) & 0xff) - (127 - 15);
    std::uint32_t m = u & 0x007fffffu;

    if (e <= 0) {
        if (e < -10) return static_cast<unsigned short>(s); // rounds to zero
        // Subnormal half: make the hidden bit explicit and shift it into
        // place, rounding to nearest with ties to even.
        m |= 0x00800000u;
        const int t = 14 - e;
        const std::uint32_t a = (1u << (t - 1)) - 1;
        const std::uint32_t b = (m >> t) & 1;
        m = (m + a + b) >> t;
        return static_cast<unsigned short>(s | m);
    }
    if (e == 0xff - (127 - 15)) {
        if (m == 0) return static_cast<unsigned short>(s | 0x7c00);
        return static_cast<unsigned short>(s | 0x7e00 | (m >> 13));
    }
    // Normal half range (reached for exponents the table leaves out only when
    // called directly) and overflow.
    m = m + 0x00000fffu + ((m >> 13) & 1);
    int ee = e;
    if (m & 0x00800000u) {
        m = 0;
        ++ee;
    }
    if (ee > 30) return static_cast<unsigned short>(s | 0x7c00);
    return static_cast<unsigned short>(s | (static_cast<std::uint32_t>(ee) << 10) | (m >> 13));
}

float half::toFloat(unsigned short bits) {
    return std::bit_cast<float>(toFloatTable[bits]);
}

std::ostream& operator<<(std::ostream& os, half h) {
    return os << float(h);
}

} // namespace QEL
